// Turning a template's controls into Qt widgets.
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <algorithm>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <cstring>
#include <strings.h>

#include "dc.h"
#include "win_app.h"
#include "wnd_impl.h"

namespace {

// a * b / c rounded half away from zero, as the platform scales units.
int MulDiv(int a, int b, int c)
{
    long long p = static_cast<long long>(a) * b;
    long long half = c / 2;
    return static_cast<int>(p >= 0 ? (p + half) / c : (p - half) / c);
}

bool ClassIs(const char* cls, const char* name)
{
    return strcasecmp(cls, name) == 0;
}

Qt::FocusPolicy FocusFor(DWORD style, Qt::FocusPolicy withoutTabStop)
{
    return (style & WS_TABSTOP) ? Qt::StrongFocus : withoutTabStop;
}

QWidget* NewButton(const CDialogItemTemplate& item, QWidget* client, CtlKind* kind)
{
    // Only push buttons are needed; other button types are shown as one.
    auto* button = new QPushButton(client);
    button->setAutoDefault(false);  // the dialog's Enter handling decides
    button->setDefault((item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
    button->setFocusPolicy(FocusFor(item.style, Qt::ClickFocus));
    *kind = CtlKind::PushButton;
    return button;
}

QWidget* NewEdit(const CDialogItemTemplate& item, QWidget* client, CtlKind* kind)
{
    QWidget* widget;
    const bool readOnly = item.style & ES_READONLY;
    if (item.style & ES_MULTILINE) {
        auto* edit = new QPlainTextEdit(client);
        edit->setReadOnly(readOnly);
        edit->setTabChangesFocus(true);
        edit->setVerticalScrollBarPolicy((item.style & WS_VSCROLL) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        edit->setHorizontalScrollBarPolicy((item.style & WS_HSCROLL) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        // Without horizontal scrolling, long lines wrap at word boundaries
        // (a word longer than the line breaks where it must).
        const bool wrap = !(item.style & (WS_HSCROLL | ES_AUTOHSCROLL));
        edit->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
        edit->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        if (readOnly)
            edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        if (!(item.style & WS_BORDER))
            edit->setFrameShape(QFrame::NoFrame);
        widget = edit;
        *kind = CtlKind::MultiLineEdit;
    } else {
        auto* edit = new QLineEdit(client);
        edit->setReadOnly(readOnly);
        edit->setFrame(item.style & WS_BORDER);
        widget = edit;
        *kind = CtlKind::Edit;
    }
    if (readOnly) {
        // A read-only text box has the dialog's face colour, as on the platform.
        QPalette pal = widget->palette();
        pal.setColor(QPalette::Base, pal.color(QPalette::Window));
        widget->setPalette(pal);
    }
    widget->setFocusPolicy(FocusFor(item.style, Qt::ClickFocus));
    return widget;
}

QWidget* NewStatic(const CDialogItemTemplate& item, QWidget* client, CtlKind* kind)
{
    auto* label = new QLabel(client);
    label->setFocusPolicy(Qt::NoFocus);
    label->setTextFormat(Qt::PlainText);
    const DWORD type = item.style & SS_TYPEMASK;
    if (type == SS_ICON) {
        // An icon control takes its icon's size, whatever the template says.
        const int size = GetSystemMetrics(SM_CXICON);
        label->setPixmap(IconPixmap(AfxLoadIcon(static_cast<UINT>(item.iconId)), size));
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        *kind = CtlKind::StaticIcon;
        return label;
    }
    Qt::Alignment h = type == SS_CENTER ? Qt::AlignHCenter : type == SS_RIGHT ? Qt::AlignRight : Qt::AlignLeft;
    label->setAlignment(h | Qt::AlignTop);
    label->setWordWrap(true);
    *kind = CtlKind::Static;
    return label;
}

QWidget* NewSlider(const CDialogItemTemplate& item, QWidget* client, CtlKind* kind)
{
    auto* slider = new QSlider((item.style & TBS_VERT) ? Qt::Vertical : Qt::Horizontal, client);
    slider->setRange(0, 100);  // the platform's default range
    if ((item.style & TBS_AUTOTICKS) && !(item.style & TBS_NOTICKS)) {
        slider->setTickPosition(QSlider::TicksBelow);
        slider->setTickInterval(1);
    }
    slider->setFocusPolicy(FocusFor(item.style, Qt::ClickFocus));
    *kind = CtlKind::Slider;
    return slider;
}

}  // namespace

int CDialogUnits::X(int du) const
{
    return MulDiv(du, baseX, 4);
}
int CDialogUnits::Y(int du) const
{
    return MulDiv(du, baseY, 8);
}

// Wine's free "MS Sans Serif" (Debian's fonts-wine) lies outside the font
// paths the desktop searches; it is taken where it is installed.
static void AddWineFonts()
{
    static bool added = false;
    if (added)
        return;
    added = true;
    const QString file = QStringLiteral("/usr/share/wine/fonts/ms_sans_serif.ttf");
    if (QFile::exists(file))
        QFontDatabase::addApplicationFont(file);
}

QFont DialogFont(const CDialogTemplate& tmpl)
{
    const QString face = QString::fromUtf8(tmpl.faceName ? tmpl.faceName : "");
    const int points = tmpl.pointSize > 0 ? tmpl.pointSize : 8;
    AddWineFonts();
    if (!face.isEmpty() && QFontDatabase::families().contains(face, Qt::CaseInsensitive)) {
        QFont font(face, points);
        return font;
    }
    // The template's face is missing: the desktop's sans-serif font.
    QFont font(QStringLiteral("Sans Serif"), points);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

namespace {

const QString kLetters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");

bool HasStrikeFor(const QFont& font, qreal devicePixelRatio)
{
    const QFontInfo info(font);
    if (QFontDatabase::isSmoothlyScalable(info.family(), info.styleName()))
        return true;
    const int needed = qRound(info.pointSizeF() * devicePixelRatio);
    return QFontDatabase::smoothSizes(info.family(), info.styleName()).contains(needed);
}

}  // namespace

QFont ShownDialogFont(const QFont& font, qreal devicePixelRatio, const CDialogTemplate& tmpl)
{
    if (qFuzzyCompare(devicePixelRatio, 1.0) || HasStrikeFor(font, devicePixelRatio))
        return font;
    const QFontMetrics target(font);
    QFont scalable(QStringLiteral("Sans Serif"));
    scalable.setStyleHint(QFont::SansSerif);
    // The largest size that is no taller than the dialog font.
    int px = std::max(1, target.height());
    for (; px > 1; --px) {
        scalable.setPixelSize(px);
        if (QFontMetrics(scalable).height() <= target.height())
            break;
    }
    scalable.setPixelSize(px);
    // Narrowed so that no text of the template, and not the alphabet,
    // runs wider than in the dialog font: the controls were sized to it.
    const QFontMetrics shown(scalable);
    double ratio = 1.0;
    auto fit = [&](const QString& text) {
        const int width = shown.horizontalAdvance(text);
        if (width > 0)
            ratio = std::min(ratio, double(target.horizontalAdvance(text)) / width);
    };
    fit(kLetters);
    for (const CDialogItemTemplate& item : tmpl.items)
        if (item.text != nullptr)
            fit(QString::fromUtf8(item.text).remove(u'&'));
    scalable.setStretch(std::clamp(int(100.0 * ratio), 50, 100));
    return scalable;
}

CDialogUnits DialogUnitsOf(const QFont& font)
{
    QFontMetrics fm(font);
    const int width = fm.horizontalAdvance(kLetters);
    return {(width / 26 + 1) / 2, fm.height()};
}

QWidget* CreateControl(const CDialogItemTemplate& item, const CDialogUnits& du, QWidget* client, CtlKind* kind)
{
    const char* cls = item.windowClass ? item.windowClass : "";
    QWidget* widget;
    if (ClassIs(cls, "button"))
        widget = NewButton(item, client, kind);
    else if (ClassIs(cls, "edit"))
        widget = NewEdit(item, client, kind);
    else if (ClassIs(cls, "msctls_trackbar32"))
        widget = NewSlider(item, client, kind);
    else
        widget = NewStatic(item, client, kind);  // "static", and any class not known here
    QRect rect(du.X(item.x), du.Y(item.y), du.X(item.cx), du.Y(item.cy));
    if (*kind == CtlKind::StaticIcon) {
        const int size = GetSystemMetrics(SM_CXICON);
        rect.setSize(QSize(size, size));
    }
    widget->setGeometry(rect);
    widget->setEnabled(!(item.style & WS_DISABLED));
    widget->setVisible(item.style & WS_VISIBLE);
    return widget;
}

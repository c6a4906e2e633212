// Dialog text at a display scale (QT_SCALE_FACTOR, set by the test run):
// at 100 % the template's font itself; at other scales a font that is
// drawn crisp (scalable, or a bitmap strike of the size needed), with the
// layout of 100 % and every static text and button label within its control.
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <cstdio>

#include "framework.h"
#include "resource.h"
#include "resources.h"
#include "wnd_impl.h"

namespace {

int g_failures = 0;

void Check(bool ok, const char* what, const QString& detail = {})
{
    if (!ok) {
        std::fprintf(stderr, "FAIL: %s %s\n", what, qPrintable(detail));
        ++g_failures;
    }
}

void CheckDialog(UINT id)
{
    const CDialogTemplate* t = AfxFindDialogTemplate(id);
    CDialog dlg(id);
    Check(dlg.Create(), "the dialog is created");
    const QFont layout = DialogFont(*t);
    const QFont shown = dlg.GetClientWidget()->font();
    const qreal dpr = qApp->devicePixelRatio();
    if (qFuzzyCompare(dpr, 1.0)) {
        Check(shown == layout, "at 100 % the template's font is shown", shown.toString());
    } else {
        const QFontInfo info(shown);
        const bool scalable = QFontDatabase::isSmoothlyScalable(info.family(), info.styleName());
        const bool strike =
            QFontDatabase::smoothSizes(info.family(), info.styleName()).contains(qRound(info.pointSizeF() * dpr));
        Check(scalable || strike, "the shown font is drawn crisp", info.family());
    }
    const CDialogUnits du = DialogUnitsOf(layout);
    Check(dlg.GetClientWidget()->width() == du.X(t->cx), "the layout is the template's");
    for (QLabel* label : dlg.GetClientWidget()->findChildren<QLabel*>()) {
        if (label->text().isEmpty())
            continue;
        const int width = QFontMetrics(label->font()).horizontalAdvance(label->text());
        Check(width <= label->width(), "a static text fits its control", label->text());
    }
    for (QPushButton* button : dlg.GetClientWidget()->findChildren<QPushButton*>()) {
        const int width = QFontMetrics(button->font()).horizontalAdvance(button->text());
        Check(width <= button->width(), "a button's label fits it", button->text());
    }
    dlg.DestroyWindow();
}

}  // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    AfxSetResourceModule(&GwResources());
    CheckDialog(IDD_MAIN_DIALOG);
    CheckDialog(IDD_ABOUTBOX);
    std::printf("dialog_scale_test at %.2f: %s\n", qApp->devicePixelRatio(),
                g_failures == 0 ? "all checks passed" : "failed");
    return g_failures == 0 ? 0 : 1;
}

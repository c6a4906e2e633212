/*
 * Paints a dialog into a PNG without a modal loop. A session must exist first, because it creates
 * the QApplication and sets the resources; rendering then creates the window, runs its queued
 * events, grabs it and places the grab beneath a drawn caption. The image is sized in device
 * pixels but painted in logical ones, tied together by the device pixel ratio.
 */
#include "render.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QWidget>

#include <cstdlib>

#include "dc.h"
#include "dialog.h"
#include "resource_data.h"

namespace {

// A caption in the platform's classic colours: the icon, then the title.
void PaintCaption(QPainter& p, const QWidget& window, int width, int height)
{
    p.fillRect(0, 0, width, height, QColor(0, 0, 128));
    // Left edge of whatever is drawn next: the title starts at 3 without an icon, and at 23 after
    // a 16-pixel one (3 + 16 + 4).
    int x = 3;
    const QIcon icon = window.windowIcon();
    if (!icon.isNull()) {
        const int size = GetSystemMetrics(SM_CXSMICON);  // the small icon
        p.drawPixmap(x, (height - size) / 2, icon.pixmap(size, size));
        x += size + 4;
    }
    QFont font = window.font();
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(x, 0, width - x, height), Qt::AlignVCenter | Qt::AlignLeft, window.windowTitle());
}

}  // namespace

// QApplication keeps references to argc and argv, so they live here beside it. app is declared
// last and so destroyed first, while the name it points into still exists.
struct CRenderSession::Impl {
    std::string name;
    char* argv[2] = {nullptr, nullptr};
    int argc = 1;
    std::unique_ptr<QApplication> app;
};

CRenderSession::CRenderSession(const char* programName, const CResourceModule& resources, double scale)
    : m_pImpl(std::make_unique<Impl>())
{
    // Both variables must be in place before the QApplication below is constructed, as Qt reads
    // them while starting up.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QT_SCALE_FACTOR", QByteArray::number(scale > 0 ? scale : 1.0).constData(), 1);
    m_pImpl->name = programName ? programName : "gw_render_dialog";
    m_pImpl->argv[0] = m_pImpl->name.data();
    m_pImpl->app = std::make_unique<QApplication>(m_pImpl->argc, m_pImpl->argv);
    AfxSetResourceModule(&resources);
}

CRenderSession::~CRenderSession() = default;

bool AfxRenderDialog(CDialog& dlg, const std::string& path)
{
    if (!dlg.Create())
        return false;
    QWidget* window = dlg.GetWidget();
    QCoreApplication::processEvents();    // the posted messages, and layout
    const QPixmap body = window->grab();  // in device pixels
    const qreal dpr = body.devicePixelRatio();
    const int caption = QFontMetrics(window->font()).height() + 8;
    const int width = qRound(body.width() / dpr), height = qRound(body.height() / dpr);
    // At ratio 2, a body of 400 by 300 logical pixels is grabbed as 800 by 600; a caption of 24
    // adds 48 rows, giving 800 by 648.
    QImage image(body.width(), body.height() + qRound(caption * dpr), QImage::Format_RGB32);
    image.setDevicePixelRatio(dpr);
    {
        // The enclosing block ends the painter before the image is saved.
        QPainter p(&image);
        PaintCaption(p, *window, width, caption);
        p.drawPixmap(QRect(0, caption, width, height), body);
    }
    dlg.DestroyWindow();
    return image.save(QString::fromLocal8Bit(path.c_str()), "PNG");
}

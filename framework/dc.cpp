/*
 * Wraps a QPainter as a device context and draws icons at the fixed system sizes. CPaintDC opens
 * the painter, which the drawing calls then use.
 */
#include "dc.h"

#include <QPainter>
#include <QWidget>

#include "wnd.h"
#include "wnd_impl.h"

struct CDC::Impl {
    QWidget* widget = nullptr;
    std::unique_ptr<QPainter> painter;
};

CDC::CDC() : m_pImpl(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to delete it; that also ends the
// painting.
CDC::~CDC() = default;

QPainter* CDC::GetPainter() const
{
    return m_pImpl->painter.get();
}

bool CDC::DrawIcon(int x, int y, HICON hIcon)
{
    // Null when CPaintDC was made outside a paint event; drawing then reports false.
    QPainter* p = GetPainter();
    if (p == nullptr || hIcon == nullptr)
        return false;
    const int size = GetSystemMetrics(SM_CXICON);
    p->drawPixmap(x, y, IconPixmap(hIcon, size));
    return true;
}

CPaintDC::CPaintDC(CWnd* pWnd)
{
    QWidget* area = pWnd ? pWnd->GetClientWidget() : nullptr;
    if (area == nullptr)
        area = pWnd ? pWnd->GetWidget() : nullptr;
    m_pImpl->widget = area;
    // Qt paints a widget only from within its paint event.
    if (area != nullptr && area->testAttribute(Qt::WA_WState_InPaintEvent))
        m_pImpl->painter = std::make_unique<QPainter>(area);
}

CPaintDC::~CPaintDC() = default;

int GetSystemMetrics(int nIndex)
{
    switch (nIndex) {
    case SM_CXICON:
    case SM_CYICON: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    default: return 0;
    }
}

// Drawing: a device context over a Qt painter. CPaintDC is the one a
// WM_PAINT handler opens on its window's client area.
#pragma once

#include <memory>

#include "object.h"
#include "win_types.h"

class CWnd;
class QPainter;

class CDC : public CObject {
public:
    ~CDC() override;
    HDC GetSafeHdc() const { return const_cast<CDC*>(this); }
    // Draws the icon at its standard size (SM_CXICON x SM_CYICON).
    bool DrawIcon(int x, int y, HICON hIcon);
    bool DrawIcon(POINT point, HICON hIcon) { return DrawIcon(point.x, point.y, hIcon); }
    QPainter* GetPainter() const;  // nullptr outside painting

protected:
    CDC();
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

// Open only while the window is being painted (inside WM_PAINT); outside
// it draws nothing.
class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* pWnd);
    ~CPaintDC() override;
};

// SM_CXICON / SM_CYICON: 32; SM_CXSMICON / SM_CYSMICON: 16.
int GetSystemMetrics(int nIndex);

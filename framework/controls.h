// The control classes a dialog binds with DDX_Control. Each is a CWnd
// whose default handling knows the control's own messages.
#pragma once

#include "wnd.h"

// A text box ("edit"). SetWindowText replaces the whole text.
class CEdit : public CWnd {
public:
    int GetLineCount() const;  // shown lines, wrapped ones included
};

// A button. With BS_ICON it shows only its image (BM_SETIMAGE,
// IMAGE_ICON); its window text stays.
class CButton : public CWnd {
public:
    HICON SetIcon(HICON hIcon);  // BM_SETIMAGE; the previous icon
    HICON GetIcon() const;       // BM_GETIMAGE
};

// A trackbar ("msctls_trackbar32"); positions are clamped to the range.
class CSliderCtrl : public CWnd {
public:
    void SetRange(int nMin, int nMax, bool bRedraw = false);  // TBM_SETRANGE
    int GetRangeMax() const;
    void SetPos(int nPos);  // TBM_SETPOS, redrawn
    int GetPos() const;     // TBM_GETPOS
};

class CStatic : public CWnd {};

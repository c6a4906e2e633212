// CWnd: a window of the framework, the owner of one Qt widget. Messages
// reach it through WindowProc: the class's message table first (msg_map.h),
// then DefWindowProc, the framework's default handling. A CWnd that holds
// no window (before DoModal, after the dialog ended) ignores every call.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "msg_map.h"
#include "win_types.h"

class QWidget;
class CMenu;
class CDataExchange;
struct CWndImpl;

class CWnd : public CCmdTarget {
public:
    CWnd();
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // Runs the message now: the table's handler, else DefWindowProc.
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    // Queues the message; it runs once the (modal) message loop runs, and
    // is dropped if the window is gone by then.
    bool PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    bool IsWindow() const;  // holds a live window
    int GetDlgCtrlID() const;
    // The child control with the id: the member bound by DDX_Control, or
    // a wrapper the window owns. nullptr when there is none.
    CWnd* GetDlgItem(int nID) const;

    // The text is bytes: shown as UTF-8 when it is valid UTF-8, else as
    // Windows-1252; "\r\n" breaks a line (window_text.h).
    void SetWindowText(const std::string& text);
    // The bytes last set, while the shown text is still theirs; otherwise
    // the shown text as UTF-8 with "\r\n" line breaks.
    std::string GetWindowText() const;

    bool IsIconic() const;
    bool IsWindowVisible() const;
    void SetFocus();
    bool UpdateData(bool bSaveAndValidate = true);

    // bRevert false: the window's own system menu, which the program may
    // append to; nullptr when the window has no system menu (WS_SYSMENU).
    // bRevert true: back to the standard items; returns nullptr.
    CMenu* GetSystemMenu(bool bRevert);
    CMenu* GetMenu() const;  // the menu bar, from the template's menu

    HICON SetIcon(HICON hIcon, bool bBigIcon);  // WM_SETICON; the previous icon
    HICON GetIcon(bool bBigIcon) const;

    // WM_TIMER with nIDEvent every nElapse ms, from the message loop,
    // until KillTimer; setting a running timer again starts it afresh.
    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse);
    bool KillTimer(UINT_PTR nIDEvent);

    // Files dropped onto the window arrive as WM_DROPFILES (a dialog's).
    void DragAcceptFiles(bool bAccept = true);

    // The busy cursor over the whole program, from Begin to the matching
    // End; a window that goes ends what it began.
    void BeginWaitCursor();
    void EndWaitCursor();

    void GetClientRect(LPRECT lpRect) const;
    void ClientToScreen(POINT* lpPoint) const;
    void ClientToScreen(LPRECT lpRect) const;  // both corners

    // The Qt widget behind the window, for tests and tools; app code has
    // no use for it (and sees only a forward declaration).
    QWidget* GetWidget() const;
    // The client area's widget: where controls sit and painting happens.
    QWidget* GetClientWidget() const;
    static CWnd* FromWidget(const QWidget* widget);

    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

protected:
    virtual bool OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    // WM_COMMAND: routes LOWORD(wParam) with code HIWORD(wParam).
    virtual bool OnCommand(WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // The default handling of the message being handled now.
    LRESULT Default();
    virtual void DoDataExchange(CDataExchange* pDX);

    // Default handlers, for derived handlers that pass a message on.
    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnPaint();
    void OnContextMenu(CWnd* pWnd, CPoint pos);
    HCURSOR OnQueryDragIcon();

    DECLARE_MESSAGE_MAP()

private:
    friend struct CWndAccess;  // the framework's own code
    friend class CDataExchange;
    friend void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);
    std::unique_ptr<CWndImpl> m_pImpl;
};

// The data exchange of one UpdateData call: to the controls
// (m_bSaveAndValidate false, when the dialog opens) or from them (on OK).
class CDataExchange {
public:
    CDataExchange(CWnd* pDlgWnd, bool bSaveAndValidate) : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
    bool m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
};

// The paths of a drop's files, in the order they were dragged, as the
// file system's bytes.
std::vector<std::string> DragQueryFiles(HDROP hDrop);

// Binds rControl to the dialog's child with the id nIDC, the first time
// it runs; from then on the member is that control's window object.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);

namespace afx_detail {
template <class T, auto F>
LRESULT ContextMenuThunk(CCmdTarget* p, WPARAM w, LPARAM l)
{
    static_assert(kIsHandler<T, F, void(CWnd*, CPoint)>,
                  "ON_WM_CONTEXTMENU needs a member function void OnContextMenu(CWnd*, CPoint)");
    (static_cast<T*>(p)->*F)(WndFromWParam(w), CPoint(GET_X_LPARAM(l), GET_Y_LPARAM(l)));
    return 0;
}
}  // namespace afx_detail

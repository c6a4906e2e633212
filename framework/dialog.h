// CDialog: a dialog built from a template of the resource module. DoModal
// creates the window and its controls, calls OnInitDialog and runs a
// modal loop until EndDialog. Unhandled OK (1) and Cancel (2) end it;
// Escape and every close request (close box, Alt+F4, the system menu's
// Close, the application's Exit) arrive as Cancel; Enter arrives as the
// focused push button's click, else as the default button's command, else
// as OK.
#pragma once

#include <functional>

#include "wnd.h"

class CDialog : public CWnd {
public:
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    ~CDialog() override;

    // The dialog's result (EndDialog's value); -1 when the template is
    // missing. The window is gone when it returns.
    virtual int DoModal();
    void EndDialog(int nResult);

    // Creates the window without a modal loop (for rendering and tests):
    // controls, OnInitDialog, shown. DestroyWindow ends it.
    bool Create();
    void DestroyWindow();

    virtual bool OnInitDialog();
    // The dialog's own table chain, then (for commands) the application's.
    bool OnCmdMsg(UINT nID, int nCode) override;
    UINT GetTemplateId() const { return m_nIDTemplate; }

    // Test seam: fn runs once, from inside the next modal loop (of any
    // dialog), with that dialog. It may set the next hook itself.
    static void SetNextModalHook(std::function<void(CDialog&)> fn);

protected:
    virtual void OnOK();      // UpdateData(true), then EndDialog(IDOK)
    virtual void OnCancel();  // EndDialog(IDCANCEL)
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    DECLARE_MESSAGE_MAP()

private:
    bool CreateWindowFromTemplate();
    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;
    int m_nModalResult = 0;
    bool m_bEnded = false;
    bool m_bInModalLoop = false;
};

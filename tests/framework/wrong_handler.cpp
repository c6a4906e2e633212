// Each CASE binds a handler of the wrong signature; each must fail to
// compile with the message table's own message.
#include "dialog.h"

class CWrongDlg : public CDialog {
public:
    CWrongDlg() : CDialog(1) {}

protected:
    void OnNumber(int) {}
    void OnSysCommand(int) {}
    int OnQueryDragIcon() { return 0; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CWrongDlg, CDialog)
#if CASE == 1
ON_COMMAND(10, OnNumber)
#elif CASE == 2
ON_WM_SYSCOMMAND()
#elif CASE == 3
ON_WM_QUERYDRAGICON()
#endif
END_MESSAGE_MAP()

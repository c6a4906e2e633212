// The About box: the plain modal dialog of template IDD_ABOUTBOX. OK,
// Enter, Escape and the close box end it; nothing else happens.
#pragma once

#include "framework.h"

class CAboutDlg : public CDialog {
public:
    CAboutDlg();
    ~CAboutDlg() override;

protected:
    void DoDataExchange(CDataExchange* pDX) override;

    DECLARE_MESSAGE_MAP()
};

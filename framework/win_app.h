// CWinApp: the application object. The program defines exactly one, as a
// global object; its constructor makes it the application (AfxGetApp).
// The program's main() hands control to AfxWinMain, which starts Qt,
// fills m_lpCmdLine, calls InitInstance once and ends when it returns
// false (or, if it returns true, after Run's message loop).
#pragma once

#include <string>

#include "msg_map.h"
#include "win_types.h"

class CWnd;
struct CResourceModule;

class CWinApp : public CCmdTarget {
public:
    explicit CWinApp(const char* lpszAppName = nullptr);
    ~CWinApp() override;
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual bool InitInstance();
    virtual int Run();           // the application's own message loop
    virtual int ExitInstance();  // the process's exit status

    // Kept for the program's start-up; controls look the same either way.
    bool Enable3dControls();

    // Help (ID_HELP): the program has no help content, so nothing is shown.
    void OnHelp();
    // Exit (ID_APP_EXIT): a close request to the main window.
    void OnAppExit();

    const char* m_pszAppName = nullptr;  // nullptr: none given
    const char* m_lpCmdLine = "";        // the command line after the program's name
    CWnd* m_pMainWnd = nullptr;

    DECLARE_MESSAGE_MAP()
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();

// The framework's entry: main() returns what it returns. cmdLine is the
// text after the program's name (app/command_line.h builds it from argv);
// Qt gets only argv[0], so no Qt option can take part of the command line.
int AfxWinMain(int argc, char* argv[], const CResourceModule& resources, const std::string& cmdLine);

// The string resource; "" when there is none.
std::string LoadString(UINT nID);
HICON AfxLoadIcon(UINT nIDResource);

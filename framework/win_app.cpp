/*
 * Keeps track of the application object and carries the program from start to exit status. A
 * CWinApp registers itself on construction, so one must exist before AfxWinMain runs. That
 * function sets the resources, creates Qt's application and calls InitInstance, then Run or
 * ExitInstance; an exception escaping these ends the process.
 */
#include "win_app.h"

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <string>

#include "message_box.h"
#include "resource_data.h"
#include "wnd.h"

namespace {
CWinApp* g_pApp = nullptr;
}

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
ON_COMMAND(ID_APP_EXIT, OnAppExit)
END_MESSAGE_MAP()

CWinApp::CWinApp(const char* lpszAppName) : m_pszAppName(lpszAppName)
{
    // The first object constructed stays registered; a later one neither replaces it nor clears it
    // on destruction.
    if (g_pApp == nullptr)
        g_pApp = this;
}

CWinApp::~CWinApp()
{
    if (g_pApp == this)
        g_pApp = nullptr;
}

bool CWinApp::InitInstance()
{
    return true;
}

int CWinApp::Run()
{
    // The event loop's own exit code is dropped; the status comes from ExitInstance.
    QApplication::exec();
    return ExitInstance();
}

int CWinApp::ExitInstance()
{
    return 0;
}

bool CWinApp::Enable3dControls()
{
    return true;
}

void CWinApp::OnHelp() {}

void CWinApp::OnAppExit()
{
    // Sends a close request instead of quitting the loop, so the window's WM_CLOSE handling takes
    // its course. Without a main window the command does nothing.
    if (m_pMainWnd != nullptr)
        m_pMainWnd->SendMessage(WM_CLOSE);
}

CWinApp* AfxGetApp()
{
    return g_pApp;
}

CWnd* AfxGetMainWnd()
{
    return g_pApp ? g_pApp->m_pMainWnd : nullptr;
}

int AfxWinMain(int argc, char* argv[], const CResourceModule& resources, const std::string& cmdLine)
{
    CWinApp* app = AfxGetApp();
    if (app == nullptr) {
        std::fputs("no application object\n", stderr);
        return 1;
    }
    // Kept for the whole run: Qt and m_lpCmdLine point into them.
    static std::string s_cmdLine;
    static std::string s_name;
    static char* s_argv[2];
    static int s_argc = 1;
    s_cmdLine = cmdLine;
    s_name = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    s_argv[0] = s_name.data();
    // Qt sees only the program's name, so it never interprets the user's arguments.
    s_argv[1] = nullptr;

    AfxSetResourceModule(&resources);
    int status;
    {
        QApplication qapp(s_argc, s_argv);
        // Closing the last window does not end the loop; something has to quit it explicitly.
        QApplication::setQuitOnLastWindowClosed(false);
        if (const CVersionInfo* v = resources.version)
            QCoreApplication::setApplicationVersion(QStringLiteral("%1.%2.%3.%4")
                                                        .arg(v->productVersion[0])
                                                        .arg(v->productVersion[1])
                                                        .arg(v->productVersion[2])
                                                        .arg(v->productVersion[3]));
        app->m_lpCmdLine = s_cmdLine.c_str();
        if (app->m_pszAppName == nullptr) {
            // Static, because m_pszAppName keeps pointing into it after this block and qapp are
            // gone.
            static const std::string s_appName = QCoreApplication::applicationName().toStdString();
            app->m_pszAppName = s_appName.c_str();
        }
        try {
            // When InitInstance returns false the loop never starts, and ExitInstance supplies the
            // status directly.
            status = app->InitInstance() ? app->Run() : app->ExitInstance();
        } catch (...) {
            AfxAbortOnException();
        }
    }
    return status;
}

// The framework's entry with a real application object: Qt sees only the
// program's name, InitInstance runs once with the command-line text and
// the resources, Exit closes the main window, and the status returned is
// ExitInstance's.
#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdio>
#include <string>

#include "framework.h"
#include "resource.h"
#include "resources.h"

namespace {

// Runs AfxWinMain once on a static application object and counts mismatches instead of stopping,
// so a single run can report several. InitInstance makes its checks while Qt and the resources are
// set up, drives one modal dialog to its end and returns false; main then checks the status and
// what InitInstance left in theApp. The count decides the process's exit code.
int g_failures = 0;

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "FAIL: %s\n", what);
        ++g_failures;
    }
}

class CTestApp : public CWinApp {
public:
    int m_nInitCalls = 0;
    int m_nModalResult = 0;

    bool InitInstance() override
    {
        ++m_nInitCalls;
        Check(std::string(m_lpCmdLine) == "-platform minimal -style windows my file.phr",
              "m_lpCmdLine is the text given");
        Check(QCoreApplication::arguments() == QStringList{QStringLiteral("win_main_test")},
              "Qt sees only the program's name");
        // The arguments ask for minimal, so offscreen shows they never reached Qt; the platform
        // has to be chosen outside them.
        Check(QGuiApplication::platformName() == u"offscreen", "no Qt option was taken");
        Check(LoadString(IDS_ABOUTBOX) == "&About Gabblewit...", "the resources are set");
        Check(QCoreApplication::applicationVersion() == u"1.0.0.1", "the version block's version");
        Check(std::string(m_pszAppName ? m_pszAppName : "") == "win_main_test",
              "the application's name is the program's");

        CDialog main(IDD_MAIN_DIALOG);
        m_pMainWnd = &main;
        // Set before DoModal, which returns only once the dialog has ended; without the posted
        // Exit command the test would wait there.
        CDialog::SetNextModalHook([](CDialog& dlg) { dlg.PostMessage(WM_COMMAND, ID_APP_EXIT, 0); });
        m_nModalResult = main.DoModal();
        // main is a local of this function, so the pointer must not outlive it.
        m_pMainWnd = nullptr;
        return false;
    }
    int ExitInstance() override { return 7; }
};

CTestApp theApp;

}  // namespace

int main()
{
    char name[] = "win_main_test";
    char a1[] = "-platform", a2[] = "minimal", a3[] = "-style", a4[] = "windows";
    char a5[] = "my", a6[] = "file.phr";
    // The closing null is not counted in the 7 passed below.
    char* argv[] = {name, a1, a2, a3, a4, a5, a6, nullptr};
    const int status = AfxWinMain(7, argv, GwResources(), "-platform minimal -style windows my file.phr");
    Check(status == 7, "AfxWinMain returns ExitInstance's status");
    Check(theApp.m_nInitCalls == 1, "InitInstance runs once");
    Check(theApp.m_nModalResult == IDCANCEL, "Exit ends the main window as Cancel");
    Check(QCoreApplication::instance() == nullptr, "Qt is gone when AfxWinMain returns");
    if (g_failures == 0)
        std::puts("win_main_test: all checks passed");
    return g_failures == 0 ? 0 : 1;
}

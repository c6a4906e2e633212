// What escapes a handler, or InitInstance, ends the program with one line
// on standard error and a message box, exit status 1: never an abort.
// Each case runs in a child process of this program, since it ends it.
#include <QCoreApplication>
#include <QProcess>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "framework.h"
#include "resource.h"
#include "resources.h"

namespace {

// Set from argv[2] before AfxWinMain runs; it points into the argument string, which lasts as long
// as the process.
const char* g_what = "";  // the child's case

void Throw()
{
    if (std::strcmp(g_what, "bad_alloc") == 0)
        throw std::bad_alloc();
    if (std::strcmp(g_what, "runtime_error") == 0)
        throw std::runtime_error("the disk is a teapot");
    // Any other case name ends here. An int is no std::exception and has no what(), so the
    // expected reason is the bare "unexpected error".
    throw 42;
}

class CThrowingDlg : public CDialog {
public:
    CThrowingDlg() : CDialog(IDD_ABOUTBOX) {}

protected:
    void OnThrow() { Throw(); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CThrowingDlg, CDialog)
ON_COMMAND(IDOK, OnThrow)
END_MESSAGE_MAP()

class CChildApp : public CWinApp {
public:
    CChildApp() : CWinApp("fatal_child") {}
    bool InitInstance() override
    {
        // Answers the message box in place of a user and copies it to standard output, where the
        // parent can compare it. MB_ICONERROR adds the " (error)" mark that the parent expects.
        AfxSetNextMessageBoxAnswer([](const std::string& text, UINT nType) {
            std::printf("box%s: %s\n", (nType & MB_ICONERROR) ? " (error)" : "", text.c_str());
            return IDOK;
        });
        // "init:bad_alloc" is cut to "bad_alloc" and thrown from InitInstance itself, before there
        // is a dialog; without the prefix the throw comes from a command handler.
        if (std::strncmp(g_what, "init:", 5) == 0) {
            g_what += 5;
            Throw();
        }
        CThrowingDlg dlg;
        // Sent, not posted, so OnThrow runs, and throws, inside this call within the modal run.
        CDialog::SetNextModalHook([](CDialog& d) { d.SendMessage(WM_COMMAND, IDOK, 0); });
        dlg.DoModal();
        // Reached only if the exception was swallowed. The extra line then breaks the parent's
        // exact comparison of standard output.
        std::puts("not reached");
        return false;
    }
};

// Constructed before main in the parent as well, but InitInstance is run only in the child,
// through AfxWinMain.
CChildApp theApp;

struct Case {
    const char* what;
    const char* reason;
};

const Case kCases[] = {
    {"bad_alloc", "out of memory"},
    {"runtime_error", "unexpected error: the disk is a teapot"},
    {"other", "unexpected error"},
    {"init:bad_alloc", "out of memory"},
};

}  // namespace

int main(int argc, char* argv[])
{
    if (argc == 3 && std::strcmp(argv[1], "child") == 0) {
        g_what = argv[2];
        // The count of 1 keeps the two arguments of the test from the application.
        return AfxWinMain(1, argv, GwResources(), "");
    }
    QCoreApplication app(argc, argv);
    int failures = 0;
    for (const Case& c : kCases) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {"child", c.what});
        child.waitForFinished(30000);
        const std::string out = child.readAllStandardOutput().toStdString();
        const std::string err = child.readAllStandardError().toStdString();
        const std::string line = std::string("fatal_child: ") + c.reason + "\n";
        // Standard error only has to contain the line, so other messages may stand around it,
        // while standard output must match as a whole. An abort would not count as NormalExit.
        const bool ok = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 1 &&
                        err.find(line) != std::string::npos && out == std::string("box (error): ") + c.reason + "\n";
        if (!ok) {
            std::fprintf(stderr, "FAIL %s: status %d code %d\nstdout: %s\nstderr: %s\n", c.what,
                         int(child.exitStatus()), child.exitCode(), out.c_str(), err.c_str());
            ++failures;
        }
    }
    if (failures == 0)
        std::puts("fatal_exception_test: all cases passed");
    return failures == 0 ? 0 : 1;
}

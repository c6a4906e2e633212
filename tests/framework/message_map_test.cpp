// Message tables: own entries before the base's, ranges and codes, the
// handlers' arguments, Default(), and commands a dialog leaves to the
// application.
#include <QTest>
#include <string>
#include <vector>

#include "framework.h"
#include "resource.h"
#include "resources.h"

namespace {

// Shared by the handlers of the dialogs and the application, so one list shows who took a command
// and in which order. It is cleared before each use and not by the handlers.
std::vector<std::string> g_calls;

class CBaseDlg : public CDialog {
public:
    CBaseDlg() : CDialog(IDD_ABOUTBOX) {}

protected:
    void OnBaseOnly() { g_calls.push_back("base 100"); }
    // Not virtual, though CDerivedDlg has one of the same name: which of them runs is decided by
    // the message tables alone.
    void OnShared() { g_calls.push_back("base 200"); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CBaseDlg, CDialog)
ON_COMMAND(100, OnBaseOnly)
ON_COMMAND(200, OnShared)
END_MESSAGE_MAP()

class CDerivedDlg : public CBaseDlg {
public:
    std::vector<UINT> m_defaults;  // messages that reached the default handling

protected:
    void OnShared() { g_calls.push_back("derived 200"); }
    void OnRange() { g_calls.push_back("range"); }
    void OnClick() { g_calls.push_back("click 400"); }
    void OnSysCommand(UINT nID, LPARAM lParam)
    {
        g_calls.push_back("sys " + std::to_string(nID) + " " + std::to_string(lParam));
        // Only SC_MOVE is passed on, so one handler serves for both the case that calls Default()
        // and the case that doesn't.
        if (nID == SC_MOVE)
            Default();
    }
    void OnContextMenu(CWnd* pWnd, CPoint pos)
    {
        g_calls.push_back("context " + std::to_string(pWnd == this) + " " + std::to_string(pos.x) + "," +
                          std::to_string(pos.y));
    }
    // The address serves only as a value that can't come from elsewhere; the test compares it and
    // doesn't use it as a cursor.
    HCURSOR OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(&m_defaults); }
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        // Recorded before the base is called, so m_defaults lists the messages in the order they
        // arrived.
        m_defaults.push_back(message);
        return CBaseDlg::DefWindowProc(message, wParam, lParam);
    }
    DECLARE_MESSAGE_MAP()
};

// The second name is the table searched next. With CDialog in its place, command 100 would no
// longer reach OnBaseOnly.
BEGIN_MESSAGE_MAP(CDerivedDlg, CBaseDlg)
ON_COMMAND(200, OnShared)
ON_COMMAND_RANGE(300, 305, OnRange)
ON_BN_CLICKED(400, OnClick)
ON_WM_SYSCOMMAND()
ON_WM_CONTEXTMENU()
ON_WM_QUERYDRAGICON()
END_MESSAGE_MAP()

class CTestApp : public CWinApp {
protected:
    void OnAppCommand() { g_calls.push_back("app 500"); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CTestApp, CWinApp)
ON_COMMAND(ID_HELP, CWinApp::OnHelp)
ON_COMMAND(500, OnAppCommand)
END_MESSAGE_MAP()

std::vector<std::string> Command(CWnd& wnd, unsigned id, unsigned code = 0)
{
    g_calls.clear();
    // Called directly, so no window has to be created. The id goes in the low word and the
    // notification code in the high one, with 0 for a plain command.
    wnd.WindowProc(WM_COMMAND, MAKEWPARAM(id, code), 0);
    return g_calls;
}

using Calls = std::vector<std::string>;

}  // namespace

class MessageMapTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { AfxSetResourceModule(&GwResources()); }

    void ownEntriesComeBeforeTheBase()
    {
        CDerivedDlg dlg;
        QCOMPARE(Command(dlg, 200), Calls{"derived 200"});
        QCOMPARE(Command(dlg, 100), Calls{"base 100"});
        CBaseDlg base;
        QCOMPARE(Command(base, 200), Calls{"base 200"});
        QCOMPARE(Command(base, 300), Calls{});
    }

    void rangesAndNotificationCodes()
    {
        CDerivedDlg dlg;
        // 299 and 306 lie just outside the range and 300 and 305 are its ends, so both limits are
        // shown to belong to it.
        QCOMPARE(Command(dlg, 299), Calls{});
        QCOMPARE(Command(dlg, 300), Calls{"range"});
        QCOMPARE(Command(dlg, 305), Calls{"range"});
        QCOMPARE(Command(dlg, 306), Calls{});
        QCOMPARE(Command(dlg, 400, BN_CLICKED), Calls{"click 400"});
        QCOMPARE(Command(dlg, 400, 1), Calls{});  // another notification of the control
    }

    void handlersGetTheirArguments()
    {
        CDerivedDlg dlg;
        g_calls.clear();
        // 0xF061 is 61537: the handler gets the number whole, with its low four bits not masked
        // off.
        dlg.WindowProc(WM_SYSCOMMAND, 0xF061, 77);
        // Each half of the lParam is 16 bits, so -1 is packed as 0xFFFF and must come out as -1
        // again, not 65535. 32000 still fits the signed half.
        dlg.WindowProc(WM_CONTEXTMENU, reinterpret_cast<WPARAM>(&dlg), MAKELPARAM(-1, -1));
        dlg.WindowProc(WM_CONTEXTMENU, 0, MAKELPARAM(640, 32000));
        QCOMPARE(g_calls, (Calls{"sys 61537 77", "context 1 -1,-1", "context 0 640,32000"}));
        QCOMPARE(dlg.WindowProc(WM_QUERYDRAGICON, 0, 0), reinterpret_cast<LRESULT>(&dlg.m_defaults));
        // All four messages had handlers that didn't call Default(), so none may have reached
        // DefWindowProc.
        QVERIFY(dlg.m_defaults.empty());
    }

    void defaultRunsTheCurrentMessagesDefaultHandling()
    {
        CDerivedDlg dlg;
        dlg.WindowProc(WM_SYSCOMMAND, SC_MOVE, 0);  // the handler calls Default()
        dlg.WindowProc(WM_SYSCOMMAND, SC_SIZE, 0);  // the handler keeps it
        dlg.WindowProc(WM_PAINT, 0, 0);             // no entry: straight to the default
        // SC_SIZE is the one missing, since its handler kept it. WM_SYSCOMMAND therefore stands
        // here once, for SC_MOVE.
        QCOMPARE(dlg.m_defaults, (std::vector<UINT>{WM_SYSCOMMAND, WM_PAINT}));
    }

    void commandsTheDialogLeavesGoToTheApplication()
    {
        CDerivedDlg dlg;
        // Relies on no CWinApp being alive, so the application is made only after this line and as
        // a local of the test.
        QCOMPARE(Command(dlg, 500), Calls{});  // no application yet
        CTestApp app;
        QCOMPARE(AfxGetApp(), &app);
        QCOMPARE(Command(dlg, 500), Calls{"app 500"});
        // The dialog has an entry for 200 itself, so having an application changes nothing for it.
        QCOMPARE(Command(dlg, 200), Calls{"derived 200"});
        QVERIFY(dlg.OnCmdMsg(ID_HELP, 0));      // CWinApp::OnHelp, through the application's table
        QVERIFY(dlg.OnCmdMsg(ID_APP_EXIT, 0));  // CWinApp's own table
        QVERIFY(!dlg.OnCmdMsg(501, 0));
        // The application's entry for 500 matches code 0 only; code 1 would be a notification from
        // a control.
        QVERIFY(!dlg.OnCmdMsg(500, 1));  // not a command
    }

    void exitClosesTheMainWindowAsCancel()
    {
        CTestApp app;
        CDialog main(IDD_MAIN_DIALOG);
        // Set before the run because the exit command closes the window named here.
        app.m_pMainWnd = &main;
        // Posted, so it is handled by the modal loop after the hook has returned; the dialog then
        // ends as if it had been closed.
        CDialog::SetNextModalHook([](CDialog& dlg) { dlg.PostMessage(WM_COMMAND, ID_APP_EXIT, 0); });
        QCOMPARE(main.DoModal(), IDCANCEL);
    }
};

QTEST_MAIN(MessageMapTest)
#include "message_map_test.moc"

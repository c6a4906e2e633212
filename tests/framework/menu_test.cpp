// Menu 129 as loaded and as the main window's menu bar; the system menu,
// opened with Alt+Space, and its commands; popups and their commands.
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <sstream>
#include <string>
#include <vector>

#include "framework.h"
#include "resource.h"
#include "resources.h"

namespace {

// Types key into the popup menu that opens next (from inside its exec),
// and records where it opened.
void TypeIntoNextPopup(char key, QPoint* openedAt = nullptr)
{
    // Call this before opening the popup: the timer fires in the next event loop to run, which is
    // the popup's own. openedAt is written at that time, so it must still exist then.
    QTimer::singleShot(0, [key, openedAt] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY2(menu != nullptr, "no popup menu open");
        if (openedAt != nullptr)
            *openedAt = menu->pos();
        QTest::keyClick(menu, key);
    });
}

// A main dialog that records what reaches it: m_sys holds the system commands, m_cmds the ordinary
// ones. The About item has the same id in both menus, so the list it lands in tells which way it
// came.
class CMenuDlg : public CDialog {
public:
    CMenuDlg() : CDialog(IDD_MAIN_DIALOG) {}
    std::vector<UINT> m_sys;
    std::vector<UINT> m_cmds;

protected:
    bool OnInitDialog() override
    {
        // The two items are added behind the standard ones, so the system menu of this dialog has
        // seven entries instead of five.
        CDialog::OnInitDialog();
        CMenu* sys = GetSystemMenu(false);
        sys->AppendMenu(MF_SEPARATOR);
        sys->AppendMenu(MF_STRING, IDM_ABOUTBOX, LoadString(IDS_ABOUTBOX));
        return true;
    }
    void OnSysCommand(UINT nID, LPARAM lParam)
    {
        // Recorded before the choice below, so commands passed on to the base are in the list too.
        m_sys.push_back(nID);
        // The low four bits of a system command are masked off before the comparison, so
        // IDM_ABOUTBOX must itself have them clear. Everything else has to go to the base, which
        // opens the menu for SC_KEYMENU and ends the dialog for SC_CLOSE.
        if ((nID & 0xFFF0) == IDM_ABOUTBOX)
            EndDialog(IDM_ABOUTBOX);
        else
            CDialog::OnSysCommand(nID, lParam);
    }
    void OnLoad() { m_cmds.push_back(ID_FILE_OPEN); }
    void OnAbout() { m_cmds.push_back(IDM_ABOUTBOX); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CMenuDlg, CDialog)
ON_WM_SYSCOMMAND()
ON_COMMAND(ID_FILE_OPEN, OnLoad)
ON_COMMAND(IDM_ABOUTBOX, OnAbout)
END_MESSAGE_MAP()

struct Item {
    UINT id;
    std::string text;
    UINT state;
    // QCOMPARE on vectors of items needs this; the defaulted form compares id, text and state.
    friend bool operator==(const Item&, const Item&) = default;
};

// Reads by position because ids don't tell the entries apart: every separator has id 0 and a popup
// has 0xFFFFFFFF. A menu that holds nothing has a count of -1, so the loop doesn't run and the
// list is empty.
std::vector<Item> Items(const CMenu& menu)
{
    std::vector<Item> items;
    for (int i = 0; i < menu.GetMenuItemCount(); ++i)
        items.push_back({menu.GetMenuItemID(i), menu.GetMenuString(static_cast<UINT>(i), MF_BYPOSITION),
                         menu.GetMenuState(static_cast<UINT>(i), MF_BYPOSITION)});
    return items;
}

// Qt Test frees the returned text with delete[], so it has to be a copy made by qstrdup; the
// stream's own string is gone when this returns.
char* Describe(const std::vector<Item>& items)
{
    std::ostringstream s;
    for (const Item& i : items)
        s << '{' << i.id << " \"" << i.text << "\" " << i.state << "} ";
    return qstrdup(s.str().c_str());
}

}  // namespace

namespace QTest {
// QCOMPARE looks for toString in this namespace, and with it prints both lists when they differ.
template <>
char* toString(const std::vector<Item>& items)
{
    return Describe(items);
}
}  // namespace QTest

class MenuTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { AfxSetResourceModule(&GwResources()); }

    void popupMenuItemsTextsIdsAndFlags()
    {
        CMenu menu;
        // The state of a popup entry carries its number of items in the second byte: 4u << 8 is
        // 0x400 for the four items, the separator included.
        QVERIFY(menu.LoadMenu(IDR_POPUP_MENU));
        // One popup with an empty title, disabled but not greyed, of four items.
        QCOMPARE(Items(menu), (std::vector<Item>{{0xFFFFFFFF, "", MF_POPUP | MF_DISABLED | (4u << 8)}}));
        CMenu* popup = menu.GetSubMenu(0);
        QVERIFY(popup != nullptr);
        // The last item has state 0 although its template entry is marked MF_END, as checked
        // below: the mark ends the list in the template and is no state of the item.
        QCOMPARE(Items(*popup), (std::vector<Item>{{ID_FILE_OPEN, "&Load", 0},
                                                   {IDM_ABOUTBOX, "&About", 0},
                                                   {0, "", MF_SEPARATOR},
                                                   {ID_APP_EXIT, "&Exit", 0}}));
        QCOMPARE(QKeySequence::mnemonic(QString::fromStdString(popup->GetMenuString(0, MF_BYPOSITION))),
                 QKeySequence(Qt::ALT | Qt::Key_L));
        QCOMPARE(QKeySequence::mnemonic(QStringLiteral("&About")), QKeySequence(Qt::ALT | Qt::Key_A));
        // The template marks the bar's last entry and the popup's last item.
        const CMenuTemplate* t = AfxFindMenuTemplate(IDR_POPUP_MENU);
        // The template is one flat list: the popup's title at index 0, then its four items at 1 to
        // 4.
        QCOMPARE(t->items.size(), std::size_t{5});
        QCOMPARE(t->items[0].flags, MF_POPUP | MF_DISABLED | MF_END);
        QCOMPARE(t->items[4].flags, MF_STRING | MF_END);
        QVERIFY(!menu.LoadMenu(IDR_POPUP_MENU));  // already holds one
        QVERIFY(menu.DestroyMenu());
        // -1 stands for no menu at all, where an empty one would have 0 items.
        QCOMPARE(menu.GetMenuItemCount(), -1);
        CMenu missing;
        QVERIFY(!missing.LoadMenu(4242));
    }

    void mainWindowHasTheEmptyDisabledMenuBar()
    {
        CDialog main(IDD_MAIN_DIALOG);
        QVERIFY(main.Create());
        auto* bar = main.GetWidget()->findChild<QMenuBar*>();
        QVERIFY(bar != nullptr);
        QCOMPARE(bar->actions().size(), 1);
        QCOMPARE(bar->actions()[0]->text(), QString());
        QVERIFY(!bar->actions()[0]->isEnabled());
        // The mask takes away the item count in the second byte and leaves the flags.
        QCOMPARE(main.GetMenu()->GetMenuState(0, MF_BYPOSITION) & 0xFF, MF_POPUP | MF_DISABLED);
        // The client area lies below the bar.
        QCOMPARE(main.GetClientWidget()->y(), bar->height());
        main.DestroyWindow();
    }

    void systemMenuContents()
    {
        CDialog about(IDD_ABOUTBOX);  // no minimise box
        QVERIFY(about.Create());
        // Without a minimise box there is neither Restore nor Minimize, and the list starts with
        // Move.
        QCOMPARE(Items(*about.GetSystemMenu(false)),
                 (std::vector<Item>{{SC_MOVE, "&Move", 0}, {0, "", MF_SEPARATOR}, {SC_CLOSE, "&Close\tAlt+F4", 0}}));
        about.DestroyWindow();

        CMenuDlg main;
        QVERIFY(main.Create());
        CMenu* sys = main.GetSystemMenu(false);
        QCOMPARE(Items(*sys), (std::vector<Item>{{SC_RESTORE, "&Restore", MF_GRAYED},
                                                 {SC_MOVE, "&Move", 0},
                                                 {SC_MINIMIZE, "Mi&nimize", 0},
                                                 {0, "", MF_SEPARATOR},
                                                 {SC_CLOSE, "&Close\tAlt+F4", 0},
                                                 {0, "", MF_SEPARATOR},
                                                 {IDM_ABOUTBOX, "&About Gabblewit...", 0}}));
        // The argument true drops the two items added in OnInitDialog, seven entries becoming
        // five, and returns null. The menu is fetched afresh on the next line, and the older
        // pointer is not used again.
        QVERIFY(main.GetSystemMenu(true) == nullptr);  // back to the standard items
        QCOMPARE(main.GetSystemMenu(false)->GetMenuItemCount(), 5);
        main.DestroyWindow();
    }

    void altSpaceOpensTheSystemMenuAndAboutArrivesAsSysCommand()
    {
        CMenuDlg main;
        QPoint openedAt;
        QPoint clientCorner;
        CDialog::SetNextModalHook([&](CDialog& dlg) {
            QWidget* w = dlg.GetWidget();
            w->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(w));
            clientCorner = dlg.GetClientWidget()->mapToGlobal(QPoint(0, 0));
            // Has to come before the key click: the click opens the menu, and its loop must find
            // the timer already waiting. The 'a' then picks "&About Gabblewit...".
            TypeIntoNextPopup('a', &openedAt);
            QTest::keyClick(w, Qt::Key_Space, Qt::AltModifier);
        });
        // The number comes from OnSysCommand, which ends the dialog with the id of the About item.
        QCOMPARE(main.DoModal(), int(IDM_ABOUTBOX));
        // Alt+Space itself arrives as SC_KEYMENU, and the item chosen in the menu that this opens
        // follows as a second system command.
        QCOMPARE(main.m_sys, (std::vector<UINT>{SC_KEYMENU, IDM_ABOUTBOX}));
        QCOMPARE(openedAt, clientCorner);
    }

    void systemMenuCloseEndsTheDialogAsCancel()
    {
        CMenuDlg main;
        CDialog::SetNextModalHook([](CDialog& dlg) {
            dlg.GetWidget()->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(dlg.GetWidget()));
            TypeIntoNextPopup('c');
            QTest::keyClick(dlg.GetWidget(), Qt::Key_Space, Qt::AltModifier);
        });
        QCOMPARE(main.DoModal(), IDCANCEL);
        // SC_CLOSE is not the About id, so OnSysCommand hands it to CDialog, which ends the run
        // with IDCANCEL.
        QCOMPARE(main.m_sys, (std::vector<UINT>{SC_KEYMENU, SC_CLOSE}));
    }

    void trackedPopupPostsTheChosenCommandToItsOwner()
    {
        CMenuDlg main;
        QVERIFY(main.Create());
        CMenu menu;
        menu.LoadMenu(IDR_POPUP_MENU);
        QPoint openedAt;
        TypeIntoNextPopup('l', &openedAt);
        // The popup is modal, so openedAt is filled in when the call returns. 40 and 50 are screen
        // coordinates, as the position of the popup shows.
        QVERIFY(menu.GetSubMenu(0)->TrackPopupMenu(TPM_RIGHTBUTTON, 40, 50, &main) != 0);
        QCOMPARE(openedAt, QPoint(40, 50));
        QVERIFY(main.m_cmds.empty());  // posted, not sent
        // Runs the event loop until the posted command has been delivered or the time is up.
        QTRY_COMPARE(main.m_cmds, std::vector<UINT>{ID_FILE_OPEN});

        TypeIntoNextPopup('a');
        QCOMPARE(menu.GetSubMenu(0)->TrackPopupMenu(TPM_RETURNCMD, 40, 50, &main), UINT(IDM_ABOUTBOX));
        // Gives a command posted by mistake the time to arrive; without the wait the next check
        // would pass too early.
        QTest::qWait(10);
        QCOMPARE(main.m_cmds, std::vector<UINT>{ID_FILE_OPEN});  // returned, not posted

        // Dismissed: nothing comes.
        QTimer::singleShot(0, [] { QApplication::activePopupWidget()->close(); });
        menu.GetSubMenu(0)->TrackPopupMenu(TPM_RIGHTBUTTON, 40, 50, &main);
        QTest::qWait(10);
        // Still the one command from the first popup, so neither the returned one nor the
        // dismissed one was added.
        QCOMPARE(main.m_cmds.size(), std::size_t{1});
        main.DestroyWindow();
    }

    void trackHookAnswersWithoutShowing()
    {
        CMenuDlg main;
        QVERIFY(main.Create());
        CMenu menu;
        menu.LoadMenu(IDR_POPUP_MENU);
        std::string first;
        // Takes the place of the popup: it is given the menu and the position, and what it returns
        // counts as the item chosen. It has run when TrackPopupMenu returns, so first can be
        // compared at once, while the command is still posted and has to be waited for.
        CMenu::SetNextTrackHook([&](const CMenu& m, int x, int y) -> UINT {
            std::ostringstream s;
            s << m.GetMenuString(0, MF_BYPOSITION) << ' ' << x << ',' << y;
            first = s.str();
            return IDM_ABOUTBOX;
        });
        menu.GetSubMenu(0)->TrackPopupMenu(TPM_RIGHTBUTTON, 7, 8, &main);
        QCOMPARE(first, std::string("&Load 7,8"));
        QTRY_COMPARE(main.m_cmds, std::vector<UINT>{IDM_ABOUTBOX});
        main.DestroyWindow();
    }

    void appendedItemsAndPopups()
    {
        CMenu menu;
        QVERIFY(menu.CreatePopupMenu());
        CMenu sub;
        sub.CreatePopupMenu();
        sub.AppendMenu(MF_STRING | MF_GRAYED, 7, "&Seven");
        // With MF_POPUP the second argument is the handle of the submenu and not an id. Detach
        // makes sub give the handle up, so that its destructor doesn't destroy a menu that now
        // belongs to the outer one.
        menu.AppendMenu(MF_POPUP, reinterpret_cast<UINT_PTR>(sub.Detach()), "&More");
        menu.AppendMenu(MF_STRING | MF_CHECKED, 9, "&Nine");
        QCOMPARE(menu.GetMenuState(7, MF_BYCOMMAND), MF_GRAYED);  // found inside the popup
        QCOMPARE(menu.GetMenuState(9, MF_BYCOMMAND), MF_CHECKED);
        // No entry has id 8, not even in the popup. The result has all bits set, so it can't be
        // mistaken for the 0 of a plain enabled item.
        QCOMPARE(menu.GetMenuState(8, MF_BYCOMMAND), 0xFFFFFFFFu);
        QCOMPARE(menu.GetSubMenu(0)->GetMenuString(7, MF_BYCOMMAND), std::string("&Seven"));
        // Returns the state before the change, which is why it is still MF_GRAYED here and 0 on
        // the next line.
        QCOMPARE(menu.EnableMenuItem(7, MF_ENABLED), MF_GRAYED);
        QCOMPARE(menu.GetMenuState(7, MF_BYCOMMAND), 0u);
        // Only the entry with id 9 goes; the popup "&More" is the one left.
        QVERIFY(menu.DeleteMenu(9, MF_BYCOMMAND));
        QCOMPARE(menu.GetMenuItemCount(), 1);
    }
};

QTEST_MAIN(MenuTest)
#include "menu_test.moc"

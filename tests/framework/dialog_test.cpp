// The About box as the framework runs it: modal, OK by default, ended by
// Enter, OK, Escape and every close request; its controls where the
// template puts them.
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "about_dlg.h"
#include "resource.h"
#include "resources.h"
#include "wnd_impl.h"

namespace {

// Runs the About box with drive() called from inside its modal loop.
int RunAbout(std::function<void(CDialog&)> drive)
{
    // The hook is set before DoModal, which does not return until the box has ended. A QVERIFY
    // that fails in here leaves this lambda only, so drive() is then not called.
    CDialog::SetNextModalHook([drive](CDialog& dlg) {
        QWidget* w = dlg.GetWidget();
        w->activateWindow();
        // Qt names a focus widget only while one of the program's windows is active, so the focus
        // checks and key clicks in drive() have to wait for activation.
        QVERIFY(QTest::qWaitForWindowActive(w));
        drive(dlg);
    });
    CAboutDlg about;
    return about.DoModal();
}

// A template of its own: a default button that is not OK, a one-line text
// box, and labels with and without mnemonic marks.
constexpr CDialogItemTemplate kOwnItems[] = {
    {7, "edit", "", 4, 4, 60, 12, WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP},
    {5, "button", "&Go", 70, 4, 40, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON},
    {-1, "static", "Fish && &Chips", 4, 20, 80, 8, WS_CHILD | WS_VISIBLE},
    {-1, "static", "Fish && &Chips", 4, 30, 80, 8, WS_CHILD | WS_VISIBLE | SS_NOPREFIX},
};
// Number 900 is what COwnDlg passes to CDialog; the two have to stay equal for the template to be
// found.
constexpr CDialogTemplate kOwnDialogs[] = {
    {900, false, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT, 0, 0, 0, 120, 40, 0, "Own", 8, "MS Sans Serif",
     kOwnItems},
};
// Apart from this dialog table the module is empty, so a test that selects it has to select
// GwResources() again before another test looks for the About box.
constexpr CResourceModule kOwnModule = {1033, kOwnDialogs, {}, {}, {}, nullptr};

// Counts the commands that reach OnGo. The default button of kOwnItems has id 5, not IDOK, so a
// count of 1 after Enter shows that the key stands for the default button and not for a fixed OK
// command.
class COwnDlg : public CDialog {
public:
    COwnDlg() : CDialog(900) {}
    int m_nGo = 0;

protected:
    void OnGo() { ++m_nGo; }
    DECLARE_MESSAGE_MAP()
};

// The 5 is the id of the "&Go" item in kOwnItems; with another number here its command would not
// reach OnGo and m_nGo would stay 0.
BEGIN_MESSAGE_MAP(COwnDlg, CDialog)
ON_COMMAND(5, OnGo)
END_MESSAGE_MAP()

QPushButton* OkButton(CDialog& dlg)
{
    // The result of GetDlgItem is used unchecked, so the dialog must have its window and an IDOK
    // control. The cast gives null if that control is not a push button.
    return qobject_cast<QPushButton*>(dlg.GetDlgItem(IDOK)->GetWidget());
}

}  // namespace

class DialogTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this slot once before the first test. Dialogs find their templates by number in
    // the selected module, so it must be set before a dialog is created.
    void initTestCase() { AfxSetResourceModule(&GwResources()); }

    void opensModalWithOkAsDefaultAndFocused()
    {
        // A failed QVERIFY or QCOMPARE in the lambda returns from the lambda and not from the
        // test. The flag is set after the last check there, so it is true only if they all passed.
        bool seen = false;
        int result = RunAbout([&](CDialog& dlg) {
            QWidget* w = dlg.GetWidget();
            QVERIFY(w->isModal());
            QCOMPARE(QApplication::activeModalWidget(), w);
            QCOMPARE(w->windowTitle(), QStringLiteral("About Gabblewit"));
            QPushButton* ok = OkButton(dlg);
            QVERIFY(ok->isDefault());
            QCOMPARE(QApplication::focusWidget(), ok);
            seen = true;
            // Ends the modal loop, and the value given here is what DoModal returns and RunAbout
            // hands back as result.
            dlg.EndDialog(IDOK);
        });
        QVERIFY(seen);
        QCOMPARE(result, IDOK);
    }

    // Each row is one run of endsOnEachWay. Return and keypad Enter have rows of their own because
    // Qt reports them as two different keys. The first three rows confirm with IDOK, the last
    // three cancel with IDCANCEL.
    void endsOnEachWay_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<int>("expected");
        QTest::newRow("Enter") << "enter" << IDOK;
        QTest::newRow("keypad Enter") << "keypad" << IDOK;
        QTest::newRow("click on OK") << "click" << IDOK;
        QTest::newRow("Escape") << "escape" << IDCANCEL;
        QTest::newRow("close box") << "close" << IDCANCEL;
        QTest::newRow("system menu Close") << "sysclose" << IDCANCEL;
    }

    // Each branch acts on the open box from inside its modal loop and calls no EndDialog itself,
    // so the result comes from the framework's own handling. A way not named in the chain falls to
    // the last branch, the system menu's Close.
    void endsOnEachWay()
    {
        QFETCH(QString, way);
        QFETCH(int, expected);
        int result = RunAbout([way](CDialog& dlg) {
            QWidget* w = dlg.GetWidget();
            if (way == u"enter")
                QTest::keyClick(w, Qt::Key_Return);
            else if (way == u"keypad")
                QTest::keyClick(w, Qt::Key_Enter, Qt::KeypadModifier);
            else if (way == u"click")
                QTest::mouseClick(OkButton(dlg), Qt::LeftButton);
            else if (way == u"escape")
                QTest::keyClick(w, Qt::Key_Escape);
            else if (way == u"close")
                w->close();
            else
                dlg.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
        });
        QCOMPARE(result, expected);
    }

    void enterWithoutFocusOnAButtonIsTheDefaultButton()
    {
        int result = RunAbout([](CDialog& dlg) {
            QWidget* w = dlg.GetWidget();
            // OK has the focus when the box opens, so without this step the key could be taken as
            // a press of the focused button, and the default button's rule would go untested.
            OkButton(dlg)->clearFocus();
            QVERIFY(!qobject_cast<QPushButton*>(QApplication::focusWidget()));
            QTest::keyClick(w, Qt::Key_Return);
        });
        QCOMPARE(result, IDOK);
    }

    // The CAboutDlg object outlives its window: once DoModal has returned, the object can still be
    // asked, but it reports no window and no controls.
    void windowIsGoneAfterTheRun()
    {
        CAboutDlg about;
        CDialog::SetNextModalHook([](CDialog& dlg) { dlg.EndDialog(IDCANCEL); });
        QCOMPARE(about.DoModal(), IDCANCEL);
        QVERIFY(!about.IsWindow());
        QVERIFY(about.GetDlgItem(IDOK) == nullptr);
        QVERIFY(QApplication::topLevelWidgets().isEmpty() ||
                std::none_of(QApplication::topLevelWidgets().begin(), QApplication::topLevelWidgets().end(),
                             [](QWidget* w) { return w->isVisible(); }));
    }

    // Made without a parent inside another dialog's run, the box belongs to
    // that dialog, as on the original platform, and leaves it running.
    void nestedDialogIsOwnedByTheRunningOne()
    {
        CDialog main(IDD_MAIN_DIALOG);
        QWidget* owner = nullptr;
        QWidget* outerWidget = nullptr;
        int nested = 0;
        CDialog::SetNextModalHook([&](CDialog& outer) {
            outerWidget = outer.GetWidget();
            // Set only after the outer run has begun, so that it goes to the About box, the next
            // modal run, and not to the main dialog.
            CDialog::SetNextModalHook([&](CDialog& inner) {
                owner = inner.GetWidget()->parentWidget();
                QTest::keyClick(inner.GetWidget(), Qt::Key_Escape);
            });
            CAboutDlg about;
            nested = about.DoModal();
            // The inner box has ended by now. The outer dialog must still have a visible window,
            // or ending one modal run would have ended both.
            QVERIFY(outer.IsWindow());
            QVERIFY(outer.GetWidget()->isVisible());
            outer.EndDialog(IDOK);
        });
        // The two results come from different places: IDOK from outer.EndDialog, IDCANCEL from the
        // Escape sent to the inner box. A mix-up of the two runs would show here.
        QCOMPARE(main.DoModal(), IDOK);
        QCOMPARE(nested, IDCANCEL);
        QVERIFY(owner != nullptr);
        QCOMPARE(owner, outerWidget);
    }

    // Enter in a text box is the default button's command, whatever its id.
    void enterIsTheDefaultButtonsCommandAndLabelsHonourPrefixes()
    {
        AfxSetResourceModule(&kOwnModule);
        COwnDlg dlg;
        QStringList labels;
        CDialog::SetNextModalHook([&](CDialog& d) {
            d.GetWidget()->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(d.GetWidget()));
            // Item 7 is the first in the template with WS_TABSTOP, so it has the focus at the
            // start. Enter is therefore typed into a text box and not on a button.
            QCOMPARE(QApplication::focusWidget(), d.GetDlgItem(7)->GetWidget());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            for (QLabel* l : d.GetClientWidget()->findChildren<QLabel*>())
                labels << l->text();
            d.EndDialog(IDCANCEL);
        });
        const int result = dlg.DoModal();
        // Put back before the comparisons, because a failing QCOMPARE leaves the function at once
        // and the tests after it would look for their dialogs in kOwnModule.
        AfxSetResourceModule(&GwResources());
        QCOMPARE(result, IDCANCEL);
        QCOMPARE(dlg.m_nGo, 1);
        // Both labels have the same template text. In the first, "&&" becomes one "&" and the
        // single mark before "Chips" goes; with SS_NOPREFIX the text stays as written. The list
        // follows the order of the items in the template.
        QCOMPARE(labels, (QStringList{"Fish & Chips", "Fish && &Chips"}));
    }

    void missingTemplateGivesMinusOne()
    {
        // No template has this number, and the -1 can't be taken for IDOK or IDCANCEL.
        CDialog missing(4242);
        QCOMPARE(missing.DoModal(), -1);
    }

    // Controls at their dialog-unit places, converted with the dialog
    // font's own base units.
    void controlsSitWhereTheTemplateSays()
    {
        // Create makes the window without a modal loop, so the geometry can be read directly; the
        // test then ends the window itself with DestroyWindow.
        CAboutDlg about;
        QVERIFY(about.Create());
        QWidget* client = about.GetClientWidget();
        // The template's 8-point "MS Sans Serif" where installed, else the
        // desktop's sans-serif font at 8 points.
        QCOMPARE(client->font().pointSize(), 8);
        const bool haveFace = QFontDatabase::families().contains(QStringLiteral("MS Sans Serif"));
        // QFontInfo tells which face is really in use, while the font's own family() would only
        // repeat the one asked for.
        QCOMPARE(QFontInfo(client->font()).family() == u"MS Sans Serif", haveFace);
        if (!haveFace)
            QCOMPARE(client->font().styleHint(), QFont::SansSerif);
        // The horizontal base unit is the mean width of the 52 letters, rounded: dividing by 26
        // gives twice the mean, and adding 1 before halving rounds it. A total of 312 pixels gives
        // 12, then 13 / 2 = 6.
        const QFontMetrics fm(client->font());
        const int bx =
            (fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 26 + 1) / 2;
        const int by = fm.height();
        QVERIFY2(bx >= 4 && bx <= 9 && by >= 10 && by <= 16, "an 8-point font's base units");
        // Horizontal units are quarters of bx and vertical ones eighths of by, rounded to the
        // nearest pixel by adding half the divisor. With bx = 6, a width of 168 gives (1008 + 2) /
        // 4 = 252; with by = 13, a height of 71 gives (923 + 4) / 8 = 115.
        auto px = [](int du, int base, int div) { return (du * base + div / 2) / div; };
        QCOMPARE(client->size(), QSize(px(168, bx, 4), px(71, by, 8)));
        QCOMPARE(OkButton(about)->geometry(), QRect(px(67, bx, 4), px(50, by, 8), px(32, bx, 4), px(14, by, 8)));
        // The icons take their own 32x32 size at the template's corner.
        const QList<QLabel*> labels = client->findChildren<QLabel*>();
        // The labels are picked by index below, which relies on findChildren listing them in the
        // order they were made.
        QCOMPARE(labels.size(), 5);
        QCOMPARE(labels[0]->geometry(), QRect(px(16, bx, 4), px(7, by, 8), 32, 32));
        QVERIFY(!labels[0]->pixmap().isNull());
        QCOMPARE(labels[1]->text(), QStringLiteral("Gabblewit Version 0.1 beta"));
        QCOMPARE(labels[1]->geometry(), QRect(px(42, bx, 4), px(10, by, 8), px(105, bx, 4), px(8, by, 8)));
        QCOMPARE(labels[3]->text(), QStringLiteral("Tamberline"));
        QCOMPARE(labels[4]->geometry().topLeft(), QPoint(px(140, bx, 4), px(22, by, 8)));
        // No menu bar: the client area is the whole window.
        QCOMPARE(about.GetWidget()->size(), client->size());
        about.DestroyWindow();
    }
};

QTEST_MAIN(DialogTest)
#include "dialog_test.moc"

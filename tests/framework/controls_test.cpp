// The main window's template under the framework: its controls bound and
// driven through their messages, the keyboard, icons, painting, geometry,
// context-menu requests and the file dialog.
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileDialog>
#include <QImageReader>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "framework.h"
#include "resource.h"
#include "resources.h"

namespace {

// The main template with its three controls bound, as the program binds them.
class CBoundDlg : public CDialog {
public:
    // Control members are empty wrappers until the data exchange binds them, and the recorders
    // below let a test see which handlers ran, and in what order.
    CBoundDlg() : CDialog(IDD_MAIN_DIALOG) {}
    CButton m_moreButton;
    CEdit m_phraseText;
    CSliderCtrl m_slider;
    std::vector<UINT> m_cmds;
    std::vector<std::string> m_context;
    // Starts as a non-null dummy, so that finding null later proves OnInitDialog ran and read the
    // button before it had an image.
    HICON m_imageDuringInit = reinterpret_cast<HICON>(1);
    bool m_bPostImage = false;

protected:
    void DoDataExchange(CDataExchange* pDX) override
    {
        DDX_Control(pDX, IDC_MORE, m_moreButton);
        DDX_Control(pDX, IDC_PHRASE_TEXT, m_phraseText);
        DDX_Control(pDX, IDC_IMPRESSIVE_O_METER, m_slider);
    }
    bool OnInitDialog() override
    {
        // Has to come first: the base class runs the data exchange that binds m_moreButton, which
        // the lines below use.
        CDialog::OnInitDialog();
        if (m_bPostImage) {
            // Posted, not sent, so the message waits in the queue and GetIcon on the next line
            // still sees the button without its image.
            m_moreButton.PostMessage(BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(AfxLoadIcon(IDR_MAINFRAME)));
            m_imageDuringInit = m_moreButton.GetIcon();
        }
        // True leaves the initial focus to the dialog, which gives it to the first tab stop.
        return true;
    }
    void OnMore() { m_cmds.push_back(IDC_MORE); }
    void OnLoad() { m_cmds.push_back(ID_FILE_OPEN); }
    // Records "id x,y" for each request, with id 0 when no window is passed.
    void OnContextMenu(CWnd* pWnd, CPoint pos)
    {
        m_context.push_back(std::to_string(pWnd ? pWnd->GetDlgCtrlID() : 0) + " " + std::to_string(pos.x) + "," +
                            std::to_string(pos.y));
    }
    void OnPaint()
    {
        // Only the minimised window is painted by hand; otherwise the base class does it.
        if (!IsIconic()) {
            CDialog::OnPaint();
            return;
        }
        CPaintDC dc(this);
        // The background is erased before the icon is drawn, so the ground shows around it and
        // through its transparent pixels.
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
        CRect rect;
        GetClientRect(&rect);
        // The added 1 rounds an odd remainder up: a width of 101 gives (101 - 32 + 1) / 2 = 35.
        // The minimised-window test repeats this formula and must change with it.
        dc.DrawIcon((rect.Width() - GetSystemMetrics(SM_CXICON) + 1) / 2,
                    (rect.Height() - GetSystemMetrics(SM_CYICON) + 1) / 2, AfxLoadIcon(IDR_MAINFRAME));
    }
    DECLARE_MESSAGE_MAP()
};

// Handlers are reached only through these entries. ON_COMMAND also receives the click of the Load
// button, whose id is ID_FILE_OPEN.
BEGIN_MESSAGE_MAP(CBoundDlg, CDialog)
ON_WM_PAINT()
ON_BN_CLICKED(IDC_MORE, OnMore)
ON_WM_CONTEXTMENU()
ON_COMMAND(ID_FILE_OPEN, OnLoad)
END_MESSAGE_MAP()

void Activate(CDialog& dlg)
{
    // Focus and key tests need an active window, because QApplication::focusWidget gives null
    // without one. A failed check returns from this helper only, not from the test that called it.
    dlg.GetWidget()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dlg.GetWidget()));
}

// qRgb makes every entry fully opaque, so a pixel must have its alpha set to 255 before it is
// looked up here.
const QSet<QRgb>& StandardPalette()
{
    static const QSet<QRgb> colours = {qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
                                       qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
                                       qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
                                       qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
    return colours;
}

}  // namespace

// Qt Test runs every private slot as a test of its own, except initTestCase. A failed check
// returns from its slot, so each test builds its own dialog and shares none with the others.
class ControlsTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before all the tests; the templates, strings and icons they load come from the
    // module set here.
    void initTestCase() { AfxSetResourceModule(&GwResources()); }

    void sliderRangeAndPosition()
    {
        CBoundDlg dlg;
        QVERIFY(dlg.Create());
        auto* slider = qobject_cast<QSlider*>(dlg.m_slider.GetWidget());
        QVERIFY(slider != nullptr);
        QCOMPARE(dlg.m_slider.GetRangeMax(), 100);  // before SetRange
        dlg.m_slider.SetRange(0, 9, false);
        dlg.m_slider.SetPos(4);
        QCOMPARE(dlg.m_slider.GetPos(), 4);
        QCOMPARE(dlg.m_slider.SendMessage(TBM_GETPOS), 4);
        // The position travels in the second parameter: 12 lies outside 0 to 9, so the slider
        // stops at 9.
        dlg.m_slider.SendMessage(TBM_SETPOS, 1, 12);
        QCOMPARE(dlg.m_slider.GetPos(), 9);  // clamped to the range
        dlg.m_slider.SetPos(-3);
        QCOMPARE(dlg.m_slider.GetPos(), 0);
        QCOMPARE(slider->tickPosition(), QSlider::TicksBelow);  // a tick at every value
        QCOMPARE(slider->tickInterval(), 1);
        // The user's moves are what GetPos reads.
        slider->setFocus();
        // Right moves from 0 to 1 and End then jumps to 9, so the value read below can only come
        // from the keys.
        QTest::keyClick(slider, Qt::Key_Right);
        QTest::keyClick(slider, Qt::Key_End);
        QCOMPARE(dlg.m_slider.GetPos(), 9);
        dlg.DestroyWindow();
        QVERIFY(!dlg.m_slider.IsWindow());
        QCOMPARE(dlg.m_slider.GetPos(), 0);  // detached: ignored
    }

    void postedImageArrivesOnceTheModalLoopRuns()
    {
        CBoundDlg dlg;
        dlg.m_bPostImage = true;
        HICON shown = nullptr;
        QString text;
        // Set before DoModal, which does not return until the dialog has ended; the hook does its
        // work while the dialog is up.
        CDialog::SetNextModalHook([&](CDialog&) {
            // Delivers the message posted in OnInitDialog, so the icon is in place for the next
            // line.
            QCoreApplication::processEvents();
            // Icon and caption are copied out here because the button is detached from its window
            // once DoModal returns.
            shown = dlg.m_moreButton.GetIcon();
            text = qobject_cast<QPushButton*>(dlg.m_moreButton.GetWidget())->text();
            dlg.EndDialog(IDCANCEL);
        });
        dlg.DoModal();
        QVERIFY(dlg.m_imageDuringInit == nullptr);
        QCOMPARE(shown, AfxLoadIcon(IDR_MAINFRAME));
        QCOMPARE(text, QString());  // BS_ICON: the icon only ...
        QVERIFY(!dlg.m_moreButton.IsWindow());
    }

    void iconButtonKeepsItsWindowTextAndClicks()
    {
        CBoundDlg dlg;
        QVERIFY(dlg.Create());
        QCOMPARE(dlg.m_moreButton.GetWindowText(), std::string("More!"));  // ... the text stays
        QTest::mouseClick(dlg.m_moreButton.GetWidget(), Qt::LeftButton);
        QCOMPARE(dlg.m_cmds, std::vector<UINT>{IDC_MORE});
        dlg.DestroyWindow();
    }

    // A control reached through GetDlgItem before DDX_Control binds a member
    // keeps its text and image: they belong to the window, not the wrapper.
    void boundMemberTakesOverFromAWrapper()
    {
        // With m_bBind false the exchange run by Create binds nothing, so GetDlgItem has to supply
        // a wrapper of its own.
        struct CLateDlg : CDialog {
            CLateDlg() : CDialog(IDD_MAIN_DIALOG) {}
            bool m_bBind = false;
            CEdit m_edit;
            CButton m_button;
            void DoDataExchange(CDataExchange* pDX) override
            {
                if (m_bBind) {
                    DDX_Control(pDX, IDC_PHRASE_TEXT, m_edit);
                    DDX_Control(pDX, IDC_MORE, m_button);
                }
            }
        } dlg;
        QVERIFY(dlg.Create());
        CWnd* wrapper = dlg.GetDlgItem(IDC_PHRASE_TEXT);
        QVERIFY(wrapper != nullptr && wrapper != &dlg.m_edit);
        // The byte E9 is é in Latin-1, so this also shows that a non-ASCII text survives the
        // change of wrapper.
        wrapper->SetWindowText("caf\xE9");
        dlg.GetDlgItem(IDC_MORE)->SendMessage(BM_SETIMAGE, IMAGE_ICON,
                                              reinterpret_cast<LPARAM>(AfxLoadIcon(IDR_MAINFRAME)));
        dlg.m_bBind = true;
        // Runs the exchange again, now with binding on; from here GetDlgItem answers with the
        // member, no longer the earlier wrapper.
        dlg.UpdateData(false);
        QCOMPARE(dlg.GetDlgItem(IDC_PHRASE_TEXT), &dlg.m_edit);
        QCOMPARE(dlg.m_edit.GetWindowText(), std::string("caf\xE9"));
        QCOMPARE(dlg.m_button.GetIcon(), AfxLoadIcon(IDR_MAINFRAME));
        QCOMPARE(dlg.m_button.GetWindowText(), std::string("More!"));
        dlg.UpdateData(false);  // bound once: the second exchange changes nothing
        QCOMPARE(dlg.GetDlgItem(IDC_PHRASE_TEXT), &dlg.m_edit);
        dlg.DestroyWindow();
        QVERIFY(!dlg.m_edit.IsWindow());
        dlg.m_edit.SetWindowText("ignored");  // detached: no window to show it
        QCOMPARE(dlg.m_edit.GetWindowText(), std::string());
    }

    void textBoxShowsBytesAndGivesThemBack()
    {
        CBoundDlg dlg;
        QVERIFY(dlg.Create());
        auto* edit = qobject_cast<QPlainTextEdit*>(dlg.m_phraseText.GetWidget());
        QVERIFY(edit->isReadOnly());
        QCOMPARE(edit->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        // Holds a single-byte é, a blank before a line end, and CR LF pairs. The widget shows LF
        // alone, yet GetWindowText must give back the same bytes that were set.
        const std::string report = "C:\\caf\xE9.phr \r\nThere where 0 errors\r\n";
        dlg.m_phraseText.SetWindowText(report);
        QCOMPARE(edit->toPlainText(), QStringLiteral("C:\\café.phr \nThere where 0 errors\n"));
        QCOMPARE(dlg.m_phraseText.GetWindowText(), report);
        dlg.m_phraseText.SetWindowText("short");
        QCOMPARE(edit->toPlainText(), QStringLiteral("short"));  // replaced whole
        QCOMPARE(dlg.GetDlgItem(IDC_PHRASE_TEXT), &dlg.m_phraseText);
        dlg.DestroyWindow();
    }

    void longLinesWrapAtWordBoundaries()
    {
        CBoundDlg dlg;
        QVERIFY(dlg.Create());
        // The text is wrapped to the real width of the box, so the window has to be on screen
        // before lines are counted.
        QVERIFY(QTest::qWaitForWindowExposed(dlg.GetWidget()));
        auto* edit = qobject_cast<QPlainTextEdit*>(dlg.m_phraseText.GetWidget());
        std::string words;
        // Builds 280 characters without a line break, so the whole text is one block and every
        // line counted below comes from wrapping.
        for (int i = 0; i < 40; ++i)
            words += "gabble ";
        dlg.m_phraseText.SetWindowText(words);
        QCoreApplication::processEvents();
        QVERIFY(dlg.m_phraseText.GetLineCount() > 3);
        QVERIFY(!edit->horizontalScrollBar()->isVisible());
        // Every shown line ends at a blank: no word is cut.
        QTextLayout* layout = edit->document()->firstBlock().layout();
        const QString text = edit->toPlainText();
        // The last line is left out, since it ends where the text does and not at a wrap.
        for (int i = 0; i + 1 < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            // textStart counts from the start of the block; as this is the first block, the number
            // also works as an index into the whole text.
            QCOMPARE(text.at(line.textStart() + line.textLength() - 1), QChar(u' '));
        }
        dlg.DestroyWindow();
    }

    void focusStartsOnTheFirstTabStopAndFollowsTemplateOrder()
    {
        CBoundDlg dlg;
        std::vector<int> order;
        CDialog::SetNextModalHook([&](CDialog& d) {
            Activate(d);
            // Five stops and one more press of Tab: the sixth entry shows that the focus wraps
            // round to the first.
            for (int i = 0; i < 6; ++i) {
                // Stays 0 when none of the five controls has the focus, which makes the comparison
                // at the end fail.
                int id = 0;
                for (int candidate : std::initializer_list<int>{IDCANCEL, IDC_PHRASE_TEXT, IDC_MORE,
                                                                IDC_IMPRESSIVE_O_METER, ID_FILE_OPEN})
                    if (d.GetDlgItem(candidate)->GetWidget() == QApplication::focusWidget())
                        id = candidate;
                order.push_back(id);
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            }
            d.EndDialog(IDCANCEL);
        });
        dlg.DoModal();
        QCOMPARE(order, (std::vector<int>{IDCANCEL, IDC_PHRASE_TEXT, IDC_MORE, IDC_IMPRESSIVE_O_METER, ID_FILE_OPEN,
                                          IDCANCEL}));
    }

    void enterIsOkUnlessAPushButtonHasTheFocus()
    {
        CBoundDlg dlg;
        CDialog::SetNextModalHook([&](CDialog& d) {
            Activate(d);
            d.GetDlgItem(ID_FILE_OPEN)->SetFocus();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);  // clicks Load
            dlg.m_slider.SetFocus();
            // This Enter also ends the dialog, which is why the hook has no EndDialog and DoModal
            // gives IDOK.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);  // OK: no OK button needed
        });
        QCOMPARE(dlg.DoModal(), IDOK);
        QCOMPARE(dlg.m_cmds, std::vector<UINT>{ID_FILE_OPEN});
    }

    void iconsLoadOnceWithTheirSizesAndSixteenColours()
    {
        HICON big = AfxLoadIcon(IDR_MAINFRAME);
        QVERIFY(big != nullptr);
        // A second load gives the same handle, so other tests may compare icons by handle.
        QCOMPARE(AfxLoadIcon(IDR_MAINFRAME), big);
        QVERIFY(AfxLoadIcon(4242) == nullptr);
        // Walks through every image stored in each icon file. The first is read before jumping on,
        // hence the loop that tests at its end.
        for (const char* path : {":/gw/icons/mainframe.ico", ":/gw/icons/small_art.ico", ":/gw/icons/spare.ico"}) {
            QImageReader reader{QString::fromLatin1(path)};
            QList<int> sizes;
            do {
                const QImage image = reader.read().convertToFormat(QImage::Format_ARGB32);
                QVERIFY2(!image.isNull(), path);
                sizes << image.width();
                QCOMPARE(image.height(), image.width());
                // The alpha is the top byte of the pixel, so a shift by 24 leaves 0 for a fully
                // transparent corner.
                QCOMPARE(image.pixel(0, 0) >> 24, 0u);  // a transparent ground
                for (int y = 0; y < image.height(); ++y)
                    for (int x = 0; x < image.width(); ++x)
                        if (qAlpha(image.pixel(x, y)) != 0)
                            QVERIFY(StandardPalette().contains(image.pixel(x, y) | 0xFF000000));
            } while (reader.jumpToNextImage());
            // The main icon holds two images, 32 first and then 16; the others hold one of 32.
            // IconImage relies on that order.
            const QList<int> expected = QString::fromLatin1(path).contains(u"mainframe") ? QList<int>{32, 16}
                                                                                         : QList<int>{32};
            QCOMPARE(sizes, expected);
        }
    }

    void windowIconsBigAndSmall()
    {
        CBoundDlg dlg;
        QVERIFY(dlg.Create());
        HICON big = AfxLoadIcon(IDR_MAINFRAME), small = AfxLoadIcon(IDI_SMALL_ART);
        // SetIcon gives back the icon it replaces, which is null for each size the first time.
        QVERIFY(dlg.SetIcon(big, true) == nullptr);
        QVERIFY(dlg.SetIcon(small, false) == nullptr);
        QCOMPARE(dlg.GetIcon(true), big);
        QCOMPARE(dlg.GetIcon(false), small);
        QCOMPARE(dlg.SetIcon(big, false), small);  // the previous one back
        // By now both slots hold the main icon, whose two images supply the sizes 32 and 16.
        const QList<QSize> sizes = dlg.GetWidget()->windowIcon().availableSizes();
        QVERIFY(sizes.contains(QSize(32, 32)) && sizes.contains(QSize(16, 16)));
        dlg.DestroyWindow();
    }

    void minimisedWindowPaintsItsIconCentred()
    {
        CBoundDlg dlg;
        QVERIFY(dlg.Create());
        dlg.GetWidget()->showMinimized();
        QVERIFY(dlg.IsIconic());
        // The client area's own painting, without the controls on top.
        QWidget* client = dlg.GetClientWidget();
        QImage shot(client->size(), QImage::Format_ARGB32);
        // Only DrawWindowBackground is passed, without DrawChildren, so no control can cover the
        // icon in the picture.
        client->render(&shot, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        CRect rect;
        dlg.GetClientRect(&rect);
        const QPoint corner((rect.Width() - 32 + 1) / 2, (rect.Height() - 32 + 1) / 2);
        const QImage icon = IconImage();
        // Counts the fully opaque icon pixels found unchanged at the expected place; transparent
        // ones show the ground and would not match.
        int same = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                if (qAlpha(icon.pixel(x, y)) == 255)
                    same += shot.pixel(corner + QPoint(x, y)) == icon.pixel(x, y);
        // Out of 1024 pixels at most, more than 500 must match, which an icon drawn elsewhere or
        // not at all would not reach.
        QVERIFY2(same > 500, "the icon is drawn at the centre");
        // Erased to the window's ground around it.
        QCOMPARE(shot.pixel(1, 1), client->palette().window().color().rgb());
        dlg.GetWidget()->showNormal();
        QVERIFY(!dlg.IsIconic());
        dlg.DestroyWindow();
    }

    void clientGeometry()
    {
        CBoundDlg dlg;
        QVERIFY(dlg.Create());
        CRect rect;
        dlg.GetClientRect(&rect);
        QCOMPARE(QSize(rect.Width(), rect.Height()), dlg.GetClientWidget()->size());
        QVERIFY(rect.PtInRect(CPoint(0, 0)));
        // Right and bottom lie just outside: in a rectangle 300 wide, x = 299 is inside and x =
        // 300 is not.
        QVERIFY(rect.PtInRect(CPoint(rect.right - 1, rect.bottom - 1)));
        QVERIFY(!rect.PtInRect(CPoint(rect.right, 0)));
        QVERIFY(!rect.PtInRect(CPoint(0, rect.bottom)));
        QVERIFY(!rect.PtInRect(CPoint(-1, -1)));
        CRect screen = rect;
        // Both corners move by the same offset, so the width and height stay as they were.
        dlg.ClientToScreen(&screen);
        const QPoint origin = dlg.GetClientWidget()->mapToGlobal(QPoint(0, 0));
        QCOMPARE(screen, CRect(origin.x(), origin.y(), origin.x() + rect.Width(), origin.y() + rect.Height()));
        dlg.DestroyWindow();
    }

    void contextMenuRequestsReachTheDialog()
    {
        CBoundDlg dlg;
        QVERIFY(dlg.Create());
        QWidget* client = dlg.GetClientWidget();
        const QPoint onSlider = dlg.m_slider.GetWidget()->geometry().center();
        const QPoint global = client->mapToGlobal(onSlider);
        // A widget expects the position in its own coordinates, while onSlider is in its parent's,
        // so the slider's corner is subtracted.
        QContextMenuEvent mouse(QContextMenuEvent::Mouse, onSlider - dlg.m_slider.GetWidget()->pos(), global);
        QApplication::sendEvent(dlg.m_slider.GetWidget(), &mouse);  // the slider has no menu
        // A request from the keyboard has no mouse position: the point 5,5 given here must reach
        // the handler as -1,-1.
        QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(5, 5), client->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(client, &key);
        QCOMPARE(dlg.m_context,
                 (std::vector<std::string>{std::to_string(IDC_IMPRESSIVE_O_METER) + " " + std::to_string(global.x()) +
                                               "," + std::to_string(global.y()),
                                           "102 -1,-1"}));
        dlg.DestroyWindow();
    }

    void fileDialogIsQtsOwnWithTheGivenSettings()
    {
        QTemporaryDir dir;
        // The accent in the name makes the last path check cover the conversion to the file
        // system's encoding as well.
        const QString path = dir.filePath(QStringLiteral("café.phr"));
        // The file has to exist, because the dialog is opened for existing files and would not
        // accept the name otherwise.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        CBoundDlg owner;
        QVERIFY(owner.Create());
        CFileDialog dlg(true, "phr", "*.phr", OFN_FILEMUSTEXIST,
                        "Phrase Files (*.phr)|*.phr|Text Files (*.txt)|*.txt|All Files (*.*)|*.*||", &owner);
        QStringList filters;
        QString selected, suffix;
        // This and the mode below start at values the test does not expect, so a callback that
        // never ran would show up as a failure.
        bool native = true;
        QFileDialog::FileMode mode = QFileDialog::AnyFile;
        // Queued before DoModal and run by its event loop, when the file dialog is already the
        // active modal widget.
        QTimer::singleShot(0, [&] {
            auto* qdlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(qdlg != nullptr);
            native = !qdlg->testOption(QFileDialog::DontUseNativeDialog);
            filters = qdlg->nameFilters();
            selected = qdlg->selectedNameFilter();
            suffix = qdlg->defaultSuffix();
            mode = qdlg->fileMode();
            QCOMPARE(qdlg->parentWidget(), owner.GetWidget());
            qdlg->selectFile(path);
            // Called through QDialog because accept is protected in QFileDialog; being virtual,
            // the file dialog's own version still runs.
            QMetaObject::invokeMethod(qdlg, &QDialog::accept);
        });
        QCOMPARE(dlg.DoModal(), IDOK);
        QVERIFY(!native);
        // Each description keeps its text and gets the pattern in a second pair of parentheses.
        // "*.*" turns into "*", which also matches names without a dot.
        QCOMPARE(filters,
                 (QStringList{"Phrase Files (*.phr) (*.phr)", "Text Files (*.txt) (*.txt)", "All Files (*.*) (*)"}));
        QCOMPARE(selected, QStringLiteral("Phrase Files (*.phr)"));  // shown as its description
        QCOMPARE(suffix, QStringLiteral("phr"));
        QCOMPARE(mode, QFileDialog::ExistingFile);
        QCOMPARE(dlg.GetPathName(), QFile::encodeName(path).toStdString());

        CFileDialog cancelled(true, "phr", "*.phr", OFN_FILEMUSTEXIST, "All|*.*||", &owner);
        // Needs no file or selection: rejecting the dialog is enough for IDCANCEL.
        QTimer::singleShot(0, [] { qobject_cast<QDialog*>(QApplication::activeModalWidget())->reject(); });
        QCOMPARE(cancelled.DoModal(), IDCANCEL);
        owner.DestroyWindow();
    }

    void fileDialogAnswerHook()
    {
        CFileDialog dlg(true, "phr", "*.phr", OFN_FILEMUSTEXIST, "Phrase Files (*.phr)|*.phr||");
        DWORD flags = 0;
        // The answer replaces the dialog, so no window opens and the path need not exist. The hook
        // gets the dialog object and can read its flags.
        CFileDialog::SetNextAnswer([&](const CFileDialog& d) -> std::optional<std::string> {
            flags = d.GetFlags();
            return "/tmp/x.phr";
        });
        QCOMPARE(dlg.DoModal(), IDOK);
        QCOMPARE(flags, OFN_FILEMUSTEXIST);
        QCOMPARE(dlg.GetPathName(), std::string("/tmp/x.phr"));
        // An empty optional stands for the user cancelling.
        CFileDialog::SetNextAnswer([](const CFileDialog&) { return std::nullopt; });
        QCOMPARE(dlg.DoModal(), IDCANCEL);
    }

    void stringsAndMissingOnes()
    {
        QCOMPARE(LoadString(IDS_ABOUTBOX), std::string("&About Gabblewit..."));
        // An unknown id gives an empty string and no error.
        QCOMPARE(LoadString(4242), std::string());
        QCOMPARE(GetSystemMetrics(SM_CXICON), 32);
        QCOMPARE(GetSystemMetrics(SM_CYICON), 32);
    }

private:
    // Reads only the first image of the file, the one of 32 by 32, which the minimised-window test
    // goes through pixel by pixel.
    static QImage IconImage()
    {
        QImageReader reader(QStringLiteral(":/gw/icons/mainframe.ico"));
        return reader.read().convertToFormat(QImage::Format_ARGB32);
    }
};

// Supplies main with a QApplication, which widgets need. The moc output is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(ControlsTest)
#include "controls_test.moc"

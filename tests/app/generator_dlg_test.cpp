// The main window and the application start-up, driven headless through
// the real widgets: the text box, the slider, the buttons, the file dialog,
// the context menu and the system menu.
#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "generator_app.h"
#include "generator_dlg.h"
#include "resource.h"
#include "resources.h"

namespace {

constexpr std::uint32_t kStreamSeed = 20261222;
constexpr int kLeftOpen = -7;  // DoModal's result when a test's action left the window open

std::string DataFile(const char* name)
{
    return std::string(GW_APP_TEST_DATA_DIR) + "/" + name;
}

std::string LoadReport(const std::string& path)
{
    CPhraseEngine engine;
    engine.LoadPhraseFile(path);
    return engine.LoadReport(path);
}

// What the window must show: the phrases of one file for the seeds of a
// stream seeded as the test seeds the window's.
class Expected {
public:
    explicit Expected(const std::string& path) : m_seeds(kStreamSeed)
    {
        m_engine.LoadPhraseFile(path);
    }
    std::string Next(int level) { return m_engine.GeneratePhrase(m_seeds.Next(), level); }
    CPhraseEngine& Engine() { return m_engine; }

private:
    CPhraseEngine m_engine;
    CSeedStream m_seeds;
};

std::string Text(CWnd& dlg)
{
    return dlg.GetDlgItem(IDC_PHRASE_TEXT)->GetWindowText();
}

QAbstractButton* Button(CWnd& dlg, int id)
{
    return qobject_cast<QAbstractButton*>(dlg.GetDlgItem(id)->GetWidget());
}

QAbstractSlider* Slider(CWnd& dlg)
{
    return qobject_cast<QAbstractSlider*>(dlg.GetDlgItem(IDC_IMPRESSIVE_O_METER)->GetWidget());
}

void PressMore(CWnd& dlg)
{
    Button(dlg, IDC_MORE)->click();
}

// A context-menu request from the mouse at a point of the client area.
void RequestContextMenu(CWnd& dlg, QPoint local)
{
    QWidget* client = dlg.GetClientWidget();
    QContextMenuEvent event(QContextMenuEvent::Mouse, local, client->mapToGlobal(local));
    QApplication::sendEvent(client, &event);
    QCoreApplication::processEvents();
}

// Runs the next modal dialog (the About box) to its end with OK; gives
// its template number, or 0 while none has run.
std::shared_ptr<UINT> ExpectNestedDialog()
{
    auto id = std::make_shared<UINT>(0);
    CDialog::SetNextModalHook([id](CDialog& nested) {
        *id = nested.GetTemplateId();
        nested.EndDialog(IDOK);
    });
    return id;
}

// Acts on the real file-open dialog once it is the active modal widget:
// types path into its file name box and accepts, or rejects when path is
// empty. A complaint of the dialog (a message box) is closed and kept, and
// the file dialog then rejected, so that a test fails instead of hanging.
struct FileDialogSeen {
    QStringList filters;
    QString selectedFilter;
    QString defaultSuffix;
    bool existingFileOnly = false;
    bool seen = false;
    QString complaint;
};

std::shared_ptr<FileDialogSeen> AnswerFileDialog(const std::string& path)
{
    auto seen = std::make_shared<FileDialogSeen>();
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, seen, path] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen->complaint = box->text();
            box->reject();
            return;
        }
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog)
            return;
        if (seen->seen) {  // still open after its answer
            dialog->reject();
            poll->stop();
            poll->deleteLater();
            return;
        }
        seen->seen = true;
        seen->filters = dialog->nameFilters();
        seen->selectedFilter = dialog->selectedNameFilter();
        seen->defaultSuffix = dialog->defaultSuffix();
        seen->existingFileOnly = dialog->fileMode() == QFileDialog::ExistingFile;
        if (path.empty()) {
            dialog->reject();
        } else {
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            QVERIFY(name);
            name->setText(QString::fromStdString(path));
            static_cast<QDialog*>(dialog)->accept();  // public in the base
        }
        if (!dialog->isVisible()) {
            poll->stop();
            poll->deleteLater();
        }
    });
    poll->start();
    return seen;
}

}  // namespace

template <>
char* QTest::toString(const std::string& s)
{
    return QTest::toString(QByteArray::fromStdString(s));
}

class GeneratorDlgTest : public QObject {
    Q_OBJECT

private:
    // Runs a main window on path as the application's main window; act
    // runs inside its modal loop. Unless act ended it, it is closed with
    // kLeftOpen. Returns DoModal's result.
    int RunWindow(const std::string& path, const std::function<void(CGeneratorDlg&)>& act,
                  bool bActCloses = false)
    {
        g_currentPhraseFilePath = path;
        CGeneratorDlg dlg;
        m_app->m_pMainWnd = &dlg;
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, [&dlg] { dlg.EndDialog(kLeftOpen - 1); });
        CDialog::SetNextModalHook([&](CDialog&) {
            QCoreApplication::processEvents();  // the posted button image
            act(dlg);
            if (!bActCloses)
                dlg.EndDialog(kLeftOpen);
            else
                watchdog.start(10000);
        });
        int result = dlg.DoModal();
        m_app->m_pMainWnd = nullptr;
        return result;
    }

    std::unique_ptr<CGeneratorApp> m_app;

private slots:
    void initTestCase()
    {
        AfxSetResourceModule(&GwResources());
        m_app = std::make_unique<CGeneratorApp>();
        CGeneratorDlg::s_pfnStreamSeed = [] { return kStreamSeed; };
    }

    void cleanup()
    {
        CDialog::SetNextModalHook(nullptr);
        CMenu::SetNextTrackHook(nullptr);
    }

    // InitInstance: the path from the command line, then the first phrase
    // (level 5, while the slider shows 4) or the load report.
    void startup_data()
    {
        QTest::addColumn<QString>("cmdLine");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("loads");
        const QString levels = QString::fromStdString(DataFile("levels.phr"));
        QTest::newRow("good file") << levels << levels << true;
        QTest::newRow("good file, quoted") << "\"" + levels + "\"" << levels << true;
        QTest::newRow("empty: startup.phr here") << "" << "startup.phr" << true;
        QTest::newRow("missing file") << "/no/such/dir/missing.phr"
                                      << "/no/such/dir/missing.phr" << false;
        QTest::newRow("empty path") << "\"\"" << "" << false;
    }

    void startup()
    {
        QFETCH(QString, cmdLine);
        QFETCH(QString, path);
        QFETCH(bool, loads);
        // The default file is looked for in the current folder.
        QTemporaryDir here;
        QVERIFY(QFile::copy(QString::fromStdString(DataFile("levels.phr")),
                            here.filePath("startup.phr")));
        const QString before = QDir::currentPath();
        QDir::setCurrent(here.path());

        std::string strCmdLine = cmdLine.toStdString();
        std::string strPath = path.toStdString();
        std::string shown, sliderRange;
        int sliderPos = -1;
        bool iconOnButton = false, dragIcon = false;
        CDialog::SetNextModalHook([&](CDialog& dlg) {
            QCoreApplication::processEvents();
            shown = Text(dlg);
            sliderPos = Slider(dlg)->value();
            sliderRange = std::to_string(Slider(dlg)->minimum()) + ".."
                          + std::to_string(Slider(dlg)->maximum());
            HICON large = AfxLoadIcon(IDR_MAINFRAME);
            iconOnButton = static_cast<CButton*>(dlg.GetDlgItem(IDC_MORE))->GetIcon() == large;
            dragIcon = dlg.SendMessage(WM_QUERYDRAGICON) == reinterpret_cast<LRESULT>(large);
            dlg.EndDialog(IDCANCEL);
        });
        m_app->m_lpCmdLine = strCmdLine.c_str();
        bool goesOn = m_app->InitInstance();
        m_app->m_lpCmdLine = "";
        QDir::setCurrent(before);

        QVERIFY(!goesOn);
        QCOMPARE(g_currentPhraseFilePath, strPath);
        if (loads) {
            Expected expected(strPath == "startup.phr" ? DataFile("levels.phr") : strPath);
            QCOMPARE(shown, expected.Next(5));
        } else {
            QVERIFY(shown.starts_with(strPath + " \r\n"));
            QCOMPARE(shown, LoadReport(strPath));
        }
        QCOMPARE(sliderPos, 4);
        QCOMPARE(sliderRange, std::string("0..9"));
        QVERIFY(iconOnButton);
        QVERIFY(dragIcon);
    }

    // Phrases are bytes: shown as UTF-8 when they are valid UTF-8, else as
    // Windows-1252; "\r\n" breaks a line.
    void textBoxShowsBytes_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("shown");
        QTest::newRow("UTF-8") << QByteArray("caf\xC3\xA9 \xE2\x80\x94 ok\n")
                               << QString::fromUtf8("caf\u00e9 \u2014 ok");
        QTest::newRow("Windows-1252") << QByteArray("caf\xE9 \x97 ok\n")
                                      << QString::fromUtf8("caf\u00e9 \u2014 ok");
        QTest::newRow("line break") << QByteArray("one[cr]two\n") << QString("one\ntwo");
    }

    void textBoxShowsBytes()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, shown);
        QTemporaryDir dir;
        QFile phr(dir.filePath("bytes.phr"));
        QVERIFY(phr.open(QIODevice::WriteOnly));
        phr.write(file);
        phr.close();
        QString text;
        RunWindow(QFile::encodeName(phr.fileName()).toStdString(), [&](CGeneratorDlg& dlg) {
            auto* box = qobject_cast<QPlainTextEdit*>(dlg.GetDlgItem(IDC_PHRASE_TEXT)->GetWidget());
            QVERIFY(box);
            text = box->toPlainText();
        });
        QCOMPARE(text, shown);
    }

    // More! passes the slider's position as the level.
    void moreAtLevel_data()
    {
        QTest::addColumn<int>("level");
        QTest::newRow("left end") << 0;
        QTest::newRow("untouched") << 4;
        QTest::newRow("right end") << 9;
    }

    void moreAtLevel()
    {
        QFETCH(int, level);
        const std::string path = DataFile("levels.phr");
        Expected expected(path);
        expected.Next(5);
        // The fixture tells the three levels apart for the seed in question.
        {
            Expected probe(path);
            probe.Next(5);
            CSeedStream seeds(kStreamSeed);
            seeds.Next();
            int seed = seeds.Next();
            std::set<std::string> phrases;
            for (int l : {0, 4, 9})
                phrases.insert(probe.Engine().GeneratePhrase(seed, l));
            QCOMPARE(phrases.size(), std::size_t(3));
        }
        std::string shown;
        RunWindow(path, [&](CGeneratorDlg& dlg) {
            if (level != 4)
                Slider(dlg)->setValue(level);
            PressMore(dlg);
            shown = Text(dlg);
        });
        QCOMPARE(shown, expected.Next(level));
    }

    // Every phrase gets a seed of its own: with seeds drawn from the
    // generator that each phrase reseeds, they would cycle within a few
    // hundred presses.
    void twoThousandPressesTwoThousandSeeds()
    {
        const std::string path = DataFile("digits.phr");
        Expected expected(path);
        expected.Next(5);
        std::set<std::string> distinct;
        int mismatches = 0;
        RunWindow(path, [&](CGeneratorDlg& dlg) {
            for (int i = 0; i < 2000; ++i) {
                PressMore(dlg);
                std::string shown = Text(dlg);
                mismatches += shown != expected.Next(4);
                distinct.insert(shown);
            }
        });
        QCOMPARE(mismatches, 0);
        // Equal seeds give equal phrases: 2,000 phrases, 2,000 seeds.
        QCOMPARE(distinct.size(), std::size_t(2000));
    }

    // Load through the real file-open dialog: the load report, no phrase;
    // the next More! is the new file's first phrase. The chosen path goes to
    // the engine as the file system's bytes.
    void loadShowsReport_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("plain name") << "report.phr";
        QTest::newRow("blanks and umlauts") << "my w\u00f6rds.phr";
    }

    void loadShowsReport()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QString file = dir.filePath(name);
        QVERIFY(QFile::copy(QString::fromStdString(DataFile("report.phr")), file));
        const std::string chosen = QFile::encodeName(file).toStdString();
        Expected expected(chosen);
        expected.Next(5);  // the start-up phrase took the stream's first seed
        std::shared_ptr<FileDialogSeen> seen;
        std::string afterLoad, afterMore;
        RunWindow(DataFile("levels.phr"), [&](CGeneratorDlg& dlg) {
            seen = AnswerFileDialog(file.toStdString());
            Button(dlg, ID_FILE_OPEN)->click();
            afterLoad = Text(dlg);
            PressMore(dlg);
            afterMore = Text(dlg);
        });
        QVERIFY(seen->seen);
        QCOMPARE(seen->complaint, QString());
        const QStringList shown{"Phrase Files (*.phr)", "Text Files (*.txt)", "All Files (*.*)"};
        QCOMPARE(seen->filters.size(), shown.size());
        for (qsizetype i = 0; i < shown.size(); ++i)
            QVERIFY2(seen->filters[i].startsWith(shown[i]), qPrintable(seen->filters[i]));
        QVERIFY(seen->selectedFilter.startsWith(shown[0]));
        QCOMPARE(seen->defaultSuffix, QString("phr"));
        QVERIFY(seen->existingFileOnly);
        QCOMPARE(afterLoad, LoadReport(chosen));
        QCOMPARE(afterMore, expected.Next(4));
        QCOMPARE(g_currentPhraseFilePath, DataFile("levels.phr"));
    }

    // A cancelled Load: same text, same engine, same current path.
    void cancelledLoadChangesNothing()
    {
        const std::string path = DataFile("levels.phr");
        Expected expected(path);
        std::string first = expected.Next(5);
        std::shared_ptr<FileDialogSeen> seen;
        std::string afterCancel, afterMore;
        RunWindow(path, [&](CGeneratorDlg& dlg) {
            seen = AnswerFileDialog("");
            Button(dlg, ID_FILE_OPEN)->click();
            afterCancel = Text(dlg);
            PressMore(dlg);
            afterMore = Text(dlg);
        });
        QVERIFY(seen->seen);
        QCOMPARE(afterCancel, first);
        QCOMPARE(afterMore, expected.Next(4));
        QCOMPARE(g_currentPhraseFilePath, path);
    }

    // The popup of menu 129 shows at the request's point, inside the client
    // area only: left and top edges in, right and bottom edges out.
    void contextMenuWhere_data()
    {
        // The point is (fx * width + ox, fy * height + oy) in client coordinates.
        QTest::addColumn<int>("fx");
        QTest::addColumn<int>("ox");
        QTest::addColumn<int>("fy");
        QTest::addColumn<int>("oy");
        QTest::addColumn<bool>("shown");
        QTest::newRow("top-left corner") << 0 << 0 << 0 << 0 << true;
        QTest::newRow("bottom-right pixel") << 1 << -1 << 1 << -1 << true;
        QTest::newRow("right edge") << 1 << 0 << 0 << 5 << false;
        QTest::newRow("bottom edge") << 0 << 5 << 1 << 0 << false;
        QTest::newRow("left of the client area") << 0 << -1 << 0 << 5 << false;
    }

    void contextMenuWhere()
    {
        QFETCH(int, fx);
        QFETCH(int, ox);
        QFETCH(int, fy);
        QFETCH(int, oy);
        QFETCH(bool, shown);
        bool tracked = false;
        QPoint at, global;
        std::vector<UINT> ids;
        RunWindow(DataFile("levels.phr"), [&](CGeneratorDlg& dlg) {
            QWidget* client = dlg.GetClientWidget();
            global = client->mapToGlobal(
                QPoint(fx * client->width() + ox, fy * client->height() + oy));
            CMenu::SetNextTrackHook([&](const CMenu& menu, int mx, int my) -> UINT {
                tracked = true;
                at = QPoint(mx, my);
                for (int i = 0; i < menu.GetMenuItemCount(); ++i)
                    ids.push_back(menu.GetMenuItemID(i));
                return 0;
            });
            dlg.SendMessage(WM_CONTEXTMENU, 0, MAKELPARAM(global.x(), global.y()));
            CMenu::SetNextTrackHook(nullptr);
        });
        QCOMPARE(tracked, shown);
        if (shown) {
            QCOMPARE(at, global);
            QCOMPARE(ids, std::vector<UINT>({ID_FILE_OPEN, IDM_ABOUTBOX, 0, ID_APP_EXIT}));
        }
    }

    // The context menu's Load and About, chosen after a right-click.
    void contextMenuLoad()
    {
        const std::string chosen = DataFile("report.phr");
        std::shared_ptr<FileDialogSeen> seen;
        std::string shown;
        RunWindow(DataFile("levels.phr"), [&](CGeneratorDlg& dlg) {
            CMenu::SetNextTrackHook([](const CMenu&, int, int) -> UINT { return ID_FILE_OPEN; });
            seen = AnswerFileDialog(chosen);
            RequestContextMenu(dlg, QPoint(20, 20));
            shown = Text(dlg);
        });
        QVERIFY(seen->seen);
        QCOMPARE(seen->complaint, QString());
        QCOMPARE(shown, LoadReport(chosen));
    }

    void contextMenuAbout()
    {
        std::shared_ptr<UINT> about;
        std::string before, after;
        RunWindow(DataFile("levels.phr"), [&](CGeneratorDlg& dlg) {
            before = Text(dlg);
            CMenu::SetNextTrackHook([](const CMenu&, int, int) -> UINT { return IDM_ABOUTBOX; });
            about = ExpectNestedDialog();
            RequestContextMenu(dlg, QPoint(20, 20));
            after = Text(dlg);
        });
        QCOMPARE(*about, UINT(IDD_ABOUTBOX));
        QCOMPARE(after, before);
    }

    // About from the system menu (Alt+Space), with the item that
    // OnInitDialog appends.
    void systemMenuAbout()
    {
        std::shared_ptr<UINT> about;
        std::string lastItem;
        UINT lastId = 0, separatorId = 1;
        RunWindow(DataFile("levels.phr"), [&](CGeneratorDlg& dlg) {
            CMenu::SetNextTrackHook([&](const CMenu& menu, int, int) -> UINT {
                int n = menu.GetMenuItemCount();
                lastId = menu.GetMenuItemID(n - 1);
                lastItem = menu.GetMenuString(n - 1, MF_BYPOSITION);
                separatorId = menu.GetMenuItemID(n - 2);
                return IDM_ABOUTBOX;
            });
            about = ExpectNestedDialog();
            dlg.GetWidget()->activateWindow();
            QTest::keyClick(dlg.GetWidget(), Qt::Key_Space, Qt::AltModifier);
            QCoreApplication::processEvents();
        });
        QCOMPARE(lastItem, std::string("&About Gabblewit..."));
        QCOMPARE(lastId, UINT(IDM_ABOUTBOX));
        QCOMPARE(separatorId, UINT(0));
        QCOMPARE(*about, UINT(IDD_ABOUTBOX));
    }

    // System commands 16 to 31 open the About box; the rest go on as usual.
    void systemCommands_data()
    {
        QTest::addColumn<uint>("id");
        QTest::addColumn<bool>("about");
        QTest::newRow("16") << 16u << true;
        QTest::newRow("17") << 17u << true;
        QTest::newRow("31") << 31u << true;
        QTest::newRow("32") << 32u << false;
        QTest::newRow("15") << 15u << false;
        QTest::newRow("minimise") << uint(SC_MINIMIZE) << false;
    }

    void systemCommands()
    {
        QFETCH(uint, id);
        QFETCH(bool, about);
        std::shared_ptr<UINT> nested;
        bool iconic = false;
        RunWindow(DataFile("levels.phr"), [&](CGeneratorDlg& dlg) {
            nested = ExpectNestedDialog();
            dlg.SendMessage(WM_SYSCOMMAND, id, 0);
            CDialog::SetNextModalHook(nullptr);
            iconic = dlg.IsIconic();
            dlg.GetWidget()->repaint();  // minimised: the icon is drawn
        });
        QCOMPARE(*nested, about ? UINT(IDD_ABOUTBOX) : UINT(0));
        QCOMPARE(iconic, id == SC_MINIMIZE);
    }

    // Every way out ends the modal run with Cancel, and so the program.
    void closing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Escape") << "escape";
        QTest::newRow("Shad-up!") << "shadup";
        QTest::newRow("close box") << "close";
        QTest::newRow("context menu Exit") << "exit";
    }

    void closing()
    {
        QFETCH(QString, how);
        int result = RunWindow(DataFile("levels.phr"), [&](CGeneratorDlg& dlg) {
            if (how == "escape") {
                dlg.GetWidget()->activateWindow();
                QTest::keyClick(dlg.GetWidget(), Qt::Key_Escape);
            } else if (how == "shadup") {
                QCOMPARE(Button(dlg, IDCANCEL)->text(), QString("Shad-up!"));
                Button(dlg, IDCANCEL)->click();
            } else if (how == "close") {
                dlg.GetWidget()->close();
            } else {
                CMenu::SetNextTrackHook([](const CMenu&, int, int) -> UINT { return ID_APP_EXIT; });
                RequestContextMenu(dlg, QPoint(20, 20));
            }
        }, true);
        QCOMPARE(result, IDCANCEL);
    }
};

QTEST_MAIN(GeneratorDlgTest)
#include "generator_dlg_test.moc"

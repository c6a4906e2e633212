// The main window and the application start-up, driven headless through
// the real widgets: the text box, the slider, the buttons, the file dialog,
// the context menu and the system menu.
#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "generator_app.h"
#include "generator_dlg.h"
#include "resource.h"
#include "resources.h"
#include "window_text.h"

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

// What the window asked of the next file-open dialog, answered through the
// framework's seam with path (empty: cancelled).
struct FileDialogSeen {
    bool seen = false;
    bool open = false;
    std::string filter, defExt, initialName, folder;
    DWORD flags = 0;
};

std::shared_ptr<FileDialogSeen> AnswerFileDialog(const std::string& path)
{
    auto seen = std::make_shared<FileDialogSeen>();
    CFileDialog::SetNextAnswer([seen, path](const CFileDialog& dlg) -> std::optional<std::string> {
        seen->seen = true;
        seen->open = dlg.IsOpenDialog();
        seen->filter = dlg.GetFilter();
        seen->defExt = dlg.GetDefExt();
        seen->initialName = dlg.GetInitialFileName();
        seen->folder = dlg.GetInitialFolder();
        seen->flags = dlg.GetFlags();
        if (path.empty())
            return std::nullopt;
        return path;
    });
    return seen;
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

std::string Bytes(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// The phrase the n-th seed of the test's stream gives for a file's text.
std::string PhraseOf(const QByteArray& text, int nthSeed, int level)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("expected.phr");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(text);
    file.close();
    CPhraseEngine engine;
    engine.LoadPhraseFile(Bytes(path));
    CSeedStream seeds(kStreamSeed);
    int seed = 0;
    for (int i = 0; i < nthSeed; ++i)
        seed = seeds.Next();
    return engine.GeneratePhrase(seed, level);
}

// Holds every call of the window into the engine until released: a call
// as slow as a test needs, without a file that is slow.
class EngineGate {
public:
    EngineGate() { CPhraseWorker::s_pfnBeforeCall = &EngineGate::Wait; }
    ~EngineGate()
    {
        Open();
        CPhraseWorker::s_pfnBeforeCall = nullptr;
    }
    static void Close()
    {
        std::lock_guard lock(s_mutex);
        s_bOpen = false;
    }
    static void Open()
    {
        {
            std::lock_guard lock(s_mutex);
            s_bOpen = true;
        }
        s_changed.notify_all();
    }

private:
    static void Wait()
    {
        std::unique_lock lock(s_mutex);
        s_changed.wait(lock, [] { return s_bOpen; });
    }
    static inline std::mutex s_mutex;
    static inline std::condition_variable s_changed;
    static inline bool s_bOpen = true;
};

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
            seen = AnswerFileDialog(chosen);
            Button(dlg, ID_FILE_OPEN)->click();
            afterLoad = Text(dlg);
            PressMore(dlg);
            afterMore = Text(dlg);
        });
        QVERIFY(seen->seen);
        QVERIFY(seen->open);
        QCOMPARE(seen->filter,
                 std::string("Phrase Files (*.phr)|*.phr|Text Files (*.txt)|*.txt|All Files (*.*)|*.*||"));
        QCOMPARE(seen->defExt, std::string("phr"));
        QCOMPARE(seen->initialName, std::string("*.phr"));
        QCOMPARE(seen->flags, DWORD(OFN_FILEMUSTEXIST));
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

    // Load's dialog opens in the folder of the file last read: the start-up
    // file's, then the folder chosen last; a cancelled dialog moves nothing.
    void dialogFolder()
    {
        QTemporaryDir first, second;
        const QString a = first.filePath("a.phr"), b = second.filePath("b.phr");
        WriteFile(a, "alpha\n");
        WriteFile(b, "beta\n");
        std::vector<std::string> folders;
        RunWindow(Bytes(a), [&](CGeneratorDlg& dlg) {
            for (const QString& answer : {b, QString(), QString()}) {
                auto seen = AnswerFileDialog(Bytes(answer));
                Button(dlg, ID_FILE_OPEN)->click();
                folders.push_back(seen->folder);
            }
        });
        QCOMPARE(folders, (std::vector<std::string>{Bytes(first.path()), Bytes(second.path()),
                                                    Bytes(second.path())}));

        // A start-up file named without a folder: the current folder.
        QTemporaryDir here;
        WriteFile(here.filePath("startup.phr"), "gamma\n");
        const QString before = QDir::currentPath();
        QDir::setCurrent(here.path());
        std::string folder;
        RunWindow("startup.phr", [&](CGeneratorDlg& dlg) {
            auto seen = AnswerFileDialog("");
            Button(dlg, ID_FILE_OPEN)->click();
            folder = seen->folder;
        });
        QDir::setCurrent(before);
        QCOMPARE(folder, Bytes(here.path()));
    }

    // The file last read is watched: a change on disk reads it again, as
    // Load does, and shows a new phrase at the slider's level when the load
    // was clean, else the load report. A file that goes leaves the window
    // as it is until it is back; a burst of writes is one reload.
    void liveReload_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QByteArray>("after");  // the file's text once changed
        QTest::addColumn<bool>("phrase");       // a phrase, else the load report
        const QByteArray digits = "[d][d][d][d][d][d]\n{Define}[d]\n0|1|2|3|4|5|6|7|8|9\n";
        QTest::newRow("written in place") << "write" << digits << true;
        QTest::newRow("written with a warning") << "write" << QByteArray("one\n{Bogus}\n") << false;
        QTest::newRow("replaced by a rename") << "replace" << digits << true;
        QTest::newRow("deleted, then back") << "recreate" << digits << true;
        QTest::newRow("a burst of writes") << "burst" << digits << true;
    }

    void liveReload()
    {
        QFETCH(QString, how);
        QFETCH(QByteArray, after);
        QFETCH(bool, phrase);
        const QByteArray letters = "[l][l][l][l][l][l]\n{Define}[l]\na|b|c|d|e|f|g|h|i|j\n";
        QTemporaryDir dir;
        const QString path = dir.filePath("live.phr");
        WriteFile(path, letters);
        const int settle = 2 * CGeneratorDlg::kReloadDelayMs + 200;
        std::string before, whileGone, shown, settled;
        RunWindow(Bytes(path), [&](CGeneratorDlg& dlg) {
            before = Text(dlg);
            if (how == "write") {
                WriteFile(path, after);
            } else if (how == "replace") {
                WriteFile(path + ".new", after);
                QVERIFY(std::rename(Bytes(path + ".new").c_str(), Bytes(path).c_str()) == 0);
            } else if (how == "recreate") {
                QVERIFY(QFile::remove(path));
                QTest::qWait(settle);
                whileGone = Text(dlg);
                WriteFile(path, after);
            } else {
                // Comments make each write differ without changing a phrase.
                for (int i = 0; i < 5; ++i) {
                    WriteFile(path, after + "/ write " + QByteArray::number(i) + "\n");
                    QTest::qWait(10);
                }
            }
            QTRY_VERIFY(Text(dlg) != before);
            shown = Text(dlg);
            QTest::qWait(settle);
            settled = Text(dlg);
        });
        QCOMPARE(before, PhraseOf(letters, 1, 5));
        if (how == "recreate")
            QCOMPARE(whileGone, before);
        QCOMPARE(shown, phrase ? PhraseOf(after, 2, 4) : LoadReport(Bytes(path)));
        QCOMPARE(settled, shown);  // no second reload
    }

    // A .phr file dropped onto the window loads as Load would: its report,
    // its folder for the next Load. A drop without one changes nothing.
    void dropLoadsPhraseFile()
    {
        QTemporaryDir dir;
        const QString notes = dir.filePath("notes.txt"), dropped = dir.filePath("dropped.phr");
        WriteFile(notes, "not a phrase file\n");
        QVERIFY(QFile::copy(QString::fromStdString(DataFile("report.phr")), dropped));
        auto drop = [](CGeneratorDlg& dlg, const QList<QUrl>& urls) {
            QMimeData mime;
            mime.setUrls(urls);
            QWidget* onto = qobject_cast<QPlainTextEdit*>(dlg.GetDlgItem(IDC_PHRASE_TEXT)->GetWidget())->viewport();
            QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(onto, &enter);
            QDropEvent event(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(onto, &event);
            QCoreApplication::processEvents();
            return enter.isAccepted();
        };
        std::string first, afterTxt, afterPhr, folder;
        bool accepted = false;
        RunWindow(DataFile("levels.phr"), [&](CGeneratorDlg& dlg) {
            first = Text(dlg);
            drop(dlg, {QUrl::fromLocalFile(notes)});
            afterTxt = Text(dlg);
            accepted = drop(dlg, {QUrl::fromLocalFile(notes), QUrl::fromLocalFile(dropped)});
            afterPhr = Text(dlg);
            auto seen = AnswerFileDialog("");
            Button(dlg, ID_FILE_OPEN)->click();
            folder = seen->folder;
        });
        QCOMPARE(afterTxt, first);
        QVERIFY(accepted);
        QCOMPARE(afterPhr, LoadReport(Bytes(dropped)));
        QCOMPARE(folder, Bytes(dir.path()));
    }

    // A call into the engine that runs long: the window goes on (its timers
    // run), shows the busy cursor after half a second and takes no More!;
    // Escape or Shad-up! stops an expansion and leaves the window open. The
    // stopped phrase used its seed, as a shown one does.
    void longExpansionStopped_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Escape") << "escape";
        QTest::newRow("Shad-up!") << "shadup";
    }

    void longExpansionStopped()
    {
        QFETCH(QString, how);
        const std::string path = DataFile("levels.phr");
        std::string before, afterStop, afterMore;
        bool busy = false, cursorBack = false, open = false;
        RunWindow(path, [&](CGeneratorDlg& dlg) {
            before = Text(dlg);
            EngineGate gate;
            EngineGate::Close();
            PressMore(dlg);
            PressMore(dlg);  // not taken: a call runs
            QTRY_VERIFY(QApplication::overrideCursor() != nullptr);
            busy = QApplication::overrideCursor()->shape() == Qt::WaitCursor;
            if (how == "escape") {
                dlg.GetWidget()->activateWindow();
                QTest::keyClick(dlg.GetWidget(), Qt::Key_Escape);
            } else {
                Button(dlg, IDCANCEL)->click();
            }
            QCoreApplication::processEvents();
            cursorBack = QApplication::overrideCursor() == nullptr;
            open = dlg.IsWindowVisible();
            afterStop = Text(dlg);
            EngineGate::Open();
            PressMore(dlg);
            QTRY_VERIFY(Text(dlg) != before);
            afterMore = Text(dlg);
        });
        QVERIFY(busy);
        QVERIFY(cursorBack);
        QVERIFY(open);
        QCOMPARE(afterStop, before);
        Expected expected(path);
        QCOMPARE(before, expected.Next(5));
        expected.Next(4);  // the stopped phrase's
        QCOMPARE(afterMore, expected.Next(4));
    }

    // A phrase of one 2 MiB word: the box shows its start, in lines short
    // enough to lay out at once, and says at its end what it left out; the
    // window's text is still the whole phrase.
    void longPhraseShownInPart()
    {
        QByteArray file = "{SetMaxLength}4000000\n[w21]\n";
        for (int i = 1; i <= 21; ++i)
            file += "{Define}[w" + QByteArray::number(i) + "]\n[w" + QByteArray::number(i - 1) + "][w"
                    + QByteArray::number(i - 1) + "]\n";
        file += "{Define}[w0]\nx\n";
        QTemporaryDir dir;
        WriteFile(dir.filePath("word.phr"), file);
        std::string text;
        QString shown;
        RunWindow(Bytes(dir.filePath("word.phr")), [&](CGeneratorDlg& dlg) {
            QTRY_VERIFY(!Text(dlg).empty());
            text = Text(dlg);
            shown = qobject_cast<QPlainTextEdit*>(dlg.GetDlgItem(IDC_PHRASE_TEXT)->GetWidget())->toPlainText();
        });
        QCOMPARE(text, std::string(std::size_t{1} << 21, 'x'));
        const QStringList lines = shown.split(u'\n');
        QVERIFY(lines.last().startsWith("[The box shows the first "));
        QVERIFY(lines.last().endsWith(" of the text's 2097152 bytes.]"));
        qsizetype longest = 0, shownBytes = 0;
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            longest = std::max(longest, lines[i].size());
            shownBytes += lines[i].size();
        }
        QVERIFY(longest <= qsizetype(kBoxLineBytes));
        QVERIFY(shownBytes > qsizetype(kBoxShownBytes) * 9 / 10 && shownBytes <= qsizetype(kBoxShownBytes));
        QVERIFY(lines.last().contains(QString::number(shownBytes)));
    }
};

QTEST_MAIN(GeneratorDlgTest)
#include "generator_dlg_test.moc"

#include "generator_dlg.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "about_dlg.h"
#include "generator_app.h"
#include "resource.h"
#include "seed_source.h"

namespace {

constexpr const char kPhraseFilter[] =
    "Phrase Files (*.phr)|*.phr|Text Files (*.txt)|*.txt|All Files (*.*)|*.*||";


// The watcher's news that the file last read changed.
constexpr UINT WM_PHRASE_FILE_CHANGED = WM_APP + 1;

constexpr UINT_PTR kPollTimer = 1;    // a call the window waits for
constexpr UINT_PTR kReloadTimer = 2;  // a change of the watched file, held back
constexpr UINT kPollMs = 10;
// A call that ends within this time shows its result within the handler,
// as if it had run there.
constexpr auto kInlineWait = std::chrono::milliseconds(100);

// The folder that holds path, absolute; "" when it does not exist.
std::string FolderOf(const std::string& path)
{
    if (path.empty())
        return {};
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::absolute(path, ec).parent_path();
    if (ec || !std::filesystem::is_directory(folder, ec))
        return {};
    return folder.string();
}

bool IsPhraseFileName(const std::string& path)
{
    if (path.size() < 4)
        return false;
    std::string ext = path.substr(path.size() - 4);
    for (char& c : ext)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext == ".phr";
}

}  // namespace

// A window started within the same second as another shows another phrase.
std::uint32_t (*CGeneratorDlg::s_pfnStreamSeed)() = SystemRandomSeed;

BEGIN_MESSAGE_MAP(CGeneratorDlg, CDialog)
    ON_WM_SYSCOMMAND()
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_BN_CLICKED(IDC_MORE, OnMore)
    ON_WM_CONTEXTMENU()
    ON_COMMAND(ID_FILE_OPEN, OnLoad)
    ON_COMMAND(IDM_ABOUTBOX, OnAbout)
    ON_WM_TIMER()
    ON_WM_DROPFILES()
    ON_MESSAGE(WM_PHRASE_FILE_CHANGED, OnPhraseFileChanged)
END_MESSAGE_MAP()

CGeneratorDlg::CGeneratorDlg(CWnd* pParent) : CDialog(IDD_MAIN_DIALOG, pParent)
{
    m_largeIcon = AfxLoadIcon(IDR_MAINFRAME);
    m_smallIcon = AfxLoadIcon(IDI_SMALL_ART);
}

CGeneratorDlg::~CGeneratorDlg() = default;

void CGeneratorDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_MORE, m_moreButton);
    DDX_Control(pDX, IDC_PHRASE_TEXT, m_phraseText);
    DDX_Control(pDX, IDC_IMPRESSIVE_O_METER, m_impressiveOMeter);
}

bool CGeneratorDlg::OnInitDialog()
{
    CDialog::OnInitDialog();

    if (CMenu* pSysMenu = GetSystemMenu(false)) {
        std::string strAboutMenu = LoadString(IDS_ABOUTBOX);
        if (!strAboutMenu.empty()) {
            pSysMenu->AppendMenu(MF_SEPARATOR);
            pSysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, strAboutMenu);
        }
    }

    SetIcon(m_largeIcon, true);
    SetIcon(m_smallIcon, false);

    m_impressiveOMeter.SetRange(0, 9, false);
    m_impressiveOMeter.SetPos(4);

    m_seeds.Seed(s_pfnStreamSeed());
    DragAcceptFiles();
    // The first phrase is made at level 5 while the slider shows 4: the
    // program has always opened so, and the first More! then uses 4.
    LoadFile(g_currentPhraseFilePath, AfterLoad::PhraseIfLoaded, 5);

    m_moreButton.PostMessage(BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(m_largeIcon));
    return true;
}

void CGeneratorDlg::OnSysCommand(UINT nID, LPARAM lParam)
{
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
    } else {
        CDialog::OnSysCommand(nID, lParam);
    }
}

// Minimised, the window shows its large icon centred; otherwise the
// default painting.
void CGeneratorDlg::OnPaint()
{
    if (!IsIconic()) {
        CDialog::OnPaint();
        return;
    }
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    int cxIcon = GetSystemMetrics(SM_CXICON);
    int cyIcon = GetSystemMetrics(SM_CYICON);
    CRect rect;
    GetClientRect(&rect);
    int x = (rect.Width() - cxIcon + 1) / 2;
    int y = (rect.Height() - cyIcon + 1) / 2;
    dc.DrawIcon(x, y, m_largeIcon);
}

HCURSOR CGeneratorDlg::OnQueryDragIcon()
{
    return m_largeIcon;
}

void CGeneratorDlg::OnMore()
{
    if (IsBusy())
        return;
    ShowPhrase(m_impressiveOMeter.GetPos());
}

// The popup of menu 129, only for a point inside the client area (left
// and top edges in, right and bottom edges out).
void CGeneratorDlg::OnContextMenu(CWnd* pWnd, CPoint point)
{
    CRect rect;
    GetClientRect(&rect);
    ClientToScreen(&rect);
    if (!rect.PtInRect(point)) {
        CDialog::OnContextMenu(pWnd, point);
        return;
    }
    CMenu menu;
    menu.LoadMenu(IDR_POPUP_MENU);
    if (CMenu* pPopup = menu.GetSubMenu(0))
        pPopup->TrackPopupMenu(TPM_RIGHTBUTTON, point.x, point.y, this);
    menu.DestroyMenu();
}

// Loads the chosen file and shows its load report, whatever the result.
// A cancelled dialog changes nothing; the current phrase file path stays.
void CGeneratorDlg::OnLoad()
{
    if (IsBusy())
        return;
    CFileDialog dlg(true, "phr", "*.phr", OFN_FILEMUSTEXIST, kPhraseFilter, this);
    dlg.SetInitialFolder(m_strDialogFolder);
    if (dlg.DoModal() != IDOK)
        return;
    LoadFile(dlg.GetPathName(), AfterLoad::Report, 0);
}

void CGeneratorDlg::OnAbout()
{
    CAboutDlg dlgAbout;
    dlgAbout.DoModal();
}

// While an expansion runs, Escape and "Shad-up!" stop it; otherwise they
// close the window, as they always have.
void CGeneratorDlg::OnCancel()
{
    if (m_call && m_call->bStoppable) {
        CPhraseWorker::Skip(m_call->ticket);
        EndCall();
        return;
    }
    CDialog::OnCancel();
}

// The first .phr file of a drop, loaded as Load loads it.
void CGeneratorDlg::OnDropFiles(HDROP hDropInfo)
{
    if (IsBusy())
        return;
    for (const std::string& path : DragQueryFiles(hDropInfo)) {
        if (IsPhraseFileName(path)) {
            LoadFile(path, AfterLoad::Report, 0);
            return;
        }
    }
}

// Editors write a file in bursts: the reload waits until it has been
// quiet for a moment.
LRESULT CGeneratorDlg::OnPhraseFileChanged(WPARAM, LPARAM)
{
    SetTimer(kReloadTimer, kReloadDelayMs);
    return 0;
}

void CGeneratorDlg::OnTimer(UINT_PTR nIDEvent)
{
    if (nIDEvent == kReloadTimer) {
        KillTimer(kReloadTimer);
        if (IsBusy())
            SetTimer(kReloadTimer, kReloadDelayMs);  // after the call that runs
        else if (!m_watcher.GetPath().empty())
            LoadFile(m_watcher.GetPath(), AfterLoad::PhraseIfClean, m_impressiveOMeter.GetPos());
        return;
    }
    if (nIDEvent != kPollTimer || !m_call)
        return;
    if (m_call->ticket.done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (!m_bWaitCursor && std::chrono::steady_clock::now() - m_call->started >= kBusyCursorAfter) {
            BeginWaitCursor();
            m_bWaitCursor = true;
        }
        return;
    }
    CCall call = std::move(*m_call);
    EndCall();
    call.ticket.done.get();  // what the call threw ends the program here
    call.then();
}

void CGeneratorDlg::LoadFile(const std::string& path, AfterLoad after, int level)
{
    struct CResult {
        bool loaded = false;
        bool clean = false;  // loaded, without an error or a warning
        std::string report;  // the path, " \r\n", the error and the warning report
    };
    auto result = std::make_shared<CResult>();
    RunCall(
        [path, result](CPhraseEngine& engine) {
            result->loaded = engine.LoadPhraseFile(path);
            result->clean = result->loaded && engine.GetErrors().empty() && engine.GetWarnings().empty();
            result->report = engine.LoadReport(path);
        },
        [this, path, result, after, level] {
            if (std::string folder = FolderOf(path); !folder.empty())
                m_strDialogFolder = folder;
            if (path.empty())
                m_watcher.Stop();
            else if (path != m_watcher.GetPath())
                m_watcher.Watch(path, this, WM_PHRASE_FILE_CHANGED);
            const bool phrase = after == AfterLoad::PhraseIfLoaded ? result->loaded
                                : after == AfterLoad::PhraseIfClean ? result->clean
                                                                    : false;
            if (phrase)
                ShowPhrase(level);
            else
                m_phraseText.SetWindowText(result->report);
        },
        false);
}

void CGeneratorDlg::ShowPhrase(int level)
{
    const int seed = m_seeds.Next();
    auto phrase = std::make_shared<std::string>();
    RunCall([seed, level, phrase](CPhraseEngine& engine) { *phrase = engine.GeneratePhrase(seed, level); },
            [this, phrase] { m_phraseText.SetWindowText(*phrase); }, true);
}

void CGeneratorDlg::RunCall(CPhraseWorker::Call call, std::function<void()> then, bool bStoppable)
{
    // A reload that began while a dialog of this window was open gives way
    // to what the user chose there.
    if (m_call) {
        CPhraseWorker::Skip(m_call->ticket);
        EndCall();
    }
    CPhraseWorker::CTicket ticket = m_worker.Post(std::move(call));
    if (ticket.done.wait_for(kInlineWait) == std::future_status::ready) {
        ticket.done.get();
        then();
        return;
    }
    m_call = CCall{std::move(ticket), std::move(then), bStoppable, std::chrono::steady_clock::now()};
    SetTimer(kPollTimer, kPollMs);
}

void CGeneratorDlg::EndCall()
{
    m_call.reset();
    KillTimer(kPollTimer);
    if (m_bWaitCursor) {
        EndWaitCursor();
        m_bWaitCursor = false;
    }
}

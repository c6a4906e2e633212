#include "generator_dlg.h"

#include <ctime>

#include "about_dlg.h"
#include "generator_app.h"
#include "resource.h"

namespace {

constexpr const char kPhraseFilter[] =
    "Phrase Files (*.phr)|*.phr|Text Files (*.txt)|*.txt|All Files (*.*)|*.*||";

std::uint32_t ClockSeconds()
{
    return static_cast<std::uint32_t>(std::time(nullptr));
}

}  // namespace

std::uint32_t (*CGeneratorDlg::s_pfnStreamSeed)() = ClockSeconds;

BEGIN_MESSAGE_MAP(CGeneratorDlg, CDialog)
    ON_WM_SYSCOMMAND()
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_BN_CLICKED(IDC_MORE, OnMore)
    ON_WM_CONTEXTMENU()
    ON_COMMAND(ID_FILE_OPEN, OnLoad)
    ON_COMMAND(IDM_ABOUTBOX, OnAbout)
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
    if (m_engine.LoadPhraseFile(g_currentPhraseFilePath))
        m_phraseText.SetWindowText(m_engine.GeneratePhrase(m_seeds.Next(), 5));
    else
        m_phraseText.SetWindowText(LoadReport(g_currentPhraseFilePath));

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
    int level = m_impressiveOMeter.GetPos();
    int seed = m_seeds.Next();
    m_phraseText.SetWindowText(m_engine.GeneratePhrase(seed, level));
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
    CFileDialog dlg(true, "phr", "*.phr", OFN_FILEMUSTEXIST, kPhraseFilter, this);
    if (dlg.DoModal() != IDOK)
        return;
    std::string path = dlg.GetPathName();
    m_engine.LoadPhraseFile(path);
    m_phraseText.SetWindowText(LoadReport(path));
}

void CGeneratorDlg::OnAbout()
{
    CAboutDlg dlgAbout;
    dlgAbout.DoModal();
}

std::string CGeneratorDlg::LoadReport(const std::string& path) const
{
    return m_engine.LoadReport(path);
}

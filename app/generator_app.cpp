#include "generator_app.h"

#include "command_line.h"
#include "generator_dlg.h"

constinit std::string g_currentPhraseFilePath;

BEGIN_MESSAGE_MAP(CGeneratorApp, CWinApp)
    ON_COMMAND(ID_HELP, CWinApp::OnHelp)
END_MESSAGE_MAP()

CGeneratorApp::CGeneratorApp() : CWinApp(nullptr) {}

CGeneratorApp::~CGeneratorApp() = default;

bool CGeneratorApp::InitInstance()
{
    Enable3dControls();

    CGeneratorDlg dlg;
    m_pMainWnd = &dlg;
    g_currentPhraseFilePath = PhraseFilePathFromCommandLine(m_lpCmdLine);
    dlg.DoModal();
    // The window object goes with this scope; nothing may reach it after.
    m_pMainWnd = nullptr;
    return false;
}

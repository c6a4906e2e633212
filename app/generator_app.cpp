#include "generator_app.h"

#include <string_view>

#include "command_line.h"
#include "default_file.h"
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
    // An empty command line reads startup.phr here, else the bundled one.
    const std::string_view text = m_lpCmdLine ? std::string_view(m_lpCmdLine) : std::string_view();
    g_currentPhraseFilePath = text.empty() ? FindDefaultPhraseFile() : PhraseFilePathFromCommandLine(text);
    dlg.DoModal();
    // The window object goes with this scope; nothing may reach it after.
    m_pMainWnd = nullptr;
    return false;
}

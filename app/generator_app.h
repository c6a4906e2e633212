// The application object and the current phrase file path.
#pragma once

#include <string>

#include "framework.h"

// The phrase file the window reads as it opens: written once by
// InitInstance, read once by the window. Constant-initialised, so it
// exists before the application object and outlives it.
extern constinit std::string g_currentPhraseFilePath;

// Owns nothing. InitInstance picks the phrase file from the command line,
// runs the main window modally and returns false, which ends the program.
class CGeneratorApp : public CWinApp {
public:
    CGeneratorApp();
    ~CGeneratorApp() override;

    bool InitInstance() override;

    DECLARE_MESSAGE_MAP()
};

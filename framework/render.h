// Rendering a dialog to an image file, for review and documentation: the
// window as Qt paints it, under a plain caption bar drawn here (the real
// one is the window manager's), after the posted messages have run.
#pragma once

#include <memory>
#include <string>

class CDialog;
struct CResourceModule;

// Qt for a tool that renders dialogs, for as long as the object lives:
// offscreen unless QT_QPA_PLATFORM names a platform, at the display scale
// given (1: 100 %), Qt given only the program's name, the resources set.
class CRenderSession {
public:
    CRenderSession(const char* programName, const CResourceModule& resources, double scale = 1.0);
    ~CRenderSession();
    CRenderSession(const CRenderSession&) = delete;
    CRenderSession& operator=(const CRenderSession&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

// Creates dlg's window (no modal loop), lets its posted messages run,
// writes the picture to path (PNG) and destroys the window. False when
// the window cannot be created or the file not written.
bool AfxRenderDialog(CDialog& dlg, const std::string& path);

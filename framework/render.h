// Rendering a dialog to an image file, for review and documentation: the
// window as Qt paints it, under a plain caption bar drawn here (the real
// one is the window manager's), after the posted messages have run.
#pragma once

#include <string>

class CDialog;

// Creates dlg's window (no modal loop), lets its posted messages run,
// writes the picture to path (PNG) and destroys the window. False when
// the window cannot be created or the file not written.
bool AfxRenderDialog(CDialog& dlg, const std::string& path);

// Renders one of the program's dialogs to a PNG file, offscreen:
//
//     gw_render_dialog about OUT.png
//     gw_render_dialog main OUT.png [PHRASE_FILE]    (default startup.phr)
#include <cstdio>
#include <cstring>
#include <memory>

#include "about_dlg.h"
#include "generator_app.h"
#include "generator_dlg.h"
#include "render.h"
#include "resources.h"

int main(int argc, char* argv[]) {
    if (argc < 3 || (std::strcmp(argv[1], "about") != 0 && std::strcmp(argv[1], "main") != 0)) {
        std::fprintf(stderr, "usage: %s about|main OUT.png [PHRASE_FILE]\n", argv[0]);
        return 2;
    }
    CRenderSession session(argv[0], GwResources());  // offscreen, unscaled

    std::unique_ptr<CDialog> dlg;
    if (std::strcmp(argv[1], "about") == 0) {
        dlg = std::make_unique<CAboutDlg>();
    } else {
        g_currentPhraseFilePath = argc > 3 ? argv[3] : "startup.phr";
        dlg = std::make_unique<CGeneratorDlg>();
    }
    if (!AfxRenderDialog(*dlg, argv[2])) {
        std::fprintf(stderr, "%s: cannot render the dialog to %s\n", argv[0], argv[2]);
        return 1;
    }
    return 0;
}

// Renders one of the program's dialogs to a PNG file, offscreen:
//
//     gw_render_dialog [--scale=F] about OUT.png
//     gw_render_dialog [--scale=F] main OUT.png [PHRASE_FILE]    (default startup.phr)
//
// F is the display scale (2: 200 %); 1 unless given.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "about_dlg.h"
#include "generator_app.h"
#include "generator_dlg.h"
#include "render.h"
#include "resources.h"

int main(int argc, char* argv[]) {
    double scale = 1.0;
    if (argc > 1 && std::strncmp(argv[1], "--scale=", 8) == 0) {
        scale = std::atof(argv[1] + 8);
        if (!(scale >= 0.5 && scale <= 8)) {
            std::fprintf(stderr, "%s: the scale must be from 0.5 to 8\n", argv[0]);
            return 2;
        }
        argv[1] = argv[0];
        ++argv;
        --argc;
    }
    if (argc < 3 || (std::strcmp(argv[1], "about") != 0 && std::strcmp(argv[1], "main") != 0)) {
        std::fprintf(stderr, "usage: %s [--scale=F] about|main OUT.png [PHRASE_FILE]\n", argv[0]);
        return 2;
    }
    CRenderSession session(argv[0], GwResources(), scale);  // offscreen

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

// The program: the application object, then the framework's entry; --help
// and --version are answered without a window.
#include <cstdio>

#include "command_line.h"
#include "generator_app.h"
#include "resources.h"

CGeneratorApp theApp;

int main(int argc, char* argv[])
{
    switch (RequestFromCommandLine(argc, argv)) {
    case CommandLineRequest::Help:
        std::fputs(UsageText("gabblewit").c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    case CommandLineRequest::Version: {
        const WORD* v = GwResources().version->productVersion;
        std::printf("gabblewit %u.%u.%u.%u\n", v[0], v[1], v[2], v[3]);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    case CommandLineRequest::Window:
        break;
    }
    return AfxWinMain(argc, argv, GwResources(), CommandLineText(argc, argv));
}

// The program: the application object, then the framework's entry.
#include "command_line.h"
#include "generator_app.h"
#include "resources.h"

CGeneratorApp theApp;

int main(int argc, char* argv[])
{
    return AfxWinMain(argc, argv, GwResources(), CommandLineText(argc, argv));
}

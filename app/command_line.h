// The command-line text and the phrase file path taken from it.
//
// The program's whole command line after its name is one path, never a
// list of arguments: blanks inside it belong to the path. On Linux the
// shell has already split the line, so the arguments are joined again
// with one blank between them.
#pragma once

#include <string>
#include <string_view>

// argv[1] to argv[argc - 1] joined with one blank, with the bytes of code
// 1 to 32 at its start removed: the text after the program's name.
std::string CommandLineText(int argc, const char* const argv[]);

// The phrase file path for a command-line text: "startup.phr" for an
// empty text; otherwise the text less its leading double quotes and then
// its trailing ones. Nothing else is trimmed or checked.
std::string PhraseFilePathFromCommandLine(std::string_view text);

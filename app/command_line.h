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

// What a command line asks for before any window: --help or --version
// when that is the whole of it (argv[1] alone, exactly). Anything else is
// a phrase file path, a file of that name too when written "./--help".
enum class CommandLineRequest { Window, Help, Version };
CommandLineRequest RequestFromCommandLine(int argc, const char* const argv[]);

// The answer to --help, for the program's name.
std::string UsageText(std::string_view programName);

/*
 * Turns the program's arguments into either a request answered without a window or one phrase file
 * path. RequestFromCommandLine judges the raw arguments; for a window, CommandLineText joins them
 * and PhraseFilePathFromCommandLine makes the path from that text.
 */
#include "command_line.h"

std::string CommandLineText(int argc, const char* const argv[])
{
    std::string text;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            text += ' ';
        text += argv[i];
    }
    std::size_t start = 0;
    while (start < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[start]);
        if (c < 1 || c > 32)
            break;
        ++start;
    }
    // If every byte was removed, start equals text.size(), where substr gives an empty string
    // instead of throwing.
    return text.substr(start);
}

std::string PhraseFilePathFromCommandLine(std::string_view text)
{
    if (text.empty())
        return "startup.phr";
    std::string path(text);
    // A text of quotes alone ends as an empty path, not startup.phr; the empty() tests keep
    // front() and back() off an empty string.
    while (!path.empty() && path.front() == '"')
        path.erase(0, 1);
    while (!path.empty() && path.back() == '"')
        path.pop_back();
    return path;
}

CommandLineRequest RequestFromCommandLine(int argc, const char* const argv[])
{
    // With two arguments, "--help x" is a path.
    if (argc != 2 || argv[1] == nullptr)
        return CommandLineRequest::Window;
    const std::string_view arg = argv[1];
    if (arg == "--help")
        return CommandLineRequest::Help;
    if (arg == "--version")
        return CommandLineRequest::Version;
    return CommandLineRequest::Window;
}

std::string UsageText(std::string_view programName)
{
    const std::string name(programName);
    return "Usage: " + name + " [PHRASE_FILE]\n"
           "Shows random phrases from PHRASE_FILE (startup.phr when none is named) in a window.\n"
           "The whole command line is the file's path: blanks stay, quotes around it go.\n"
           "\n"
           "  " + name + " --help     show this text\n"
           "  " + name + " --version  show the version\n"
           "\n"
           "A phrase file named --help or --version opens as ./--help or ./--version.\n";
}

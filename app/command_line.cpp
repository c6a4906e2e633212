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
    return text.substr(start);
}

std::string PhraseFilePathFromCommandLine(std::string_view text)
{
    if (text.empty())
        return "startup.phr";
    std::string path(text);
    while (!path.empty() && path.front() == '"')
        path.erase(0, 1);
    while (!path.empty() && path.back() == '"')
        path.pop_back();
    return path;
}

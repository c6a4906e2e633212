// The text after the program's name, and the phrase file path taken from it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"

namespace {

struct Case {
    const char* name;
    std::vector<const char*> args;  // after the program's name
    const char* text;               // CommandLineText
    const char* path;               // PhraseFilePathFromCommandLine
};

const Case kCases[] = {
    // Nothing, or only blanks, after the name: the default file.
    {"no arguments", {}, "", "startup.phr"},
    {"one empty argument", {""}, "", "startup.phr"},
    {"blanks only", {" ", "  "}, "", "startup.phr"},
    {"tabs and control bytes only", {"\t\x01\x1f "}, "", "startup.phr"},
    // The leading bytes 1 to 32 go, nothing else.
    {"leading control bytes", {"\t\x01 x.phr"}, "x.phr", "x.phr"},
    {"leading empty arguments", {"", "", "a.phr"}, "a.phr", "a.phr"},
    {"trailing blank stays", {"a.phr "}, "a.phr ", "a.phr "},
    {"byte 33 and above stay", {"!\xC3\xA9.phr"}, "!\xC3\xA9.phr", "!\xC3\xA9.phr"},
    // Arguments are joined with one blank: a path with blanks, taken whole.
    {"path split by the shell", {"my", "words.phr"}, "my words.phr", "my words.phr"},
    {"path quoted for the shell", {"my words.phr"}, "my words.phr", "my words.phr"},
    {"blanks inside arguments stay", {"a  b", " c"}, "a  b  c", "a  b  c"},
    // Quote stripping: leading quotes, then trailing ones.
    {"quoted path", {"\"C:\\Texts\\words.phr\""}, "\"C:\\Texts\\words.phr\"",
     "C:\\Texts\\words.phr"},
    {"doubled quotes", {"\"\"a.phr\"\""}, "\"\"a.phr\"\"", "a.phr"},
    {"quotes only", {"\"\""}, "\"\"", ""},
    {"one quote", {"\""}, "\"", ""},
    {"blank after the closing quote", {"\"a.phr\" "}, "\"a.phr\" ", "a.phr\" "},
    {"empty last argument", {"\"a.phr\"", ""}, "\"a.phr\" ", "a.phr\" "},
    {"quotes in the middle", {"\"a\"", "\"b\""}, "\"a\" \"b\"", "a\" \"b"},
    {"leading blank then quotes", {" \"a.phr\""}, "\"a.phr\"", "a.phr"},
};

TEST(CommandLine, TextAndPath)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<const char*> argv{"gabblewit"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string text = CommandLineText(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(PhraseFilePathFromCommandLine(text), c.path);
    }
}

// --help and --version only as the whole command line; every other form
// is a path.
TEST(CommandLine, Requests)
{
    struct Request {
        std::vector<const char*> args;
        CommandLineRequest request;
    };
    const Request kRequests[] = {
        {{"--help"}, CommandLineRequest::Help},
        {{"--version"}, CommandLineRequest::Version},
        {{}, CommandLineRequest::Window},
        {{"./--help"}, CommandLineRequest::Window},
        {{"--help", "x.phr"}, CommandLineRequest::Window},
        {{"x.phr", "--version"}, CommandLineRequest::Window},
        {{"--help "}, CommandLineRequest::Window},
        {{"\"--help\""}, CommandLineRequest::Window},
        {{"-h"}, CommandLineRequest::Window},
        {{"--HELP"}, CommandLineRequest::Window},
    };
    for (const Request& r : kRequests) {
        std::vector<const char*> argv{"gabblewit"};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        SCOPED_TRACE(argv.size() > 1 ? argv[1] : "(none)");
        EXPECT_EQ(RequestFromCommandLine(static_cast<int>(argv.size()), argv.data()), r.request);
    }
    // The path that "./--help" gives is the file of that name.
    EXPECT_EQ(PhraseFilePathFromCommandLine("./--help"), "./--help");
}

}  // namespace

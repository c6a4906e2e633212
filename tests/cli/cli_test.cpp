// gabblewit-cli, run as a real program: option cases and exit statuses,
// phrases against the engine driven by the same seed stream, the exact
// bytes of --report and --check for small fixtures, standard input, and
// output that fails or is closed.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "phrase_engine.h"
#include "random.h"
#include "support.h"

namespace {

const std::string kData = GW_CLI_DATA_DIR;

struct CRun {
    int status = -1;  // exit status; 128 + n for a death by signal n
    std::string out, err;
};

// Runs the tool in the fixture folder with `input` on standard input.
// With readAtMost, standard output is closed after that many bytes; with
// outPath, it goes to that file instead of a pipe.
CRun RunTool(const std::vector<std::string>& args, const std::string& input = "",
         std::size_t readAtMost = std::string::npos, const char* outPath = nullptr)
{
    int in[2], out[2], err[2];
    if (::pipe(in) || ::pipe(out) || ::pipe(err))
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(outPath ? ::open(outPath, O_WRONLY) : out[1], 1);
        ::dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            ::close(fd);
        std::vector<char*> argv{const_cast<char*>(GW_CLI_PATH)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (::chdir(kData.c_str()) == 0)
            ::execv(GW_CLI_PATH, argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    std::signal(SIGPIPE, SIG_IGN);  // the tool may not read all its input
    std::size_t written = 0;
    if (input.empty()) {
        ::close(in[1]);
        in[1] = -1;
    }
    CRun r;
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        std::vector<pollfd> fds;
        if (outOpen)
            fds.push_back({out[0], POLLIN, 0});
        if (errOpen)
            fds.push_back({err[0], POLLIN, 0});
        if (in[1] >= 0)
            fds.push_back({in[1], POLLOUT, 0});
        if (::poll(fds.data(), fds.size(), 10000) <= 0)
            break;
        for (const pollfd& p : fds) {
            if (!p.revents)
                continue;
            if (p.fd == in[1]) {
                ssize_t w = ::write(in[1], input.data() + written, input.size() - written);
                written += w > 0 ? static_cast<std::size_t>(w) : 0;
                if (w <= 0 || written == input.size()) {
                    ::close(in[1]);
                    in[1] = -1;
                }
                continue;
            }
            char buffer[4096];
            ssize_t n = ::read(p.fd, buffer, sizeof buffer);
            std::string& into = p.fd == out[0] ? r.out : r.err;
            if (n > 0)
                into.append(buffer, static_cast<std::size_t>(n));
            bool& open = p.fd == out[0] ? outOpen : errOpen;
            if (n <= 0 || (p.fd == out[0] && r.out.size() >= readAtMost)) {
                ::close(p.fd);
                open = false;
            }
        }
    }
    if (in[1] >= 0)
        ::close(in[1]);
    if (outOpen)
        ::close(out[0]);
    if (errOpen)
        ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// What the tool must write for count phrases of the file at seed and
// level: the engine, with the seed stream seeded once.
std::string Expected(const std::string& path, std::uint32_t seed, int level, int count)
{
    CPhraseEngine engine;
    EXPECT_TRUE(engine.LoadPhraseFile(path));
    CSeedStream seeds(seed);
    std::string text;
    for (int i = 0; i < count; ++i)
        text += engine.GeneratePhrase(seeds.Next(), level) + "\n";
    return text;
}

const std::string kNoErrors = "There where 0 errors on the last load\r\n";
const std::string kNoWarnings = "There where 0 warnings on the last load\r\n";
const std::string kMixedReport =
    "There where 1 errors on the last load\r\n"
    "Error: line 2: unrecongized keyword\r\n"
    "There where 3 warnings on the last load\r\n"
    "Warning: Item ending on line 3 has mis-matched ()\r\n"
    "Warning: Item ending on line 1 has mis-matched ()\r\n"
    "Warning: line 1 has mis-matched ()\r\n";

TEST(Cli, Phrases)
{
    struct Case {
        std::vector<std::string> args;
        std::uint32_t seed;
        int level;
        int count;
    };
    const std::vector<Case> cases = {
        {{"-s", "42", "ok.phr"}, 42, 5, 1},
        {{"-n", "25", "-s", "42", "ok.phr"}, 42, 5, 25},
        {{"--count=25", "--seed=42", "--level=9", "ok.phr"}, 42, 9, 25},
        {{"-n25", "-s0", "-l0", "ok.phr"}, 0, 0, 25},
        {{"-n", "007", "-s", "4294967295", "ok.phr"}, 4294967295u, 5, 7},
        {{"-n", "0", "-s", "1", "ok.phr"}, 1, 5, 0},
        {{"-s", "3", "--", "ok.phr"}, 3, 5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        CRun r = RunTool(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, Expected(kData + "/ok.phr", c.seed, c.level, c.count));
        EXPECT_EQ(r.err, "");
    }
}

TEST(Cli, PhrasesFromStandardInput)
{
    const std::string text = "A [x](!)|B [x]<?>\n{Define}[x]\n1|2|3\n";
    gw_test::CTempFile file(text);
    CRun r = RunTool({"-n", "40", "-s", "8", "-"}, text);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Expected(file.Path(), 8, 5, 40));
    EXPECT_EQ(r.err, "");
}

TEST(Cli, UsageErrors)
{
    const std::vector<std::vector<std::string>> cases = {
        {"-l", "10"},     {"-l", "-1"},          {"-n", "+5"},        {"-n", "0x10"},
        {"-n", "1e3"},    {"-n", ""},            {"-n", " 5"},        {"-n", "18446744073709551616"},
        {"-s", "-1"},     {"-s", "4294967296"},  {"-s", "1.5"},       {"--bogus"},
        {"-x"},           {"a.phr", "b.phr"},    {"--report", "--check"}, {"-n"},
        {"-n", "1", "-n", "2"}, {"--report", "-l", "12"},
        {"-j", "-1"},     {"-j", "1025"},        {"-j", "two"},
        {"--shard", "0/3"}, {"--shard", "4/3"},  {"--shard", "1/0"},  {"--shard", "3"},
        {"--shard", "1/"},  {"--shard", "/2"},   {"--shard", "1/2/3"}, {"--shard", "+1/2"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        CRun r = RunTool(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("gabblewit-cli: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
}

// Threads and shards change who makes the phrases, never the bytes: for
// counts within one chunk, over several and not a whole number of them,
// and with a maximum length that makes a chunk a few phrases only.
TEST(Cli, JobsAndShardsWriteTheBytesOfOneThread)
{
    gw_test::CTempFile longPhrases("{SetMaxLength}2000000\n[x]\n{Define}[x]\nab<[x]>|c(d)[x]|e\n");
    const std::vector<std::pair<std::string, int>> runs = {
        {kData + "/ok.phr", 0}, {kData + "/ok.phr", 1}, {kData + "/ok.phr", 7},
        {kData + "/ok.phr", 40001}, {longPhrases.Path(), 30},
    };
    for (const auto& [file, count] : runs) {
        const std::vector<std::string> base = {"-n", std::to_string(count), "-s", "31", "-l", "8", file};
        const std::string whole = RunTool(base).out;
        ASSERT_EQ(whole, Expected(file, 31, 8, count));
        for (const char* jobs : {"2", "3", "8", "0"}) {
            std::vector<std::string> args = base;
            args.insert(args.end(), {"-j", jobs});
            SCOPED_TRACE(::testing::PrintToString(args));
            CRun r = RunTool(args);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, whole);
        }
        for (int parts : {1, 2, 3, 8}) {
            std::string joined;
            for (int i = 1; i <= parts; ++i) {
                std::vector<std::string> args = base;
                args.insert(args.end(), {"--shard", std::to_string(i) + "/" + std::to_string(parts), "-j", "2"});
                CRun r = RunTool(args);
                EXPECT_EQ(r.status, 0);
                joined += r.out;
            }
            EXPECT_EQ(joined, whole) << count << " phrases in " << parts << " parts";
        }
    }
}

TEST(Cli, HelpAndVersion)
{
    CRun version = RunTool({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "gabblewit-cli 1.0.0.1\n");
    for (const char* flag : {"-h", "--help"}) {
        CRun help = RunTool({flag});
        EXPECT_EQ(help.status, 0);
        EXPECT_NE(help.out.find("Usage: gabblewit-cli"), std::string::npos) << help.out;
        for (const char* option : {"--count", "--seed", "--level", "--jobs", "--shard", "--report", "--check", "--version"})
            EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
}

// Arguments and standard input, and what the tool must answer: its exit
// status and standard output, with nothing on standard error.
struct OutputCase {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out;
};

void ExpectOutputs(const std::vector<OutputCase>& cases)
{
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        CRun r = RunTool(c.args, c.input);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

// --report: the path as given, " \r\n", the error report, the warning report.
TEST(Cli, Report)
{
    ExpectOutputs({
        {{"--report", "ok.phr"}, "", 0, "ok.phr \r\n" + kNoErrors + kNoWarnings},
        {{"--report", "./ok.phr"}, "", 0, "./ok.phr \r\n" + kNoErrors + kNoWarnings},
        {{"--report", "mixed.phr"}, "", 0, "mixed.phr \r\n" + kMixedReport},
        {{"--report", "-n", "3", "-s", "1", "-l", "0", "mixed.phr"}, "", 0, "mixed.phr \r\n" + kMixedReport},
        {{"--report", "-"}, "a)b\n{Foo}c\n(d\n", 0, "- \r\n" + kMixedReport},
        {{"--report", "empty.phr"}, "", 1, "empty.phr \r\n" + kNoErrors + kNoWarnings},
        {{"--report", "-"}, "", 1, "- \r\n" + kNoErrors + kNoWarnings},
        {{"--report", "missing.phr"}, "", 1,
         "missing.phr \r\nThere where 1 errors on the last load\r\nfileNotfound: \r\n" + kNoWarnings},
    });
}

// --check: every message in the order recorded, as FILE:LINE: MESSAGE.
TEST(Cli, Check)
{
    ExpectOutputs({
        {{"--check", "ok.phr"}, "", 0, ""},
        {{"--check", "mixed.phr"}, "", 1,
         "mixed.phr:1: Warning: line 1 has mis-matched ()\n"
         "mixed.phr:1: Warning: Item ending on line 1 has mis-matched ()\n"
         "mixed.phr:2: Error: line 2: unrecongized keyword\n"
         "mixed.phr:3: Warning: Item ending on line 3 has mis-matched ()\n"},
        {{"--check", "-s", "9", "warnings.phr"}, "", 0,
         "warnings.phr:1: Warning: line 1 has mis-matched <>\n"
         "warnings.phr:1: Warning: Item ending on line 1 has mis-matched <>\n"
         "warnings.phr:2: Warning: Item ending on line 2 has mis-matched <>\n"},
        {{"--check", "-"}, "ab\n{SetMaxLength}5\n", 0, "-:2: Warning: line 2 sets a suspicouly low maximum length\n"},
        {{"--check", "missing.phr"}, "", 1, "missing.phr: fileNotfound: \n"},
        {{"--check", "empty.phr"}, "", 1, ""},
    });
}

TEST(Cli, FailedLoadWritesItsReportToStandardError)
{
    for (const char* file : {"missing.phr", "empty.phr"}) {
        SCOPED_TRACE(file);
        CRun r = RunTool({"-n", "5", file});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, RunTool({"--report", file}).out);
    }
    // Without FILE: startup.phr in the current folder, here none.
    CRun r = RunTool({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "startup.phr \r\nThere where 1 errors on the last load\r\nfileNotfound: \r\n" + kNoWarnings);
}

TEST(Cli, ClosedPipeEndsQuietly)
{
    for (const char* jobs : {"1", "4"}) {
        CRun r = RunTool({"-n", "100000000", "-s", "1", "-j", jobs, "ok.phr"}, "", 10000);
        EXPECT_EQ(r.status, 0) << jobs;
        EXPECT_EQ(r.err, "");
        EXPECT_GE(r.out.size(), 10000u);
    }
}

TEST(Cli, FailedWriteIsReported)
{
    for (const char* jobs : {"1", "4"}) {
        CRun r = RunTool({"-n", "100000", "-s", "1", "-j", jobs, "ok.phr"}, "", std::string::npos, "/dev/full");
        EXPECT_EQ(r.status, 1) << jobs;
        EXPECT_EQ(r.err, "gabblewit-cli: cannot write the output: No space left on device\n");
    }
}

}  // namespace

// gabblewit-cli, run in process through RunCli on memory streams: option
// cases and exit statuses, phrases against the engine driven by the same
// seed stream, the exact bytes of --report and --check for small fixtures,
// failed loads, the default file, seeds, memory that runs out and a
// non-blocking output. Real processes only where the process is the
// point: a closed pipe, a full disk, a closed standard input.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "cli.h"
#include "default_file.h"
#include "memory_stream.h"
#include "phrase_engine.h"
#include "random.h"
#include "support.h"

// Memory that runs out: while g_nFailAt is N > 0, the N-th allocation
// from then on throws std::bad_alloc, once.
namespace {
std::atomic<long> g_nFailAt{0};
std::atomic<bool> g_bFailed{false};
}  // namespace

#include "refusing_new.h"

bool gw_test::RefuseAllocation(std::size_t)
{
    if (g_nFailAt.load() > 0 && g_nFailAt.fetch_sub(1) == 1) {
        g_bFailed = true;
        return true;
    }
    return false;
}

namespace {

struct CRun {
    int status = -1;  // exit status; 128 + n for a death by signal n
    std::string out, err;
};

// The tool on `input` as standard input, its output and error output kept
// (or its output on out). With failAt, the run's allocation of that number
// fails.
CRun RunTool(const std::vector<std::string>& args, std::string_view input = "", FILE* out = nullptr,
             long failAt = 0)
{
    std::vector<std::string> all{"gabblewit-cli"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    gw_test::CInputStream in(input);
    gw_test::COutputStream memoryOut, err;
    CRun r;
    g_bFailed = false;
    g_nFailAt = failAt;
    r.status = RunCli(static_cast<int>(all.size()), argv.data(), in.Get(), out ? out : memoryOut.Get(), err.Get());
    g_nFailAt = 0;
    r.out = memoryOut.Text();
    r.err = err.Text();
    return r;
}

// While alive, the current folder is `folder`.
class CInFolder {
public:
    explicit CInFolder(const std::string& folder) : m_old(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~CInFolder() { std::filesystem::current_path(m_old); }

private:
    std::filesystem::path m_old;
};

// While alive, the environment variable holds value (null: unset).
class CEnvironment {
public:
    CEnvironment(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~CEnvironment() { m_old ? ::setenv(m_name, m_old->c_str(), 1) : ::unsetenv(m_name); }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// The cases run in the fixture folder and name its files as they stand.
class Cli : public ::testing::Test {
    CInFolder m_inData{gw_test::DataPath("")};
};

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
const std::string kMixedCheck =
    "mixed.phr:1: Warning: line 1 has mis-matched ()\n"
    "mixed.phr:1: Warning: Item ending on line 1 has mis-matched ()\n"
    "mixed.phr:2: Error: line 2: unrecongized keyword\n"
    "mixed.phr:3: Warning: Item ending on line 3 has mis-matched ()\n";

TEST_F(Cli, Phrases)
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
        EXPECT_EQ(r.out, Expected("ok.phr", c.seed, c.level, c.count));
        EXPECT_EQ(r.err, "");
    }
}

// Standard input is read as it comes, a UTF-8 byte order mark before its
// first line skipped as in a file.
TEST_F(Cli, PhrasesFromStandardInput)
{
    const std::string text = "A [x](!)|B [x]<?>\n{Define}[x]\n1|2|3\n";
    gw_test::CTempFile file(text);
    for (const std::string& input : {text, "\xEF\xBB\xBF" + text}) {
        CRun r = RunTool({"-n", "40", "-s", "8", "-"}, input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, Expected(file.Path(), 8, 5, 40));
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(Cli, UsageErrors)
{
    const std::vector<std::vector<std::string>> cases = {
        {"-l", "10"},     {"-l", "-1"},          {"-n", "+5"},        {"-n", "0x10"},
        {"-n", "1e3"},    {"-n", ""},            {"-n", " 5"},        {"-n", "18446744073709551616"},
        {"-s", "-1"},     {"-s", "4294967296"},  {"-s", "1.5"},       {"--bogus"},
        {"-x"},           {"a.phr", "b.phr"},    {"--report", "--check"}, {"-n"},
        {"-n", "1", "-n", "2"}, {"--report", "-l", "12"},
        // An empty value after "=" is not the next argument's.
        {"--level=", "3", "ok.phr"}, {"--count=", "ok.phr"}, {"--seed=", "ok.phr"},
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
TEST_F(Cli, JobsAndShardsWriteTheBytesOfOneThread)
{
    gw_test::CTempFile longPhrases("{SetMaxLength}2000000\n[x]\n{Define}[x]\nab<[x]>|c(d)[x]|e\n");
    const std::vector<std::pair<std::string, int>> runs = {
        {gw_test::DataPath("ok.phr"), 0}, {gw_test::DataPath("ok.phr"), 1}, {gw_test::DataPath("ok.phr"), 7},
        {gw_test::DataPath("ok.phr"), 40001}, {longPhrases.Path(), 30},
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
    // Many chunks for few workers, each sized by the one before it, of
    // phrases of one letter among long ones, so that the sizes swing.
    gw_test::CTempFile swinging("a|a|a|<[b]>\n{Define}[b]\nbcdefghij <klmnopqrstu >\n");
    const std::vector<std::string> base = {"-n", "250001", "-s", "7", "-l", "8", swinging.Path()};
    const std::string whole = RunTool(base).out;
    for (const char* jobs : {"2", "3"}) {
        std::vector<std::string> args = base;
        args.insert(args.end(), {"-j", jobs});
        EXPECT_EQ(RunTool(args).out, whole) << "-j " << jobs;
    }
}

// The same for the records of scripts and for explained phrases.
TEST_F(Cli, JobsAndShardsKeepEveryRecordFormat)
{
    for (const std::vector<std::string>& option :
         {std::vector<std::string>{"--seeds"}, {"--json"}, {"-0"}, {"--separator", "\\t;"}, {"--explain"}}) {
        SCOPED_TRACE(::testing::PrintToString(option));
        std::vector<std::string> base = {"-n", "3000", "-s", "5", "-l", "9"};
        base.insert(base.end(), option.begin(), option.end());
        base.push_back(gw_test::DataPath("ok.phr"));
        const CRun whole = RunTool(base);
        ASSERT_EQ(whole.status, 0);
        ASSERT_FALSE(whole.out.empty());
        std::vector<std::string> threaded = base;
        threaded.insert(threaded.end(), {"-j", "3"});
        EXPECT_EQ(RunTool(threaded).out, whole.out);
        std::string joined;
        for (const char* part : {"1/3", "2/3", "3/3"}) {
            std::vector<std::string> args = base;
            args.insert(args.end(), {"--shard", part, "-j", "2"});
            joined += RunTool(args).out;
        }
        EXPECT_EQ(joined, whole.out);
    }
}

TEST_F(Cli, HelpAndVersion)
{
    CRun version = RunTool({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "gabblewit-cli 1.0.0.1\nCopyright (C) 2026 the Gabblewit Generator authors; MIT License.\n");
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
TEST_F(Cli, Report)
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
TEST_F(Cli, Check)
{
    ExpectOutputs({
        {{"--check", "ok.phr"}, "", 0, ""},
        {{"--check", "mixed.phr"}, "", 1,
         kMixedCheck +
         "mixed.phr:2: warning: \"{Foo}\" is no keyword (they are {Define}, {Main}, {Line}, {Multiline}, "
         "{Format} and {SetMaxLength})\n"
         "mixed.phr:3: warning: expansion stops at the \"(\" that has no match: it and the rest of the text "
         "are written as they stand\n"},
        {{"--check", "-s", "9", "warnings.phr"}, "", 0,
         "warnings.phr:1: Warning: line 1 has mis-matched <>\n"
         "warnings.phr:1: Warning: Item ending on line 1 has mis-matched <>\n"
         "warnings.phr:2: Warning: Item ending on line 2 has mis-matched <>\n"
         "warnings.phr:2: warning: expansion stops at the \"<\" that has no match: it and the rest of the text "
         "are written as they stand\n"},
        {{"--check", "-"}, "ab\n{SetMaxLength}40\n", 0, ""},
        {{"--check", "-"}, "ab\n{SetMaxLength}5\n", 0,
         "-:2: Warning: line 2 sets a suspicouly low maximum length\n"
         "-:2: warning: the maximum length 5 is shorter than \"[**MAIN**]\": every phrase is "
         "\"!!Maximum length exceeded!!\"\n"},
        {{"--check", "missing.phr"}, "", 1, "missing.phr: fileNotfound: \n"},
        {{"--check", "empty.phr"}, "", 1, "empty.phr: error: the file is empty\n"},
        // Over the list's cap: the kept lines, then the count of the rest.
        {{"--check", "-"}, std::string(10003, ')') + "\n", 0,
         [] {
             std::string s;
             for (int i = 0; i < 10000; ++i)
                 s += "-:1: Warning: line 1 has mis-matched ()\n";
             return s + "-: 4 more warnings are not listed\n"  // the last, the item's end
                        "-:1: warning: this alternative alone is longer than the maximum length (256): "
                        "a phrase that uses it is cut\n";
         }()},
    });
}

// Phrases from a file with an error: written as always, with one line on
// standard error when markers showed.
TEST_F(Cli, PhrasesWithMarkersAreCounted)
{
    CRun r = RunTool({"-n", "5", "-s", "1", "-"}, "The [Animal]\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "The !!Replace Error!!\nThe !!Replace Error!!\nThe !!Replace Error!!\n"
                     "The !!Replace Error!!\nThe !!Replace Error!!\n");
    EXPECT_EQ(r.err, "gabblewit-cli: of 5 phrases, these carried a marker: 5 \"!!Replace Error!!\"; "
                     "gabblewit-cli --check - says why\n");
    // Counted alike on several threads, over several chunks.
    gw_test::CTempFile file("The [Animal]|fine\n");
    CRun threaded = RunTool({"-n", "100000", "-s", "1", "-j", "3", file.Path()});
    CRun alone = RunTool({"-n", "100000", "-s", "1", file.Path()});
    EXPECT_EQ(threaded.out, alone.out);
    EXPECT_EQ(threaded.err, alone.err);
    EXPECT_NE(alone.err.find("carried a marker"), std::string::npos);
    // A "!" alone, or a "!!" that is no marker, hides no marker behind it.
    gw_test::CTempFile bangs("Hey! [Animal]!|fine!|!!\n");
    CRun mixed = RunTool({"-n", "3000", "-s", "1", bangs.Path()});
    std::size_t marked = 0;
    for (std::size_t at = 0; (at = mixed.out.find("!!Replace Error!!", at)) != std::string::npos; ++at)
        ++marked;
    EXPECT_GT(marked, 0u);
    EXPECT_EQ(mixed.err, "gabblewit-cli: of 3000 phrases, these carried a marker: " + std::to_string(marked) +
                             " \"!!Replace Error!!\"; gabblewit-cli --check " + bangs.Path() + " says why\n");
    // An error no phrase meets: nothing extra.
    r = RunTool({"-n", "5", "-s", "1", "-l", "0", "-"}, "fine|(never at level 0 [x])\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// A failed load in phrase mode: one line with the cause on standard
// error, then what the reader said of the part it read.
TEST_F(Cli, FailedLoadSaysWhy)
{
    struct Case {
        std::string file;
        std::string input;
        std::string err;
    };
    const Case cases[] = {
        {"missing.phr", "", "gabblewit-cli: missing.phr: No such file or directory\n"},
        {".", "", "gabblewit-cli: .: Is a directory\n"},
        {"empty.phr", "", "gabblewit-cli: empty.phr: the file is empty\n"},
        {"-", "", "gabblewit-cli: -: the file is empty\n"},
        {"-", "\xEF\xBB\xBF", "gabblewit-cli: -: the file is empty\n"},
        {"/dev/zero", "", "gabblewit-cli: /dev/zero: File too large\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        CRun r = RunTool({"-n", "5", c.file}, c.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    // A read that fails after three lines: the cause, then those lines' messages.
    {
        gw_test::CReadFault fault(14, 1);
        CRun r = RunTool({"mixed.phr"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "gabblewit-cli: mixed.phr: Input/output error\n"
                         "mixed.phr:1: Warning: line 1 has mis-matched ()\n"
                         "mixed.phr:1: Warning: Item ending on line 1 has mis-matched ()\n"
                         "mixed.phr:2: Error: line 2: unrecongized keyword\n"
                         "mixed.phr:2: warning: \"{Foo}\" is no keyword (they are {Define}, {Main}, {Line}, "
                         "{Multiline}, {Format} and {SetMaxLength})\n");
    }
}

TEST_F(Cli, FailedLoadOfAFileNotToBeRead)
{
    const std::string locked = gw_test::TempDir() + "/locked.phr";
    std::ofstream(locked) << "a|b\n";
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    if (::access(locked.c_str(), R_OK) == 0)
        GTEST_SKIP() << "this user (root) reads any file";
    CRun r = RunTool({locked});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "gabblewit-cli: " + locked + ": Permission denied\n");
}

// Without FILE, the report names the file actually read.
TEST(DefaultFile, Lookup)
{
    struct Case {
        const char *dataHome, *home, *dataDirs;
        std::string install;
        std::vector<std::string> places;
    };
    const std::string f = "/gabblewit/startup.phr";
    const Case cases[] = {
        {nullptr, "/h", nullptr, "/p/share/gabblewit",
         {"startup.phr", "/h/.local/share" + f, "/usr/local/share" + f, "/usr/share" + f,
          "/p/share/gabblewit/startup.phr"}},
        {"/d", "/h", "/a:/b", "", {"startup.phr", "/d" + f, "/a" + f, "/b" + f}},
        {"", "", "", "", {"startup.phr", "/usr/local/share" + f, "/usr/share" + f}},
        {nullptr, nullptr, "::/a::", "", {"startup.phr", "/a" + f}},
        {"rel", "/h", "rel:/a:./b", "relative", {"startup.phr", "/a" + f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.places));
        EXPECT_EQ(DefaultPhraseFileCandidates(c.dataHome, c.home, c.dataDirs, c.install), c.places);
    }
}

TEST(DefaultFile, FirstFoundIsRead)
{
    namespace fs = std::filesystem;
    const fs::path root = gw_test::TempDir() + "/lookup";
    for (const char* folder : {"here", "home/gabblewit", "one/gabblewit", "two/gabblewit", "void"})
        fs::create_directories(root / folder);
    auto put = [&](const char* where, const char* text) { std::ofstream(root / where / "startup.phr") << text; };
    CEnvironment dataHome("XDG_DATA_HOME", (root / "home").c_str());
    const std::string dirs = (root / "void").string() + ":" + (root / "one").string() + ":" + (root / "two").string();
    CEnvironment dataDirs("XDG_DATA_DIRS", dirs.c_str());
    CInFolder here((root / "here").string());

    // Every place holds a file, then one after the other is taken away.
    put("two/gabblewit", "two\n");
    put("one/gabblewit", "one\n");
    put("home/gabblewit", "home\n");
    put("here", "here\n");
    struct Step {
        std::string read;
        std::string phrase;
    };
    const Step steps[] = {
        {"startup.phr", "here\n"},
        {(root / "home/gabblewit/startup.phr").string(), "home\n"},
        {(root / "one/gabblewit/startup.phr").string(), "one\n"},
        {(root / "two/gabblewit/startup.phr").string(), "two\n"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.read);
        EXPECT_EQ(FindDefaultPhraseFile(), s.read);
        EXPECT_EQ(RunTool({}).out, s.phrase);
        EXPECT_EQ(RunTool({"--report"}).out, s.read + " \r\n" + kNoErrors + kNoWarnings);
        fs::remove(s.read);
    }
    // A folder named like the file is no file; none found names the one here.
    fs::create_directory(root / "here/startup.phr");
    fs::create_directory(root / "two/gabblewit/startup.phr");
    CEnvironment noHome("HOME", nullptr);
    if (fs::exists(InstalledPhraseFile()))
        GTEST_SKIP() << "an installed " << InstalledPhraseFile() << " would be found";
    EXPECT_EQ(FindDefaultPhraseFile(), "startup.phr");
    CRun r = RunTool({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "gabblewit-cli: startup.phr: Is a directory\n");
}

// Without -s, runs started in the same second differ: nine digits give a
// billion phrases.
TEST_F(Cli, RunsWithoutSeedDiffer)
{
    const std::string text = "[d][d][d][d][d][d][d][d][d]\n{Define}[d]\n0|1|2|3|4|5|6|7|8|9\n";
    CRun first = RunTool({"-"}, text);
    CRun second = RunTool({"-"}, text);
    ASSERT_EQ(first.status, 0);
    ASSERT_EQ(first.out.size(), 10u);
    EXPECT_NE(first.out, second.out);
}

// Memory that runs out at any allocation, counted from the start of the
// run, ends it with the normal result, one line that says so, or (in a
// phrase) the engine's own marker: never a crash or a wrong result told
// as a right one. (Not --help: the parser's help text is built in string
// streams, which swallow a failed allocation and come out short.)
TEST_F(Cli, MemoryThatRunsOut)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--report", "mixed.phr"}, {"--check", "mixed.phr"}, {"-n", "3", "-s", "1", "ok.phr"},
        {"-n", "2", "-s", "1", "-"}, {"-n", "3000", "-s", "1", "-j", "3", "ok.phr"},
    };
    for (const auto& args : cases) {
        const std::string input = "a|b\n";
        const CRun normal = RunTool(args, input);
        for (long n = 1;; ++n) {
            SCOPED_TRACE(::testing::PrintToString(args) + " allocation " + std::to_string(n));
            CRun r = RunTool(args, input, nullptr, n);
            if (!g_bFailed) {
                EXPECT_EQ(r.out, normal.out);
                break;
            }
            if (n == 1) {  // nothing can be done yet: the run fails, saying so
                EXPECT_EQ(r.status, 1);
                EXPECT_NE(r.err, "");
            }
            if (r.status == normal.status && r.out == normal.out && r.err == normal.err)
                continue;
            const bool marked = r.status == 0 && r.out.find("!!Expansion limit reached!!") != std::string::npos;
            EXPECT_TRUE(marked || (r.status == 1 && !(r.err.empty() && args[0] == "-n")))
                << r.status << " " << r.out << r.err;
            ASSERT_FALSE(HasFailure());
        }
    }
}

// A parent may hand over a non-blocking pipe: a full one is waited on.
TEST_F(Cli, NonBlockingOutputIsWaitedOn)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    std::string got;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the pipe fill
        char buffer[1 << 16];
        while (true) {
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
    });
    FILE* out = ::fdopen(fds[1], "w");
    CRun r = RunTool({"-n", "200000", "-s", "5", "ok.phr"}, "", out);
    std::fclose(out);
    reader.join();
    ::close(fds[0]);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(got, Expected("ok.phr", 5, 5, 200000));
}

// The program itself, through the shell in the fixture folder: its
// standard error in a file, its standard output read up to readAtMost
// bytes before the pipe is closed.
CRun RunProgram(const std::string& arguments, std::size_t readAtMost = std::string::npos)
{
    const std::string errPath = gw_test::TempDir() + "/stderr";
    const std::string command = "cd '" + gw_test::DataPath("") + "' && '" + GW_CLI_PATH + "' " + arguments +
                                " 2>'" + errPath + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    CRun r;
    if (!pipe)
        return r;
    char buffer[4096];
    while (r.out.size() < readAtMost) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe);
        if (n == 0)
            break;
        r.out.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ifstream err(errPath, std::ios::binary);
    r.err.assign(std::istreambuf_iterator<char>(err), {});
    return r;
}

TEST(CliProgram, ClosedPipeEndsQuietly)
{
    for (const char* jobs : {"1", "4"}) {
        CRun r = RunProgram(std::string("-n 100000000 -s 1 -j ") + jobs + " ok.phr", 10000);
        EXPECT_EQ(r.status, 0) << jobs;
        EXPECT_EQ(r.err, "");
        EXPECT_GE(r.out.size(), 10000u);
    }
}

TEST(CliProgram, FailedWriteIsReported)
{
    for (const char* jobs : {"1", "4"}) {
        CRun r = RunProgram(std::string("-n 100000 -s 1 -j ") + jobs + " ok.phr >/dev/full");
        EXPECT_EQ(r.status, 1) << jobs;
        EXPECT_EQ(r.err, "gabblewit-cli: cannot write the output: No space left on device\n");
    }
}

// A standard input that holds nothing or is not even open reads as a file
// without a line.
TEST(CliProgram, ClosedStandardInput)
{
    const std::string report = "- \r\n" + kNoErrors + kNoWarnings;
    struct Case {
        const char* arguments;
        int status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"- <&-", 1, "", "gabblewit-cli: -: the file is empty\n"},
        {"- </dev/null", 1, "", "gabblewit-cli: -: the file is empty\n"},
        {"--check - <&-", 1, "-: error: the file is empty\n", ""},
        {"--report - <&-", 1, report, ""},
        {"--report - </dev/null", 1, report, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        CRun r = RunProgram(c.arguments);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace

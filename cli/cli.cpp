#include "cli.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "parallel_writer.h"
#include "phrase_engine.h"
#include "quick_args.h"
#include "random.h"
#include "shard.h"

namespace {

constexpr const char* kProgram = "gabblewit-cli";
constexpr const char* kVersion = "1.0.0.1";

// Phrases are gathered into blocks of this size before they are written:
// a million phrases to a pipe must not cost a million writes.
constexpr std::size_t kOutputBlock = std::size_t{1} << 20;

// More threads than this would only wait on each other and the output.
constexpr std::uint64_t kMostJobs = 1024;

struct CArguments {
    std::string m_strCount = "1";
    std::string m_strSeed;
    std::string m_strLevel = "5";
    std::string m_strFile = "startup.phr";
    std::string m_strJobs = "1";
    std::string m_strShard;
    bool m_bSeed = false;
    bool m_bReport = false;
    bool m_bCheck = false;
    std::uint64_t m_nCount = 1;
    std::uint32_t m_nSeed = 0;
    int m_nLevel = 5;
    unsigned m_nJobs = 1;
    CShard m_shard;
};

void UsageError(FILE* err, std::string problem)
{
    for (char& c : problem)
        if (c == '\n' || c == '\r')
            c = ' ';
    std::fprintf(err, "%s: %s (see --help)\n", kProgram, problem.c_str());
}

// A number written as plain decimal digits, of at most max.
bool ParseNumber(const std::string& text, std::uint64_t max, std::uint64_t& value)
{
    if (text.empty())
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const unsigned digit = static_cast<unsigned>(c - '0');
        if (value > (max - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

bool CheckNumber(FILE* err, const char* option, const std::string& text, std::uint64_t max,
                 std::uint64_t& value)
{
    if (ParseNumber(text, max, value))
        return true;
    UsageError(err, std::string(option) + " takes a number from 0 to " + std::to_string(max) +
                        " in plain digits, not \"" + text + "\"");
    return false;
}

// "I/N" in plain digits with 1 <= I <= N.
bool ParseShard(const std::string& text, CShard& shard)
{
    const std::size_t slash = text.find('/');
    return slash != std::string::npos && ParseNumber(text.substr(0, slash), UINT64_MAX, shard.m_nIndex) &&
           ParseNumber(text.substr(slash + 1), UINT64_MAX, shard.m_nCount) && shard.m_nIndex >= 1 &&
           shard.m_nIndex <= shard.m_nCount;
}

// Reads the arguments with the full option parser. Returns -1 to go on,
// or the exit status when they asked for help or the version or are wrong.
int ParseAll(int argc, char** argv, FILE* out, FILE* err, CArguments& a)
{
    CLI::App app{"Writes random nonsense phrases from a phrase file (a grammar).", kProgram};
    app.add_option("-n,--count", a.m_strCount, "phrases to write (default 1)")->type_name("N");
    CLI::Option* seed =
        app.add_option("-s,--seed", a.m_strSeed, "seed the generator with S (0 to 4294967295) instead of the clock")
            ->type_name("S");
    app.add_option("-l,--level", a.m_strLevel, "impressiveness level 0 to 9 (default 5)")->type_name("L");
    app.add_option("-j,--jobs", a.m_strJobs, "make the phrases on N threads (default 1; 0: the cores, minus two)")
        ->type_name("N");
    app.add_option("--shard", a.m_strShard, "write only the I-th of N equal consecutive parts of the -n phrases")
        ->type_name("I/N");
    app.add_flag("--report", a.m_bReport, "write the load report instead of phrases");
    app.add_flag("--check", a.m_bCheck, "write the load's diagnostics as FILE:LINE: MESSAGE, no phrases");
    app.add_option("FILE", a.m_strFile, "the phrase file (default startup.phr); - reads standard input")
        ->type_name("");
    app.set_version_flag("--version", std::string(kProgram) + " " + kVersion);
    app.footer("With --report or --check, -n, -s, -l, -j and --shard are checked but have no effect.\n"
               "Exit status: 0 done (also when the reader of the output has gone away), "
               "1 the load failed, or --check found errors, or output failed; 2 bad arguments.");
    char name[] = "gabblewit-cli";
    char* nameOnly[] = {name, nullptr};
    if (argc < 1 || !argv || !argv[0]) {  // no program name: no arguments
        argc = 1;
        argv = nameOnly;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), out);
        return kCliOk;
    } catch (const CLI::CallForVersion& e) {
        std::fprintf(out, "%s\n", e.what());
        return kCliOk;
    } catch (const CLI::ParseError& e) {
        UsageError(err, e.what());
        return kCliUsage;
    }
    if (a.m_bReport && a.m_bCheck) {
        UsageError(err, "--report and --check cannot be used together");
        return kCliUsage;
    }
    a.m_bSeed = seed->count() > 0;
    return -1;
}

// Reads the arguments: a common line at once, any other with the full
// parser. Returns -1 to go on, or the exit status.
int Parse(int argc, char** argv, FILE* out, FILE* err, CArguments& a)
{
    CQuickArgs quick;
    if (ReadQuickArgs(argc, argv, quick)) {
        for (auto [from, to] : {std::pair{quick.m_pCount, &a.m_strCount}, {quick.m_pSeed, &a.m_strSeed},
                                {quick.m_pLevel, &a.m_strLevel}, {quick.m_pJobs, &a.m_strJobs},
                                {quick.m_pFile, &a.m_strFile}})
            if (from)
                *to = from;
        a.m_bSeed = quick.m_pSeed != nullptr;
    } else if (int status = ParseAll(argc, argv, out, err, a); status >= 0) {
        return status;
    }
    std::uint64_t n = 0;
    if (!CheckNumber(err, "-n/--count", a.m_strCount, UINT64_MAX, a.m_nCount))
        return kCliUsage;
    if (a.m_bSeed && !CheckNumber(err, "-s/--seed", a.m_strSeed, UINT32_MAX, n))
        return kCliUsage;
    a.m_nSeed = static_cast<std::uint32_t>(n);
    if (!CheckNumber(err, "-l/--level", a.m_strLevel, 9, n))
        return kCliUsage;
    a.m_nLevel = static_cast<int>(n);
    if (!CheckNumber(err, "-j/--jobs", a.m_strJobs, kMostJobs, n))
        return kCliUsage;
    a.m_nJobs = JobsFor(static_cast<unsigned>(n));
    if (!a.m_strShard.empty() && !ParseShard(a.m_strShard, a.m_shard)) {
        UsageError(err, "--shard takes I/N, two numbers in plain digits with 1 <= I <= N, not \"" +
                            a.m_strShard + "\"");
        return kCliUsage;
    }
    return -1;
}

// Standard output as the tool writes it: in blocks, and quiet when the
// reader has gone away.
class COutput {
public:
    explicit COutput(FILE* out) : m_pOut(out)
    {
        m_strBlock.reserve(kOutputBlock);
#if defined(F_SETPIPE_SZ)
        // A pipe that holds a whole block lets the reader take it at once
        // instead of the writer waiting on it sixteen times per block.
        struct stat st;
        const int fd = ::fileno(out);
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode))
            ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(kOutputBlock));
#endif
    }

    void Write(const std::string& text)
    {
        if (m_strBlock.size() + text.size() > kOutputBlock)
            Flush();
        if (text.size() >= kOutputBlock)
            Put(text.data(), text.size());
        else
            m_strBlock += text;
    }
    // False once a write has failed; nothing is written after that.
    bool Good() const { return m_nError == 0; }
    bool Flush()
    {
        Put(m_strBlock.data(), m_strBlock.size());
        m_strBlock.clear();
        if (Good() && std::fflush(m_pOut) != 0)
            m_nError = errno ? errno : EIO;
        return Good();
    }
    // The exit status for the writing, with a message on err for a failure
    // other than a closed pipe.
    int Status(FILE* err) const
    {
        if (Good() || m_nError == EPIPE)
            return kCliOk;
        std::fprintf(err, "%s: cannot write the output: %s\n", kProgram, std::strerror(m_nError));
        return kCliFailed;
    }

private:
    void Put(const char* p, std::size_t n)
    {
        if (Good() && n && std::fwrite(p, 1, n, m_pOut) != n)
            m_nError = errno ? errno : EIO;
    }

    FILE* m_pOut;
    std::string m_strBlock;
    int m_nError = 0;
};

// Copies all of in to the file fd; 0, or the errno of the failure.
int CopyStream(FILE* in, int fd)
{
    if (!in)
        return 0;  // no standard input: an empty file
    char buffer[1 << 16];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, in)) {
        for (std::size_t done = 0; done < n;) {
            const ssize_t w = ::write(fd, buffer + done, n - done);
            if (w < 0)
                return errno;
            done += static_cast<std::size_t>(w);
        }
    }
    return std::ferror(in) ? (errno ? errno : EIO) : 0;
}

// Copies standard input into a temp file, which LoadPhraseFile can open
// like any other path, and loads that. False, with a message, when the
// copy could not be made.
bool LoadStandardInput(CPhraseEngine& engine, FILE* in, FILE* err, bool& loaded)
{
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/gabblewit-cli-XXXXXX";
    const int fd = ::mkstemp(path.data());
    const int error = fd < 0 ? errno : CopyStream(in, fd);
    if (fd >= 0)
        ::close(fd);
    if (error == 0)
        loaded = engine.LoadPhraseFile(path);
    else
        std::fprintf(err, "%s: cannot take the phrase file from standard input: %s\n", kProgram,
                     std::strerror(error));
    if (fd >= 0)
        ::unlink(path.c_str());
    return error == 0;
}

std::string LoadReport(const CPhraseEngine& engine, const std::string& file)
{
    return file + " \r\n" + engine.ErrorReport() + engine.WarningReport();
}

// The line a reader's message names ("... line 12 ..."); empty for one
// without (a file that did not open).
std::string MessageLine(const std::string& message)
{
    for (std::size_t at = message.find("line "); at != std::string::npos; at = message.find("line ", at + 1)) {
        std::size_t end = at + 5;
        while (end < message.size() && message[end] >= '0' && message[end] <= '9')
            ++end;
        if (end > at + 5)
            return message.substr(at + 5, end - at - 5);
    }
    return {};
}

int WriteCheck(const CPhraseEngine& engine, const CArguments& a, bool loaded, COutput& out)
{
    for (const std::string& message : engine.GetMessages()) {
        const std::string line = MessageLine(message);
        out.Write(a.m_strFile + ":" + (line.empty() ? "" : line + ":") + " " + message + "\n");
    }
    return loaded && engine.GetErrors().empty() ? kCliOk : kCliFailed;
}

// The phrases; kCliFailed, with a message, when memory ran out.
int WritePhrases(CPhraseEngine& engine, const CArguments& a, COutput& out, FILE* err)
{
    CSeedStream seeds(a.m_bSeed ? a.m_nSeed : static_cast<std::uint32_t>(std::time(nullptr)));
    const CPhraseRange part = ShardRange(a.m_nCount, a.m_shard);
    seeds.Skip(part.m_nFirst);
    if (WritePhraseChunks(engine, seeds, part.m_nEnd - part.m_nFirst, a.m_nLevel, a.m_nJobs, [&out](const std::string& chunk) {
            out.Write(chunk);
            return out.Good();
        }))
        return kCliOk;
    std::fprintf(err, "%s: out of memory making the phrases\n", kProgram);
    return kCliFailed;
}

}  // namespace

int RunCli(int argc, char** argv, FILE* in, FILE* out, FILE* err)
{
    CArguments a;
    if (int status = Parse(argc, argv, out, err, a); status >= 0)
        return status;

    CPhraseEngine engine;
    bool loaded = false;
    if (a.m_strFile != "-")
        loaded = engine.LoadPhraseFile(a.m_strFile);
    else if (!LoadStandardInput(engine, in, err, loaded))
        return kCliFailed;

    COutput output(out);
    int status = kCliOk;
    if (a.m_bReport) {
        output.Write(LoadReport(engine, a.m_strFile));
        status = loaded ? kCliOk : kCliFailed;
    } else if (a.m_bCheck) {
        status = WriteCheck(engine, a, loaded, output);
    } else if (!loaded) {
        const std::string report = LoadReport(engine, a.m_strFile);
        std::fwrite(report.data(), 1, report.size(), err);
        return kCliFailed;
    } else {
        status = WritePhrases(engine, a, output, err);
    }
    output.Flush();
    const int writing = output.Status(err);
    return writing != kCliOk ? writing : status;
}

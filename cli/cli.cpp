/*
 * Takes the tool from its raw arguments to an exit status. RunCli wraps Run and turns an exception
 * into a message and kCliFailed. Run parses the arguments, loads the chosen file and then follows
 * one branch: report, check, a special mode or plain phrases. Parse tries the quick reader before
 * the full parser; both leave the numbers as text in CArguments, so the same checks apply to
 * either. Phrases, reports and check results pass through one COutput, which is flushed before its
 * status is asked for.
 */
#include "cli.h"

#include "cli11.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "check.h"
#include "gw_version.h"
#include "load.h"
#include "modes.h"
#include "output.h"
#include "parallel_writer.h"
#include "phrase_engine.h"
#include "plain_number.h"
#include "quick_args.h"
#include "random.h"
#include "seed_source.h"
#include "shard.h"

namespace {

constexpr const char* kProgram = "gabblewit-cli";

// More threads than this would only wait on each other and the output.
constexpr std::uint64_t kMostJobs = 1024;

// Holds the options as typed beside the values made from them. The numbers are bound to the parser
// as strings so that ParsePlainNumber alone decides what is a number. The text defaults pass
// through the same checks and overwrite the numeric ones, so a changed default belongs in the text
// field.
struct CArguments {
    std::string m_strCount = "1";
    std::string m_strSeed;
    std::string m_strLevel = "5";
    std::string m_strFile;  // empty: the default file
    std::string m_strJobs = "1";
    std::string m_strShard;
    // Tells a given seed of 0 from no seed at all, since m_nSeed is 0 in both cases.
    bool m_bSeed = false;
    bool m_bReport = false;
    bool m_bCheck = false;
    std::uint64_t m_nCount = 1;
    std::uint32_t m_nSeed = 0;
    int m_nLevel = 5;
    unsigned m_nJobs = 1;
    CShard m_shard;
    CModeArguments m_modes;
};

// Takes a copy because it edits the text: a quoted argument may hold line ends, and the message
// must stay on one line.
void UsageError(FILE* err, std::string problem)
{
    for (char& c : problem)
        if (c == '\n' || c == '\r')
            c = ' ';
    std::fprintf(err, "%s: %s (see --help)\n", kProgram, problem.c_str());
}

bool CheckNumber(FILE* err, const char* option, const std::string& text, std::uint64_t max,
                 std::uint64_t& value)
{
    if (ParsePlainNumber(text, max, value))
        return true;
    UsageError(err, std::string(option) + " takes a number from 0 to " + std::to_string(max) +
                        " in plain digits, not \"" + text + "\"");
    return false;
}

// "I/N" in plain digits with 1 <= I <= N.
bool ParseShard(const std::string& text, CShard& shard)
{
    // The && order matters: both numbers are read before they are compared. "3/4" passes, while
    // "0/4" and "5/4" fail the range. A failed call may leave the shard partly set, so the caller
    // must not go on with it.
    const std::size_t slash = text.find('/');
    return slash != std::string::npos && ParsePlainNumber(text.substr(0, slash), UINT64_MAX, shard.m_nIndex) &&
           ParsePlainNumber(text.substr(slash + 1), UINT64_MAX, shard.m_nCount) && shard.m_nIndex >= 1 &&
           shard.m_nIndex <= shard.m_nCount;
}

// The first "--name=" with nothing after the "=", or null. The parser
// would take the next argument for its value: "--level= 3 file" is a
// slip, not level 3.
const char* EmptyValue(int argc, char** argv)
{
    for (int i = 1; i < argc && argv[i]; ++i) {
        const std::string_view arg = argv[i];
        // What follows "--" is a plain argument, even if it looks like an option.
        if (arg == "--")
            break;
        // The first "=" must be the last byte: "--level=" has it at 7 of 8 bytes and is caught,
        // "--level==" has more behind it and is not. The size test lets "--=" through, which names
        // no option.
        if (arg.size() > 3 && arg.starts_with("--") && arg.find('=') == arg.size() - 1)
            return argv[i];
    }
    return nullptr;
}

// Reads the arguments with the full option parser. Returns -1 to go on,
// or the exit status when they asked for help or the version or are wrong.
int ParseAll(int argc, char** argv, FILE* out, FILE* err, CArguments& a)
{
    UseStandardStreams();
    CLI::App app{"Writes random nonsense phrases from a phrase file (a grammar).", kProgram};
    app.add_option("-n,--count", a.m_strCount, "phrases to write (default 1)")->type_name("N");
    CLI::Option* seed =
        app.add_option("-s,--seed", a.m_strSeed, "seed the generator with S (0 to 4294967295) instead of a random one")
            ->type_name("S");
    app.add_option("-l,--level", a.m_strLevel, "impressiveness level 0 to 9 (default 5)")->type_name("L");
    app.add_option("-j,--jobs", a.m_strJobs, "make the phrases on N threads (default 1; 0: the cores, minus two)")
        ->type_name("N");
    app.add_option("--shard", a.m_strShard, "write only the I-th of N equal consecutive parts of the -n phrases")
        ->type_name("I/N");
    app.add_flag("--report", a.m_bReport, "write the load report instead of phrases");
    app.add_flag("--check", a.m_bCheck, "write the load's diagnostics as FILE:LINE: MESSAGE, no phrases");
    app.add_option("FILE", a.m_strFile, "the phrase file (default startup.phr here, else the bundled one); - reads standard input")
        ->type_name("");
    AddModeOptions(app, a.m_modes);
    app.set_version_flag("--version",
                         std::string(kProgram) + " " GW_VERSION_TEXT "\n" GW_COPYRIGHT "; " GW_LICENCE ".");
    app.footer("With --report or --check, -n, -s, -l, -j and --shard are checked but have no effect.\n"
               "Exit status: 0 done (also when the reader of the output has gone away), "
               "1 the load failed, or --check found errors, or output failed; 2 bad arguments.");
    // A writable array, because argv holds pointers to non-const char; the null behind it ends the
    // list as in a real argv.
    char name[] = "gabblewit-cli";
    char* nameOnly[] = {name, nullptr};
    if (argc < 1 || !argv || !argv[0]) {  // no program name: no arguments
        argc = 1;
        argv = nameOnly;
    }
    // Must run before the parse, which would already have paired the option with the next
    // argument.
    if (const char* empty = EmptyValue(argc, argv)) {
        UsageError(err, std::string(empty) + " needs a value after the =");
        return kCliUsage;
    }
    try {
        // CLI11 reports help and version requests by exceptions derived from ParseError, so their
        // handlers have to stand before the general one or they would end as usage errors.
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
    if (const std::string problem = CheckModeArguments(app, a.m_modes); !problem.empty()) {
        UsageError(err, problem);
        return kCliUsage;
    }
    // Asks whether the option was given, not what it holds; the value itself is checked later in
    // Parse.
    a.m_bSeed = seed->count() > 0;
    return -1;
}

// Reads the arguments: a common line at once, any other with the full
// parser. Returns -1 to go on, or the exit status.
int Parse(int argc, char** argv, FILE* out, FILE* err, CArguments& a)
{
    CQuickArgs quick;
    if (argc >= 1 && argv && argv[0] && ReadQuickArgs(argc, argv, quick)) {
        // A null pointer means the option was absent and its default stays. The shard, the report
        // and check flags and the modes are not copied here, so they keep their defaults on this
        // path.
        for (auto [from, to] : {std::pair{quick.m_pCount, &a.m_strCount}, {quick.m_pSeed, &a.m_strSeed},
                                {quick.m_pLevel, &a.m_strLevel}, {quick.m_pJobs, &a.m_strJobs},
                                {quick.m_pFile, &a.m_strFile}})
            if (from)
                *to = from;
        a.m_bSeed = quick.m_pSeed != nullptr;
    } else if (int status = ParseAll(argc, argv, out, err, a); status >= 0) {
        return status;
    }
    // Shared by the checks below. It starts at 0 so that m_nSeed is well defined when the seed
    // check is skipped.
    std::uint64_t n = 0;
    if (!CheckNumber(err, "-n/--count", a.m_strCount, UINT64_MAX, a.m_nCount))
        return kCliUsage;
    if (a.m_bSeed && !CheckNumber(err, "-s/--seed", a.m_strSeed, UINT32_MAX, n))
        return kCliUsage;
    a.m_nSeed = static_cast<std::uint32_t>(n);
    // The narrowing casts here and below lose nothing, because each maximum (9, then 1024) fits
    // the target type.
    if (!CheckNumber(err, "-l/--level", a.m_strLevel, 9, n))
        return kCliUsage;
    a.m_nLevel = static_cast<int>(n);
    if (!CheckNumber(err, "-j/--jobs", a.m_strJobs, kMostJobs, n))
        return kCliUsage;
    a.m_nJobs = JobsFor(static_cast<unsigned>(n));
    // Without the option, m_shard keeps the value it was constructed with.
    if (!a.m_strShard.empty() && !ParseShard(a.m_strShard, a.m_shard)) {
        UsageError(err, "--shard takes I/N, two numbers in plain digits with 1 <= I <= N, not \"" +
                            a.m_strShard + "\"");
        return kCliUsage;
    }
    return -1;
}

// A failed load in phrase mode: why, in one line, then what the file said.
void WriteLoadFailure(const CPhraseEngine& engine, const CArguments& a, FILE* err)
{
    // The first line already states the cause, so the check is asked to leave out the lines that
    // would only repeat it. The text is put together first and written with a single call.
    const std::string text = std::string(kProgram) + ": " + a.m_strFile + ": " + LoadFailureCause(engine) +
                             "\n" + CheckPhraseFile(engine, a.m_strFile, false, false).m_strText;
    std::fwrite(text.data(), 1, text.size(), err);
}

// The phrases (of this shard); kCliFailed, with a message, when memory ran out.
int WritePhrases(CPhraseEngine& engine, const CArguments& a, COutput& out, FILE* err)
{
    // Without a given seed each run draws its own, so the shards of one job fit together only when
    // all are started with the same -s.
    CSeedStream seeds(a.m_bSeed ? a.m_nSeed : SystemRandomSeed());
    const CPhraseRange part = ShardRange(a.m_nCount, a.m_shard);
    // Moves the stream to the first phrase of this part: if the part begins at index 5, five seeds
    // are passed over, and its phrases get the seeds they would have in an undivided run.
    seeds.Skip(part.m_nFirst);
    CMarkerCount markers;
    const CPhraseRecords records{a.m_nLevel, nullptr, &markers};
    // The comma expression writes the chunk first and then returns whether the output is still
    // good.
    const bool made = WritePhraseChunks(engine, seeds, part.m_nEnd - part.m_nFirst, records, a.m_nJobs,
                                        [&out](std::string_view chunk) { return out.Write(chunk), out.Good(); });
    // Read only now, when the tallies are complete. An empty summary writes nothing, and a run
    // that ended early still reports the markers it counted.
    std::fputs(markers.Summary(engine, a.m_strFile).c_str(), err);
    if (made)
        return kCliOk;
    std::fprintf(err, "%s: out of memory making the phrases\n", kProgram);
    return kCliFailed;
}

int Run(int argc, char** argv, FILE* in, FILE* out, FILE* err)
{
    CArguments a;
    // Any status from 0 up ends the run, kCliOk included, as after --help; only -1 goes on.
    if (int status = Parse(argc, argv, out, err, a); status >= 0)
        return status;

    CPhraseEngine engine;
    // The chosen name replaces the typed one, so the load, the report and later messages all speak
    // of the same file.
    a.m_strFile = ChosenPhraseFile(a.m_strFile);
    // A failed load does not end the run here, because the report and the check have to describe
    // it.
    const bool loaded = LoadChosenFile(engine, a.m_strFile, in);

    COutput output(out);
    int status = kCliOk;
    if (a.m_bReport) {
        output.Write(engine.LoadReport(a.m_strFile));
        status = loaded ? kCliOk : kCliFailed;
    } else if (a.m_bCheck) {
        const CCheckResult check = CheckPhraseFile(engine, a.m_strFile, loaded);
        output.Write(check.m_strText);
        // Not the same as loaded: a file that loads can still fail the check through a recorded
        // error or a finding.
        status = check.m_bFailed ? kCliFailed : kCliOk;
    } else if (!loaded) {
        // From here on the branches need a loaded grammar. Returning without a flush loses
        // nothing, as output has not been written to yet.
        WriteLoadFailure(engine, a, err);
        return kCliFailed;
    } else if (a.m_modes.m_bActive) {
        const CPhraseRange part = ShardRange(a.m_nCount, a.m_shard);
        // The braces fill the run's description by position: file, whether a seed was given, the
        // seed, the whole count, the level, the first phrase of the part, its length and the
        // threads. Both the whole count and the part are passed, so keep their order.
        status = RunMode(engine, a.m_modes,
                         {a.m_strFile, a.m_bSeed, a.m_nSeed, a.m_nCount, a.m_nLevel, part.m_nFirst,
                          part.m_nEnd - part.m_nFirst, a.m_nJobs},
                         [&](std::string_view text) { return output.Write(text), output.Good(); })
                     ? kCliOk
                     : kCliFailed;
        if (status != kCliOk)
            std::fprintf(err, "%s: out of memory making the phrases\n", kProgram);
    } else {
        status = WritePhrases(engine, a, output, err);
    }
    // Text still buffered may fail to go out, so the flush has to come before the status is read.
    output.Flush();
    const int writing = output.Status(err, kProgram);
    // A status other than kCliOk from the output takes precedence over the result of the run.
    return writing != kCliOk ? writing : status;
}

}  // namespace

int RunCli(int argc, char** argv, FILE* in, FILE* out, FILE* err)
{
    // Whatever escapes (memory that ran out in a parser or a string of our
    // own) ends the run with a message instead of a core dump.
    try {
        // bad_alloc is itself a std::exception, so its handler stands first. Each handler prints
        // without building a string, which could run out of memory again.
        return Run(argc, argv, in, out, err);
    } catch (const std::bad_alloc&) {
        std::fprintf(err, "%s: out of memory\n", kProgram);
    } catch (const std::exception& e) {
        std::fprintf(err, "%s: %s\n", kProgram, e.what());
    } catch (...) {
        std::fprintf(err, "%s: unexpected failure\n", kProgram);
    }
    return kCliFailed;
}

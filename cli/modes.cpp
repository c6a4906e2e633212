/*
 * Turns the mode options into output in three steps that share one CModeArguments. The parser
 * fills its raw fields, CheckModeArguments derives the flags, numbers and record format from them,
 * and RunMode acts on the result, so it belongs after a check that returned an empty string.
 * Coverage and statistics produce one report; plain records go to the chunk writer; explanations
 * and a single chosen phrase are gathered here in blocks.
 */
#include "modes.h"

#include "cli11.h"

#include <vector>

#include "coverage.h"
#include "explain.h"
#include "parallel_writer.h"
#include "plain_number.h"
#include "random.h"
#include "seed_source.h"
#include "stats.h"

namespace {

// A sample's size when -n does not give one.
constexpr std::uint64_t kDefaultSample = 10000;

// Output is handed on in blocks of about this size.
constexpr std::size_t kBlock = std::size_t{1} << 20;

}  // namespace

void AddModeOptions(CLI::App& app, CModeArguments& m)
{
    app.add_flag("--seeds", m.m_bSeeds, "write each phrase's own seed and a tab in front of it");
    app.add_option("--phrase-seed", m.m_strPhraseSeed, "write the one phrase of seed X (as --seeds shows it)")
        ->type_name("X");
    app.add_flag("--explain", m.m_bExplain, "write every replacement that made each phrase, then the phrase");
    app.add_flag("--explain-all", m.m_bExplainAll, "--explain, with no limit on the steps shown");
    app.add_option("--coverage", m.m_strCoverage,
                   "make N phrases, write none, and report the alternatives and groups that never came out")
        ->type_name("N");
    app.add_flag("--stats", m.m_bStats, "write what the grammar holds and how its phrases come out (-n of them, default 10000)");
    app.add_flag("-0,--null", m.m_bNull, "end each phrase with a zero byte instead of a line feed");
    app.add_option("--separator", m.m_strSeparator, "end each phrase with TEXT (\\n, \\t, \\0, \\\\ understood)")
        ->type_name("TEXT");
    app.add_flag("--json", m.m_bJson, "write each phrase as a JSON object on a line of its own");
}

std::string CheckModeArguments(const CLI::App& app, CModeArguments& m)
{
    // Not app.get_option: its look-up is noexcept, so memory that runs out
    // there would end the program instead of reaching the tool's handler.
    const std::vector<const CLI::Option*> options = app.get_options();
    // Asks the parser's count, since the bound string looks the same for an option left out and
    // one given empty text. A name that matches no option counts as not given.
    auto given = [&](const char* name) {
        for (const CLI::Option* option : options)
            if (option->check_name(name))
                return option->count() > 0;
        return false;
    };
    // Folded in first, so that the tests below need to look only at m_bExplain.
    m.m_bExplain = m.m_bExplain || m.m_bExplainAll;
    m.m_bPhraseSeed = given("--phrase-seed");
    m.m_bCoverage = given("--coverage");
    m.m_bCountGiven = given("--count");
    const bool separator = given("--separator");
    m.m_bActive = m.m_bSeeds || m.m_bPhraseSeed || m.m_bExplain || m.m_bCoverage || m.m_bStats || m.m_bNull ||
                  separator || m.m_bJson;
    // Plain generation: m_format keeps its defaults and the conflicts below do not apply.
    if (!m.m_bActive)
        return {};
    if (given("--report") || given("--check"))
        return "--report and --check cannot be used with --seeds, --phrase-seed, --explain, --coverage, --stats, "
               "-0, --separator or --json";
    // Each bool adds as 0 or 1, so --explain with --stats makes 2 and is refused.
    if (m.m_bExplain + m.m_bCoverage + m.m_bStats > 1)
        return "--explain, --coverage and --stats cannot be used together";
    if (m.m_bNull && separator)
        return "-0/--null and --separator cannot be used together";
    if (m.m_bPhraseSeed) {
        std::uint64_t seed = 0;
        if (!ParsePlainNumber(m.m_strPhraseSeed, UINT32_MAX, seed))
            return "--phrase-seed takes a number from 0 to 4294967295 in plain digits, not \"" + m.m_strPhraseSeed + "\"";
        // The cast loses nothing, as the parse was limited to UINT32_MAX.
        m.m_nPhraseSeed = static_cast<std::uint32_t>(seed);
        if (given("--seed") || m.m_bCountGiven || m.m_bCoverage || m.m_bStats)
            return "--phrase-seed makes one phrase: -s, -n, --coverage and --stats cannot be used with it";
    }
    if (m.m_bCoverage && !ParsePlainNumber(m.m_strCoverage, UINT64_MAX, m.m_nCoverage))
        return "--coverage takes a number from 0 to 18446744073709551615 in plain digits, not \"" + m.m_strCoverage + "\"";
    if (m.m_bCoverage && m.m_bCountGiven)
        return "--coverage N makes N phrases: -n cannot be used with it";
    m.m_format.m_bSeeds = m.m_bSeeds;
    m.m_format.m_bJson = m.m_bJson;
    // Built by length, because assigning the literal "\0" would stop at its zero byte and leave an
    // empty separator.
    if (m.m_bNull)
        m.m_format.m_strSeparator.assign(1, '\0');
    else if (separator && !ReadSeparator(m.m_strSeparator, m.m_format.m_strSeparator))
        return "--separator understands \\n, \\t, \\0 and \\\\ only, not \"" + m.m_strSeparator + "\"";
    return {};
}

bool RunMode(CPhraseEngine& engine, const CModeArguments& m, const CModeRun& run,
             const std::function<bool(std::string_view)>& write)
{
    CSeedStream stream(run.m_bSeed ? run.m_nSeed : SystemRandomSeed());
    // Holds the stream by reference, so each call moves the one stream on. The cast keeps the
    // bits: a drawn -1 is handed out as 4294967295.
    const std::function<std::uint32_t()> nextSeed = [&] { return static_cast<std::uint32_t>(stream.Next()); };
    if (m.m_bCoverage) {
        // The result of write is not needed, since nothing follows the report; the return value
        // speaks only of memory.
        write(CoverageReport(engine, run.m_strFile, m.m_nCoverage, run.m_nLevel, nextSeed));
        return true;
    }
    if (m.m_bStats) {
        write(StatsReport(engine, m.m_bCountGiven ? run.m_nCount : kDefaultSample, run.m_nLevel, nextSeed));
        return true;
    }
    if (!m.m_bExplain && !m.m_bPhraseSeed) {
        // Records of plain phrases: made as plain generation makes them, on
        // as many threads, for the same part of the run.
        stream.Skip(run.m_nFirst);
        return WritePhraseChunks(engine, stream, run.m_nPartCount, CPhraseRecords{run.m_nLevel, &m.m_format, nullptr},
                                 run.m_nJobs, write);
    }
    // A part of a run must get the seeds it would have in the whole: with m_nFirst 100, the first
    // phrase here takes the 101st draw. A phrase seed given by hand bypasses the stream.
    if (!m.m_bPhraseSeed)
        stream.Skip(run.m_nFirst);
    const std::uint64_t count = m.m_bPhraseSeed ? 1 : run.m_nPartCount;
    CExplainer explainer(engine, run.m_strFile, m.m_format, m.m_bExplainAll);
    std::string block, phrase;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint32_t seed = m.m_bPhraseSeed ? m.m_nPhraseSeed : nextSeed();
        if (m.m_bExplain) {
            explainer.Explain(seed, run.m_nLevel, block);
        } else {
            // AppendPhrase adds to what is there, so the previous phrase has to go first.
            phrase.clear();
            // The engine takes the seed as an int while the record shows it unsigned, so
            // 4294967295 goes in as -1 and is still written in the form --phrase-seed accepts.
            engine.AppendPhrase(static_cast<int>(seed), run.m_nLevel, phrase);
            AppendPhraseRecord(m.m_format, seed, run.m_nLevel, phrase, block);
        }
        // Tested after a whole record, so a block can pass kBlock by part of the last one but
        // never splits a record.
        if (block.size() >= kBlock) {
            // A failed write ends the run early yet returns true, as false is kept for memory
            // running out.
            if (!write(block))
                return true;
            block.clear();
        }
    }
    // What is left below kBlock; empty when count is 0 or the last record filled a block.
    write(block);
    return true;
}

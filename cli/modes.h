// The options that show how a grammar behaves (--explain, --coverage,
// --stats) and how phrases are written for scripts (--seeds, -0,
// --separator, --json, --phrase-seed): declared on the tool's parser,
// checked once it has parsed, and run in place of plain generation when
// any of them is given.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "phrase_engine.h"
#include "phrase_format.h"

namespace CLI {
class App;
}

struct CModeArguments {
    bool m_bSeeds = false;
    bool m_bExplain = false;
    bool m_bExplainAll = false;
    bool m_bStats = false;
    bool m_bNull = false;
    bool m_bJson = false;
    std::string m_strPhraseSeed;
    std::string m_strCoverage;
    std::string m_strSeparator;

    // Worked out by CheckModeArguments.
    bool m_bActive = false;  // some option here was given
    bool m_bCountGiven = false;
    std::uint32_t m_nPhraseSeed = 0;
    bool m_bPhraseSeed = false;
    std::uint64_t m_nCoverage = 0;
    bool m_bCoverage = false;
    CPhraseFormat m_format;
};

void AddModeOptions(CLI::App& app, CModeArguments& m);

// After parsing: the problem with the options, or empty.
std::string CheckModeArguments(const CLI::App& app, CModeArguments& m);

// What the run shares with plain generation.
struct CModeRun {
    std::string m_strFile;
    bool m_bSeed;           // -s given
    std::uint32_t m_nSeed;
    std::uint64_t m_nCount;  // -n
    int m_nLevel;
    // The part of the -n phrases that is written (--shard): phrases first
    // to first + count; and the threads that make them (-j).
    std::uint64_t m_nFirst;
    std::uint64_t m_nPartCount;
    unsigned m_nJobs;
};

// Runs the mode on a loaded engine; write takes each block of output and
// says whether writing still goes well. False when memory ran out.
bool RunMode(CPhraseEngine& engine, const CModeArguments& m, const CModeRun& run,
             const std::function<bool(std::string_view)>& write);

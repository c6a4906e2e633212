// gabblewit-cli --check: the load's messages and the analysis's findings,
// one a line, as editors and grep read them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "phrase_engine.h"

struct CCheckResult {
    std::string m_strText;  // every line, each ended by "\n"
    bool m_bFailed;         // the load failed or recorded an error, or the analysis found one
};

// FILE:LINE: MESSAGE for each kept message of the load in recording order,
// then FILE: N more warnings (errors) are not listed, then the findings as
// FILE:LINE: error|warning|note: TEXT in line order. A line number of 0 is
// left out ("FILE: ..."). Without withFileFailure, the lines that only say
// why the file could not be read (its failure, "the file is empty") are
// left out, for a caller that has said so already.
CCheckResult CheckPhraseFile(const CPhraseEngine& engine, const std::string& file, bool loaded,
                             bool withFileFailure = true);

// For a run that writes phrases: how many of them carried which marker.
// Counting costs a search for "!" in a phrase that holds none, so every run
// counts; only a run whose phrases carried markers asks the analysis, after
// the phrases, whether the file has an error to point to.
class CMarkerCount {
public:
    void Count(std::string_view phrase);
    // n phrases known to hold no "!!", so no marker.
    void CountUnmarked(std::uint64_t n) { m_nPhrases += n; }
    void Add(const CMarkerCount& other);
    void Clear() { *this = CMarkerCount(); }
    bool Any() const { return m_nReplace + m_nLength + m_nLimit != 0; }

    // The line for standard error: when phrases carried a marker and the
    // analysis of the file finds an error; else empty.
    std::string Summary(const CPhraseEngine& engine, const std::string& file) const;

private:
    std::uint64_t m_nPhrases = 0, m_nReplace = 0, m_nLength = 0, m_nLimit = 0;
};

// What a loaded phrase file will do, found without expanding it: the
// mistakes that certainly show in phrases (errors), what a writer should
// look at (warnings), each at its line.
//
// Every finding follows expansion exactly and holds for every seed and
// level: a reference is the whole text from "[" to its matching "]",
// counting square brackets only; the contents of ( ) and < > are scanned
// again as expansion scans them once they are in place; quotes protect
// only outside groups. Where the file lets expansion join pieces of
// different texts into one group, or a quote left open carry over, that
// is said once, and nothing that depends on it is claimed.
//
// Standard library only; no recursion that a file controls; time and
// memory linear in the file (suggestions have a bounded budget).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "phrase_engine.h"

enum class EFinding : unsigned char {
    kFileEmpty,
    kMainEmpty,
    kUndefinedReference,   // error: certainly looked up; warning: where it is expanded
    kNeverFinishes,
    kOpenText,             // an unmatched opening bracket that joins pieces, or a quote that carries over
    kStopsExpansion,       // an unmatched opening bracket in the main rule
    kUnreachable,
    kMergedDefine,
    kUnclosedQuote,
    kQuotesMeet,
    kEmptyQuotes,
    kQuotedBracket,
    kLongAlternative,
    kLowMaxLength,
    kKeyword,
    kStrayBrace,
};

enum class ESeverity : unsigned char { kError, kWarning };

struct CFinding {
    EFinding m_eKind;
    ESeverity m_eSeverity;
    std::int32_t m_nLine;       // 0: the file as a whole
    std::string m_strText;
    std::int32_t m_nNoteLine;   // a second place that helps, when m_strNote is not empty
    std::string m_strNote;
    // For a tool that points at the place or offers the fix: the rule name
    // or keyword the finding is about, as the file holds it (for a
    // misspelt keyword, the braces the suggestion replaces), and the name
    // or keyword the text suggests instead. Either may be empty.
    std::string m_strSubject;
    std::string m_strSuggestion;
};

// The findings for the engine's last load, in line order (a finding of the
// whole file first). At most kMaxFindings are kept; *pUnlisted, when
// given, counts the rest.
std::vector<CFinding> AnalysePhraseFile(const CPhraseEngine& engine, std::uint64_t* pUnlisted = nullptr);

constexpr std::size_t kMaxFindings = 10000;

// Parts the work on a large file is split into, done side by side: 0
// picks them by the cores and the work. Only tests set it, to show that
// the findings do not depend on it.
namespace gw_analysis {
extern std::size_t g_nParts;
}

// True when one of them is an error.
bool HasError(const std::vector<CFinding>& findings);

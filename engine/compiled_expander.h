// Phrase expansion over the rules compiled: each alternative a rule has,
// the first time a phrase reaches the rule, becomes a run of flat
// operations (literal text, a reference resolved to its rule once, an
// optional or repeatable group with the run of its contents), and the
// working text from the resume position on is a stack of positions in such
// runs. A pass then costs what it writes, and no byte is copied but into
// the phrase.
//
// It gives every draw and every byte that the rewriting loop gives, for
// the phrases it can make: those whose alternatives (and the contents of
// their groups) each close every group and quote they open. A phrase that
// meets any other alternative, or nests deeper than the stack allows, is
// left to the rewriting loop whole.
#pragma once

#include <cstdint>
#include <string>

#include "random.h"

class CPhraseEngine;

namespace gw_compiled {

// Appends the phrase to out and leaves random where its draws leave it,
// given random after the four discarded draws and the level's keep
// threshold; or returns false, with out and random as they were, when the
// phrase is the rewriting loop's to make. Never throws. It counts the
// phrases it makes in PathCounts; the loop's are the caller's to count.
bool AppendPhrase(const CPhraseEngine& engine, std::int64_t threshold, CRandom& random, std::string& out) noexcept;

// Phrases this thread made by each path since it started (or since the
// last Reset): for tests and benchmarks that ask which path ran.
struct CPathCounts {
    std::uint64_t m_nCompiled = 0;
    std::uint64_t m_nLoop = 0;
};
CPathCounts& PathCounts();

}  // namespace gw_compiled

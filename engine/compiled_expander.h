// Phrase expansion over the rules compiled: each alternative a rule has,
// the first time a phrase reaches the rule, becomes a run of flat
// operations (literal text, a reference resolved to its rule once, an
// optional or repeatable group with the run of its contents), and the
// working text from the resume position on is a stack of positions in such
// runs. A pass then costs what it writes, and each byte is written once,
// straight into the caller's buffer.
//
// It gives every draw and every byte that the rewriting loop gives. A
// group or quote that an alternative leaves open is closed by the text
// behind it, as the loop's scan closes it, and the pieces of operations
// that such a join cuts are compiled in turn. A phrase that nests deeper
// than the stack or an alternative allows, or needs more pieces than the
// table keeps, is left to the rewriting loop whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CPhraseEngine;

namespace gw_compiled {

// Where a phrase ended in the buffer, and the generator's state after its
// draws; m_nEnd is kLeftToLoop for a phrase that is the loop's to make.
struct CWritten {
    std::size_t m_nEnd;
    std::uint32_t m_nState;
};
constexpr std::size_t kLeftToLoop = SIZE_MAX;

// Writes the phrase into buffer from `at` on, given the generator's state
// after the four discarded draws and the level's keep threshold. The
// buffer's size is its room: it is grown (never shrunk) when the phrase
// needs more, its bytes in front of `at` are kept, and those behind the
// phrase's end are scratch. Never throws. It counts the phrases it makes
// in PathCounts; the loop's are the caller's to count.
CWritten WritePhrase(const CPhraseEngine& engine, std::int64_t threshold, std::uint32_t state, std::string& buffer,
                     std::size_t at) noexcept;

// A stretch of fewer operations than this that a join cuts short is
// copied, a longer one kept in place (see CCut). Only tests lower it, so
// that short joins take the path of the long ones too.
extern std::ptrdiff_t g_nMinCutOps;

// Phrases this thread made by each path since it started (or since the
// last Reset): for tests and benchmarks that ask which path ran.
struct CPathCounts {
    std::uint64_t m_nCompiled = 0;
    std::uint64_t m_nLoop = 0;
};
CPathCounts& PathCounts();

}  // namespace gw_compiled

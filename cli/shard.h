// --shard I/N: the I-th of N consecutive parts of a run of phrases, as
// equal as whole phrases allow, so that the parts written one after the
// other are the whole run.
#pragma once

#include <cstdint>

struct CShard {
    std::uint64_t m_nIndex = 1;  // 1 to m_nCount
    std::uint64_t m_nCount = 1;
};

// The part's phrases of a run of `count`: from the first (counted from 0)
// up to, not including, the end. Part sizes differ by one at most.
struct CPhraseRange {
    std::uint64_t m_nFirst = 0;
    std::uint64_t m_nEnd = 0;
};
CPhraseRange ShardRange(std::uint64_t count, const CShard& shard);

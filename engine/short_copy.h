// Copies of short texts without a library call, as two words that may
// overlap: memcpy of a length known only at run time is a call, which
// costs as much as the copy of a few words. Each caller tests the
// lengths in the order it meets them most.
#pragma once

#include <cstddef>
#include <cstring>

namespace gw_copy {

// n bytes, one to two words of TWord (sizeof(TWord) <= n <= 2 sizeof(TWord)).
// Words, not arrays, so that no stack guard comes with the copy.
template <class TWord>
inline void TwoWords(char* to, const char* from, std::size_t n)
{
    TWord a, b;
    std::memcpy(&a, from, sizeof a);
    std::memcpy(&b, from + n - sizeof b, sizeof b);
    std::memcpy(to, &a, sizeof a);
    std::memcpy(to + n - sizeof b, &b, sizeof b);
}

// n bytes, 1 <= n <= 3.
inline void Tiny(char* to, const char* from, std::size_t n)
{
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
}

}  // namespace gw_copy

#include "shard.h"

namespace {

__extension__ typedef unsigned __int128 CWide;  // GCC and Clang: the product of two 64-bit counts

// count * k / n without overflow, for k <= n.
std::uint64_t Boundary(std::uint64_t count, std::uint64_t k, std::uint64_t n)
{
    return static_cast<std::uint64_t>(static_cast<CWide>(count) * k / n);
}

}  // namespace

CPhraseRange ShardRange(std::uint64_t count, const CShard& shard)
{
    return {Boundary(count, shard.m_nIndex - 1, shard.m_nCount), Boundary(count, shard.m_nIndex, shard.m_nCount)};
}

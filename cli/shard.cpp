#include "shard.h"

namespace {

bool ParseDigits(const std::string& text, std::uint64_t& value)
{
    if (text.empty())
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const unsigned digit = static_cast<unsigned>(c - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

__extension__ typedef unsigned __int128 CWide;  // GCC and Clang: the product of two 64-bit counts

// count * k / n without overflow, for k <= n.
std::uint64_t Boundary(std::uint64_t count, std::uint64_t k, std::uint64_t n)
{
    return static_cast<std::uint64_t>(static_cast<CWide>(count) * k / n);
}

}  // namespace

bool ParseShard(const std::string& text, CShard& shard)
{
    const std::size_t slash = text.find('/');
    CShard s;
    if (slash == std::string::npos || !ParseDigits(text.substr(0, slash), s.m_nIndex) ||
        !ParseDigits(text.substr(slash + 1), s.m_nCount))
        return false;
    if (s.m_nIndex < 1 || s.m_nIndex > s.m_nCount)
        return false;
    shard = s;
    return true;
}

CPhraseRange ShardRange(std::uint64_t count, const CShard& shard)
{
    return {Boundary(count, shard.m_nIndex - 1, shard.m_nCount), Boundary(count, shard.m_nIndex, shard.m_nCount)};
}

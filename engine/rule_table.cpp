#include "rule_table.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "engine_limits.h"

// ---------------------------------------------------------------------
// CRuleTable

std::uint64_t CRuleTable::ReserveStamps()
{
    static std::atomic<std::uint64_t> s_nNext{1};
    return s_nNext.fetch_add(kStampBlock, std::memory_order_relaxed);
}

namespace {

using namespace gw_rule_hash;

constexpr std::uint64_t kOnes = 0x0101010101010101u;

// Bytes of word that are 0 leave their top bit here (bytes above a 0 may
// too): zero only when no byte is 0.
std::uint64_t Zeros(std::uint64_t word)
{
    return (word - kOnes) & ~word & kOnes << 7;
}

// p[0, n), 1 <= n <= 8, as a word, not read past its end.
std::uint64_t TailWord(const char* p, std::size_t n)
{
    if (n >= 4) {
        std::uint32_t low, high;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + n - 4, 4);  // overlaps low, with the same bytes
        return low | std::uint64_t{high} << (8 * (n - 4));
    }
    const auto byte = [p](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i); };
    return byte(0) | byte(n / 2) | byte(n - 1);
}

// zero tells whether one of the bytes was 0.
[[gnu::always_inline]] inline std::uint32_t HashBytes(const char* p, std::size_t n, bool& zero)
{
    CHash hash{n};
    std::uint64_t zeros = 0;
    std::size_t i = 0;
    for (; n - i > 8; i += 8) {
        const std::uint64_t word = Word(p + i);
        zeros |= Zeros(word);
        hash.Add(word);
    }
    std::uint64_t last = 0;
    if (n > i) {
        last = TailWord(p + i, n - i);
        zeros |= LowBytes(Zeros(last), n - i);
    }
    zero = zeros != 0;
    return hash.Finish(last);
}

}  // namespace

// MakeKey is inlined where it is used, as Probe is: a call to each, with
// the registers it saves, costs a lookup about as much as their work.
[[gnu::always_inline]] inline CRuleTable::CKey CRuleTable::MakeKey(std::string_view name)
{
    const char* p = name.data();
    std::size_t n = name.size();
    bool zero;
    std::uint32_t hash = HashBytes(p, n, zero);
    if (zero) {  // seldom: the name is taken up to its first zero byte
        n = static_cast<std::size_t>(static_cast<const char*>(std::memchr(p, '\0', n)) - p);
        hash = HashBytes(p, n, zero);
    }
    return CKey{name.substr(0, n), hash};
}

bool CRuleTable::Matches(const CRule& rule, std::string_view key)
{
    const std::string_view name = rule.Name();
    return name.size() >= key.size() && std::memcmp(name.data(), key.data(), key.size()) == 0 &&
           (name.size() == key.size() || name[key.size()] == '\0');
}

void CRuleTable::Grow(std::size_t size)
{
    List<std::uint16_t> oldTags(size, 0, m_arrTags.get_allocator());
    List<std::uint32_t> oldSlots(size, m_arrSlots.get_allocator());  // not zeroed (see CListAllocator)
    oldTags.swap(m_arrTags);
    oldSlots.swap(m_arrSlots);
    const std::size_t mask = size - 1;
    for (std::size_t k = 0; k < oldTags.size(); ++k) {
        if (oldTags[k] == 0)
            continue;
        std::size_t i = m_arrRules[oldSlots[k] - 1]->m_nHash & mask;
        while (m_arrTags[i] != 0)
            i = (i + 1) & mask;
        m_arrTags[i] = oldTags[k];
        m_arrSlots[i] = oldSlots[k];
    }
    m_nGrowAt = size / 4 * 3;
}

void CRuleTable::Reserve(std::size_t rules, std::size_t indexed, std::size_t bytes)
{
    // The lists first, so that they take their room from a block.
    const std::size_t slots = std::bit_ceil(std::max<std::size_t>(64, indexed / 3 * 4 + 4));
    m_arena.Reserve(bytes + rules * (sizeof(CRule*) + sizeof(CDefine)) +
                    slots * (sizeof(std::uint16_t) + sizeof(std::uint32_t)));
    m_arrRules.reserve(rules);
    m_arrDefines.reserve(rules);
    if (slots > m_arrTags.size())
        Grow(slots);
}

void CRuleTable::ThrowTooManyRules()
{
    throw std::length_error("too many rules");
}

CRule* CRuleTable::Append(std::string_view name, std::int32_t line)
{
    const CKey key = MakeKey(name);
    return AppendAt(name, key, m_arrTags.empty() ? 0 : Probe(key), line);
}

CRule* CRuleTable::FindOrAppend(std::string_view name, std::int32_t line)
{
    return FindOrAppend(name, MakeKey(name), line);
}

CRule* CRuleTable::Find(std::string_view name) const
{
    if (m_arrTags.empty())
        return nullptr;
    const std::size_t i = Probe(MakeKey(name));
    return m_arrTags[i] == 0 ? nullptr : m_arrRules[m_arrSlots[i] - 1];
}

std::size_t CRuleTable::FindIndex(std::string_view name) const
{
    if (m_arrTags.empty())
        return kNone;
    const std::size_t i = Probe(MakeKey(name));
    return m_arrTags[i] == 0 ? kNone : m_arrSlots[i] - 1;
}

// An empty list: one in the arena's block goes with it, one on the heap
// keeps its room for the next filling.
template <class T>
void CRuleTable::Release(List<T>& list)
{
    if (m_arena.InBlock(list.data()))
        list = MakeList<T>();
    else
        list.clear();
}

void CRuleTable::Clear()
{
    if (m_arena.HasHeapArrays()) {  // else no rule's destructor has anything to do
        for (CRule* rule : m_arrRules)
            rule->~CRule();
    }
    Release(m_arrRules);
    Release(m_arrDefines);
    if (m_arena.InBlock(m_arrTags.data()) || m_arena.InBlock(m_arrSlots.data())) {
        m_arrTags = MakeList<std::uint16_t>();  // the index is made afresh
        m_arrSlots = MakeList<std::uint32_t>();
        m_nGrowAt = 0;
    } else {
        std::fill(m_arrTags.begin(), m_arrTags.end(), std::uint16_t{0});
    }
    m_nUsedSlots = 0;
    m_arena.Clear();
    NextStamp();
}

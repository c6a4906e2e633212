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

// The hash of n bytes: the words of eight of them, the last one of 1 to 8
// read as the number they make (low end first), mixed so that the low
// bits, which pick the slot, depend on every byte.
struct CHash {
    std::uint64_t m_nHash;  // n to begin with
    void Add(std::uint64_t word) { m_nHash = (m_nHash ^ word) * 0x9E3779B97F4A7C15u; }
    std::uint32_t Finish(std::uint64_t last)
    {
        Add(last);
        std::uint64_t hash = m_nHash;
        hash ^= hash >> 29;
        hash *= 0xBF58476D1CE4E5B9u;
        hash ^= hash >> 32;
        return static_cast<std::uint32_t>(hash);
    }
};

std::uint64_t Word(const char* p)
{
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

// The low n bytes of a word (n from 1 to 8).
std::uint64_t LowBytes(std::uint64_t word, std::size_t n)
{
    return word & (~std::uint64_t{0} >> (64 - 8 * n));
}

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

// The hash of p[0, n); zero tells whether one of the bytes was 0.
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

// MakeKey for a name of no zero byte with 8 bytes past it readable: its
// last word is read whole and cut.
[[gnu::always_inline]] inline CRuleTable::CKey CRuleTable::MakePaddedKey(std::string_view name)
{
    const char* p = name.data();
    const std::size_t n = name.size();
    CHash hash{n};
    if (n <= 8)  // HashBytes' steps, for most names without a loop
        return CKey{name, hash.Finish(n == 0 ? 0 : LowBytes(Word(p), n))};
    hash.Add(Word(p));
    std::size_t i = 8;
    for (; n - i > 8; i += 8)
        hash.Add(Word(p + i));
    return CKey{name, hash.Finish(LowBytes(Word(p + i), n - i))};
}

[[gnu::always_inline]] inline std::size_t CRuleTable::Probe(const CKey& key) const
{
    const std::size_t mask = m_arrTags.size() - 1;
    const std::uint16_t tag = Tag(key.m_nHash);
    for (std::size_t i = key.m_nHash & mask;; i = (i + 1) & mask) {
        if (m_arrTags[i] == 0)
            return i;
        if (m_arrTags[i] == tag && Matches(*m_arrRules[m_arrSlots[i] - 1], key.m_strKey))
            return i;
    }
}

// slot: Probe(key) before any growth (any value while the index is empty).
// kPadded: as for FindOrAppendPadded.
template <bool kPadded>
[[gnu::always_inline]] inline CRule* CRuleTable::AppendAt(std::string_view name, const CKey& key, std::size_t slot,
                                                         std::int32_t line)
{
    if (m_arrRules.size() == m_arrRules.capacity())
        MakeRoomForRule();
    if (m_nUsedSlots == m_nGrowAt) {
        Grow(std::max<std::size_t>(64, m_arrTags.size() * 2));
        slot = Probe(key);
    }
    // Should push_back throw, the new rule holds nothing that needs its
    // destructor, and the arena frees its storage with the rest.
    CRule* rule = CRule::Make<kPadded>(m_arena, name, line, key.m_nHash);
    m_arrRules.push_back(rule);

    if (m_arrTags[slot] == 0) {
        m_arrTags[slot] = Tag(key.m_nHash);
        ++m_nUsedSlots;
    }
    m_arrSlots[slot] = static_cast<std::uint32_t>(m_arrRules.size());  // the newest
    NextStamp();
    return rule;
}

template <bool kPadded>
[[gnu::always_inline]] inline CRule* CRuleTable::FindOrAppend(std::string_view name, const CKey& key,
                                                             std::int32_t line)
{
    std::size_t i = 0;
    if (!m_arrTags.empty()) {
        i = Probe(key);
        if (m_arrTags[i] != 0)
            return m_arrRules[m_arrSlots[i] - 1];
    }
    return AppendAt<kPadded>(name, key, i, line);
}

CRule* CRuleTable::FindOrAppendPadded(std::string_view name, std::int32_t line)
{
    return FindOrAppend<true>(name, MakePaddedKey(name), line);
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

// The list grows here only, never past kMaxRules: where it has room, a
// rule more is within the bound.
void CRuleTable::MakeRoomForRule()
{
    if (m_arrRules.size() >= gw_limits::kMaxRules)
        throw std::length_error("too many rules");
    m_arrRules.reserve(std::min(2 * m_arrRules.size() + 1, gw_limits::kMaxRules));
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

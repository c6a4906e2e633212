// The engine's ordered list of rules. It owns them. A lookup gives what
// a scan from the last rule to the first would give: the rule appended
// last among those whose name matches.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "engine_limits.h"
#include "rule.h"

class CRuleTable {
public:
    CRuleTable() = default;
    CRuleTable(const CRuleTable&) = delete;
    CRuleTable& operator=(const CRuleTable&) = delete;
    ~CRuleTable() { Clear(); }

    // Appends a new rule with that name and no alternatives; the table
    // owns it. Returns the rule, which stays where it is until Clear.
    // line: where the phrase file defined it (0: built in).
    CRule* Append(std::string_view name, std::int32_t line = 0);

    // Find(name), or else Append(name, line): one look-up for both.
    CRule* FindOrAppend(std::string_view name, std::int32_t line = 0);
    // The same for a name that holds no zero byte and has
    // CRuleArena::kReadPast readable bytes past its end.
    CRule* FindOrAppendPadded(std::string_view name, std::int32_t line);

    // Names compare as zero-terminated byte strings: bytes from a zero
    // byte on take no part.
    CRule* Find(std::string_view name) const;
    // Find's rule as an index of GetAt, or kNone.
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t FindIndex(std::string_view name) const;

    // Room for that many rules and {Define}s, an index for indexed rules,
    // and about bytes of rules and texts, so that a load of a file whose
    // size is known need not grow the lists while it reads, and fills
    // fewer fresh pages.
    void Reserve(std::size_t rules, std::size_t indexed, std::size_t bytes);

    // Deletes every rule, first to last.
    void Clear();

    std::size_t GetSize() const { return m_arrRules.size(); }
    bool IsEmpty() const { return m_arrRules.empty(); }
    const CRule& GetAt(std::size_t i) const { return *m_arrRules[i]; }

    // Changes with every Append and Clear and is never the same for two
    // tables: what Find answered at one stamp holds while the stamp stays.
    std::uint64_t Stamp() const { return m_nStamp; }

    // Every {Define} of the phrase file, in file order: the rule it made
    // current and its line. A rule defined twice has two.
    struct CDefine {
        const CRule* m_pRule;
        std::int32_t m_nLine;
    };
    [[gnu::always_inline]] void NoteDefine(const CRule* rule, std::int32_t line)
    {
        if (m_arrDefines.size() == m_arrDefines.capacity())
            return NoteDefineSlowly(rule, line);  // the growth stays out of a reader's loop
        m_arrDefines.push_back(CDefine{rule, line});
    }
    std::span<const CDefine> GetDefines() const { return m_arrDefines; }

private:
    [[gnu::noinline]] void NoteDefineSlowly(const CRule* rule, std::int32_t line)
    {
        m_arrDefines.push_back(CDefine{rule, line});
    }

    // The index: open addressing, at most three quarters full (a smaller
    // index touches fewer pages; the tags keep long probes cheap). A
    // slot's tag (0: free) comes from its name's hash; a look-up that
    // meets a free slot first reads nothing else, and the tags of many
    // rules fit a cache.
    // Beside the tag a slot holds 1 + the index of the newest rule of that
    // name; the full hash is the rule's own (CRule::m_nHash), read only
    // when the index grows, so that a slot takes 6 bytes.
    static std::uint16_t Tag(std::uint32_t hash) { return static_cast<std::uint16_t>(hash >> 16 | 1); }

    // Stamps come from a process-wide counter a block at a time, so that
    // an Append costs no atomic operation (which would also wait for the
    // index's stores to land).
    static constexpr std::uint64_t kStampBlock = 1 << 16;
    static std::uint64_t ReserveStamps();
    void NextStamp()
    {
        if (++m_nStamp == m_nStampEnd) {
            m_nStamp = ReserveStamps();
            m_nStampEnd = m_nStamp + kStampBlock;
        }
    }

    // A name up to its first zero byte, and its hash.
    struct CKey {
        std::string_view m_strKey;
        std::uint32_t m_nHash;
    };
    static CKey MakeKey(std::string_view name);
    static CKey MakePaddedKey(std::string_view name);
    static bool Matches(const CRule& rule, std::string_view key);

    // The slot holding key's newest rule, or the free slot where it goes.
    std::size_t Probe(const CKey& key) const;
    template <bool kPadded = false>
    CRule* FindOrAppend(std::string_view name, const CKey& key, std::int32_t line);
    template <bool kPadded = false>
    CRule* AppendAt(std::string_view name, const CKey& key, std::size_t slot, std::int32_t line);
    [[noreturn]] static void ThrowTooManyRules();
    void Grow(std::size_t size);  // to size slots, a power of two, 64 at least

    // The lists share the arena's block, when it has one, with the rules.
    template <class T>
    using List = std::vector<T, CListAllocator<T>>;
    template <class T>
    List<T> MakeList() { return List<T>(CListAllocator<T>(m_arena)); }
    template <class T>
    void Release(List<T>& list);

    CRuleArena m_arena;  // the rules themselves and all their texts
    List<CRule*> m_arrRules = MakeList<CRule*>();
    List<CDefine> m_arrDefines = MakeList<CDefine>();
    List<std::uint16_t> m_arrTags = MakeList<std::uint16_t>();
    List<std::uint32_t> m_arrSlots = MakeList<std::uint32_t>();  // name -> 1 + newest rule; as many as tags, read only where a tag is set
    std::size_t m_nUsedSlots = 0;
    std::size_t m_nGrowAt = 0;  // the index grows before a slot past three quarters is taken
    std::uint64_t m_nStamp = ReserveStamps();
    std::uint64_t m_nStampEnd = m_nStamp + kStampBlock;
};

// ---------------------------------------------------------------------
// Private part: FindOrAppendPadded and what it takes, inline here, since a
// reader calls it at every {Define} and a call costs about a third of it.

namespace gw_rule_hash {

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

inline std::uint64_t Word(const char* p)
{
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

// The low n bytes of a word (n from 1 to 8).
inline std::uint64_t LowBytes(std::uint64_t word, std::size_t n)
{
    return word & (~std::uint64_t{0} >> (64 - 8 * n));
}

}  // namespace gw_rule_hash

// The hash of a name of no zero byte, with 8 bytes past it readable: its
// last word is read whole and cut.
[[gnu::always_inline]] inline CRuleTable::CKey CRuleTable::MakePaddedKey(std::string_view name)
{
    using namespace gw_rule_hash;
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
    if (m_arrRules.size() >= gw_limits::kMaxRules)
        ThrowTooManyRules();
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

inline CRule* CRuleTable::FindOrAppendPadded(std::string_view name, std::int32_t line)
{
    return FindOrAppend<true>(name, MakePaddedKey(name), line);
}

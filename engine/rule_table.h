// The engine's ordered list of rules. It owns them. A lookup gives what
// a scan from the last rule to the first would give: the rule appended
// last among those whose name matches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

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
    void MakeRoomForRule();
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

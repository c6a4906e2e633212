// The analysis: one walk over every alternative finds which rules refer to
// which and which may leave a quote open or a bracket unmatched for the
// text around their references; it keeps, for each alternative that
// refers to rules, one record of the rules it refers to, which is at once
// the graph of the rules and what the alternative needs to finish, so
// that the findings that depend on what is left open need no second walk
// of it. Only the rare alternatives with more to say are walked again.
// Then fixpoints over the records: which rules the main rule reaches,
// which can finish.
//
// What the walk learns of each rule sits in flat arrays by rule index; an
// alternative of plain text leaves no record. The walk takes the
// alternatives a block at a time, asking for the memory of their look-ups
// while it scans them: in a large file every look-up is far from the last.
// A large file's index, walk and never-finishing findings are made in
// parts side by side, and joined in table order, so that the findings do
// not depend on how many parts there were.
#include "analysis.h"

#include <algorithm>
#include <array>
#include <bit>
#include <exception>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "analysis_scan.h"
#include "cores.h"
#include "engine_limits.h"
#include "workers.h"

namespace {

using gw_analysis::CEvent;
using gw_analysis::CTextScan;
using gw_analysis::EEvent;

// Scans text, calling f with each event in order: most texts give them
// all at the end, read here without a call each. ahead sees each batch
// of events before f is called with them.
template <class F, class TAhead = void (*)(std::span<const CEvent>)>
void ForEachEvent(CTextScan& scan, std::string_view text, F f, TAhead ahead = [](std::span<const CEvent>) {})
{
    class CSink final : public gw_analysis::CEventSink {
    public:
        CSink(F& f, TAhead& ahead) : m_f(f), m_ahead(ahead) {}
        // A batch holds thousands of events: f made in place for each,
        // all it calls with it (the findings' texts are made by calls).
        [[gnu::flatten]] void Take(std::span<const CEvent> events) override
        {
            m_ahead(events);
            for (const CEvent& e : events)
                m_f(e);
        }

    private:
        F& m_f;
        TAhead& m_ahead;
    };
    CSink sink(f, ahead);
    scan.Scan(text, sink);
    ahead(std::span<const CEvent>(scan.Events()));
    for (const CEvent& e : scan.Events())
        f(e);
}

constexpr std::size_t kNone = CRuleTable::kNone;
constexpr std::uint32_t kNoRule = UINT32_MAX;
constexpr std::string_view kMainName = "[**MAIN**]";
constexpr std::int32_t kMarkerLength = 27;  // "!!Maximum length exceeded!!"
// Alternatives ahead of the walk whose texts are asked for: enough to
// cover the waits for memory behind the walks of short alternatives.
constexpr std::size_t kPrefetchDistance = 32;
// Rules ahead of a walk over the table whose records are asked for (in
// the index's build, their names and then their slots).
constexpr std::size_t kRulesAhead = 16;

// Cells of edit-distance tables one analysis may fill for suggestions: a
// file of a million misspelt names gets suggestions for the first ones.
// Ten million cells take about 25 ms, so that the language server still
// answers a file of 100,000 rules within 200 ms of a change; the first
// misspellings of such a file still get theirs.
constexpr std::uint64_t kSuggestionBudget = 10'000'000;
constexpr std::size_t kMaxSuggestedLength = 256;
// Findings past which the list takes room for all it may keep.
constexpr std::size_t kManyFindings = 1024;
// {Define}s for which they are gone through beside the other findings.
constexpr std::size_t kManyDefines = 16384;

const std::array<std::string_view, 6> kKeywords = {"{Define}", "{Main}", "{Line}", "{Multiline}", "{Format}",
                                                   "{SetMaxLength}"};

// What the analysis knows of a rule, a bit each.
enum : unsigned char {
    kLive = 1,       // the rule a look-up of its name finds
    kOpen = 2,       // an alternative may leave something open around it
    kLeaks = 4,      // a group's contents may leave something open in its own text
    kBad = 8,        // its expansion may leave something open
    kReached = 16,   // the main rule reaches it
    kFinishes = 32,  // some expansion of it ends
    kNeeded = 64,    // already among the needs of the alternative at hand
    kAgain = 128,    // one of its alternatives is walked again
};

inline void Prefetch(const void* p)
{
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// Parts for work that is split side by side: one for each core, up to a
// few, but none with less work than least, which pays for a thread's
// start.
std::size_t PartsFor(std::size_t work, std::size_t least)
{
    constexpr std::size_t kMaxParts = 8;
    if (gw_analysis::g_nParts != 0)
        return gw_analysis::g_nParts;
    static const std::size_t cores = UsableCores();  // asked once: a system call
    return std::clamp<std::size_t>(std::min<std::size_t>(cores, kMaxParts), 1,
                                   std::max<std::size_t>(work / least, 1));
}

// Gives bit to every node reachable from those that have it, edges(n, f)
// calling f for each node that n leads to (some more than once) after
// asking for them with ahead(n, true) and, closer to it, ahead(n, false).
// The nodes are taken in the order they were reached, so that each one's
// edges can be asked for before it is taken: in a large graph they are all
// over memory, and where they begin is too.
template <class TEdges, class TAhead>
void Spread(std::vector<unsigned char>& flags, unsigned char bit, const TEdges& edges, const TAhead& ahead)
{
    constexpr std::size_t kAhead = 8;
    std::vector<std::uint32_t> todo;
    todo.reserve(flags.size());  // each node once at most: no copies as it grows
    for (std::size_t i = 0; i < flags.size(); ++i)
        if (flags[i] & bit)
            todo.push_back(static_cast<std::uint32_t>(i));
    for (std::size_t next = 0; next < todo.size(); ++next) {
        if (next + 2 * kAhead < todo.size())
            ahead(todo[next + 2 * kAhead], true);
        if (next + kAhead < todo.size())
            ahead(todo[next + kAhead], false);
        edges(todo[next], [&](std::uint32_t to) {
            if (!(flags[to] & bit)) {
                flags[to] |= bit;
                todo.push_back(to);
            }
        });
    }
}

// The table's look-up of a name, made again for the analysis alone: the
// same answer (the newest rule whose name matches up to its first zero
// byte), from compact arrays of slots that hold the names themselves,
// where the table's own look-up visits its index, its list and the rule
// itself, each far from the others in a large table. A grammar refers to
// its rules some hundred thousand times, and each look-up waits on
// memory: KeyOf and Prefetch let the walk ask for a slot well before it
// needs it.
class CNameIndex {
public:
    CNameIndex() = default;
    CNameIndex(CNameIndex&&) = default;
    CNameIndex& operator=(CNameIndex&&) = default;

    // A name up to its first zero byte, and the hash of that; a short key
    // also as two words, zero past it, in which it is compared.
    struct CKey {
        std::string_view m_strKey;
        std::uint32_t m_nHash;
        bool m_bTop = false;  // for the walk: the reference stands outside every group
        std::uint64_t m_nLow = 0;  // bytes 0 to 7
        std::uint64_t m_nHigh = 0;  // bytes 8 to 15
    };

    // Indexes the rules of table; flags[i] gets live when rule i is the
    // one a look-up of its name finds. Gives the alternatives of all rules.
    // Also gives in before[k] the alternatives of the rules before rule
    // k * kSampled, and at the end the total.
    //
    // A large table is indexed in parts side by side: first each part of
    // the rules is read for its names' hashes and kinds, then each part of
    // the slots takes, in table order, the names whose first slot it holds
    // (a name of several rules has one first slot, so the newest still
    // hides the others), and the few that would run past its end take
    // theirs last, one by one.
    std::size_t Build(const CRuleTable& table, std::vector<unsigned char>& flags, unsigned char live,
                      std::vector<std::uint64_t>& before, CWorkers& workers)
    {
        const std::size_t n = table.GetSize();
        flags.assign(n, 0);
        const std::size_t parts = std::min(PartsFor(n, kLeastRules), std::max<std::size_t>(n / kSampled, 1));
        // Parts of the rules begin at sampled rules, so that each one's
        // samples are its own.
        auto first = [&](std::size_t k) { return k == parts ? n : n / kSampled * k / parts * kSampled; };
        before.assign(n / kSampled + 2, 0);
        // Written whole by the parts, each its own pages.
        const std::unique_ptr<std::uint32_t[]> hashes(new std::uint32_t[n]);
        const std::unique_ptr<unsigned char[]> shortKind(new unsigned char[n]);
        std::vector<std::size_t> partAlternatives(parts), partShort(parts);
        workers.Run(parts, [&](std::size_t k) {
            std::size_t alternatives = 0, shortKeys = 0;
            for (std::size_t j = first(k), end = first(k + 1); j < end; ++j) {
                if (j + kRulesAhead < end) {
                    const char* ahead = reinterpret_cast<const char*>(&table.GetAt(j + kRulesAhead));
                    ::Prefetch(ahead);
                    ::Prefetch(ahead + 64);  // its name is stored after it
                }
                const CRule& rule = table.GetAt(j);
                if (j % kSampled == 0)
                    before[j / kSampled] = alternatives;
                alternatives += rule.GetSize() - 1;
                const CKey key = KeyOf(rule.Name());
                hashes[j] = key.m_nHash;
                shortKind[j] = Short(key);
                shortKeys += Short(key);
            }
            partAlternatives[k] = alternatives;
            partShort[k] = shortKeys;
        });
        std::size_t alternatives = 0, shortKeys = 0;
        for (std::size_t k = 0; k < parts; ++k) {
            for (std::size_t s = first(k) / kSampled; s * kSampled < first(k + 1); ++s)
                before[s] += alternatives;
            alternatives += partAlternatives[k];
            shortKeys += partShort[k];
        }
        before.resize((n + kSampled - 1) / kSampled);
        before.push_back(alternatives);
        // Each kind of slot two thirds full at most, in any size: a power of
        // two would leave up to three quarters of a large index empty. The
        // names are counted first, so that neither kind takes room for the
        // other's: fresh memory costs more than reading the names twice.
        m_short.Allocate(shortKeys + shortKeys / 2 + 1);
        m_long.Allocate(n - shortKeys + (n - shortKeys) / 2 + 1);
        std::vector<std::vector<std::uint32_t>> overflow(parts);
        workers.Run(parts, [&](std::size_t k) {
            const std::size_t shortFrom = m_short.m_nSize * k / parts, shortTo = m_short.m_nSize * (k + 1) / parts;
            const std::size_t longFrom = m_long.m_nSize * k / parts, longTo = m_long.m_nSize * (k + 1) / parts;
            m_short.Clear(shortFrom, shortTo);  // here, so that each part takes its own pages
            m_long.Clear(longFrom, longTo);
            // The part's names are found from the hashes; each one's rule is
            // asked for kKeysAhead of its names before it takes its slot.
            constexpr std::size_t kKeysAhead = 8;
            std::array<std::uint32_t, kKeysAhead> pending;
            std::size_t found = 0, taken = 0;
            auto take = [&](std::uint32_t i) {
                const CKey key = KeyOf(table.GetAt(i).Name());
                const std::size_t at = Short(key) ? ProbeShortIn(key, shortTo) : ProbeLongIn(key, longTo);
                if (at == SIZE_MAX) {
                    overflow[k].push_back(i);  // past the part's end
                    return;
                }
                const std::uint32_t hidden = Short(key) ? Take(m_short, at, key, i) : Take(m_long, at, key, i);
                if (hidden != 0)
                    flags[hidden - 1] &= static_cast<unsigned char>(~live);  // a newer rule of that name hides it
                flags[i] |= live;
            };
            for (std::size_t j = 0; j < n; ++j) {
                const bool isShort = shortKind[j] != 0;
                const std::size_t home = Home(hashes[j], isShort ? m_short.m_nSize : m_long.m_nSize);
                if (isShort ? home < shortFrom || home >= shortTo : home < longFrom || home >= longTo)
                    continue;
                const char* rule = reinterpret_cast<const char*>(&table.GetAt(j));
                ::Prefetch(rule);
                ::Prefetch(rule + 64);
                ::Prefetch(isShort ? static_cast<const void*>(m_short.m_pSlots + home)
                                   : static_cast<const void*>(m_long.m_pSlots + home));
                if (found - taken == kKeysAhead)
                    take(pending[taken++ % kKeysAhead]);
                pending[found++ % kKeysAhead] = static_cast<std::uint32_t>(j);
            }
            while (taken < found)
                take(pending[taken++ % kKeysAhead]);
        });
        const CLookup lookup = Lookup();
        for (const std::vector<std::uint32_t>& part : overflow) {
            for (const std::uint32_t i : part) {
                const CKey key = KeyOf(table.GetAt(i).Name());
                const std::uint32_t hidden = Short(key) ? Take(m_short, lookup.ProbeShort(key), key, i)
                                                        : Take(m_long, lookup.ProbeLong(key), key, i);
                if (hidden != 0)
                    flags[hidden - 1] &= static_cast<unsigned char>(~live);
                flags[i] |= live;
            }
        }
        return alternatives;
    }
    static constexpr std::size_t kLeastRules = 16384;
    static constexpr std::size_t kSampled = 64;

    // A grammar's names are short, and each reference is looked up: a
    // name of up to sixteen bytes is read as two words, with no loop and
    // no call to the library. The hash is of the key alone, however long
    // the name it ends. Made in place at every walk that makes keys; a
    // longer name by a call.
    [[gnu::always_inline]] static CKey KeyOf(std::string_view name)
    {
        return name.size() <= kWords ? WordsKey(name.data(), name.size()) : LongKeyOf(name);
    }

    // Whether two texts have the same bytes, compared a word at a time with
    // no call to the library (most are short).
    static bool SameText(std::string_view a, std::string_view b) { return Same(a, b); }

    // A key too long for a slot of either kind, compared where the table
    // keeps it.
    static bool Long(const CKey& key) { return key.m_strKey.size() > kMaxInline; }

    class CLookup;
    // The look-ups, over the slots as they are now.
    CLookup Lookup() const;
    std::uint32_t Find(std::string_view name) const;

private:
    // KeyOf of a name past sixteen bytes, which may end early at a zero.
    [[gnu::noinline]] static CKey LongKeyOf(std::string_view name)
    {
        const char* p = name.data();
        const std::size_t n = name.size();
        const void* zero = std::memchr(p, 0, n);
        const std::size_t length = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - p) : n;
        if (length <= kWords)
            return WordsKey(p, length);
        std::uint64_t h = 0x9E3779B97F4A7C15u;
        std::size_t i = 0;
        for (; i + 8 <= length; i += 8) {
            h = (h ^ Load8(p + i)) * 0xFF51AFD7ED558CCDu;
            h ^= h >> 32;
        }
        const std::uint64_t tail = i < length ? Load8(p + length - 8) >> (8 * (8 - (length - i))) : 0;
        return CKey{std::string_view(p, length), Mix(h ^ tail, 0, length)};
    }

    static std::uint64_t Load8(const char* p)
    {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        return w;
    }
    // Bytes 0 to n - 1 (n below 8) as the low bytes of a word, read in
    // pieces that may overlap.
    static std::uint64_t LoadShort(const char* p, std::size_t n)
    {
        if (n >= 4) {
            std::uint32_t a, b;
            std::memcpy(&a, p, 4);
            std::memcpy(&b, p + n - 4, 4);
            return a | static_cast<std::uint64_t>(b) << (8 * (n - 4));
        }
        if (n >= 2) {
            std::uint16_t a, b;
            std::memcpy(&a, p, 2);
            std::memcpy(&b, p + n - 2, 2);
            return a | static_cast<std::uint64_t>(b) << (8 * (n - 2));
        }
        return n == 1 ? static_cast<unsigned char>(p[0]) : 0;
    }
    // The low n bytes of w (n below 8).
    static std::uint64_t Low(std::uint64_t w, std::size_t n) { return n == 0 ? 0 : w & (~std::uint64_t{0} >> (64 - 8 * n)); }

    static constexpr std::size_t kWords = 16;
    static std::uint32_t Mix(std::uint64_t a, std::uint64_t b, std::size_t length)
    {
        std::uint64_t h = (a * 0x9E3779B97F4A7C15u) ^ (b * 0xC4CEB9FE1A85EC53u) ^ length;
        h ^= h >> 32;
        h *= 0xFF51AFD7ED558CCDu;
        h ^= h >> 29;
        return static_cast<std::uint32_t>(h);
    }
    // The key of the n bytes at p, n at most kWords: its bytes as two
    // words, zero past the key.
    [[gnu::always_inline]] static CKey WordsKey(const char* p, std::size_t n)
    {
        constexpr std::uint64_t kLow = 0x0101010101010101u, kHigh = 0x8080808080808080u;
        std::uint64_t a = n > 8 ? Load8(p) : LoadShort(p, n);
        std::uint64_t b = n > 8 ? Load8(p + n - 8) >> (8 * (16 - n)) : 0;
        // The lowest bit of each mask marks the first zero byte of its word.
        const std::uint64_t zeroA = (a - kLow) & ~a & (n >= 8 ? kHigh : kHigh & ((std::uint64_t{1} << (8 * n)) - 1));
        std::size_t length = n;
        if (zeroA) {
            length = static_cast<std::size_t>(std::countr_zero(zeroA)) / 8;
            a = Low(a, length);
            b = 0;
        } else if (n > 8) {
            if (const std::uint64_t zeroB = (b - kLow) & ~b & (kHigh >> (8 * (16 - n)))) {
                length = 8 + static_cast<std::size_t>(std::countr_zero(zeroB)) / 8;
                b = Low(b, length - 8);
            }
        }
        return CKey{std::string_view(p, length), Mix(a, b, length), false, a, b};
    }

    static bool Same(std::string_view a, std::string_view b)
    {
        const std::size_t n = a.size();
        if (n != b.size())
            return false;
        if (n < 8)
            return LoadShort(a.data(), n) == LoadShort(b.data(), n);
        for (std::size_t i = 0; i + 8 <= n; i += 8)
            if (Load8(a.data() + i) != Load8(b.data() + i))
                return false;
        return Load8(a.data() + n - 8) == Load8(b.data() + n - 8);
    }

    // A key of up to kShort bytes is kept in a slot of 16, four to a line
    // of memory, and compared there as two words; a longer one in a slot
    // of 32 with its hash, inline up to kMaxInline bytes, else where the
    // table keeps it and its size.
    static constexpr std::size_t kShort = 12;
    static constexpr std::size_t kMaxInline = 20;
    static bool Short(const CKey& key) { return key.m_strKey.size() <= kShort; }
    struct alignas(16) CShortSlot {
        std::uint64_t m_nLow;   // the key's bytes 0 to 7, zero past it
        std::uint32_t m_nHigh;  // its bytes 8 to 11
        std::uint32_t m_nRule;  // 1 + the rule's index; 0: free
    };
    static_assert(sizeof(CShortSlot) == 16, "four slots a line");
    struct alignas(32) CLongSlot {
        std::uint32_t m_nHash;
        std::uint32_t m_nRule;    // 1 + the rule's index; 0: free
        std::uint32_t m_nLength;  // its key's, or kMaxInline + 1 for a longer one
        char m_sKey[kMaxInline];
    };
    static_assert(sizeof(CLongSlot) == 32, "two slots a line");

    static std::string_view Key(const CLongSlot& slot)
    {
        if (slot.m_nLength <= kMaxInline)
            return std::string_view(slot.m_sKey, slot.m_nLength);
        const char* at;
        std::size_t length;
        std::memcpy(&at, slot.m_sKey, sizeof at);
        std::memcpy(&length, slot.m_sKey + sizeof at, sizeof length);
        return std::string_view(at, length);
    }

    template <class TSlot>
    struct CSlots {
        TSlot* m_pSlots = nullptr;
        std::size_t m_nSize = 0;
        std::unique_ptr<TSlot[]> m_pOwned;

        // Not yet free: each part of the index clears its own.
        void Allocate(std::size_t size)
        {
            m_nSize = std::max<std::size_t>(16, size);
            m_pOwned.reset(new TSlot[m_nSize]);
            m_pSlots = m_pOwned.get();
        }
        // Frees slots from to to; written at once, so that each page is
        // taken on its first write, where a read first would take it twice.
        void Clear(std::size_t from, std::size_t to)
        {
            if (to > from)
                std::memset(static_cast<void*>(m_pSlots + from), 0, (to - from) * sizeof(TSlot));
        }
    };

    // Fills slot at of slots with rule i and its key; gives what the slot
    // held before (1 + a rule hidden by i, or 0).
    static std::uint32_t Take(CSlots<CShortSlot>& slots, std::size_t at, const CKey& key, std::size_t i)
    {
        CShortSlot& slot = slots.m_pSlots[at];
        const std::uint32_t before = slot.m_nRule;
        slot = CShortSlot{key.m_nLow, static_cast<std::uint32_t>(key.m_nHigh), static_cast<std::uint32_t>(i + 1)};
        return before;
    }
    static std::uint32_t Take(CSlots<CLongSlot>& slots, std::size_t at, const CKey& key, std::size_t i)
    {
        CLongSlot& slot = slots.m_pSlots[at];
        const std::uint32_t before = slot.m_nRule;
        slot.m_nHash = key.m_nHash;
        slot.m_nRule = static_cast<std::uint32_t>(i + 1);
        const std::size_t length = key.m_strKey.size();
        if (length <= kMaxInline) {
            slot.m_nLength = static_cast<std::uint32_t>(length);
            std::memcpy(slot.m_sKey, key.m_strKey.data(), length);
        } else {
            slot.m_nLength = kMaxInline + 1;
            const char* text = key.m_strKey.data();
            std::memcpy(slot.m_sKey, &text, sizeof text);
            std::memcpy(slot.m_sKey + sizeof text, &length, sizeof length);
        }
        return before;
    }

    CSlots<CShortSlot> m_short;
    CSlots<CLongSlot> m_long;

    // The first slot a hash may take: the hash scaled to the slots.
    static std::size_t Home(std::uint32_t hash, std::size_t size)
    {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(hash) * size) >> 32);
    }
    // As the look-up's probes, but only up to slot to: SIZE_MAX when they
    // would go past it.
    std::size_t ProbeShortIn(const CKey& key, std::size_t to) const
    {
        const std::uint32_t high = static_cast<std::uint32_t>(key.m_nHigh);
        for (std::size_t i = Home(key.m_nHash, m_short.m_nSize); i < to; ++i) {
            const CShortSlot& slot = m_short.m_pSlots[i];
            if (slot.m_nRule == 0 || (slot.m_nLow == key.m_nLow && slot.m_nHigh == high))
                return i;
        }
        return SIZE_MAX;
    }
    std::size_t ProbeLongIn(const CKey& key, std::size_t to) const
    {
        for (std::size_t i = Home(key.m_nHash, m_long.m_nSize); i < to; ++i) {
            const CLongSlot& slot = m_long.m_pSlots[i];
            if (slot.m_nRule == 0 || (slot.m_nHash == key.m_nHash && Same(Key(slot), key.m_strKey)))
                return i;
        }
        return SIZE_MAX;
    }

public:
    // A value, so that a walk which writes its records as it looks up
    // keeps the slots' places and counts in registers.
    class CLookup {
    public:
        CLookup(const CShortSlot* shortSlots, std::size_t shortSize, const CLongSlot* longSlots, std::size_t longSize)
            : m_pShort(shortSlots), m_nShort(shortSize), m_pLong(longSlots), m_nLong(longSize)
        {
        }

        // One request of a place chosen before it: GCC 12 drops both of
        // two requests made in the branches of an if.
        void Prefetch(const CKey& key) const
        {
            const void* slot = Short(key) ? static_cast<const void*>(m_pShort + Home(key.m_nHash, m_nShort))
                                          : static_cast<const void*>(m_pLong + Home(key.m_nHash, m_nLong));
            ::Prefetch(slot);
        }

        // Once Prefetch has brought the slot: for a Long key, asks for the
        // name of the first slot from there with its hash, most likely the
        // one a look-up will compare.
        void PrefetchName(const CKey& key) const
        {
            if (!Long(key))
                return;
            for (std::size_t i = Home(key.m_nHash, m_nLong);; i = i + 1 == m_nLong ? 0 : i + 1) {
                const CLongSlot& slot = m_pLong[i];
                if (slot.m_nRule == 0)
                    return;
                if (slot.m_nHash == key.m_nHash) {
                    if (slot.m_nLength > kMaxInline)
                        ::Prefetch(Key(slot).data());
                    return;
                }
            }
        }

        // The rule a look-up of key finds, or UINT32_MAX.
        [[gnu::always_inline]] std::uint32_t Find(const CKey& key) const
        {
            const std::uint32_t rule = Short(key) ? m_pShort[ProbeShort(key)].m_nRule : m_pLong[ProbeLong(key)].m_nRule;
            return rule == 0 ? UINT32_MAX : rule - 1;
        }

        // The slot holding key, or the free one where it goes.
        std::size_t ProbeShort(const CKey& key) const
        {
            const std::uint32_t high = static_cast<std::uint32_t>(key.m_nHigh);
            for (std::size_t i = Home(key.m_nHash, m_nShort);; i = i + 1 == m_nShort ? 0 : i + 1) {
                const CShortSlot& slot = m_pShort[i];
                if (slot.m_nRule == 0 || (slot.m_nLow == key.m_nLow && slot.m_nHigh == high))
                    return i;
            }
        }
        std::size_t ProbeLong(const CKey& key) const
        {
            for (std::size_t i = Home(key.m_nHash, m_nLong);; i = i + 1 == m_nLong ? 0 : i + 1) {
                const CLongSlot& slot = m_pLong[i];
                if (slot.m_nRule == 0 || (slot.m_nHash == key.m_nHash && Same(Key(slot), key.m_strKey)))
                    return i;
            }
        }

    private:
        const CShortSlot* m_pShort;
        std::size_t m_nShort;
        const CLongSlot* m_pLong;
        std::size_t m_nLong;
    };
};

CNameIndex::CLookup CNameIndex::Lookup() const
{
    return CLookup(m_short.m_pSlots, m_short.m_nSize, m_long.m_pSlots, m_long.m_nSize);
}

std::uint32_t CNameIndex::Find(std::string_view name) const
{
    return Lookup().Find(KeyOf(name));
}

// Calls f with the key of each reference of text, in order, as ScanShort
// found them.
template <class F>
void ForEachShortRef(std::string_view text, const gw_analysis::CShortRefs& refs, F f)
{
    for (std::uint64_t opens = refs.m_nOpens, closes = refs.m_nCloses; opens != 0;
         opens &= opens - 1, closes &= closes - 1) {
        const auto at = static_cast<std::size_t>(std::countr_zero(opens));
        const auto end = static_cast<std::size_t>(std::countr_zero(closes));
        CNameIndex::CKey key = CNameIndex::KeyOf(text.substr(at, end - at + 1));
        key.m_bTop = (refs.m_nTop >> at & 1) != 0;
        f(key);
    }
}

// Levenshtein distance of a and b when it is at most 2, else 3; counts
// the cells it fills into budget.
int EditDistance(std::string_view a, std::string_view b, std::uint64_t& budget)
{
    if (a.size() > b.size())
        std::swap(a, b);
    if (b.size() - a.size() > 2)
        return 3;
    // Two rows on the stack: a suggestion compares a name with thousands of
    // others, and a heap row for each would cost more than the comparing.
    std::array<int, kMaxSuggestedLength + 3> rows[2];
    std::vector<int> heap;
    int* prev = rows[0].data();
    int* cur = rows[1].data();
    if (a.size() + 1 > rows[0].size()) {
        heap.resize(2 * (a.size() + 1));
        prev = heap.data();
        cur = prev + a.size() + 1;
    }
    for (std::size_t i = 0; i <= a.size(); ++i)
        prev[i] = static_cast<int>(i);
    for (std::size_t j = 1; j <= b.size(); ++j) {
        const char c = b[j - 1];
        int left = static_cast<int>(j);
        int best = left;
        cur[0] = left;
        for (std::size_t i = 1; i <= a.size(); ++i) {
            int v = prev[i - 1] + (a[i - 1] != c);
            v = std::min(v, prev[i] + 1);
            v = std::min(v, left + 1);
            cur[i] = left = v;
            best = std::min(best, v);
        }
        budget -= std::min<std::uint64_t>(budget, a.size() + 1);
        if (best > 2)
            return 3;
        std::swap(prev, cur);
    }
    return std::min(prev[a.size()], 3);
}

// A name as a writer sees it: letters in one case, no blanks.
std::string Folded(std::string_view name)
{
    std::string s;
    for (unsigned char c : name) {
        if (c == ' ' || c == '\t')
            continue;
        s += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return s;
}

std::string Quoted(std::string_view text)
{
    std::string s = "\"";
    s.append(text.substr(0, 60));
    if (text.size() > 60)
        s += "...";
    return s + "\"";
}

// Names already said for one text, each once: a short list looked
// through, and past that an index, so that a text of many undefined names
// costs time in proportion to them. The names are references that lie in
// the text, and are kept as where they begin in it, four bytes a slot and
// a byte beside it of the name's hash, which spares most comparisons of
// names that differ the wait for the text; the slots are up to three
// quarters full. A text of a million undefined names must be checked in
// memory of a small multiple of its own size.
class CSaidNames {
public:
    explicit CSaidNames(std::string_view text) : m_text(text) {}

    // Most names are short: read as two words that may overlap, mixed,
    // with no call to the library.
    static std::size_t Hash(std::string_view name)
    {
        const std::size_t n = name.size();
        if (n < 4 || n > 16)
            return std::hash<std::string_view>{}(name);
        const char* p = name.data();
        std::uint64_t a, b;
        if (n >= 8) {
            std::memcpy(&a, p, 8);
            std::memcpy(&b, p + n - 8, 8);
        } else {
            std::uint32_t x, y;
            std::memcpy(&x, p, 4);
            std::memcpy(&y, p + n - 4, 4);
            a = x;
            b = y;
        }
        std::uint64_t h = (a * 0x9E3779B97F4A7C15u) ^ (b * 0xC4CEB9FE1A85EC53u) ^ n;
        h ^= h >> 29;
        h *= 0xFF51AFD7ED558CCDu;
        return static_cast<std::size_t>(h ^ (h >> 32));
    }
    // The names are kept in an index, not looked through.
    bool Indexed() const { return !m_arrSlots.empty(); }
    void Prefetch(std::size_t hash) const
    {
        if (!Indexed())
            return;
        const std::size_t s = hash & (m_arrSlots.size() - 1);
        ::Prefetch(&m_arrTags[s]);
        ::Prefetch(&m_arrSlots[s]);
    }

    // False when name, which lies in the text, was said already.
    bool Insert(std::string_view name) { return Insert(name, Hash(name)); }
    bool Insert(std::string_view name, std::size_t hash)
    {
        const auto begin = static_cast<std::uint32_t>(name.data() - m_text.data());
        if (m_arrSlots.empty()) {
            for (std::size_t k = 0; k < m_nListed; ++k)
                if (Same(m_arrListed[k], name))
                    return false;
            if (m_nListed < kListed) {
                m_arrListed[m_nListed++] = begin;
                return true;
            }
            Rehash(4 * kListed);
            for (std::size_t k = 0; k < m_nListed; ++k)
                Place(m_arrListed[k]);
            m_nCount = m_nListed;
        }
        const std::size_t slot = Find(name, hash);
        if (m_arrTags[slot] != 0)
            return false;
        m_arrSlots[slot] = begin;
        m_arrTags[slot] = Tag(hash);
        if (4 * ++m_nCount > 3 * m_arrSlots.size()) {  // three quarters full
            std::vector<std::uint32_t> old = std::move(m_arrSlots);
            std::vector<unsigned char> oldTags = std::move(m_arrTags);
            Rehash(2 * old.size());
            constexpr std::size_t kAhead = 8;  // the names are all over the text
            for (std::size_t k = 0; k < old.size(); ++k) {
                if (k + kAhead < old.size())
                    ::Prefetch(m_text.data() + old[k + kAhead]);
                if (oldTags[k] != 0)
                    Place(old[k]);
            }
        }
        return true;
    }

private:
    static constexpr std::size_t kListed = 16;

    // A byte of the hash; 0 marks a free slot.
    static unsigned char Tag(std::size_t hash)
    {
        const auto tag = static_cast<unsigned char>(hash >> 56);
        return tag != 0 ? tag : 1;
    }
    // Whether the name that begins at begin is name: a reference with the
    // same bytes ends where name does (texts are under 1 GiB: reading stops
    // there, and places fit a word).
    bool Same(std::uint32_t begin, std::string_view name) const
    {
        return m_text.size() - begin >= name.size() && std::memcmp(m_text.data() + begin, name.data(), name.size()) == 0;
    }
    // The reference that begins at begin: to its matching "]", counting
    // square brackets only.
    std::string_view NameAt(std::uint32_t begin) const
    {
        std::size_t depth = 0, i = begin;
        for (; i < m_text.size(); ++i) {
            depth += m_text[i] == '[';
            if (m_text[i] == ']' && --depth == 0)
                break;
        }
        return m_text.substr(begin, i + 1 - begin);
    }
    void Place(std::uint32_t begin)
    {
        const std::string_view name = NameAt(begin);
        const std::size_t hash = Hash(name);
        const std::size_t slot = Find(name, hash);
        m_arrSlots[slot] = begin;
        m_arrTags[slot] = Tag(hash);
    }
    // name's slot, or the free one where it goes
    std::size_t Find(std::string_view name, std::size_t hash) const
    {
        const std::size_t mask = m_arrSlots.size() - 1;
        const unsigned char tag = Tag(hash);
        std::size_t s = hash & mask;
        while (m_arrTags[s] != 0 && (m_arrTags[s] != tag || !Same(m_arrSlots[s], name)))
            s = (s + 1) & mask;
        return s;
    }
    void Rehash(std::size_t size)
    {
        m_arrSlots.assign(size, 0);
        m_arrTags.assign(size, 0);
    }

    std::string_view m_text;
    std::uint32_t m_arrListed[kListed] = {};
    std::size_t m_nListed = 0;
    std::size_t m_nCount = 0;  // names in the slots
    std::vector<std::uint32_t> m_arrSlots;
    std::vector<unsigned char> m_arrTags;
};

// Leaves the words a resize adds unset: the records of a large file are
// copied into them in parts side by side, each part taking its own pages.
template <class T>
struct CUnsetAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = CUnsetAllocator<U>;
    };
    CUnsetAllocator() = default;
    template <class U>
    CUnsetAllocator(const CUnsetAllocator<U>&) noexcept
    {
    }
    template <class U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... TArgs>
    void construct(U* p, TArgs&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<TArgs>(args)...);
    }
};
using TRecords = std::vector<std::uint32_t, CUnsetAllocator<std::uint32_t>>;

class CAnalysis {
public:
    explicit CAnalysis(const CPhraseEngine& engine) : m_engine(engine), m_rules(engine.GetRules()) {}
    std::vector<CFinding> Run(std::uint64_t* pUnlisted);

private:
    // An alternative walked ahead of its look-ups, in a block of them:
    // the walk scans a block, asking for the slots its references will
    // need, and then looks them up.
    struct CWalked {
        std::uint32_t m_nRule;
        std::uint32_t m_nIndex;
        std::uint32_t m_nKeysEnd;  // its references' keys end here in m_arrKeys
        bool m_bAgain;             // it is walked again, whatever its references are
        bool m_bOpen;              // it may leave something open around it
        bool m_bLeaks;             // a group's contents may leave something open in its own text
        std::uint32_t m_nRefs;     // its references
    };
    using CKey = CNameIndex::CKey;
    // Alternatives a block holds, and references: enough for the slots to
    // come while the block is scanned, few enough for the requests to be
    // kept.
    static constexpr std::size_t kBlock = 16;
    static constexpr std::size_t kBlockKeys = 48;
    // An alternative that needs a rule, and the next that needs the same.
    struct CNeed {
        std::uint32_t m_nAlt;
        std::uint32_t m_nNext;
    };

    // The key of the reference e of text, and where it stands.
    static CKey RefKey(std::string_view text, const CEvent& e)
    {
        CKey key = CNameIndex::KeyOf(text.substr(e.m_nBegin, e.m_nEnd - e.m_nBegin + 1));
        key.m_bTop = e.m_bTop;
        return key;
    }
    // Appends key to keys a field at a time: a copy of it whole would read
    // it back in wider pieces than it was just written in, and wait for each.
    static const CKey& Append(std::vector<CKey>& keys, const CKey& key)
    {
        CKey& to = keys.emplace_back();
        to.m_strKey = key.m_strKey;
        to.m_nHash = key.m_nHash;
        to.m_bTop = key.m_bTop;
        to.m_nLow = key.m_nLow;
        to.m_nHigh = key.m_nHigh;
        return to;
    }
    void Structure(std::size_t alternatives);
    // Where the walk's parts begin, as rule indices, and the end.
    std::vector<std::uint32_t> Parts(std::size_t alternatives) const;
    std::uint64_t Before(std::uint32_t r) const;

    // The walk over the rules from one index to another, into records of
    // its own: the parts of a large file are walked side by side and
    // their records joined in table order. It writes the flags and the
    // record ends of its own rules only.
    class CWalker {
    public:
        CWalker(CAnalysis& analysis, std::size_t reserve) : m_a(analysis) { m_arrKept.reserve(reserve); }
        void Rules(std::uint32_t from, std::uint32_t to);

        TRecords m_arrKept;  // the records, their places counted from the first
        bool m_bMainReferenced = false;
        std::size_t m_nNeedBound = 0;

    private:
        void Walk(std::uint32_t r, std::size_t i, std::string_view text, std::int32_t maxLength);
        void LookUpBlock();
        void Kept(const CWalked& w, const CKey* keys, const CNameIndex::CLookup& lookup);
        [[gnu::always_inline]] void Take(const CKey& key, const CNameIndex::CLookup& lookup, std::size_t first,
                                         std::size_t& top, bool& again);
        std::size_t Begin(std::size_t refs);
        void Finish(std::uint32_t r, std::uint32_t index, std::size_t at, std::size_t top, bool again);

        CAnalysis& m_a;
        std::vector<CWalked> m_arrBlock;
        std::vector<CKey> m_arrKeys;        // of the block's references, in the order of their events
        std::vector<CKey> m_arrManyKeys;    // of an alternative with more references than a block holds, not yet looked up
        std::size_t m_nBlock = 0;  // the block's alternatives and keys, counted as they are added
        std::size_t m_nKeys = 0;
        std::size_t m_nLongKeys = 0;        // the block's keys compared where the table keeps them
        CTextScan m_scan;
    };
    // Calls f with each rule that the records of rule r refer to.
    template <class F>
    void ForEachTarget(std::uint32_t r, F f) const;
    void Findings();
    // Alternative i of rule r, walked again; its record begins at
    // m_arrKept[at], and takes what it needs.
    void Alternative(std::uint32_t r, std::size_t i, std::size_t at);
    template <class TNeed>
    bool Waits(std::size_t at, const TNeed& need) const;
    std::size_t NextRecord(std::size_t k) const;
    void Need(std::uint32_t t, std::size_t at);
    void FinishByNeeds();
    [[gnu::noinline]] void Undefined(std::string_view name, std::int32_t line, bool certain);
    void FinishFixpoint();
    void NeverFinishing();
    void Tell(std::span<const std::uint32_t> told, CTextScan& scan, std::vector<CFinding>& out) const;
    CFinding NeverFinishes(std::uint32_t r, std::uint32_t t) const;
    void Unreachable();
    // The findings of {Define}s that add to a rule made before, as many as
    // a list keeps, and a count of the others.
    struct CDefined {
        std::vector<CFinding> m_arrFindings;
        std::uint64_t m_nBeyond = 0;
    };
    void Defines(CDefined& defined) const;
    void MaxLength();
    void Keywords();
    [[gnu::noinline]] CFinding* Add(EFinding kind, ESeverity severity, std::int32_t line, std::string text,
                  std::int32_t noteLine = 0, std::string note = {});
    bool Full();
    std::size_t Suggest(std::string_view name);
    std::uint32_t Target(std::string_view name) const;
    bool Live(std::size_t r) const { return m_arrFlags[r] & kLive; }

    const CPhraseEngine& m_engine;
    const CRuleTable& m_rules;
    CWorkers m_workers;  // for the phases of a large file
    CNameIndex m_index;
    std::size_t m_nMain = kNone;
    std::vector<unsigned char> m_arrFlags;  // per rule: kLive and the others
    bool m_bMainReferenced = false;
    bool m_bOpenTextSaid = false;
    bool m_bExplained = false;         // a certain finding says where something is left open
    std::vector<std::uint64_t> m_arrSampled;  // alternatives before every kSampled-th rule
    CTextScan m_scan;
    // Per rule, the latest alternative that needs it (an index of
    // m_arrNeedList, or kNoRule), each linked to the one before.
    std::vector<std::uint32_t> m_arrNeedHead;
    std::vector<CNeed> m_arrNeedList;
    std::vector<std::uint32_t> m_arrNeeds;  // those of the alternative walked again
    std::vector<std::size_t> m_arrBatchHashes;  // of the names of a batch of its events
    std::size_t m_nNeedBound = 0;  // references outside every group in the records: room for their needs
    bool m_bNeedsFull = false;  // no room for more: claim nothing of what needs them
    // What the walk keeps of the alternatives that refer to rules or have
    // more to say, one record each in table order, the records of rule r
    // from m_arrStart[r] to m_arrStart[r + 1]: the count of the
    // references to rules that follow, each 2 * rule + 1 when it stands
    // outside every group (the rule alone in a table too large for that),
    // with kWalkAgain added when the alternative has more to say and is
    // walked again, its index then after them; a record of one reference
    // alone is that reference with kSingle added, in one word (most are).
    // They are the edges of the graph of which rule refers to which, and
    // what an alternative needs to finish. Once the findings have read a
    // record of an alternative with needs not known to finish, its first
    // two words are how many and its rule, or its one word kSingle and its
    // rule.
    static constexpr std::uint32_t kWalkAgain = std::uint32_t{1} << 31;
    static constexpr std::uint32_t kSingle = std::uint32_t{1} << 30;
    static_assert(gw_limits::kMaxAlternatives < kWalkAgain, "an alternative's index fits a word");
    TRecords m_arrKept;
    TRecords m_arrStart;  // per rule, into m_arrKept; one more at the end
    bool m_bKeep = true;  // references are kept as 2 * rule + 1
    std::vector<CFinding> m_arrFindings;
    std::uint64_t m_nUnlisted = 0;
    // Suggestions.
    bool m_bIndexed = false;
    // (hash of the folded name, rule), sorted: no node to allocate for each
    // of a large file's names.
    std::vector<std::pair<std::size_t, std::size_t>> m_arrFolded;
    // Names by length with their rules, the names copied side by side into
    // one pool: a suggestion reads thousands of them, and reading each from
    // its rule would wait on memory for every one.
    struct CCandidate {
        std::size_t m_nOffset;  // into m_strNamePool
        std::size_t m_nRule;
    };
    std::string m_strNamePool;
    std::unordered_map<std::size_t, std::vector<CCandidate>> m_mapByLength;
    std::uint64_t m_nBudget = kSuggestionBudget;
};

// True when no further finding is kept: it is counted, and the caller
// need not make its text.
bool CAnalysis::Full()
{
    if (m_arrFindings.size() < kMaxFindings)
        return false;
    ++m_nUnlisted;
    return true;
}

// The finding kept, for its subject and suggestion; null when it was only
// counted.
CFinding* CAnalysis::Add(EFinding kind, ESeverity severity, std::int32_t line, std::string text,
                         std::int32_t noteLine, std::string note)
{
    if (m_arrFindings.size() >= kMaxFindings) {
        ++m_nUnlisted;
        return nullptr;
    }
    if (m_arrFindings.size() == kManyFindings)
        m_arrFindings.reserve(kMaxFindings);  // no copies of them all as the list doubles
    CFinding& f = m_arrFindings.emplace_back();  // made in place: no finding moved twice
    f.m_eKind = kind;
    f.m_eSeverity = severity;
    f.m_nLine = line;
    f.m_strText = std::move(text);
    f.m_nNoteLine = noteLine;
    f.m_strNote = std::move(note);
    return &f;
}

// Names what a kept finding is about and, when there is one, what it suggests.
void Subject(CFinding* f, std::string_view subject, std::string_view suggestion = {})
{
    if (!f)
        return;
    f->m_strSubject = subject;
    f->m_strSuggestion = suggestion;
}

std::uint32_t CAnalysis::Target(std::string_view name) const
{
    return m_index.Find(name);
}

// The findings in line order, those of one line in the order found: the
// lines (as unsigned numbers in the same order) sorted with their places,
// and the findings moved once.
std::vector<CFinding> InLineOrder(std::vector<CFinding>&& findings)
{
    std::vector<std::uint64_t> keys(findings.size());
    for (std::size_t i = 0; i < findings.size(); ++i)
        keys[i] = static_cast<std::uint64_t>(static_cast<std::uint32_t>(findings[i].m_nLine) ^ 0x80000000u) << 32 | i;
    if (std::is_sorted(keys.begin(), keys.end()))
        return std::move(findings);
    std::sort(keys.begin(), keys.end());
    std::vector<CFinding> sorted;
    sorted.reserve(findings.size());
    for (std::uint64_t key : keys)
        sorted.push_back(std::move(findings[static_cast<std::uint32_t>(key)]));
    return sorted;
}

std::vector<CFinding> CAnalysis::Run(std::uint64_t* pUnlisted)
{
    if (!m_engine.IsLoaded()) {
        if (m_engine.GetDiagnostics().empty() && m_engine.GetUnlistedErrors() == 0)
            Add(EFinding::kFileEmpty, ESeverity::kError, 0, "the file is empty");
    } else {
        // The {Define}s need nothing the other findings find: those of a
        // large file are gone through beside them.
        CDefined defined;
        std::exception_ptr definedFailed;
        std::jthread besides;
        if (PartsFor(m_rules.GetDefines().size(), kManyDefines) > 1) {
            try {
                besides = std::jthread([&] {
                    try {
                        Defines(defined);
                    } catch (...) {
                        definedFailed = std::current_exception();
                    }
                });
            } catch (const std::exception&) {
                // no thread to be had: gone through here
            }
        }
        m_workers.Start(PartsFor(m_rules.GetSize(), CNameIndex::kLeastRules / 4));  // while the work is made ready
        const std::size_t alternatives = m_index.Build(m_rules, m_arrFlags, kLive, m_arrSampled, m_workers);
        const std::uint32_t main = Target(kMainName);
        m_nMain = main == UINT32_MAX ? kNone : main;
        Structure(alternatives);
        Findings();
        FinishFixpoint();
        NeverFinishing();
        m_index = CNameIndex();  // no more look-ups
        Unreachable();
        if (besides.joinable()) {
            besides.join();
            if (definedFailed)
                std::rethrow_exception(definedFailed);
        } else {
            Defines(defined);
        }
        for (CFinding& f : defined.m_arrFindings) {
            if (m_arrFindings.size() == kManyFindings)
                m_arrFindings.reserve(kMaxFindings);  // no copies of them all as the list doubles
            if (m_arrFindings.size() < kMaxFindings)
                m_arrFindings.push_back(std::move(f));
            else
                ++m_nUnlisted;
        }
        m_nUnlisted += defined.m_nBeyond;
        if (m_rules.GetAt(m_nMain).GetSize() == 1)
            Add(EFinding::kMainEmpty, ESeverity::kError, 0,
                "the main rule has no alternatives, so there is no phrase to make");
        MaxLength();
    }
    Keywords();
    if (pUnlisted)
        *pUnlisted = m_nUnlisted;
    return InLineOrder(std::move(m_arrFindings));
}

// Which rules refer to which, and which may leave something open; and
// what the findings will need of each alternative.
void CAnalysis::Structure(std::size_t alternatives)
{
    const std::size_t n = m_rules.GetSize();
    // References are kept as 2 * rule + 1 below kSingle, which needs the
    // rules to fit in 29 bits; a larger table is walked again throughout.
    m_bKeep = n < (std::size_t{1} << 29);
    m_arrStart.resize(n + 1);  // cleared by the parts, each its own pages
    m_arrStart[0] = 0;
    const std::vector<std::uint32_t> parts = Parts(alternatives);
    std::vector<CWalker> walkers;
    walkers.reserve(parts.size() - 1);
    // Room for two words an alternative, asked for at once: what is not
    // used is never touched, and growing by doubling would copy the
    // records of a large file several times over.
    for (std::size_t k = 0; k + 1 < parts.size(); ++k)
        walkers.emplace_back(*this, 2 * (Before(parts[k + 1]) - Before(parts[k])) + 64);
    m_workers.Run(walkers.size(), [&](std::size_t k) { walkers[k].Rules(parts[k], parts[k + 1]); });
    // The records joined, each part's ends counted on from the one before,
    // each part copied in its place side by side.
    std::vector<std::size_t> base(walkers.size() + 1, 0);
    for (std::size_t k = 0; k < walkers.size(); ++k) {
        const CWalker& w = walkers[k];
        m_bMainReferenced |= w.m_bMainReferenced;
        m_nNeedBound += w.m_nNeedBound;
        base[k + 1] = base[k] + w.m_arrKept.size();
    }
    // Places in the records take a word: records past that would already
    // take 16 GB.
    if (base.back() > UINT32_MAX)
        throw std::bad_alloc();
    if (walkers.size() == 1) {
        m_arrKept = std::move(walkers[0].m_arrKept);
    } else {
        m_arrKept.resize(base.back());  // left unset: each part writes its own
        m_workers.Run(walkers.size(), [&](std::size_t k) {
            TRecords& kept = walkers[k].m_arrKept;
            std::copy(kept.begin(), kept.end(), m_arrKept.begin() + static_cast<std::ptrdiff_t>(base[k]));
            TRecords().swap(kept);
            if (base[k] != 0)
                for (std::uint32_t r = parts[k]; r < parts[k + 1]; ++r)
                    if (m_arrStart[r + 1] != 0)
                        m_arrStart[r + 1] += static_cast<std::uint32_t>(base[k]);
        });
    }
    walkers.clear();
    for (std::size_t r = 0; r < n; ++r)  // a rule with no records ends where the one before it does
        m_arrStart[r + 1] = std::max(m_arrStart[r + 1], m_arrStart[r]);
    auto ahead = [this](std::uint32_t r, bool far) {
        Prefetch(far ? static_cast<const void*>(&m_arrStart[r]) : m_arrKept.data() + m_arrStart[r]);
    };
    // Nothing is left open in most files, and then nothing is bad.
    if (std::any_of(m_arrFlags.begin(), m_arrFlags.end(), [](unsigned char f) { return f & kOpen; })) {
        // Who refers to each rule: the records' edges the other way round.
        std::vector<std::size_t> from(n + 1, 0);
        for (std::uint32_t r = 0; r < n; ++r)
            ForEachTarget(r, [&from](std::uint32_t t) { ++from[t]; });
        for (std::size_t t = 1; t <= n; ++t)
            from[t] += from[t - 1];  // where each run ends, for now
        std::vector<std::uint32_t> by(from[n]);
        for (std::uint32_t r = 0; r < n; ++r)
            ForEachTarget(r, [&](std::uint32_t t) { by[--from[t]] = r; });
        for (unsigned char& f : m_arrFlags)
            f |= (f & kOpen) ? kBad : 0;
        Spread(
            m_arrFlags, kBad,
            [&](std::uint32_t t, const auto& f) {
                for (std::size_t k = from[t]; k < from[t + 1]; ++k)
                    f(by[k]);
            },
            [&](std::uint32_t t, bool far) {
                Prefetch(far ? static_cast<const void*>(&from[t]) : by.data() + from[t]);
            });
    }
    m_arrFlags[m_nMain] |= kReached;
    Spread(
        m_arrFlags, kReached, [this](std::uint32_t r, const auto& f) { ForEachTarget(r, f); }, ahead);
}

// Alternatives before rule r, where r is a sampled rule or the end.
std::uint64_t CAnalysis::Before(std::uint32_t r) const
{
    return r >= m_rules.GetSize() ? m_arrSampled.back() : m_arrSampled[r / CNameIndex::kSampled];
}

// Parts of about the same number of alternatives, at sampled rules: one
// for each core the walk may use, but none of fewer alternatives than
// pay for a thread's start.
std::vector<std::uint32_t> CAnalysis::Parts(std::size_t alternatives) const
{
    const auto n = static_cast<std::uint32_t>(m_rules.GetSize());
    const std::size_t count = PartsFor(alternatives, 32768);
    std::vector<std::uint32_t> parts{0};
    std::size_t sample = 0;
    for (std::size_t k = 1; k < count; ++k) {
        const std::uint64_t target = alternatives * k / count;
        while (sample + 1 < m_arrSampled.size() - 1 && m_arrSampled[sample] < target)
            ++sample;
        const auto at = static_cast<std::uint32_t>(sample * CNameIndex::kSampled);
        if (at > parts.back() && at < n)
            parts.push_back(at);
    }
    parts.push_back(n);
    return parts;
}

// The alternatives of rules from to to, into this walker's block and
// records.
void CAnalysis::CWalker::Rules(std::uint32_t from, std::uint32_t to)
{
    const CRuleTable& rules = m_a.m_rules;
    const std::int32_t maxLength = m_a.m_engine.GetMaxLength();
    std::fill(m_a.m_arrStart.begin() + from + 1, m_a.m_arrStart.begin() + to + 1, 0);
    m_arrBlock.reserve(kBlock);
    for (std::uint32_t r = from; r < to; ++r) {
        // The rules ahead, and then the first texts of the next ones: a
        // file of many small rules has only a few texts in each.
        if (r + kRulesAhead < to) {
            const char* ahead = reinterpret_cast<const char*>(&rules.GetAt(r + kRulesAhead));
            Prefetch(ahead);
            Prefetch(ahead + 64);
        }
        if (r + kRulesAhead / 2 < to) {
            const CRule& next = rules.GetAt(r + kRulesAhead / 2);
            for (std::size_t i = 1; i < next.GetSize() && i <= kPrefetchDistance; ++i)
                next.Prefetch(i);
        }
        if (!m_a.Live(r))
            continue;
        const CRule& rule = rules.GetAt(r);
        if (rule.GetSize() == 1)
            m_a.m_arrFlags[r] |= kFinishes;  // it vanishes
        for (std::size_t i = 1; i < rule.GetSize(); ++i) {
            if (i + kPrefetchDistance < rule.GetSize())
                rule.Prefetch(i + kPrefetchDistance);
            Walk(r, i, rule.View(i), maxLength);
            if (m_nBlock == kBlock || m_nKeys >= kBlockKeys)
                LookUpBlock();
        }
    }
    LookUpBlock();
}

template <class F>
void CAnalysis::ForEachTarget(std::uint32_t r, F f) const
{
    const std::uint32_t* kept = m_arrKept.data();
    for (std::size_t k = m_arrStart[r]; k < m_arrStart[r + 1];) {
        const std::uint32_t word = kept[k];
        if (word & kSingle) {
            f((word & ~kSingle) >> 1);
            ++k;
            continue;
        }
        const std::uint32_t count = word & ~kWalkAgain;
        const std::uint32_t* refs = kept + k + 1;
        for (std::uint32_t j = 0; j < count; ++j)
            f(m_bKeep ? refs[j] >> 1 : refs[j]);
        k += 1 + count + (word & kWalkAgain ? 1 : 0);
    }
}

// Scans alternative i of rule r into the block, asking for the slots of
// its references; a text alone only says that its rule finishes. A text
// of more references than a block holds is looked up as it is scanned,
// into its record at once, once the block before it is.
void CAnalysis::CWalker::Walk(std::uint32_t r, std::size_t i, std::string_view text, std::int32_t maxLength)
{
    if (gw_analysis::CShortRefs refs; gw_analysis::ScanShort(text, refs)) {
        // References alone, each well within a block, and nothing left open.
        const bool tooLong = maxLength > 10 && refs.m_nLiteral > static_cast<std::uint64_t>(maxLength);
        if (refs.m_nOpens == 0 && !tooLong) {
            m_a.m_arrFlags[r] |= kFinishes;
            return;
        }
        const CNameIndex::CLookup lookup = m_a.m_index.Lookup();
        std::uint32_t count = 0;
        ForEachShortRef(text, refs, [&](const CKey& key) {
            lookup.Prefetch(key);
            m_nLongKeys += CNameIndex::Long(key);
            Append(m_arrKeys, key);
            ++count;
        });
        m_nKeys += count;
        m_arrBlock.push_back(CWalked{r, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(m_nKeys),
                                     !m_a.m_bKeep || tooLong, false, false, count});
        ++m_nBlock;
        return;
    }
    bool any = false, other = false, leaks = false;
    std::size_t made = 0;  // keys of this text in the block
    std::uint32_t refs = 0;  // a text of a billion references is refused below
    // A text of more references than a block holds is looked up as it is
    // scanned, into its record at once, once the block before it is: its
    // keys are never all held at once.
    const CNameIndex::CLookup lookup = m_a.m_index.Lookup();
    std::vector<CKey>& chunk = m_arrManyKeys;
    std::size_t at = SIZE_MAX;  // where its record begins, once it has one
    std::size_t top = 0;
    bool missing = false;  // a reference that finds no rule
    std::string_view last;  // the reference before, and where it stood
    bool lastTop = false;
    ForEachEvent(m_scan, text, [&](const CEvent& e) {
        any = true;
        if (e.m_eKind != EEvent::kRef) {
            other = true;
            leaks |= e.m_eKind == EEvent::kOpenContents;
            return;
        }
        refs += refs < kSingle;
        if (at == SIZE_MAX) {
            if (made < kBlockKeys) {
                const CKey key = RefKey(text, e);
                lookup.Prefetch(key);
                m_nLongKeys += CNameIndex::Long(key);
                Append(m_arrKeys, key);
                ++made;
                return;
            }
            chunk.assign(m_arrKeys.end() - static_cast<std::ptrdiff_t>(made), m_arrKeys.end());
            m_arrKeys.resize(m_nKeys);
            LookUpBlock();
            // Room for its record at once: a text of a million references
            // would otherwise leave a copy of half of them behind as the
            // records grow. Each reference takes two bytes at least.
            at = Begin(made + (text.size() - e.m_nBegin) / 2);
        }
        // The same reference again at once finds the same, and Take keeps
        // nothing of it: a text of a million of them is looked up once.
        const std::string_view name(text.data() + e.m_nBegin, e.m_nEnd - e.m_nBegin + 1);  // within the text
        if (e.m_bTop == lastTop && CNameIndex::SameText(name, last)) {
            top += e.m_bTop;
            return;
        }
        last = name;
        lastTop = e.m_bTop;
        lookup.Prefetch(Append(chunk, RefKey(text, e)));
        if (chunk.size() >= kBlockKeys) {  // the first chunk also holds the keys made for the block
            for (const CKey& key : chunk)
                Take(key, lookup, at + 1, top, missing);
            chunk.clear();
        }
    });
    const bool tooLong = maxLength > 10 && m_scan.Literal() > static_cast<std::uint64_t>(maxLength);
    // Anything but references to rules, and the texts that a finding
    // names whole, are said by a second walk.
    const bool again = !m_a.m_bKeep || text == "\"\"" || tooLong || other;
    if (at != SIZE_MAX) {
        for (const CKey& key : chunk)
            Take(key, lookup, at + 1, top, missing);
        chunk.clear();
        if (leaks)
            m_a.m_arrFlags[r] |= kLeaks;
        if (m_scan.Open())
            m_a.m_arrFlags[r] |= kOpen;
        Finish(r, static_cast<std::uint32_t>(i), at, top, again || missing);
        return;
    }
    if (!any && !m_scan.Open() && text != "\"\"" && !tooLong) {
        m_a.m_arrFlags[r] |= kFinishes;
        return;
    }
    m_nKeys += made;
    m_arrBlock.push_back(CWalked{r, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(m_nKeys), again,
                                 m_scan.Open(), leaks, refs});
    ++m_nBlock;
}

// The block's references looked up, alternative by alternative; then
// the block is empty.
void CAnalysis::CWalker::LookUpBlock()
{
    const CNameIndex::CLookup lookup = m_a.m_index.Lookup();
    if (m_nLongKeys != 0)
        for (const CKey& key : m_arrKeys)
            lookup.PrefetchName(key);
    std::uint32_t from = 0;
    for (const CWalked& w : m_arrBlock) {
        Kept(w, m_arrKeys.data() + from, lookup);
        from = w.m_nKeysEnd;
    }
    m_arrBlock.clear();
    m_arrKeys.clear();
    m_nBlock = 0;
    m_nKeys = 0;
    m_nLongKeys = 0;
}

// A reference of the alternative whose record is being written: the rule
// it finds, or again when it finds none; top counts those outside every
// group.
inline void CAnalysis::CWalker::Take(const CKey& key, const CNameIndex::CLookup& lookup, std::size_t first,
                                     std::size_t& top, bool& again)
{
    top += key.m_bTop;
    const std::uint32_t t = lookup.Find(key);
    if (t == UINT32_MAX) {
        again = true;
        return;
    }
    const std::uint32_t word = m_a.m_bKeep ? 2 * t + (key.m_bTop ? 1 : 0) : t;
    // The same reference again at once adds no edge and no need: a text
    // of a million of them keeps one.
    if (m_arrKept.size() > first && m_arrKept.back() == word)
        return;
    m_arrKept.push_back(word);
    m_bMainReferenced |= t == m_a.m_nMain;
}

// One walked alternative, its keys at keys: the rules it refers to and
// what may be left open, and what the findings will need of it.
void CAnalysis::CWalker::Kept(const CWalked& w, const CKey* keys, const CNameIndex::CLookup& lookup)
{
    const std::uint32_t r = w.m_nRule;
    bool again = w.m_bAgain;
    if (w.m_bLeaks)
        m_a.m_arrFlags[r] |= kLeaks;
    if (w.m_bOpen)
        m_a.m_arrFlags[r] |= kOpen;
    if (!again && w.m_nRefs == 1) {
        // Most texts refer to one rule: a record of one word, made at once.
        const std::uint32_t t = lookup.Find(*keys);
        if (t != UINT32_MAX) {
            m_arrKept.push_back(kSingle | (2 * t + (keys->m_bTop ? 1 : 0)));
            m_bMainReferenced |= t == m_a.m_nMain;
            m_nNeedBound += keys->m_bTop;
            if (m_arrKept.size() > UINT32_MAX)
                throw std::bad_alloc();
            m_a.m_arrStart[r + 1] = static_cast<std::uint32_t>(m_arrKept.size());
            return;
        }
    }
    const std::size_t at = Begin(w.m_nRefs);
    std::size_t top = 0;
    for (const CKey *key = keys, *end = m_arrKeys.data() + w.m_nKeysEnd; key != end; ++key)
        Take(*key, lookup, at + 1, top, again);
    Finish(r, w.m_nIndex, at, top, again);
}

// A record begun, with room for up to refs references; where it begins.
std::size_t CAnalysis::CWalker::Begin(std::size_t refs)
{
    const std::size_t at = m_arrKept.size();
    if (const std::size_t need = at + refs + 2; need > m_arrKept.capacity())
        m_arrKept.reserve(std::max(need, 2 * m_arrKept.capacity()));
    m_arrKept.push_back(0);
    return at;
}

// The record of alternative index of rule r, begun at `at`, its
// references taken; top of them stood outside every group.
void CAnalysis::CWalker::Finish(std::uint32_t r, std::uint32_t index, std::size_t at, std::size_t top, bool again)
{
    if (m_arrKept.size() - at - 1 >= kSingle)
        throw std::bad_alloc();  // a billion references in one text
    const std::uint32_t count = static_cast<std::uint32_t>(m_arrKept.size() - at - 1);
    if (again) {
        m_arrKept[at] = kWalkAgain | count;
        m_a.m_arrFlags[r] |= kAgain;
        m_arrKept.push_back(index);
    } else if (count == 0) {
        m_arrKept.resize(at);  // refers to nothing: it finishes, whatever else is found
        m_a.m_arrFlags[r] |= kFinishes;
        return;
    } else if (count == 1) {
        m_arrKept[at] = kSingle | m_arrKept[at + 1];
        m_arrKept.pop_back();
    } else {
        m_arrKept[at] = count;
    }
    m_nNeedBound += top;
    // Places in the records take a word: records past that would already
    // take 16 GB.
    if (m_arrKept.size() > UINT32_MAX)
        throw std::bad_alloc();
    m_a.m_arrStart[r + 1] = static_cast<std::uint32_t>(m_arrKept.size());
}

void CAnalysis::Findings()
{
    for (std::uint32_t r = 0; r < m_rules.GetSize(); ++r) {
        if (!(m_arrFlags[r] & kAgain))
            continue;  // its records are references alone, which the fixpoint reads
        for (std::size_t k = m_arrStart[r]; k < m_arrStart[r + 1]; k = NextRecord(k)) {
            const std::uint32_t word = m_arrKept[k];
            if (word & kWalkAgain)
                Alternative(r, m_arrKept[k + 1 + (word & ~kWalkAgain)], k);
        }
    }
    if (!m_bExplained) {
        // Something is left open where no certain finding shows it (behind
        // another open text): say so once, at the first such alternative.
        for (std::uint32_t r = 0; r < m_rules.GetSize() && !m_bOpenTextSaid; ++r) {
            const unsigned char f = m_arrFlags[r];
            if (!(f & kLive) || !(f & (kOpen | kLeaks)) || !(f & kBad))
                continue;
            m_bOpenTextSaid = true;
            Add(EFinding::kOpenText, ESeverity::kWarning, m_rules.GetAt(r).GetLine(0),
                m_rules.GetAt(r).GetAt(0) +
                    " may leave a double quote open or a bracket unmatched for the text around its "
                    "references; what expansion makes of that text is not checked");
        }
    }
}

// The alternative at needs rule t to finish.
void CAnalysis::Need(std::uint32_t t, std::size_t at)
{
    if (m_arrNeedList.size() >= UINT32_MAX - 1 || at >= UINT32_MAX) {
        m_bNeedsFull = true;
        return;
    }
    m_arrNeedList.push_back(CNeed{static_cast<std::uint32_t>(at), m_arrNeedHead[t]});
    m_arrNeedHead[t] = static_cast<std::uint32_t>(m_arrNeedList.size() - 1);
}

// Whether the alternative whose record is at finishes with the rules
// known to finish now; with need, calls need(t) for each rule it waits
// for. A record of references alone needs those outside every group, up
// to the first whose expansion may leave something open (after which
// nothing is certain); one walked again, what its walk found.
template <class TNeed>
bool CAnalysis::Waits(std::size_t at, const TNeed& need) const
{
    const std::uint32_t* record = m_arrKept.data() + at;
    if (record[0] & kSingle) {
        const std::uint32_t ref = record[0] & ~kSingle;
        if (!(ref & 1) || (m_arrFlags[ref >> 1] & kFinishes))
            return false;
        need(ref >> 1);
        return true;
    }
    const std::uint32_t count = record[0] & ~kWalkAgain;
    bool waits = false;
    if (record[0] & kWalkAgain) {
        for (std::uint32_t k = 0, needs = record[1 + count]; k < needs; ++k)
            if (!(m_arrFlags[record[1 + k]] & kFinishes)) {
                waits = true;
                if (!need(record[1 + k]))
                    break;
            }
        return waits;
    }
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t t = record[1 + k] >> 1;
        const unsigned char f = m_arrFlags[t];
        if ((record[1 + k] & 1) && !(f & kFinishes)) {
            waits = true;
            if (!need(t))
                break;
        }
        if (f & kBad)
            break;
    }
    return waits;
}

// One alternative: its references, its pitfalls, its length, and what it
// needs to finish.
void CAnalysis::Alternative(std::uint32_t r, std::size_t i, std::size_t at)
{
    const CRule& rule = m_rules.GetAt(r);
    const std::string_view text = rule.View(i);
    const std::int32_t line = rule.GetLine(i);
    const std::int32_t maxLength = m_engine.GetMaxLength();
    bool uncertain = false;  // what follows may be read otherwise, or not at all
    std::uint64_t literal = 0;
    bool quoteSaid = false, meetSaid = false;
    const bool track = !(m_arrFlags[r] & kFinishes);  // what it needs, while that may tell
    m_arrNeeds.clear();
    CSaidNames said(text);  // undefined names already named for this alternative
    // Once many names are said, each batch's names are hashed first, and
    // each one's slot asked for some names before it is said: a text of a
    // million undefined names would otherwise wait on memory for each.
    const CEvent* batch = nullptr;
    std::vector<std::size_t>& hashes = m_arrBatchHashes;
    auto ahead = [&](std::span<const CEvent> events) {
        batch = nullptr;
        if (!said.Indexed())
            return;
        batch = events.data();
        hashes.resize(events.size());
        for (std::size_t k = 0; k < events.size(); ++k) {
            const CEvent& e = events[k];
            hashes[k] = e.m_eKind == EEvent::kRef
                            ? CSaidNames::Hash(text.substr(e.m_nBegin, e.m_nEnd - e.m_nBegin + 1))
                            : 0;
        }
    };
    ForEachEvent(m_scan, text, [&](const CEvent& e) {
        switch (e.m_eKind) {
        case EEvent::kRef: {
            const std::string_view name = text.substr(e.m_nBegin, e.m_nEnd - e.m_nBegin + 1);
            const std::uint32_t t = Target(name);
            if (t == UINT32_MAX) {
                bool first;
                if (batch) {
                    constexpr std::size_t kAhead = 16;
                    const auto k = static_cast<std::size_t>(&e - batch);
                    if (k + kAhead < hashes.size())
                        said.Prefetch(hashes[k + kAhead]);
                    first = said.Insert(name, hashes[k]);
                } else {
                    first = said.Insert(name);
                }
                if (first)
                    Undefined(name, line, !uncertain);
                break;
            }
            const unsigned char f = m_arrFlags[t];
            if (track && e.m_bTop && !uncertain && !(f & (kFinishes | kNeeded))) {
                m_arrFlags[t] |= kNeeded;
                m_arrNeeds.push_back(t);
            }
            if ((f & kBad) && !uncertain) {
                uncertain = true;
                literal = e.m_nLiteral;
            }
            break;
        }
        case EEvent::kUnclosedQuote:
            if (!uncertain && !quoteSaid) {
                quoteSaid = m_bExplained = true;
                Add(EFinding::kUnclosedQuote, ESeverity::kWarning, line,
                    "a double quote is not closed: the text after it" +
                        std::string(r == m_nMain && !m_bMainReferenced && e.m_bTop ? ""
                                                                                   : ", and what follows it in the phrase,") +
                        " is literal, and the lone quote vanishes from the phrase");
            }
            break;
        case EEvent::kUnmatched: {
            const char c = text[e.m_nBegin];
            if (!uncertain && e.m_bTop && r == m_nMain && !m_bMainReferenced) {
                m_bExplained = true;
                Add(EFinding::kStopsExpansion, ESeverity::kWarning, line,
                    std::string("expansion stops at the \"") + c +
                        "\" that has no match: it and the rest of the text are written as they stand");
            } else if (!uncertain && !m_bOpenTextSaid) {
                m_bOpenTextSaid = m_bExplained = true;
                Add(EFinding::kOpenText, ESeverity::kWarning, line,
                    std::string("the \"") + c +
                        "\" has no match here: expansion pairs it with a bracket of the text that follows, "
                        "assembling a group from pieces; no finding depends on what such groups hold");
            }
            if (!uncertain) {
                uncertain = true;
                literal = e.m_nLiteral;
            }
            break;
        }
        case EEvent::kQuotesMeet:
            if (!uncertain && !meetSaid) {
                meetSaid = true;
                Add(EFinding::kQuotesMeet, ESeverity::kWarning, line,
                    "two quoted texts meet: the pair of double quotes between them leaves one double quote in "
                    "the phrase");
            }
            break;
        case EEvent::kQuotedBracket:
            if (!uncertain) {
                m_bExplained = true;
                const char close = text[e.m_nBegin];
                Add(EFinding::kQuotedBracket, ESeverity::kWarning, line,
                    std::string("the \"") + close + "\" between double quotes still ends the \"" +
                        (close == ')' ? '(' : '<') + "\" group: quotes protect only outside groups");
            }
            break;
        case EEvent::kOpenContents:
            if (!uncertain) {
                uncertain = true;
                literal = e.m_nLiteral;
            }
            break;
        }
    }, ahead);
    if (!uncertain)
        literal = m_scan.Literal();
    if (maxLength > 10 && literal > static_cast<std::uint64_t>(maxLength))
        Add(EFinding::kLongAlternative, ESeverity::kWarning, line,
            "this alternative alone is longer than the maximum length (" + std::to_string(maxLength) +
                "): a phrase that uses it is cut");
    if (text == "\"\"")
        Add(EFinding::kEmptyQuotes, ESeverity::kWarning, line,
            "\"\" gives one double quote, not an empty text; an empty alternative is ()");
    if (!track)
        return;
    // Its needs in place of its references, as many as there are of them
    // at most, and their count in place of its index.
    std::uint32_t* record = m_arrKept.data() + at;
    const std::uint32_t count = record[0] & ~kWalkAgain;
    for (std::size_t k = 0; k < m_arrNeeds.size(); ++k) {
        m_arrFlags[m_arrNeeds[k]] &= static_cast<unsigned char>(~kNeeded);
        record[1 + k] = m_arrNeeds[k];
    }
    record[1 + count] = static_cast<std::uint32_t>(m_arrNeeds.size());
    if (m_arrNeeds.empty())
        m_arrFlags[r] |= kFinishes;
}

void CAnalysis::Undefined(std::string_view name, std::int32_t line, bool certain)
{
    if (Full())
        return;  // and no suggestion is looked for: every later finding is counted too
    std::string text = "no rule is named " + std::string(name);
    text += certain ? ", so it gives \"!!Replace Error!!\""
                    : "; where it is expanded it gives \"!!Replace Error!!\" (text left open before it may "
                      "protect it)";
    const std::size_t s = Suggest(name);
    std::int32_t noteLine = 0;
    std::string note;
    std::string_view suggestion;
    if (s != kNone) {
        const CRule& rule = m_rules.GetAt(s);
        suggestion = rule.Name();
        text += "; did you mean " + std::string(rule.Name()) + "?";
        noteLine = rule.GetLine(0);
        if (noteLine > 0)
            note = std::string(rule.Name()) + " is defined here";
    }
    Subject(Add(EFinding::kUndefinedReference, certain ? ESeverity::kError : ESeverity::kWarning, line,
                std::move(text), noteLine, std::move(note)),
            name, suggestion);
}

// A rule whose name differs from name only in case, blanks or one or two
// letters; kNone when there is none (or the budget is spent).
std::size_t CAnalysis::Suggest(std::string_view name)
{
    if (!m_bIndexed) {
        m_bIndexed = true;
        for (std::size_t i = 0; i < m_rules.GetSize(); ++i) {
            if (!Live(i))
                continue;
            const std::string_view n = m_rules.GetAt(i).Name();
            m_arrFolded.emplace_back(std::hash<std::string>{}(Folded(n)), i);
            if (n.size() <= kMaxSuggestedLength) {
                m_mapByLength[n.size()].push_back(CCandidate{m_strNamePool.size(), i});
                m_strNamePool.append(n);
            }
        }
        std::sort(m_arrFolded.begin(), m_arrFolded.end());
    }
    // The first rule whose folded name is the same.
    const std::string folded = Folded(name);
    const std::size_t hash = std::hash<std::string>{}(folded);
    for (auto it = std::lower_bound(m_arrFolded.begin(), m_arrFolded.end(), std::pair{hash, std::size_t{0}});
         it != m_arrFolded.end() && it->first == hash; ++it)
        if (Folded(m_rules.GetAt(it->second).Name()) == folded)
            return it->second;
    if (name.size() > kMaxSuggestedLength)
        return kNone;
    // One or two letters are a slip only in a name long enough to keep its
    // look: "[ab]" is not a slip of "[xy]" (lengths with the brackets).
    auto allowed = [](std::size_t length) { return length >= 7 ? 2 : length >= 5 ? 1 : 0; };
    std::size_t best = kNone;
    int bestDistance = 3;
    for (std::size_t length = name.size() < 2 ? 0 : name.size() - 2; length <= name.size() + 2; ++length) {
        auto it = m_mapByLength.find(length);
        if (it == m_mapByLength.end())
            continue;
        for (const CCandidate& c : it->second) {
            if (m_nBudget == 0)
                return best;
            const std::string_view other = std::string_view(m_strNamePool).substr(c.m_nOffset, length);
            const std::size_t i = c.m_nRule;
            const int d = EditDistance(name, other, m_nBudget);
            if (d > allowed(std::max(name.size(), other.size())))
                continue;
            if (d < bestDistance || (d == bestDistance && i < best)) {
                bestDistance = d;
                best = i;
            }
        }
    }
    return best;
}

// A rule finishes when one of its alternatives needs only rules that
// finish; the least fixpoint, from the alternatives that need none. A few
// passes over the records, each way round, find it in most files, with
// no memory of their own (in most, next to nothing finishes that did not
// already); if they are still finding rules, the rest is followed
// through lists of which alternative needs which rule.
void CAnalysis::FinishFixpoint()
{
    constexpr int kPasses = 4;
    const std::uint32_t n = static_cast<std::uint32_t>(m_rules.GetSize());
    auto any = [](std::uint32_t) { return false; };  // one rule waited for is enough
    bool found = true;
    for (int pass = 0; pass < kPasses && found; ++pass) {
        found = false;
        for (std::uint32_t j = 0; j < n; ++j) {
            const std::uint32_t r = pass % 2 == 0 ? j : n - 1 - j;
            if (m_arrFlags[r] & kFinishes)
                continue;
            for (std::size_t k = m_arrStart[r]; k < m_arrStart[r + 1]; k = NextRecord(k)) {
                if (!Waits(k, any)) {
                    m_arrFlags[r] |= kFinishes;
                    found = true;
                    break;
                }
            }
        }
    }
    if (found)
        FinishByNeeds();
    TRecords().swap(m_arrStart);
    TRecords().swap(m_arrKept);
}

// The records' next, after the one at k.
std::size_t CAnalysis::NextRecord(std::size_t k) const
{
    const std::uint32_t word = m_arrKept[k];
    if (word & kSingle)
        return k + 1;
    return k + 1 + (word & ~kWalkAgain) + (word & kWalkAgain ? 1 : 0);
}

// The fixpoint from where the passes left it: each alternative of a rule
// not known to finish counts the rules it waits for, and each rule found
// to finish counts down those of the alternatives that wait for it.
void CAnalysis::FinishByNeeds()
{
    const std::uint32_t n = static_cast<std::uint32_t>(m_rules.GetSize());
    m_arrNeedHead.assign(n, kNoRule);
    m_arrNeedList.reserve(m_nNeedBound);
    std::vector<std::uint32_t> todo;
    for (std::uint32_t r = 0; r < n; ++r) {
        if (m_arrFlags[r] & kFinishes)
            continue;
        for (std::size_t k = m_arrStart[r]; k < m_arrStart[r + 1] && !(m_arrFlags[r] & kFinishes);) {
            const std::size_t next = NextRecord(k);
            std::uint32_t needs = 0;
            Waits(k, [&](std::uint32_t t) {
                Need(t, k);
                ++needs;
                return true;
            });
            if (needs == 0 || m_bNeedsFull) {  // no room to follow it: claim nothing
                m_arrFlags[r] |= kFinishes;
                todo.push_back(r);
            } else if (m_arrKept[k] & kSingle) {
                m_arrKept[k] = kSingle | r;  // its one need
            } else {
                m_arrKept[k] = needs;  // every other record has two words at least
                m_arrKept[k + 1] = r;
            }
            k = next;
        }
    }
    while (!todo.empty()) {
        const std::uint32_t t = todo.back();
        todo.pop_back();
        for (std::uint32_t k = m_arrNeedHead[t]; k != kNoRule; k = m_arrNeedList[k].m_nNext) {
            std::uint32_t* alt = m_arrKept.data() + m_arrNeedList[k].m_nAlt;
            const bool single = (alt[0] & kSingle) != 0;
            const std::uint32_t rule = single ? alt[0] & ~kSingle : alt[1];
            if ((single || --alt[0] == 0) && !(m_arrFlags[rule] & kFinishes)) {
                m_arrFlags[rule] |= kFinishes;
                todo.push_back(rule);
            }
        }
    }
    std::vector<std::uint32_t>().swap(m_arrNeedHead);
    std::vector<CNeed>().swap(m_arrNeedList);
}

void CAnalysis::NeverFinishing()
{
    // The rules to tell of, as many as the list has room for (the others
    // are counted).
    std::vector<std::uint32_t> told;
    for (std::uint32_t r = 0; r < m_rules.GetSize(); ++r) {
        if (!Live(r) || (m_arrFlags[r] & kFinishes))
            continue;
        if (m_arrFindings.size() + told.size() < kMaxFindings)
            told.push_back(r);
        else
            ++m_nUnlisted;
    }
    // Thousands of them are told in parts side by side, each into a list
    // of its own; the lists are joined in order.
    const std::size_t parts = std::min(PartsFor(told.size(), 1024), std::max<std::size_t>(told.size(), 1));
    std::vector<std::vector<CFinding>> found(parts);
    std::vector<CTextScan> scans(parts - 1);
    m_workers.Run(parts, [&](std::size_t k) {
        const std::size_t from = told.size() * k / parts, to = told.size() * (k + 1) / parts;
        Tell(std::span<const std::uint32_t>(told).subspan(from, to - from), k == 0 ? m_scan : scans[k - 1], found[k]);
    });
    if (m_arrFindings.size() + told.size() >= kManyFindings)
        m_arrFindings.reserve(kMaxFindings);  // no copies of them all as the list doubles
    for (std::vector<CFinding>& part : found)
        for (CFinding& f : part)
            m_arrFindings.push_back(std::move(f));
}

// What rules that can never finish say, in order, into out. They are all
// over the table, and so are the rules they need: one walk over them asks,
// rules ahead of each step, for each one's rule, then its first text,
// whose references outside every group it then scans, asking for their
// slots; then it looks those up for the first rule that cannot finish,
// asking for that rule's record, and last words the message.
void CAnalysis::Tell(std::span<const std::uint32_t> told, CTextScan& scan, std::vector<CFinding>& out) const
{
    out.reserve(told.size());
    constexpr std::size_t kText = 4, kScan = 8, kFind = 12, kTell = 16;
    // Keys a rule's text gives the walk at most: the need of a text of
    // more is looked for in it again, should its first ones not have it.
    constexpr std::size_t kKeysARule = 64;
    const CNameIndex::CLookup lookup = m_index.Lookup();
    std::vector<CNameIndex::CKey> keys;  // of the rules scanned and not yet looked up, in order
    std::size_t firstKey = 0;
    std::array<std::size_t, kFind - kScan + 1> keysEnd{};  // by rule, modulo its size
    std::array<bool, kFind - kScan + 1> moreKeys{};        // the same
    // The first rule that cannot finish among those a key finds, or kNoRule.
    auto firstNeed = [&](const CNameIndex::CKey& key) {
        const std::uint32_t t = lookup.Find(key);
        return t != UINT32_MAX && !(m_arrFlags[t] & kFinishes) ? t : kNoRule;
    };
    std::array<std::uint32_t, kTell - kFind + 1> needs{};  // the same
    for (std::size_t j = 0; j < told.size() + kTell; ++j) {
        if (j < told.size())
            Prefetch(&m_rules.GetAt(told[j]));
        if (j >= kText && j - kText < told.size())
            m_rules.GetAt(told[j - kText]).Prefetch(1);  // a rule that cannot finish has alternatives
        if (j >= kScan && j - kScan < told.size()) {
            const std::string_view text = m_rules.GetAt(told[j - kScan]).View(1);
            std::size_t made = 0;
            auto take = [&](const CNameIndex::CKey& key) {
                if (!key.m_bTop || made++ >= kKeysARule)
                    return;
                lookup.Prefetch(Append(keys, key));
            };
            if (gw_analysis::CShortRefs refs; gw_analysis::ScanShort(text, refs))
                ForEachShortRef(text, refs, take);
            else
                ForEachEvent(scan, text, [&](const CEvent& e) {
                    if (e.m_eKind == EEvent::kRef)
                        take(RefKey(text, e));
                });
            keysEnd[(j - kScan) % keysEnd.size()] = keys.size();
            moreKeys[(j - kScan) % moreKeys.size()] = made > kKeysARule;
        }
        if (j >= kFind && j - kFind < told.size()) {
            const std::size_t k = j - kFind;
            std::uint32_t need = kNoRule;
            const std::size_t end = keysEnd[k % keysEnd.size()];
            for (std::size_t q = firstKey; q < end && need == kNoRule; ++q)
                need = firstNeed(keys[q]);
            if (need == kNoRule && moreKeys[k % moreKeys.size()]) {
                const std::string_view text = m_rules.GetAt(told[k]).View(1);
                ForEachEvent(scan, text, [&](const CEvent& e) {
                    if (need == kNoRule && e.m_eKind == EEvent::kRef && e.m_bTop)
                        need = firstNeed(RefKey(text, e));
                });
            }
            if (need != kNoRule) {
                const char* record = reinterpret_cast<const char*>(&m_rules.GetAt(need));
                Prefetch(record);
                Prefetch(record + 64);  // its name is stored after it
            }
            needs[k % needs.size()] = need;
            firstKey = end;
            if (firstKey >= 64 && 2 * firstKey >= keys.size()) {  // the keys looked up make room
                keys.erase(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(firstKey));
                for (std::size_t& e : keysEnd)
                    e = e >= firstKey ? e - firstKey : 0;
                firstKey = 0;
            }
        }
        if (j >= kTell)
            out.push_back(NeverFinishes(told[j - kTell], needs[(j - kTell) % needs.size()]));
    }
}

// Rule r can never finish; its first alternative needs rule t (kNoRule:
// none) that cannot finish.
CFinding CAnalysis::NeverFinishes(std::uint32_t r, std::uint32_t t) const
{
    const CRule& rule = m_rules.GetAt(r);
    std::string needed;
    if (t != kNoRule)
        needed = t == r ? std::string(rule.Name()) + " itself again" : std::string(m_rules.GetAt(t).Name());
    const std::int32_t line = rule.GetLine(0) > 0 ? rule.GetLine(0) : rule.GetLine(1);
    constexpr std::string_view kHead =
        " can never finish: every one of its alternatives needs a rule that cannot finish (the first needs ";
    constexpr std::string_view kTail =
        "), so each phrase that reaches it ends at the maximum length or the expansion limit";
    std::string message;  // made in place: a file may have thousands of these
    message.reserve(rule.Name().size() + kHead.size() + needed.size() + kTail.size());
    message.append(rule.Name()).append(kHead).append(needed).append(kTail);
    CFinding f;
    f.m_eKind = EFinding::kNeverFinishes;
    f.m_eSeverity = ESeverity::kError;
    f.m_nLine = line;
    f.m_strText = std::move(message);
    f.m_nNoteLine = 0;
    f.m_strSubject = rule.Name();
    return f;
}

// Only where nothing is left open for the text around a reference: else
// expansion may find references that no scan of a text alone shows.
void CAnalysis::Unreachable()
{
    bool unsure = (m_arrFlags[m_nMain] & kBad) && m_bMainReferenced;
    for (std::size_t r = 0; r < m_rules.GetSize() && !unsure; ++r) {
        const unsigned char f = m_arrFlags[r];
        unsure = (f & kLive) && (f & kReached) && ((f & kLeaks) || (r != m_nMain && (f & kBad)));
    }
    if (unsure)
        return;
    auto unreached = [this](std::size_t r) { return Live(r) && !(m_arrFlags[r] & kReached); };
    for (std::size_t r = 0; r < m_rules.GetSize(); ++r) {
        if (r + kRulesAhead < m_rules.GetSize() && unreached(r + kRulesAhead))
            Prefetch(&m_rules.GetAt(r + kRulesAhead));  // for its line
        const CRule& rule = m_rules.GetAt(r);
        if (unreached(r) && rule.GetLine(0) > 0 && !Full())
            Subject(Add(EFinding::kUnreachable, ESeverity::kWarning, rule.GetLine(0),
                        "no phrase can reach " + std::string(rule.Name()) +
                            ": neither the main rule nor any rule it reaches refers to it"),
                    rule.Name());
    }
}

// A rule is made by its first {Define}, whose line it keeps: a {Define}
// of another line adds to a rule made before it. Only {Define}s on one
// line need telling apart.
void CAnalysis::Defines(CDefined& defined) const
{
    const std::span<const CRuleTable::CDefine> defines = m_rules.GetDefines();
    std::vector<const CRule*> run;  // the rules first defined on the present line
    std::unordered_set<const CRule*> longRun;  // the same, once there are many
    constexpr std::size_t kShortRun = 32;
    std::int32_t runLine = 0;
    for (std::size_t k = 0; k < defines.size(); ++k) {
        const CRuleTable::CDefine& d = defines[k];
        if (k + kRulesAhead < defines.size()) {  // the rules are all over the table's memory
            const char* ahead = reinterpret_cast<const char*>(defines[k + kRulesAhead].m_pRule);
            Prefetch(ahead);
            Prefetch(ahead + 32);  // its line is stored after it
        }
        const std::int32_t first = d.m_pRule->GetLine(0);
        if (first == 0)
            continue;  // a built-in rule is meant to be added to
        bool merged = d.m_nLine != first;
        if (!merged) {
            if (d.m_nLine != runLine) {
                run.clear();
                if (!longRun.empty())  // clearing an empty set still clears its buckets
                    longRun.clear();
                runLine = d.m_nLine;
            }
            if (run.size() < kShortRun) {
                merged = std::find(run.begin(), run.end(), d.m_pRule) != run.end();
                if (!merged)
                    run.push_back(d.m_pRule);
                if (run.size() == kShortRun)
                    longRun.insert(run.begin(), run.end());
            } else {
                merged = !longRun.insert(d.m_pRule).second;
            }
        }
        if (!merged)
            continue;
        if (defined.m_arrFindings.size() == kMaxFindings) {
            ++defined.m_nBeyond;  // could never be listed
            continue;
        }
        CFinding& f = defined.m_arrFindings.emplace_back();
        f.m_eKind = EFinding::kMergedDefine;
        f.m_eSeverity = ESeverity::kWarning;
        f.m_nLine = d.m_nLine;
        f.m_strText = std::string(d.m_pRule->Name()) +
                      " is defined again: the alternatives that follow are added to those of its first definition";
        f.m_nNoteLine = first;
        f.m_strNote = "the first definition of " + std::string(d.m_pRule->Name());
        f.m_strSubject = d.m_pRule->Name();
    }
}

void CAnalysis::MaxLength()
{
    const std::int32_t n = m_engine.GetMaxLength();
    if (n > kMarkerLength)
        return;
    std::int32_t line = 0;  // the {SetMaxLength} that set it: the last the reader spoke of
    for (const CDiagnostic& d : m_engine.GetDiagnostics())
        if (d.m_eKind == EDiagnostic::kLowMaxLength || d.m_eKind == EDiagnostic::kIllegalMaxLength)
            line = d.m_nLine;
    const std::string value = std::to_string(n);
    std::string text;
    if (n < static_cast<std::int32_t>(kMainName.size()))
        text = "the maximum length " + value +
               " is shorter than \"[**MAIN**]\": every phrase is \"!!Maximum length exceeded!!\"";
    else if (n == static_cast<std::int32_t>(kMainName.size()))
        text = "the maximum length 10 leaves \"[**MAIN**]\" unexpanded: every phrase is \"[**MAIN**]\"";
    else
        text = "the maximum length " + value +
               " is below 28: a phrase that is too long is cut to \"!!Maximum length exceeded!!\" alone";
    Add(EFinding::kLowMaxLength, ESeverity::kWarning, line, std::move(text));
}

// What the reader's "unrecongized keyword" does not say: which braces,
// the keyword meant, and why a keyword was read as text.
void CAnalysis::Keywords()
{
    std::int32_t strayLine = 0;  // a "}" that closed no "{", while its effect lasts
    const std::vector<CDiagnostic>& all = m_engine.GetDiagnostics();
    for (std::size_t k = 0; k < all.size(); ++k) {
        const CDiagnostic& d = all[k];
        if (d.m_eKind == EDiagnostic::kItemBraces)
            strayLine = 0;
        if (d.m_eKind == EDiagnostic::kCloseBrace && strayLine == 0)
            strayLine = d.m_nLine;
        if (d.m_eKind != EDiagnostic::kUnknownKeyword)
            continue;
        const std::string_view read = d.m_strSubject;
        const bool afterStray = k > 0 && all[k - 1].m_eKind == EDiagnostic::kCloseBrace &&
                                all[k - 1].m_nLine == d.m_nLine;
        if (afterStray && read.find('{') == std::string_view::npos) {
            Add(EFinding::kStrayBrace, ESeverity::kWarning, d.m_nLine,
                "this \"}\" closes no \"{\": while the brace count stays below 0, the words of the keywords that "
                "follow are read as text");
            continue;
        }
        if (read == "{}" && afterStray && strayLine != 0 && strayLine != d.m_nLine) {
            Add(EFinding::kStrayBrace, ESeverity::kWarning, d.m_nLine,
                "the word between the braces on this line was read as text, not as a keyword: the \"}\" on line " +
                    std::to_string(strayLine) + " closed no \"{\" and left the brace count below 0");
            continue;
        }
        const std::size_t open = read.rfind('{');
        const std::string_view word = open == std::string_view::npos ? read : read.substr(open);
        if (open != std::string_view::npos && open > 0 &&
            std::find(kKeywords.begin(), kKeywords.end(), word) != kKeywords.end()) {
            Add(EFinding::kKeyword, ESeverity::kWarning, d.m_nLine,
                Quoted(read) + " was read as one keyword: " + Quoted(read.substr(0, open)) +
                    ", collected before it, stands in front of " + std::string(word) + ", which did not take effect");
            continue;
        }
        std::string_view best;
        std::uint64_t budget = UINT64_MAX;
        for (std::string_view keyword : kKeywords) {
            if (Folded(word) == Folded(keyword) || EditDistance(word, keyword, budget) <= 2) {
                best = keyword;
                break;
            }
        }
        std::string text = Quoted(read) + " is no keyword";
        text += best.empty() ? " (they are {Define}, {Main}, {Line}, {Multiline}, {Format} and {SetMaxLength})"
                             : "; did you mean " + std::string(best) + "?";
        Subject(Add(EFinding::kKeyword, ESeverity::kWarning, d.m_nLine, std::move(text)), word, best);
    }
}

}  // namespace

std::size_t gw_analysis::g_nParts = 0;

std::vector<CFinding> AnalysePhraseFile(const CPhraseEngine& engine, std::uint64_t* pUnlisted)
{
    return CAnalysis(engine).Run(pUnlisted);
}

bool HasError(const std::vector<CFinding>& findings)
{
    return std::any_of(findings.begin(), findings.end(),
                       [](const CFinding& f) { return f.m_eSeverity == ESeverity::kError; });
}

// The compiled expander. Why it makes the rewriting loop's phrase:
//
// An alternative compiles when a pass over it alone, from its start with
// the quote flag off, meets only plain runs (quotes paired, no opening
// bracket outside them) and groups that close within it; and the
// contents of each of its optional and repeatable groups compile in
// turn. Such texts, set one after another, are scanned by a pass as they
// are one by one: the quote flag is off at each one's start, and a group
// closes where it closed in its own text, since within a group only the
// brackets of its kind count. The working text from the resume position
// on is always a sequence of such texts, each one the rest of a run of
// operations (a frame), so the group a pass finds is the first group
// operation of the top frame, and each replacement is that of the loop:
// a reference pushes the run of its alternative, a kept optional group
// the run of its contents in its place, a kept repeatable group the run
// of its contents in front of itself.
//
// Literals in front of the first group are final, so they are written
// as they are met. The length test, the budget and the working-text
// bound read a running count of the working text's length (the bytes
// written plus the frames' rest), so they see the lengths the loop sees;
// what is left when the expansion stops is written out raw, as the loop
// leaves it.

#include "compiled_expander.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine_limits.h"
#include "expansion_text.h"
#include "fast_paths.h"
#include "phrase_engine.h"
#include "random.h"

bool gw_fast_paths::g_bExpansionLoopOnly = false;

namespace {

using namespace gw_expansion;

// Groups nested deeper than this in one alternative leave it to the loop:
// compiling them takes one level of recursion each.
constexpr int kMaxNesting = 64;
// Frames the stack holds. Each holds at least one byte of the working
// text, so its memory follows the text's; a phrase that nests deeper is
// left to the loop (a rule that refers to itself in front of its text).
constexpr std::size_t kMaxFrames = std::size_t{1} << 16;
// Operations one table compiles at most, so that a huge grammar does not
// compile into many times its own size; the rules past it are the loop's.
constexpr std::size_t kMaxOps = std::size_t{1} << 24;
// Alternatives longer than this are the loop's: lengths are kept in 32 bits.
constexpr std::size_t kMaxTextLength = std::size_t{1} << 31;
// A literal is copied 16 bytes at a time: its text in the table and the
// phrase's room in the buffer have this many bytes more behind them.
constexpr std::size_t kSlack = 16;

enum EOpKind : std::uint8_t {
    kLiteral,
    kQuotedLiteral,  // a literal that holds a double quote
    kEnd,            // ends a run
    kReference,
    kMissing,  // a reference to no rule: the error text takes its place
    kOptional,
    kRepeatable,
    kLoopOnly,  // stands for an alternative that does not compile
};

struct COp {
    // Its bytes in the table's copy of the alternative; a group's and a
    // reference's with their brackets. kEnd: where the run's text ends.
    const char* m_pText = nullptr;
    std::uint32_t m_nLength = 0;
    // Reference: its rule's entry. Group: how far in front of it the run
    // of its contents starts (an alternative's runs lie together). Quoted
    // literal: where its first double quote is. kEnd: 1 when the run's
    // text holds a double quote.
    std::uint32_t m_nArg = 0;
    EOpKind m_eKind = kEnd;

    const COp* Contents() const { return this - m_nArg; }
};

constexpr COp kEmptyRun[1] = {{}};
constexpr COp kLoopOnlyRun[1] = {{nullptr, 0, 0, kLoopOnly}};

struct CAlternative {
    const COp* m_pRun;
    std::uint32_t m_nLength;
};

constexpr std::uint32_t kUncompiled = UINT32_MAX;

// A rule as references reach it. Its alternatives are compiled the first
// time one does, and again when the rule has gained alternatives since:
// either way its count differs from the rule's.
struct CEntry {
    const CRule* m_pRule;
    std::uint32_t m_nCount = kUncompiled;
    std::uint32_t m_nFirst = 0;    // its alternatives in the table's list
    std::uint64_t m_nInverse = 0;  // ceil(2^32 / count)

    bool IsCurrent() const { return m_pRule->GetSize() - 1 == m_nCount; }

    // Index of the alternative a draw picks: (d mod count), exact for
    // every count as d is below 2^15: d / count errs by less than 2^-17,
    // and from 2^17 on the quotient is 0.
    std::uint32_t Pick(int draw) const
    {
        const auto d = static_cast<std::uint64_t>(draw);
        const std::uint64_t q = (d * m_nInverse) >> 32;
        return static_cast<std::uint32_t>(d - q * m_nCount);
    }
};

// Storage that hands out pieces and never moves them, so that frames and
// operations may point into it while the table grows.
template <typename T, std::size_t kBlock>
class CBlocks {
public:
    T* Allocate(std::size_t n)
    {
        if (static_cast<std::size_t>(m_pEnd - m_pNext) < n) {
            // Blocks grow from small to kBlock, so that a small grammar's
            // table touches (and zeroes) few pages.
            const std::size_t grown = std::min(kBlock, std::size_t{256} << std::min<std::size_t>(m_arrBlocks.size(), 16));
            const std::size_t size = std::max(n, grown);
            m_arrBlocks.push_back(std::make_unique_for_overwrite<T[]>(size));
            m_pNext = m_arrBlocks.back().get();
            m_pEnd = m_pNext + size;
        }
        T* p = m_pNext;
        m_pNext += n;
        return p;
    }
    // Gives back the last n handed out.
    void Unallocate(std::size_t n) { m_pNext -= n; }
    void Clear()
    {
        m_arrBlocks.clear();
        m_pNext = m_pEnd = nullptr;
    }

private:
    std::vector<std::unique_ptr<T[]>> m_arrBlocks;
    T* m_pNext = nullptr;
    T* m_pEnd = nullptr;
};

// The compiled form of one rule table, for one stamp of it. It only
// grows while the stamp holds, so that frames stay valid.
class CCompiledTable {
public:
    std::vector<CEntry> m_arrEntries;
    std::vector<CAlternative> m_arrAlternatives;

    // Starts over when the engine's table is not the one compiled.
    void Sync(const CPhraseEngine& engine)
    {
        if (engine.GetRules().Stamp() != m_nStamp)
            Reset(engine);
    }
    const COp* Main() const { return m_pMain; }
    // The longest text a replacement puts in: the working text grows by
    // less than this in one.
    std::size_t Longest() const { return m_nLongest; }

    // Compiles the rule of an entry as it is now. False when the table's
    // bounds do not allow it (the entry is left as it was).
    bool Compile(const CPhraseEngine& engine, std::uint32_t entry)
    {
        const CRule* rule = m_arrEntries[entry].m_pRule;
        const std::size_t count = rule->GetSize() - 1;
        if (count >= kUncompiled || m_arrAlternatives.size() + count >= kUncompiled)
            return false;
        std::vector<CAlternative> alternatives;
        alternatives.reserve(count);
        std::size_t longest = m_nLongest;
        std::vector<COp> ops;
        for (std::size_t k = 1; k <= count; ++k) {
            CAlternative a{kLoopOnlyRun, 0};
            const std::string_view text = rule->View(k);
            if (text.empty()) {
                a.m_pRun = kEmptyRun;
            } else if (text.size() < kMaxTextLength) {
                char* copy = m_texts.Allocate(text.size() + kSlack);
                std::memcpy(copy, text.data(), text.size());
                std::memset(copy + text.size(), 0, kSlack);  // read by the 16-byte copies
                ops.clear();
                std::size_t start = 0;
                switch (AddRun(engine, {copy, text.size()}, 0, ops, start)) {
                case ERun::kFull: return false;
                case ERun::kLoopOnly: m_texts.Unallocate(text.size() + kSlack); break;
                case ERun::kMade: {
                    COp* runs = m_ops.Allocate(ops.size());
                    std::copy(ops.begin(), ops.end(), runs);
                    m_nOps += ops.size();
                    a.m_pRun = runs + start;
                    a.m_nLength = static_cast<std::uint32_t>(text.size());
                    longest = std::max(longest, text.size());
                    break;
                }
                }
            }
            alternatives.push_back(a);
        }
        // A rule without alternatives has the one empty one: its
        // reference vanishes without a draw.
        const std::uint32_t first =
            count ? static_cast<std::uint32_t>(m_arrAlternatives.size()) : kEmptyAlternative;
        m_arrAlternatives.insert(m_arrAlternatives.end(), alternatives.begin(), alternatives.end());
        CEntry& e = m_arrEntries[entry];
        e.m_nFirst = first;
        e.m_nCount = static_cast<std::uint32_t>(count);
        e.m_nInverse = count ? ((std::uint64_t{1} << 32) + count - 1) / count : 0;
        m_nLongest = longest;
        return true;
    }

private:
    enum class ERun { kMade, kLoopOnly, kFull };
    static constexpr std::uint32_t kEmptyAlternative = 0;

    void Reset(const CPhraseEngine& engine)
    {
        m_nStamp = 0;  // until it is complete
        m_texts.Clear();
        m_ops.Clear();
        m_nOps = 0;
        m_arrEntries.clear();
        m_arrAlternatives.clear();
        m_mapEntries.clear();
        m_nLongest = kReplaceError.size();
        m_arrAlternatives.push_back({kEmptyRun, 0});
        char* main = m_texts.Allocate(kMainReference.size() + kSlack);
        std::memcpy(main, kMainReference.data(), kMainReference.size());
        std::memset(main + kMainReference.size(), 0, kSlack);
        COp* run = m_ops.Allocate(2);
        run[0] = {main, static_cast<std::uint32_t>(kMainReference.size()), 0, kMissing};
        run[1] = {main + kMainReference.size()};
        if (const CRule* rule = engine.FindRule(kMainReference)) {
            run[0].m_eKind = kReference;
            run[0].m_nArg = EntryFor(rule);
        }
        m_pMain = run;
        m_nStamp = engine.GetRules().Stamp();
    }

    std::uint32_t EntryFor(const CRule* rule)
    {
        const auto [at, added] = m_mapEntries.try_emplace(rule, static_cast<std::uint32_t>(m_arrEntries.size()));
        if (added) {
            try {
                m_arrEntries.push_back(CEntry{rule});
            } catch (...) {
                m_mapEntries.erase(at);
                throw;
            }
        }
        return at->second;
    }

    // Appends to `all` the run of text's operations, after the runs of its
    // groups' contents, and gives where it starts there. text lies in the
    // table's copy.
    ERun AddRun(const CPhraseEngine& engine, std::string_view text, int depth, std::vector<COp>& all,
                std::size_t& start)
    {
        if (depth > kMaxNesting)
            return ERun::kLoopOnly;
        std::vector<COp> run;
        for (std::size_t at = 0; at < text.size();) {
            const std::string_view rest = text.substr(at);
            const std::size_t plain = PlainPrefix(rest);
            if (plain) {
                COp literal{rest.data(), static_cast<std::uint32_t>(plain), 0, kLiteral};
                if (const void* q = std::memchr(rest.data(), '"', plain)) {
                    literal.m_eKind = kQuotedLiteral;
                    literal.m_nArg = static_cast<std::uint32_t>(static_cast<const char*>(q) - rest.data());
                }
                run.push_back(literal);
            }
            if (plain == rest.size())
                break;
            // A quote left open would protect what follows the text; a
            // group left open would close in it.
            const std::size_t length = GroupLength(rest.substr(plain));
            if (rest[plain] == '"' || length == 0)
                return ERun::kLoopOnly;
            COp group{rest.data() + plain, static_cast<std::uint32_t>(length), 0, kMissing};
            if (rest[plain] == '[') {
                if (const CRule* rule = engine.FindRule(rest.substr(plain, length))) {
                    group.m_eKind = kReference;
                    group.m_nArg = EntryFor(rule);
                }
            } else {
                group.m_eKind = rest[plain] == '(' ? kOptional : kRepeatable;
                std::size_t contents = 0;
                const ERun inner = AddRun(engine, rest.substr(plain + 1, length - 2), depth + 1, all, contents);
                if (inner != ERun::kMade)
                    return inner;
                group.m_nArg = static_cast<std::uint32_t>(contents);  // made a distance below
            }
            run.push_back(group);
            at += plain + length;
        }
        const bool quoted = std::memchr(text.data(), '"', text.size()) != nullptr;
        run.push_back({text.data() + text.size(), 0, quoted, kEnd});
        if (m_nOps + all.size() + run.size() > kMaxOps)
            return ERun::kFull;
        start = all.size();
        for (std::size_t i = 0; i < run.size(); ++i)
            if (run[i].m_eKind == kOptional || run[i].m_eKind == kRepeatable)
                run[i].m_nArg = static_cast<std::uint32_t>(start + i - run[i].m_nArg);
        all.insert(all.end(), run.begin(), run.end());
        return ERun::kMade;
    }

    std::uint64_t m_nStamp = 0;  // no table has stamp 0
    CBlocks<char, 64 * 1024> m_texts;
    CBlocks<COp, 4096> m_ops;
    std::size_t m_nOps = 0;
    const COp* m_pMain = nullptr;
    std::size_t m_nLongest = 0;
    std::unordered_map<const CRule*, std::uint32_t> m_mapEntries;
};

// What one thread keeps between phrases, so that a phrase costs no
// allocation.
struct CScratch {
    CCompiledTable m_table;
    std::unique_ptr<const COp*[]> m_pFrames;
    std::size_t m_nFrameCapacity = 0;
    gw_compiled::CPathCounts m_counts;

    // Room for more frames than the `depth` held, or null at the bound.
    const COp** GrowFrames(std::size_t depth)
    {
        if (m_nFrameCapacity >= kMaxFrames)
            return nullptr;
        const std::size_t capacity = std::min(std::max<std::size_t>(2 * m_nFrameCapacity, 64), kMaxFrames);
        auto p = std::make_unique_for_overwrite<const COp*[]>(capacity);
        if (depth)
            std::memcpy(p.get(), m_pFrames.get(), depth * sizeof(const COp*));
        m_pFrames = std::move(p);
        m_nFrameCapacity = capacity;
        return m_pFrames.get();
    }
    // Memory a runaway phrase took is given back after it.
    void Trim()
    {
        if (m_nFrameCapacity * sizeof(const COp*) > gw_limits::kKeptScratch) {
            m_pFrames.reset();
            m_nFrameCapacity = 0;
        }
    }
};

thread_local CScratch t_scratch;

// A literal's bytes: 16 at a time, reading and writing up to kSlack past
// their end, which both sides have room for.
inline void CopyLiteral(char* to, const char* from, std::size_t n)
{
    std::memcpy(to, from, 16);
    if (n > 16) [[unlikely]] {
        std::memcpy(to + 16, from + 16, 16);
        if (n > 32)
            std::memcpy(to + 32, from + 32, n - 32);
    }
}

// The expansion, written into buffer from `at` on; the phrase's end, or
// kLeftToLoop. The top frame, the output position and the working text's
// length live in locals, so that an operation is a few loads and a copy.
std::size_t Walk(const CPhraseEngine& engine, std::int64_t threshold, std::uint32_t& state, std::string& buffer,
                 std::size_t at, CScratch& s)
{
    CCompiledTable& table = s.m_table;
    table.Sync(engine);
    const std::int64_t maxLength = engine.GetMaxLength();
    const std::int64_t bound = std::min<std::int64_t>(maxLength, gw_limits::kMaxWorkingLength);
    std::int64_t left = gw_limits::ExpansionBudget(maxLength);
    CRandom r(state);

    // The working text's length: what is written plus the frames' rest.
    std::int64_t w = static_cast<std::int64_t>(kMainReference.size());
    // Groups are looked at closely from this length on: the bound, or
    // where the room would no longer hold a replacement.
    std::int64_t stop = 0;
    char* base = nullptr;
    char* o = nullptr;
    // Room for w and one replacement more, with the copies' slack. It
    // grows by what the phrase needs, twice over, not by the buffer's
    // size: the string's capacity grows by doubling already, and room is
    // filled (made resident) as it is given.
    auto room = [&] {
        const std::size_t written = static_cast<std::size_t>(o - base);
        const std::size_t phrase = static_cast<std::size_t>(w) + table.Longest();
        const std::size_t need = at + phrase + kSlack;
        if (buffer.size() < need)
            buffer.resize(need + phrase);
        base = buffer.data() + at;
        o = base + written;
        const auto roomy = static_cast<std::int64_t>(buffer.size() - at - kSlack - table.Longest());
        stop = std::min(bound, roomy);
    };
    room();

    const CEntry* entries = table.m_arrEntries.data();
    const CAlternative* alternatives = table.m_arrAlternatives.data();
    const COp* cur = table.Main();
    const COp** frames = s.m_pFrames.get();  // the frames below the top one
    const COp** sp = frames;
    const COp** spEnd = frames + s.m_nFrameCapacity;
    auto push = [&](const COp* op) {
        if (sp == spEnd) [[unlikely]] {
            const std::size_t depth = static_cast<std::size_t>(sp - frames);
            frames = s.GrowFrames(depth);
            if (!frames)
                return false;
            sp = frames + depth;
            spEnd = frames + s.m_nFrameCapacity;
        }
        *sp++ = op;
        return true;
    };
    std::size_t firstQuote = SIZE_MAX;  // in the phrase
    bool limited = false;

    for (;;) {
        switch (cur->m_eKind) {
        case kQuotedLiteral:
            if (firstQuote == SIZE_MAX)
                firstQuote = static_cast<std::size_t>(o - base) + cur->m_nArg;
            [[fallthrough]];
        case kLiteral:
            CopyLiteral(o, cur->m_pText, cur->m_nLength);
            o += cur->m_nLength;
            ++cur;
            continue;
        case kEnd:
            if (sp == frames)
                goto finished;
            cur = *--sp;
            continue;
        case kLoopOnly: return gw_compiled::kLeftToLoop;
        default: break;
        }
        // A group: the pass that finds it tests the length first, then
        // the budget and the bound.
        if (w >= stop) [[unlikely]] {
            if (w >= maxLength)
                break;
            if (w >= static_cast<std::int64_t>(gw_limits::kMaxWorkingLength)) {
                limited = true;
                break;
            }
            room();
        }
        if (left == 0) [[unlikely]] {
            limited = true;
            break;
        }
        switch (cur->m_eKind) {
        case kReference: {
            const CEntry* e = &entries[cur->m_nArg];
            if (!e->IsCurrent()) [[unlikely]] {
                if (!table.Compile(engine, cur->m_nArg))
                    return gw_compiled::kLeftToLoop;
                entries = table.m_arrEntries.data();
                alternatives = table.m_arrAlternatives.data();
                room();
                continue;  // this group again, its tests with the new room
            }
            --left;
            const CAlternative& a = alternatives[e->m_nFirst + (e->m_nCount > 1 ? e->Pick(r.Draw()) : 0)];
            w += static_cast<std::int64_t>(a.m_nLength) - cur->m_nLength;
            // A reference at the end of its run leaves nothing behind it.
            if (cur[1].m_eKind != kEnd && !push(cur + 1))
                return gw_compiled::kLeftToLoop;
            cur = a.m_pRun;
            continue;
        }
        case kMissing:
            --left;
            w += static_cast<std::int64_t>(kReplaceError.size()) - cur->m_nLength;
            std::memcpy(o, kReplaceError.data(), kReplaceError.size());
            o += kReplaceError.size();
            ++cur;
            continue;
        case kOptional:
            --left;
            if (r.Draw() >= threshold) {
                w -= cur->m_nLength;
                ++cur;
                continue;
            }
            w -= 2;
            if (cur[1].m_eKind != kEnd && !push(cur + 1))
                return gw_compiled::kLeftToLoop;
            cur = cur->Contents();
            continue;
        default:  // repeatable: kept, its contents go in front of it
            --left;
            if (r.Draw() >= threshold) {
                w -= cur->m_nLength;
                ++cur;
                continue;
            }
            w += cur->m_nLength - 2;
            if (!push(cur))
                return gw_compiled::kLeftToLoop;
            cur = cur->Contents();
            continue;
        }
    }

    {
        // What the expansion left unreplaced goes as it stands, top frame
        // first; the room holds the whole working text.
        auto rest = [&](const COp* from) {
            const COp* end = from;
            while (end->m_eKind != kEnd)
                ++end;
            const auto n = static_cast<std::size_t>(end - from == 0 ? 0 : end->m_pText - from->m_pText);
            if (n == 0)
                return;
            if (firstQuote == SIZE_MAX && end->m_nArg)
                if (const void* q = std::memchr(from->m_pText, '"', n))
                    firstQuote = static_cast<std::size_t>(o - base) +
                                 static_cast<std::size_t>(static_cast<const char*>(q) - from->m_pText);
            std::memcpy(o, from->m_pText, n);
            o += n;
        };
        rest(cur);
        while (sp != frames)
            rest(*--sp);
    }

finished:
    // The bytes written, which now hold the whole working text, as the phrase.
    std::size_t n = static_cast<std::size_t>(o - base);
    if (firstQuote != SIZE_MAX)
        n = RemoveQuotes(base, firstQuote, n);
    const bool cut = static_cast<std::int64_t>(n) > maxLength;
    if (cut || limited) [[unlikely]] {
        if (cut)
            n = CutLength(maxLength);
        const std::size_t need = at + n + kLengthMarker.size() + kLimitMarker.size();
        if (buffer.size() < need)
            buffer.resize(need);
        base = buffer.data() + at;
        if (cut) {
            std::memcpy(base + n, kLengthMarker.data(), kLengthMarker.size());
            n += kLengthMarker.size();
        }
        if (limited) {
            std::memcpy(base + n, kLimitMarker.data(), kLimitMarker.size());
            n += kLimitMarker.size();
        }
    }
    state = r.State();
    return at + n;
}

}  // namespace

gw_compiled::CWritten gw_compiled::WritePhrase(const CPhraseEngine& engine, std::int64_t threshold,
                                               std::uint32_t state, std::string& buffer, std::size_t at) noexcept
{
    CScratch& s = t_scratch;
    CWritten written{kLeftToLoop, state};
    try {
        written.m_nEnd = Walk(engine, threshold, written.m_nState, buffer, at, s);
        s.m_counts.m_nCompiled += written.m_nEnd != kLeftToLoop;
    } catch (const std::exception&) {
        // out of memory (or a bound of the library's): the loop's phrase
        written.m_nEnd = kLeftToLoop;
    }
    s.Trim();
    return written;
}

gw_compiled::CPathCounts& gw_compiled::PathCounts()
{
    return t_scratch.m_counts;
}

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
// The length test, the budget and the working-text bound read the done
// text's length plus a running count of the frames' bytes, so they see
// the lengths the loop sees; what is left when the expansion stops is
// written out raw, as the loop leaves it.

#include "compiled_expander.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine_limits.h"
#include "expansion_text.h"
#include "fast_paths.h"
#include "phrase_engine.h"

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
// Operations one table compiles at most, so that the indexes fit 32 bits
// and a huge grammar does not compile into many times its own size; the
// rules past it are the loop's.
constexpr std::size_t kMaxOps = std::size_t{1} << 24;
// Alternatives longer than this are the loop's: lengths are kept in 32 bits.
constexpr std::size_t kMaxTextLength = std::size_t{1} << 31;

enum EOpKind : std::uint8_t { kLiteral, kQuotedLiteral, kReference, kOptional, kRepeatable };

struct COp {
    const char* m_pText;     // its bytes in the rule's storage; a group's with its brackets
    std::uint32_t m_nLength;
    EOpKind m_eKind;
    // Reference: its rule's entry. Group: the run of its contents, from
    // here to m_nEnd. Quoted literal: where its first double quote is.
    std::uint32_t m_nArg = 0;
    std::uint32_t m_nEnd = 0;
};

constexpr std::uint32_t kLoopOnly = UINT32_MAX;
constexpr std::uint32_t kUncompiled = UINT32_MAX;

// One alternative: its run, or kLoopOnly when it does not compile.
struct CAlternative {
    std::uint32_t m_nFirst;
    std::uint32_t m_nEnd;
    std::uint32_t m_nLength;
};

// A rule as references reach it. Its alternatives are compiled the first
// time one does, and again when the rule has gained alternatives since.
struct CEntry {
    const CRule* m_pRule;  // null: no rule of the name, replaced by the error text
    std::uint32_t m_nCount = kUncompiled;
    std::uint32_t m_nFirst = 0;   // its alternatives in the table's list
    std::uint64_t m_nInverse = 0;  // ceil(2^32 / count)

    // Index of the alternative a draw picks: (d mod count), with d below
    // 32768 (exact: d / count then errs by less than 2^-17).
    std::uint32_t Pick(int draw) const
    {
        const auto d = static_cast<std::uint64_t>(draw);
        if (m_nCount > 0x7FFF)
            return static_cast<std::uint32_t>(d);
        const std::uint64_t q = (d * m_nInverse) >> 32;
        return static_cast<std::uint32_t>(d - q * m_nCount);
    }
};

// The compiled form of one rule table, for one stamp of it. It only
// grows while the stamp holds, so that frames stay valid.
class CCompiledTable {
public:
    static constexpr std::uint32_t kMainOp = 0;

    std::vector<COp> m_arrOps;
    std::vector<CEntry> m_arrEntries;
    std::vector<CAlternative> m_arrAlternatives;

    // Starts over when the engine's table is not the one compiled.
    void Sync(const CPhraseEngine& engine)
    {
        if (engine.GetRules().Stamp() != m_nStamp)
            Reset(engine);
    }

    // Compiles the rule of an entry as it is now. False when the table's
    // bounds do not allow it (the entry is left as it was).
    bool Compile(const CPhraseEngine& engine, std::uint32_t entry)
    {
        const CRule* rule = m_arrEntries[entry].m_pRule;
        const std::size_t count = rule->GetSize() - 1;
        if (count >= kUncompiled || m_arrAlternatives.size() + count >= kLoopOnly)
            return false;
        std::vector<CAlternative> alternatives;
        alternatives.reserve(count);
        for (std::size_t k = 1; k <= count; ++k) {
            CAlternative a{kLoopOnly, kLoopOnly, 0};
            const std::string_view text = rule->View(k);
            if (text.size() < kMaxTextLength) {
                switch (AddRun(engine, text, 0, a.m_nFirst, a.m_nEnd)) {
                case ERun::kFull: return false;
                case ERun::kLoopOnly: a.m_nFirst = a.m_nEnd = kLoopOnly; break;
                case ERun::kMade: a.m_nLength = static_cast<std::uint32_t>(text.size()); break;
                }
            }
            alternatives.push_back(a);
        }
        const auto first = static_cast<std::uint32_t>(m_arrAlternatives.size());
        m_arrAlternatives.insert(m_arrAlternatives.end(), alternatives.begin(), alternatives.end());
        CEntry& e = m_arrEntries[entry];
        e.m_nFirst = first;
        e.m_nCount = static_cast<std::uint32_t>(count);
        e.m_nInverse = count ? ((std::uint64_t{1} << 32) + count - 1) / count : 0;
        return true;
    }

private:
    enum class ERun { kMade, kLoopOnly, kFull };

    void Reset(const CPhraseEngine& engine)
    {
        m_nStamp = 0;  // until it is complete
        m_arrOps.clear();
        m_arrEntries.clear();
        m_arrAlternatives.clear();
        m_mapEntries.clear();
        // The error text stands for every name without a rule: entry 0,
        // one alternative of one literal.
        m_arrOps.push_back({kMainReference.data(), static_cast<std::uint32_t>(kMainReference.size()), kReference});
        m_arrOps.push_back({kReplaceError.data(), static_cast<std::uint32_t>(kReplaceError.size()), kLiteral});
        m_arrAlternatives.push_back({1, 2, static_cast<std::uint32_t>(kReplaceError.size())});
        m_arrEntries.push_back(CEntry{nullptr, 1, 0, 0});
        m_arrOps[kMainOp].m_nArg = EntryFor(engine, kMainReference);
        m_nStamp = engine.GetRules().Stamp();
    }

    std::uint32_t EntryFor(const CPhraseEngine& engine, std::string_view name)
    {
        const CRule* rule = engine.FindRule(name);
        if (!rule)
            return 0;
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

    // Appends the run of text's operations, after the runs of its groups'
    // contents, and gives where it lies.
    ERun AddRun(const CPhraseEngine& engine, std::string_view text, int depth, std::uint32_t& first,
                std::uint32_t& end)
    {
        if (depth > kMaxNesting)
            return ERun::kLoopOnly;
        std::vector<COp> run;
        for (std::size_t at = 0; at < text.size();) {
            const std::string_view rest = text.substr(at);
            const std::size_t plain = PlainPrefix(rest);
            if (plain) {
                COp literal{rest.data(), static_cast<std::uint32_t>(plain), kLiteral};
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
            COp group{rest.data() + plain, static_cast<std::uint32_t>(length), kReference};
            if (rest[plain] == '[') {
                group.m_nArg = EntryFor(engine, rest.substr(plain, length));
            } else {
                group.m_eKind = rest[plain] == '(' ? kOptional : kRepeatable;
                const ERun inner = AddRun(engine, rest.substr(plain + 1, length - 2), depth + 1, group.m_nArg,
                                          group.m_nEnd);
                if (inner != ERun::kMade)
                    return inner;
            }
            run.push_back(group);
            at += plain + length;
        }
        if (m_arrOps.size() + run.size() > kMaxOps)
            return ERun::kFull;
        first = static_cast<std::uint32_t>(m_arrOps.size());
        m_arrOps.insert(m_arrOps.end(), run.begin(), run.end());
        end = static_cast<std::uint32_t>(m_arrOps.size());
        return ERun::kMade;
    }

    std::uint64_t m_nStamp = 0;  // no table has stamp 0
    std::unordered_map<const CRule*, std::uint32_t> m_mapEntries;
};

// A frame below the top one, as the byte offsets of its operations in
// the table's list (the top one's are pointers, and the table's
// operations may move when a rule is compiled). Offsets, not indexes:
// a push then costs no division by the operation's size.
static_assert(kMaxOps * sizeof(COp) < std::size_t{1} << 32);
struct CFrame {
    std::uint32_t m_nOp;
    std::uint32_t m_nEnd;
};

// What one thread keeps between phrases, so that a phrase costs no
// allocation but its result.
struct CScratch {
    CCompiledTable m_table;
    std::unique_ptr<char[]> m_pDone;  // the finished front of the phrase
    std::size_t m_nDoneCapacity = 0;
    std::unique_ptr<CFrame[]> m_pFrames;
    std::size_t m_nFrameCapacity = 0;
    gw_compiled::CPathCounts m_counts;

    // The done buffer with room for `need` bytes, keeping its first `keep`.
    char* GrowDone(std::size_t keep, std::size_t need)
    {
        const std::size_t capacity = std::max<std::size_t>(2 * need, 512);
        auto p = std::make_unique_for_overwrite<char[]>(capacity);
        if (keep)
            std::memcpy(p.get(), m_pDone.get(), keep);
        m_pDone = std::move(p);
        m_nDoneCapacity = capacity;
        return m_pDone.get();
    }
    CFrame* GrowFrames(std::size_t keep)
    {
        const std::size_t capacity = std::min(std::max<std::size_t>(2 * m_nFrameCapacity, 64), kMaxFrames);
        auto p = std::make_unique_for_overwrite<CFrame[]>(capacity);
        if (keep)
            std::memcpy(p.get(), m_pFrames.get(), keep * sizeof(CFrame));
        m_pFrames = std::move(p);
        m_nFrameCapacity = capacity;
        return m_pFrames.get();
    }
    // Memory a runaway phrase took is given back after it.
    void Trim()
    {
        if (m_nDoneCapacity > gw_limits::kKeptScratch) {
            m_pDone.reset();
            m_nDoneCapacity = 0;
        }
        if (m_nFrameCapacity * sizeof(CFrame) > gw_limits::kKeptScratch) {
            m_pFrames.reset();
            m_nFrameCapacity = 0;
        }
    }
};

thread_local CScratch t_scratch;

// The expansion. The top frame and the done text live in locals, so that
// a pass is a few loads from the operations and a copy.
bool Walk(const CPhraseEngine& engine, std::int64_t threshold, CRandom& random, std::string& out, CScratch& s)
{
    CCompiledTable& table = s.m_table;
    table.Sync(engine);
    const std::int64_t maxLength = engine.GetMaxLength();
    const std::int64_t budget = gw_limits::ExpansionBudget(maxLength);
    CRandom r = random;

    char* done = s.m_pDone.get();
    std::size_t doneLength = 0;
    std::size_t doneCapacity = s.m_nDoneCapacity;
    std::size_t pending = kMainReference.size();  // the frames' bytes
    // A pass writes, and the end writes, at most the frames' bytes: room
    // for them is made once, before.
    auto room = [&] {
        if (pending > doneCapacity - doneLength) {
            done = s.GrowDone(doneLength, doneLength + pending);
            doneCapacity = s.m_nDoneCapacity;
        }
    };
    auto write = [&](const char* p, std::size_t n) {
        CopyBytes(done + doneLength, p, n);
        doneLength += n;
    };
    std::size_t firstQuote = SIZE_MAX;  // in the done text

    // The table's arrays in locals: the done text's writes could alias them.
    const COp* ops = table.m_arrOps.data();
    const CEntry* entries = table.m_arrEntries.data();
    const CAlternative* alternatives = table.m_arrAlternatives.data();
    const COp* cur = ops + CCompiledTable::kMainOp;  // the top frame
    const COp* end = cur + 1;
    CFrame* frames = s.m_pFrames.get();  // the frames below it
    std::size_t depth = 0;
    std::size_t frameCapacity = s.m_nFrameCapacity;
    auto push = [&](const COp* from, const COp* to) {
        if (depth == frameCapacity) {
            if (frameCapacity >= kMaxFrames)
                return false;
            frames = s.GrowFrames(depth);
            frameCapacity = s.m_nFrameCapacity;
        }
        const auto base = reinterpret_cast<const char*>(ops);
        frames[depth++] = {static_cast<std::uint32_t>(reinterpret_cast<const char*>(from) - base),
                           static_cast<std::uint32_t>(reinterpret_cast<const char*>(to) - base)};
        return true;
    };
    auto at = [&](std::uint32_t offset) {
        return reinterpret_cast<const COp*>(reinterpret_cast<const char*>(ops) + offset);
    };

    std::int64_t made = 0;
    bool limited = false;
    while (static_cast<std::int64_t>(doneLength + pending) < maxLength) {
        // The pass: literals in front of the first group are final.
        room();
        bool found = true;
        for (;;) {
            if (cur == end) {
                if (depth == 0) {
                    found = false;
                    break;
                }
                --depth;
                cur = at(frames[depth].m_nOp);
                end = at(frames[depth].m_nEnd);
                continue;
            }
            if (cur->m_eKind >= kReference)
                break;
            if (cur->m_eKind == kQuotedLiteral && firstQuote == SIZE_MAX)
                firstQuote = doneLength + cur->m_nArg;
            write(cur->m_pText, cur->m_nLength);
            pending -= cur->m_nLength;
            ++cur;
        }
        if (!found)
            break;
        if (made >= budget || doneLength + pending >= gw_limits::kMaxWorkingLength) {
            limited = true;
            break;
        }
        ++made;
        const std::size_t length = cur->m_nLength;
        const std::uint32_t first = cur->m_nArg, last = cur->m_nEnd;
        std::size_t added;
        switch (cur->m_eKind) {
        case kReference: {
            const CEntry* e = &entries[first];
            if (e->m_pRule && e->m_pRule->GetSize() - 1 != e->m_nCount) {
                const std::size_t at = static_cast<std::size_t>(cur - ops), to = static_cast<std::size_t>(end - ops);
                if (!table.Compile(engine, first))
                    return false;
                ops = table.m_arrOps.data();
                entries = table.m_arrEntries.data();
                alternatives = table.m_arrAlternatives.data();
                cur = ops + at;
                end = ops + to;
                e = &entries[first];
            }
            ++cur;
            pending -= length;
            if (e->m_nCount == 0)
                continue;
            const CAlternative& a =
                alternatives[e->m_nFirst + (e->m_nCount == 1 ? 0 : e->Pick(r.Draw()))];
            if (a.m_nFirst == kLoopOnly)
                return false;
            if (a.m_nFirst == a.m_nEnd)
                continue;
            if (cur != end && !push(cur, end))
                return false;
            cur = ops + a.m_nFirst;
            end = ops + a.m_nEnd;
            pending += a.m_nLength;
            continue;
        }
        case kOptional:
            ++cur;
            pending -= length;
            if (r.Draw() >= threshold || first == last)
                continue;
            if (cur != end && !push(cur, end))
                return false;
            added = length - 2;
            break;
        default:  // repeatable: kept, its contents go in front of it
            if (r.Draw() >= threshold) {
                ++cur;
                pending -= length;
                continue;
            }
            if (first == last)
                continue;
            if (!push(cur, end))
                return false;
            added = length - 2;
            break;
        }
        cur = ops + first;
        end = ops + last;
        pending += added;
    }

    // What the expansion left unreplaced goes as it stands, top frame first.
    auto rest = [&](const COp* from, const COp* to) {
        if (from == to)
            return;
        const auto n = static_cast<std::size_t>(to[-1].m_pText + to[-1].m_nLength - from->m_pText);
        if (firstQuote == SIZE_MAX)
            if (const void* q = std::memchr(from->m_pText, '"', n))
                firstQuote = doneLength + static_cast<std::size_t>(static_cast<const char*>(q) - from->m_pText);
        write(from->m_pText, n);
    };
    room();
    rest(cur, end);
    for (std::size_t i = depth; i-- > 0;)
        rest(at(frames[i].m_nOp), at(frames[i].m_nEnd));

    // The done text, which now holds the whole working text, as the phrase.
    std::size_t n = doneLength;
    if (firstQuote != SIZE_MAX)
        n = RemoveQuotes(done, firstQuote, n);
    const bool cut = static_cast<std::int64_t>(n) > maxLength;
    if (cut)
        n = CutLength(maxLength);
    out.reserve(out.size() + n + (cut ? kLengthMarker.size() : 0) + (limited ? kLimitMarker.size() : 0));
    out.append(done, n);
    if (cut)
        out += kLengthMarker;
    if (limited)
        out += kLimitMarker;
    random = r;
    return true;
}

}  // namespace

bool gw_compiled::AppendPhrase(const CPhraseEngine& engine, std::int64_t threshold, CRandom& random,
                               std::string& out) noexcept
{
    CScratch& s = t_scratch;
    const std::size_t before = out.size();
    bool made = false;
    try {
        made = Walk(engine, threshold, random, out, s);
        s.m_counts.m_nCompiled += made;
    } catch (const std::exception&) {
        // out of memory (or a bound of the library's): the loop's phrase
        out.resize(before);
    }
    s.Trim();
    return made;
}

gw_compiled::CPathCounts& gw_compiled::PathCounts()
{
    return t_scratch.m_counts;
}

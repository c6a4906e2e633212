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

// The rest of a run of operations: m_nOp up to m_nEnd, never empty.
struct CFrame {
    std::uint32_t m_nOp;
    std::uint32_t m_nEnd;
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

// The finished front of the phrase, written once per byte.
class CDoneText {
public:
    char* Data() { return m_p.get(); }
    std::size_t Size() const { return m_nLength; }

    void Append(const char* p, std::size_t n)
    {
        if (n > m_nCapacity - m_nLength)
            Grow(n);
        char* to = m_p.get() + m_nLength;
        // memcpy for the short runs a phrase is made of, without a call.
        if (n >= 8 && n <= 16) {
            std::uint64_t a, b;
            std::memcpy(&a, p, 8);
            std::memcpy(&b, p + n - 8, 8);
            std::memcpy(to, &a, 8);
            std::memcpy(to + n - 8, &b, 8);
        } else if (n >= 4 && n < 8) {
            std::uint32_t a, b;
            std::memcpy(&a, p, 4);
            std::memcpy(&b, p + n - 4, 4);
            std::memcpy(to, &a, 4);
            std::memcpy(to + n - 4, &b, 4);
        } else if (n > 16) {
            std::memcpy(to, p, n);
        } else if (n > 0) {
            to[0] = p[0];
            to[n / 2] = p[n / 2];
            to[n - 1] = p[n - 1];
        }
        m_nLength += n;
    }
    void Clear() { m_nLength = 0; }
    void SetSize(std::size_t n) { m_nLength = n; }
    void Trim()
    {
        if (m_nCapacity > gw_limits::kKeptScratch) {
            m_p.reset();
            m_nCapacity = m_nLength = 0;
        }
    }

private:
    void Grow(std::size_t n)
    {
        const std::size_t capacity = std::max<std::size_t>(2 * (m_nLength + n), 512);
        auto p = std::make_unique_for_overwrite<char[]>(capacity);
        if (m_nLength)
            std::memcpy(p.get(), m_p.get(), m_nLength);
        m_p = std::move(p);
        m_nCapacity = capacity;
    }

    std::unique_ptr<char[]> m_p;
    std::size_t m_nCapacity = 0;
    std::size_t m_nLength = 0;
};

struct CScratch {
    CCompiledTable m_table;
    CDoneText m_done;
    std::vector<CFrame> m_arrFrames;
    gw_compiled::CPathCounts m_counts;
};

thread_local CScratch t_scratch;

class CWalk {
public:
    CWalk(const CPhraseEngine& engine, std::int64_t threshold, CRandom random)
        : m_engine(engine), m_nThreshold(threshold), m_random(random)
    {
    }

    // The phrase appended to out; false: the loop's to make.
    bool Run(std::string& out);
    CRandom Random() const { return m_random; }

private:
    bool Push(std::uint32_t first, std::uint32_t end, std::size_t length)
    {
        if (m_frames.size() >= kMaxFrames)
            return false;
        m_frames.push_back({first, end});
        m_nPending += length;
        return true;
    }
    // Passes the operation at the top frame's front.
    void Pass(std::size_t length)
    {
        m_nPending -= length;
        if (++m_frames.back().m_nOp == m_frames.back().m_nEnd)
            m_frames.pop_back();
    }
    void WriteRest();
    void Finish(bool limited, std::string& out);

    const CPhraseEngine& m_engine;
    const std::int64_t m_nThreshold;
    CRandom m_random;
    CCompiledTable& m_table = t_scratch.m_table;
    CDoneText& m_done = t_scratch.m_done;
    std::vector<CFrame>& m_frames = t_scratch.m_arrFrames;
    std::size_t m_nPending = 0;  // the frames' bytes
    std::size_t m_nFirstQuote = SIZE_MAX;  // in the done text
};

bool CWalk::Run(std::string& out)
{
    m_table.Sync(m_engine);
    m_done.Clear();
    m_frames.clear();
    const std::int64_t maxLength = m_engine.GetMaxLength();
    const std::int64_t budget = gw_limits::ExpansionBudget(maxLength);
    std::int64_t made = 0;
    bool limited = false;
    Push(CCompiledTable::kMainOp, CCompiledTable::kMainOp + 1, kMainReference.size());
    const COp* ops = m_table.m_arrOps.data();
    while (static_cast<std::int64_t>(m_done.Size() + m_nPending) < maxLength) {
        // The pass: literals in front of the first group are final.
        const COp* op = nullptr;
        while (!m_frames.empty()) {
            op = &ops[m_frames.back().m_nOp];
            if (op->m_eKind >= kReference)
                break;
            if (op->m_eKind == kQuotedLiteral && m_nFirstQuote == SIZE_MAX)
                m_nFirstQuote = m_done.Size() + op->m_nArg;
            m_done.Append(op->m_pText, op->m_nLength);
            Pass(op->m_nLength);
            op = nullptr;
        }
        if (!op)
            break;
        if (made >= budget || m_done.Size() + m_nPending >= gw_limits::kMaxWorkingLength) {
            limited = true;
            break;
        }
        ++made;
        const std::size_t length = op->m_nLength;
        switch (op->m_eKind) {
        case kReference: {
            const std::uint32_t entry = op->m_nArg;
            const CEntry* e = &m_table.m_arrEntries[entry];
            if (e->m_pRule && e->m_pRule->GetSize() - 1 != e->m_nCount) {
                if (!m_table.Compile(m_engine, entry))
                    return false;
                ops = m_table.m_arrOps.data();
                e = &m_table.m_arrEntries[entry];
            }
            Pass(length);
            if (e->m_nCount == 0)
                break;
            const CAlternative& a =
                m_table.m_arrAlternatives[e->m_nFirst + (e->m_nCount == 1 ? 0 : e->Pick(m_random.Draw()))];
            if (a.m_nFirst == kLoopOnly)
                return false;
            if (a.m_nFirst != a.m_nEnd && !Push(a.m_nFirst, a.m_nEnd, a.m_nLength))
                return false;
            break;
        }
        case kOptional: {
            const std::uint32_t first = op->m_nArg, end = op->m_nEnd;
            const bool keep = m_random.Draw() < m_nThreshold;
            Pass(length);
            if (keep && first != end && !Push(first, end, length - 2))
                return false;
            break;
        }
        default: {  // repeatable: kept, its contents go in front of it
            const std::uint32_t first = op->m_nArg, end = op->m_nEnd;
            if (m_random.Draw() >= m_nThreshold)
                Pass(length);
            else if (first != end && !Push(first, end, length - 2))
                return false;
            break;
        }
        }
    }
    WriteRest();
    Finish(limited, out);
    return true;
}

// What the expansion left unreplaced, as it stands: the frames' texts,
// the top one first.
void CWalk::WriteRest()
{
    const COp* ops = m_table.m_arrOps.data();
    for (std::size_t i = m_frames.size(); i-- > 0;) {
        const CFrame& f = m_frames[i];
        const char* from = ops[f.m_nOp].m_pText;
        const COp& last = ops[f.m_nEnd - 1];
        const auto n = static_cast<std::size_t>(last.m_pText + last.m_nLength - from);
        if (m_nFirstQuote == SIZE_MAX)
            if (const void* q = std::memchr(from, '"', n))
                m_nFirstQuote = m_done.Size() + static_cast<std::size_t>(static_cast<const char*>(q) - from);
        m_done.Append(from, n);
    }
}

// The done text, which now holds the whole working text, as the phrase.
void CWalk::Finish(bool limited, std::string& out)
{
    char* p = m_done.Data();
    std::size_t n = m_done.Size();
    if (m_nFirstQuote != SIZE_MAX)
        n = RemoveQuotes(p, m_nFirstQuote, n);
    const std::int64_t maxLength = m_engine.GetMaxLength();
    const bool cut = static_cast<std::int64_t>(n) > maxLength;
    if (cut)
        n = CutLength(maxLength);
    out.reserve(out.size() + n + (cut ? kLengthMarker.size() : 0) + (limited ? kLimitMarker.size() : 0));
    out.append(p, n);
    if (cut)
        out += kLengthMarker;
    if (limited)
        out += kLimitMarker;
}

}  // namespace

bool gw_compiled::AppendPhrase(const CPhraseEngine& engine, std::int64_t threshold, CRandom& random,
                               std::string& out) noexcept
{
    const std::size_t before = out.size();
    bool made = false;
    try {
        CWalk walk(engine, threshold, random);
        if ((made = walk.Run(out)))
            random = walk.Random();
    } catch (const std::exception&) {
        // out of memory (or a bound of the library's): the loop's phrase
        out.resize(before);
        made = false;
    }
    t_scratch.m_done.Trim();
    if (t_scratch.m_arrFrames.capacity() * sizeof(CFrame) > gw_limits::kKeptScratch)
        std::vector<CFrame>().swap(t_scratch.m_arrFrames);
    return made;
}

gw_compiled::CPathCounts& gw_compiled::PathCounts()
{
    return t_scratch.m_counts;
}

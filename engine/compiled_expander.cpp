// The compiled expander. Why it makes the rewriting loop's phrase:
//
// An alternative compiles into the operations a pass over it alone, from
// its start with the quote flag off, meets: plain runs (quotes paired, no
// opening bracket outside them), groups that close within it (the
// contents of optional and repeatable ones compiled in turn), and at most
// one tail: the group or quote it leaves open, to its end. Texts without
// a tail, set one after another, are scanned by a pass as they are one
// by one: the quote flag is off at each one's start, and a group closes
// where it closed in its own text, since within a group only the
// brackets of its kind count. The working text from the resume position
// on is always a sequence of such texts, each one the rest of a run of
// operations (a frame), so the group a pass finds is the first group
// operation of the top frame, and each replacement is that of the loop:
// a reference pushes the run of its alternative, a kept optional group
// the run of its contents in its place, a kept repeatable group the run
// of its contents in front of itself.
//
// A tail is where that breaks: the pass goes on into the frames below,
// byte by byte as the loop scans (each operation keeps how its bytes
// count for each bracket kind and where its first quote is, so that it
// is passed in one step). A quote passes over what it protects, and the
// pass goes on behind its closing quote; a group is replaced. Either way
// the frames the join spans are cut at the closing byte: each piece is
// a text of its own, scanned from its start as the loop's next pass
// scans it, so it is compiled (once, as a range of its copy) into
// operations of its own, and the invariant holds again. A long piece is
// kept instead as a cut of the run it lies in (CCut), its operations
// where they are: joins scan it in place, and it is compiled only if the
// walk comes to run it.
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
#include <tuple>
#include <unordered_map>
#include <vector>

#include "engine_limits.h"
#include "expansion_text.h"
#include "fast_paths.h"
#include "phrase_engine.h"
#include "random.h"

bool gw_fast_paths::g_bExpansionLoopOnly = false;
std::ptrdiff_t gw_compiled::g_nMinCutOps = 16;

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
// Operations made for the pieces of texts that joins leave (see Range),
// over all phrases of a table: a few per join shape, so that a file of
// many shapes does not hold many times its size in them; past it the
// phrase that needs one more is the loop's.
constexpr std::size_t kMaxRangeOps = std::size_t{1} << 16;
// Stretches of runs that joins cut short and that are kept uncopied (see
// CCut), at most, and the operations their counts are summed over in all;
// past either, a stretch is copied (Range) as a short one always is
// (g_nMinCutOps).
constexpr std::size_t kMaxCuts = std::size_t{1} << 14;
constexpr std::size_t kMaxCutSteps = std::size_t{1} << 24;
// Join scans a table remembers the end of (see JoinEnd), at most, and the
// steps from which one is worth remembering.
constexpr std::size_t kMaxJoinEnds = std::size_t{1} << 16;
constexpr std::int64_t kJoinStepsKept = 16;
// And the bytes from which the scan for a closing within an operation is
// worth remembering.
constexpr std::ptrdiff_t kClosingBytesKept = 64;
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
    kTail,      // a group or quote that its text leaves open, to the text's end
    // Stands for a stretch of another run (see CCut). Far from the others,
    // so that the walk's switches stay a few compares, not a jump table.
    kCut = 128,
};

// Where the scan of a group or quote opened in front of a text ends in
// it: for each bracket kind ("(", "<", "["), the opening brackets less
// the closing ones, the lowest running count and where it first falls
// to -1; and the text's first double quote.
//
// And where a join that passes it goes next in its run: for each kind,
// the first operation behind it whose bytes take that kind's count lower
// than any of its own do (counted from the run's start), or the run's
// end, with the count's change up to there; for quotes, the next
// operation that holds one. The operations skipped cannot close what
// this one does not close, so a join passes a run in as many steps as
// it has brackets open, not in one step an operation.
constexpr std::uint32_t kNoQuote = UINT32_MAX;
struct alignas(8) CScan {  // 72 bytes: its index scales in one step
    std::int32_t m_nNet[3] = {};
    std::int32_t m_nLow[3] = {};
    std::uint32_t m_nDrop[3] = {};
    std::uint32_t m_nQuote = kNoQuote;
    std::uint32_t m_nSkip[3] = {1, 1, 1};
    std::int32_t m_nSkipNet[3] = {};
    std::uint32_t m_nQuoteSkip = 1;
};

// A bracket's kind for CScan, or -1.
inline int OpeningKind(char c)
{
    return c == '(' ? 0 : c == '<' ? 1 : c == '[' ? 2 : -1;
}
inline int ClosingKind(char c)
{
    return c == ')' ? 0 : c == '>' ? 1 : c == ']' ? 2 : -1;
}

struct COp {
    // Its bytes in the table's copy of the alternative; a group's and a
    // reference's with their brackets. kEnd: where the run's text ends.
    const char* m_pText = nullptr;
    std::uint32_t m_nLength = 0;
    // Reference: its rule's entry. Group: how far in front of it the run
    // of its contents starts (an alternative's runs lie together). Quoted
    // literal: where its first double quote is. kEnd: 1 when the run's
    // text holds a double quote. Tail of a group: the count of its
    // brackets open at the text's end.
    std::uint32_t m_nArg = 0;
    std::uint32_t m_nScan = 0;  // its CScan in the table; 0: no bracket or quote in it
    EOpKind m_eKind = kEnd;

    const COp* Contents() const { return this - m_nArg; }
};

// The kEnd that ends the text of a frame at op.
inline const COp* EndOf(const COp* op)
{
    while (op->m_eKind != kEnd)
        ++op;
    return op;
}

// A stretch of a run that a join cut short, kept without a copy of its
// operations: those from m_pFrom up to m_pTo, then the front of m_pTo's
// text up to m_pEnd (m_pFront, a Range, or the stretch's own kEnd when
// that is empty). A frame holds it as a run of one kCut operation, whose
// text is the whole stretch, and a kEnd. Joins scan it where it lies; the
// walk, if it comes to run it, compiles its text as any piece. So a deep
// nest kept layer by layer costs no copy of what each layer is cut from.
struct CCut {
    const COp* m_pFrom;
    const COp* m_pTo;
    const COp* m_pFront;
    const char* m_pEnd;
    std::int32_t m_nNet[3];  // each bracket kind's count change from m_pFrom to m_pTo
};

constexpr COp kEmptyRun[1] = {{}};
constexpr COp kLoopOnlyRun[1] = {{nullptr, 0, 0, 0, kLoopOnly}};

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
    std::vector<CScan> m_arrScans;

    // Starts over when the engine's table is not the one compiled.
    void Sync(const CPhraseEngine& engine)
    {
        if (engine.GetRules().Stamp() != m_nStamp)
            Reset(engine);
    }
    const COp* Main() const { return m_pMain; }
    // Changes with every Reset: what is kept of its operations elsewhere is then stale.
    std::uint64_t Generation() const { return m_nGeneration; }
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
                const std::size_t scans = m_arrScans.size();
                ops.clear();
                std::size_t start = 0;
                switch (AddRun(engine, {copy, text.size()}, 0, ops, start)) {
                case ERun::kFull: m_arrScans.resize(scans); return false;
                case ERun::kLoopOnly:
                    m_arrScans.resize(scans);
                    m_texts.Unallocate(text.size() + kSlack);
                    break;
                case ERun::kMade:
                    a.m_pRun = Place(ops, start);
                    a.m_nLength = static_cast<std::uint32_t>(text.size());
                    longest = std::max(longest, text.size());
                    break;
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

    // The run of the text [begin, end), which lies in one of the table's
    // copies, as a pass from its start sees it. It stands for a piece of
    // an operation or a frame that a join cut: the rest of an operation
    // behind a closing byte, or what a kept group holds. Null when the
    // table's bounds do not allow it.
    const COp* Range(const CPhraseEngine& engine, const char* begin, const char* end)
    {
        if (begin == end)
            return kEmptyRun;
        const CRangeKey key{begin, end};
        const CRangeKey& recent = m_arrRecent[RecentSlot(key)];
        return recent == key ? recent.m_pRun : Unrecent(engine, key);
    }

    // The operations from `from` up to `to` of one run, then the front of
    // to's text up to `end`, which lies in it: a cut (CCut) when they are
    // many, else compiled as Range compiles the same text. Null when the
    // table's bounds do not allow it.
    const COp* Cut(const CPhraseEngine& engine, const COp* from, const COp* to, const char* end)
    {
        if (to - from < gw_compiled::g_nMinCutOps)
            return Range(engine, from->m_pText, end);
        // Kept among the ranges, by its first operation's address in place
        // of a text's, which no text shares.
        const CRangeKey key{reinterpret_cast<const char*>(from), end};
        CRangeKey& recent = m_arrRecent[RecentSlot(key)];
        if (recent == key)
            return recent.m_pRun;
        if (const auto found = m_mapRanges.find(key); found != m_mapRanges.end()) {
            recent = found->second;
            return recent.m_pRun;
        }
        const auto spans = static_cast<std::size_t>(to - from);
        if (m_arrCuts.size() >= kMaxCuts || m_nCutSteps + spans > kMaxCutSteps)
            return Range(engine, from->m_pText, end);
        const COp* front = Range(engine, to->m_pText, end);
        if (!front)
            return nullptr;
        CCut cut{from, to, front, end, {}};
        for (const COp* op = from; op != to; ++op)
            for (int kind = 0; kind < 3; ++kind)
                cut.m_nNet[kind] += m_arrScans[op->m_nScan].m_nNet[kind];
        m_nCutSteps += spans;
        const auto length = static_cast<std::size_t>(end - from->m_pText);
        const bool quoted = std::memchr(from->m_pText, '"', length) != nullptr;
        COp* run = m_ops.Allocate(2);
        run[0] = {from->m_pText, static_cast<std::uint32_t>(length), static_cast<std::uint32_t>(m_arrCuts.size()), 0,
                  kCut};
        run[1] = {end, 0, quoted, 0, kEnd};
        if (front->m_eKind == kEnd)
            cut.m_pFront = run + 1;
        CCut* kept = m_cuts.Allocate(1);
        *kept = cut;
        m_arrCuts.push_back(kept);
        CRangeKey made = key;
        made.m_pRun = run;
        m_mapRanges.emplace(key, made);
        recent = made;
        return run;
    }
    // The stretch a kCut operation stands for; it stays where it is while the table lasts.
    const CCut& CutOf(const COp* op) const { return *m_arrCuts[op->m_nArg]; }
    // A cut's text compiled, for the walk that comes to run it.
    [[gnu::noinline]] const COp* Uncut(const CPhraseEngine& engine, const COp* op)
    {
        return Range(engine, op->m_pText, op->m_pText + op->m_nLength);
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

private:
    enum class ERun { kMade, kLoopOnly, kFull };
    static constexpr std::uint32_t kEmptyAlternative = 0;

    struct CRangeKey {
        const char* m_pBegin = nullptr;
        const char* m_pEnd = nullptr;
        const COp* m_pRun = nullptr;  // what it compiled to; not part of the key
        bool operator==(const CRangeKey& o) const { return m_pBegin == o.m_pBegin && m_pEnd == o.m_pEnd; }
    };
    struct CRangeHash {
        std::size_t operator()(const CRangeKey& k) const
        {
            const auto a = reinterpret_cast<std::uintptr_t>(k.m_pBegin);
            const auto b = reinterpret_cast<std::uintptr_t>(k.m_pEnd);
            return static_cast<std::size_t>((a * 0x9E3779B97F4A7C15u) ^ (b * 0xC2B2AE3D27D4EB4Fu));
        }
    };
    // The ranges met last, so that a join that recurs in every round of a
    // phrase finds its pieces without hashing them.
    static constexpr std::size_t kRecent = 64;
    static std::size_t RecentSlot(const CRangeKey& k) { return CRangeHash{}(k) >> 58; }

    // Range's run when it is not among the recent ones: found or made.
    [[gnu::noinline]] const COp* Unrecent(const CPhraseEngine& engine, const CRangeKey& key)
    {
        CRangeKey& recent = m_arrRecent[RecentSlot(key)];
        const char* const begin = key.m_pBegin;
        const char* const end = key.m_pEnd;
        if (const auto found = m_mapRanges.find(key); found != m_mapRanges.end()) {
            recent = found->second;
            return recent.m_pRun;
        }
        if (m_nRangeOps >= kMaxRangeOps)
            return nullptr;
        const std::size_t scans = m_arrScans.size();
        std::vector<COp> ops;
        std::size_t start = 0;
        if (AddRun(engine, {begin, static_cast<std::size_t>(end - begin)}, 0, ops, start) != ERun::kMade) {
            m_arrScans.resize(scans);
            return nullptr;
        }
        m_nRangeOps += ops.size();
        CRangeKey made = key;
        made.m_pRun = Place(ops, start);
        m_mapRanges.emplace(key, made);
        recent = made;
        return made.m_pRun;
    }

    [[gnu::noinline]] void Reset(const CPhraseEngine& engine)
    {
        m_nStamp = 0;  // until it is complete
        ++m_nGeneration;
        m_texts.Clear();
        m_ops.Clear();
        m_nOps = 0;
        m_nRangeOps = 0;
        m_arrEntries.clear();
        m_arrAlternatives.clear();
        m_arrScans.assign(1, CScan{});
        m_mapEntries.clear();
        m_mapRanges.clear();
        m_cuts.Clear();
        m_arrCuts.clear();
        m_nCutSteps = 0;
        std::fill(std::begin(m_arrRecent), std::end(m_arrRecent), CRangeKey{});
        m_nLongest = kReplaceError.size();
        m_arrAlternatives.push_back({kEmptyRun, 0});
        char* main = m_texts.Allocate(kMainReference.size() + kSlack);
        std::memcpy(main, kMainReference.data(), kMainReference.size());
        std::memset(main + kMainReference.size(), 0, kSlack);
        COp* run = m_ops.Allocate(2);
        run[0] = {main, static_cast<std::uint32_t>(kMainReference.size()), 0, ScanOf(kMainReference), kMissing};
        run[1] = {main + kMainReference.size()};
        if (const CRule* rule = engine.FindRule(kMainReference)) {
            run[0].m_eKind = kReference;
            run[0].m_nArg = EntryFor(rule);
        }
        m_pMain = run;
        m_nStamp = engine.GetRules().Stamp();
    }

    // Copies runs made by AddRun into the table; where the one at start is.
    const COp* Place(const std::vector<COp>& ops, std::size_t start)
    {
        COp* runs = m_ops.Allocate(ops.size());
        std::copy(ops.begin(), ops.end(), runs);
        m_nOps += ops.size();
        return runs + start;
    }

    // The index of text's CScan, made if it is not the plain one.
    std::uint32_t ScanOf(std::string_view text)
    {
        CScan scan;
        std::int32_t count[3] = {};
        bool any = false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '"') {
                if (scan.m_nQuote == kNoQuote)
                    scan.m_nQuote = static_cast<std::uint32_t>(i);
                any = true;
            } else if (const int open = OpeningKind(c); open >= 0) {
                ++count[open];
                any = true;
            } else if (const int close = ClosingKind(c); close >= 0) {
                if (--count[close] < scan.m_nLow[close]) {
                    scan.m_nLow[close] = count[close];
                    if (count[close] == -1)
                        scan.m_nDrop[close] = static_cast<std::uint32_t>(i);
                }
                any = true;
            }
        }
        if (!any)
            return 0;
        std::copy(std::begin(count), std::end(count), scan.m_nNet);
        m_arrScans.push_back(scan);
        return static_cast<std::uint32_t>(m_arrScans.size() - 1);
    }

    // Appends to `all` the run of text's operations, after the runs of its
    // groups' contents, and gives where it starts there. text lies in the
    // table's copy. A group or quote that the text leaves open becomes a
    // tail to its end: the scan of what follows the text decides it.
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
                COp literal{rest.data(), static_cast<std::uint32_t>(plain), 0, ScanOf(rest.substr(0, plain)),
                            kLiteral};
                if (const void* q = std::memchr(rest.data(), '"', plain)) {
                    literal.m_eKind = kQuotedLiteral;
                    literal.m_nArg = static_cast<std::uint32_t>(static_cast<const char*>(q) - rest.data());
                }
                run.push_back(literal);
            }
            if (plain == rest.size())
                break;
            const std::string_view opened = rest.substr(plain);
            const std::size_t length = GroupLength(opened);
            if (opened[0] == '"' || length == 0) {
                COp tail{opened.data(), static_cast<std::uint32_t>(opened.size()), 0, ScanOf(opened), kTail};
                if (opened[0] != '"') {
                    // GroupLength found no close: the count stays above 0 to the end
                    const int kind = OpeningKind(opened[0]);
                    tail.m_nArg = static_cast<std::uint32_t>(m_arrScans[tail.m_nScan].m_nNet[kind]);
                }
                run.push_back(tail);
                break;
            }
            COp group{opened.data(), static_cast<std::uint32_t>(length), 0, ScanOf(opened.substr(0, length)),
                      kMissing};
            if (opened[0] == '[') {
                if (const CRule* rule = engine.FindRule(opened.substr(0, length))) {
                    group.m_eKind = kReference;
                    group.m_nArg = EntryFor(rule);
                }
            } else {
                group.m_eKind = opened[0] == '(' ? kOptional : kRepeatable;
                std::size_t contents = 0;
                const ERun inner = AddRun(engine, opened.substr(1, length - 2), depth + 1, all, contents);
                if (inner != ERun::kMade)
                    return inner;
                group.m_nArg = static_cast<std::uint32_t>(contents);  // made a distance below
            }
            run.push_back(group);
            at += plain + length;
        }
        const bool quoted = std::memchr(text.data(), '"', text.size()) != nullptr;
        run.push_back({text.data() + text.size(), 0, quoted, 0, kEnd});
        if (m_nOps + all.size() + run.size() > kMaxOps)
            return ERun::kFull;
        start = all.size();
        for (std::size_t i = 0; i < run.size(); ++i)
            if (run[i].m_eKind == kOptional || run[i].m_eKind == kRepeatable)
                run[i].m_nArg = static_cast<std::uint32_t>(start + i - run[i].m_nArg);
        AddSkips(run);
        all.insert(all.end(), run.begin(), run.end());
        return ERun::kMade;
    }

    // The skips of a run's operations (see CScan), from its end back:
    // for each kind, a stack of the operations behind whose lowest counts
    // fall, the nearest on top.
    void AddSkips(const std::vector<COp>& run)
    {
        const std::size_t n = run.size();  // run[n - 1] is its kEnd
        std::vector<std::int64_t> at(n);   // the count in front of each operation
        for (int kind = 0; kind < 3; ++kind) {
            std::int64_t count = 0;
            for (std::size_t i = 0; i < n; ++i) {
                at[i] = count;
                count += m_arrScans[run[i].m_nScan].m_nNet[kind];
            }
            std::vector<std::pair<std::size_t, std::int64_t>> lower;  // operation, its lowest count
            for (std::size_t i = n - 1; i-- > 0;) {
                if (run[i].m_nScan == 0)
                    continue;  // a plain literal: the next operation is its skip
                CScan& scan = m_arrScans[run[i].m_nScan];
                const std::int64_t low = at[i] + scan.m_nLow[kind];
                while (!lower.empty() && lower.back().second >= low)
                    lower.pop_back();
                const std::size_t to = lower.empty() ? n - 1 : lower.back().first;
                scan.m_nSkip[kind] = static_cast<std::uint32_t>(to - i);
                scan.m_nSkipNet[kind] = static_cast<std::int32_t>(at[to] - at[i]);
                lower.emplace_back(i, low);
            }
        }
        std::size_t quote = n - 1;
        for (std::size_t i = n - 1; i-- > 0;) {
            if (run[i].m_nScan == 0)
                continue;
            CScan& scan = m_arrScans[run[i].m_nScan];
            scan.m_nQuoteSkip = static_cast<std::uint32_t>(quote - i);
            if (scan.m_nQuote != kNoQuote)
                quote = i;
        }
    }

    std::uint64_t m_nStamp = 0;  // no table has stamp 0
    std::uint64_t m_nGeneration = 0;
    CBlocks<char, 64 * 1024> m_texts;
    CBlocks<COp, 4096> m_ops;
    std::size_t m_nOps = 0;
    std::size_t m_nRangeOps = 0;
    const COp* m_pMain = nullptr;
    std::size_t m_nLongest = 0;
    std::unordered_map<const CRule*, std::uint32_t> m_mapEntries;
    std::unordered_map<CRangeKey, CRangeKey, CRangeHash> m_mapRanges;
    CRangeKey m_arrRecent[kRecent];
    CBlocks<CCut, 1024> m_cuts;
    std::vector<const CCut*> m_arrCuts;  // by the index their kCut keeps
    std::size_t m_nCutSteps = 0;
};

// Where the closing bracket of a group with `depth` brackets open falls
// in text, which holds it.
inline const char* ClosingIn(const char* text, char open, std::int64_t depth)
{
    const char close = open == '(' ? ')' : open == '<' ? '>' : ']';
    for (;; ++text) {
        if (*text == close && --depth == 0)
            return text;
        depth += *text == open;
    }
}

// Where a join's scan that enters a run at op with `depth` brackets open
// stops in it: the operation that closes the group, or the run's end, and
// the count there (for a cut, op is its kCut, and whether the stop is
// among the cut's own operations is kept too); and where in op a group
// with `depth` brackets open closes, when that is op. Kept for the long
// scans only, so that a group nested deep in front of the same run costs
// one step in every round, not one a bracket; for the operations of one
// generation of the table.
class CJoinEnds {
public:
    struct CEnd {
        const COp* m_pOp;
        std::int64_t m_nDepth;
        bool m_bInCut = false;
        const char* m_pClosing = nullptr;  // the closing byte in m_pOp, once looked for
    };
    // The kept end, or null; it holds until the next call.
    const CEnd* Find(const COp* op, int kind, std::int64_t depth)
    {
        if (m_map.empty())
            return nullptr;
        const CKey key{op, kind, depth};
        CSlot& slot = m_arrRecent[SlotOf(key)];
        if (slot.m_key == key)
            return &slot.m_end;
        const auto found = m_map.find(key);
        if (found == m_map.end())
            return nullptr;
        slot = {key, found->second};
        return &slot.m_end;
    }
    void Keep(const COp* op, int kind, std::int64_t depth, CEnd end)
    {
        if (m_map.size() < kMaxJoinEnds)
            m_map.try_emplace({op, kind, depth}, end);
    }
    // Where in op, which closes it, a group with `depth` brackets open closes.
    const char* Closing(const COp* op, char open, int kind, std::int64_t depth)
    {
        const CEnd* known = Find(op, kind, depth);
        if (known && known->m_pClosing)
            return known->m_pClosing;
        const char* const at = ClosingIn(op->m_pText, open, depth);
        if (at - op->m_pText >= kClosingBytesKept && m_map.size() < kMaxJoinEnds) {
            const CKey key{op, kind, depth};
            CEnd& end = m_map.try_emplace(key, CEnd{op, depth}).first->second;
            end.m_pClosing = at;
            m_arrRecent[SlotOf(key)] = {key, end};
        }
        return at;
    }
    // Forgets the ends of operations that a table's reset freed.
    void Sync(std::uint64_t generation)
    {
        if (generation != m_nGeneration) {
            m_map.clear();
            std::fill(std::begin(m_arrRecent), std::end(m_arrRecent), CSlot{});
            m_nGeneration = generation;
        }
    }

private:
    struct CKey {
        const COp* m_pOp;
        int m_nKind;
        std::int64_t m_nDepth;
        bool operator==(const CKey&) const = default;
    };
    struct CHash {
        std::size_t operator()(const CKey& k) const
        {
            const auto a = reinterpret_cast<std::uintptr_t>(k.m_pOp);
            const auto b = static_cast<std::uint64_t>(k.m_nDepth) * 3 + static_cast<std::uint64_t>(k.m_nKind);
            return static_cast<std::size_t>((a * 0x9E3779B97F4A7C15u) ^ (b * 0xC2B2AE3D27D4EB4Fu));
        }
    };
    // The ends met last, so that a join that recurs in every round of a
    // phrase finds its end without hashing it.
    struct CSlot {
        CKey m_key{nullptr, 0, 0};
        CEnd m_end{nullptr, 0};
    };
    static std::size_t SlotOf(const CKey& k) { return CHash{}(k) >> 58; }

    std::unordered_map<CKey, CEnd, CHash> m_map;
    CSlot m_arrRecent[64];
    std::uint64_t m_nGeneration = 0;
};

// What one thread keeps between phrases, so that a phrase costs no
// allocation.
struct CScratch {
    CCompiledTable m_table;
    std::unique_ptr<const COp*[]> m_pFrames;
    std::size_t m_nFrameCapacity = 0;
    std::string m_strName;   // a reference that a join puts together
    std::int64_t m_nPassed = 0;  // operations the phrase's joins passed
    gw_compiled::CPathCounts m_counts;
    CJoinEnds m_joinEnds;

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

// What a join left the walk to do: go on, write out the working text as
// it stands (no group found, or a test stopped the expansion), or leave
// the phrase to the loop.
enum class EJoin { kGoOn, kUnreplaced, kToLoop };

// Skips the walk's own join takes, at most; farther closings are Join's.
constexpr int kNearOps = 8;
// Operations the joins of one phrase pass in all, at most, per
// replacement made and in all: past it the phrase is the loop's, which
// keeps where groups close, so that a join closed far behind in every
// round costs the loop's time, not that of a scan of every round.
constexpr std::int64_t kPassedPerStep = 8;
constexpr std::int64_t kPassedFree = std::int64_t{1} << 16;

// Where the frame at op closes a group of the bracket kind with one
// bracket open, when that is the last byte of an operation a few skips
// (see CScan) away: that operation, and the bytes of the group from op to
// its end. No operation when it is not so.
struct CClosing {
    const COp* m_pOp;
    std::int64_t m_nLength;
};
inline CClosing ClosingAtEnd(const COp* op, int kind, const CScan* scans)
{
    const char* const from = op->m_pText;
    std::int64_t depth = 1;
    for (int steps = 0; steps < kNearOps; ++steps) {
        if (op->m_eKind == kEnd)
            break;
        const CScan& scan = scans[op->m_nScan];
        if (depth + scan.m_nLow[kind] <= 0) {
            if (depth != 1 || scan.m_nDrop[kind] + 1 != op->m_nLength)
                break;
            return {op, op->m_pText + op->m_nLength - from};
        }
        depth += scan.m_nSkipNet[kind];
        op += scan.m_nSkip[kind];
    }
    return {nullptr, 0};
}

// The bytes of op when a group of the bracket kind with `depth` (more
// than one) brackets open in front of it, which op closes, closes with
// op's last byte, else 0: from the closings the join ends keep.
[[gnu::noinline]] std::int64_t ClosedByLastByte(CScratch& s, const COp* op, int kind, std::int64_t depth)
{
    s.m_joinEnds.Sync(s.m_table.Generation());
    const char* const at = s.m_joinEnds.Closing(op, kind == 0 ? '(' : '<', kind, depth);
    return at + 1 == op->m_pText + op->m_nLength ? op->m_nLength : 0;
}

// Room for the working text of w bytes and one replacement more, with
// the copies' slack; base and o move with the buffer, and the length from
// which groups are looked at closely again is returned. The room grows by
// what the phrase needs, twice over, not by the buffer's size: the
// string's capacity grows by doubling already, and room is filled (made
// resident) as it is given. Always inlined: a call would take the
// addresses of base and o, and the walk would keep them out of registers.
[[gnu::always_inline]] inline std::int64_t MakeRoom(std::string& buffer, std::size_t at, std::size_t longest,
                                                    std::int64_t w, std::int64_t bound, char*& base, char*& o)
{
    const std::size_t written = static_cast<std::size_t>(o - base);
    const std::size_t phrase = static_cast<std::size_t>(w) + longest;
    const std::size_t need = at + phrase + kSlack;
    if (buffer.size() < need)
        buffer.resize(need + phrase);
    base = buffer.data() + at;
    o = base + written;
    const auto roomy = static_cast<std::int64_t>(buffer.size() - at - kSlack - longest);
    return std::min(bound, roomy);
}

// Puts op on the frames below the top one; false at their bound.
inline bool PushFrame(CScratch& s, const COp**& frames, const COp**& sp, const COp**& spEnd, const COp* op)
{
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
}

// What of a walk a join reads and changes. The walk keeps it in locals,
// so that its loop keeps them in registers, and hands Join a copy.
struct CWalkState {
    const COp* m_pCur;
    const COp** m_pFrames;
    const COp** m_pSp;
    const COp** m_pSpEnd;
    char* m_pBase;
    char* m_pOut;
    std::int64_t m_nWorking;
    std::int64_t m_nLeft;
    std::int64_t m_nStop;
    std::size_t m_nFirstQuote;
    CRandom m_random;
    bool m_bLimited;

    auto Tie()
    {
        return std::tie(m_pCur, m_pFrames, m_pSp, m_pSpEnd, m_pBase, m_pOut, m_nWorking, m_nLeft, m_nStop,
                        m_nFirstQuote, m_random, m_bLimited);
    }
};

// What a walk does not change.
struct CWalkContext {
    const CPhraseEngine& m_engine;
    std::string& m_buffer;
    std::size_t m_nAt;
    std::int64_t m_nThreshold;
    std::int64_t m_nMaxLength;
    std::int64_t m_nBound;
    std::int64_t m_nBudget;
};

// The top frame is at a tail: the pass scans on through the frames
// below for the byte that closes it. A quote passes over what it
// protects, which is then final; a group is replaced as the loop
// replaces it, its pieces cut out of the frames it spans (Range).
[[gnu::noinline]] EJoin Join(const CWalkContext& c, CScratch& s, CWalkState& st)
{
    const CPhraseEngine& engine = c.m_engine;
    CCompiledTable& table = s.m_table;
    const COp*& cur = st.m_pCur;
    const COp**& frames = st.m_pFrames;
    const COp**& sp = st.m_pSp;
    char*& o = st.m_pOut;
    std::int64_t& w = st.m_nWorking;
    std::int64_t& left = st.m_nLeft;
    std::size_t& firstQuote = st.m_nFirstQuote;
    CRandom& r = st.m_random;
    auto room = [&] { st.m_nStop = MakeRoom(c.m_buffer, c.m_nAt, table.Longest(), w, c.m_nBound, st.m_pBase, o); };
    auto push = [&](const COp* op) { return PushFrame(s, frames, sp, st.m_pSpEnd, op); };
    const CEntry* entries = nullptr;
    const CAlternative* alternatives = nullptr;
    const COp* const tail = cur;
    const char open = *tail->m_pText;
    const bool quote = open == '"';
    const int kind = quote ? 0 : OpeningKind(open);
    const CScan* scans = table.m_arrScans.data();
    std::int64_t depth = tail->m_nArg;
    std::int64_t length = 0;  // from the opening byte to op x
    if (quote && firstQuote == SIZE_MAX)
        firstQuote = static_cast<std::size_t>(o - st.m_pBase);
    // A quote's bytes are written as they are passed: they are final
    // whether it closes or not.
    auto pass = [&](const char* from, const char* to) {
        length += to - from;
        if (quote) {
            std::memcpy(o, from, static_cast<std::size_t>(to - from));
            o += to - from;
        }
    };
    pass(tail->m_pText, tail->m_pText + tail->m_nLength);
    std::size_t k = 0;  // the frame of op x: 0 the top one, j the one at sp[-j]
    const char* end0 = nullptr;  // where the top frame's text ends
    const COp* x = tail + 1;
    const char* p = nullptr;  // the closing byte
    // The scan of a group in the run it is in, from where it entered it;
    // only keeping where a long one ended is out of line.
    const COp* entered = nullptr;
    std::int64_t enteredDepth = 0;
    std::int64_t steps = 0;
    // In a cut (CCut): its record, and while x is among its own
    // operations, the one they stop at and the count there.
    const CCut* cut = nullptr;
    const COp* bound = nullptr;
    std::int64_t boundDepth = 0;
    auto enter = [&]() -> bool {
        entered = nullptr;
        cut = nullptr;
        bound = nullptr;
        const COp* const frame = x;
        if (frame->m_eKind == kCut) {
            cut = &table.CutOf(frame);
            x = cut->m_pFrom;
            bound = cut->m_pTo;
            boundDepth = depth + cut->m_nNet[kind];
        }
        if (quote || x->m_eKind == kEnd)
            return true;
        if (const auto* known = s.m_joinEnds.Find(frame, kind, depth)) {
            length += known->m_pOp->m_pText - frame->m_pText;
            x = known->m_pOp;
            depth = known->m_nDepth;
            if (cut && !known->m_bInCut)
                bound = nullptr;
            if (++s.m_nPassed > kPassedFree + kPassedPerStep * (c.m_nBudget - left))
                return false;
            if (cut)
                return true;  // what is kept of a cut is kept from its start only
        }
        entered = cut ? frame : x;
        enteredDepth = depth;
        steps = 0;
        return true;
    };
    auto keep = [&]() __attribute__((noinline)) {
        s.m_joinEnds.Keep(entered, kind, enteredDepth, {x, depth, bound != nullptr});
    };
    auto stopped = [&] {
        if (entered && steps >= kJoinStepsKept) [[unlikely]]
            keep();
    };
    if (!quote)
        s.m_joinEnds.Sync(table.Generation());
    // x is the top frame's end (a tail is its run's last operation), so
    // there is nothing to enter until the frame below.
    for (;;) {
        if (x == bound) {  // the cut's own operations end: the front of the last one follows
            x = cut->m_pFront;
            bound = nullptr;
            continue;
        }
        if (x->m_eKind == kEnd) {
            stopped();
            if (k == 0)
                end0 = x->m_pText;
            if (static_cast<std::size_t>(sp - frames) == k) {
                if (quote) {  // all of it is written
                    sp = frames;
                    cur = kEmptyRun;
                }
                return EJoin::kUnreplaced;
            }
            ++k;
            x = sp[-static_cast<std::ptrdiff_t>(k)];
            if (!enter())
                return EJoin::kToLoop;
            continue;
        }
        const CScan& scan = scans[x->m_nScan];
        if (quote ? scan.m_nQuote != kNoQuote : depth + scan.m_nLow[kind] <= 0) {
            stopped();
            p = quote        ? x->m_pText + scan.m_nQuote
                : depth == 1 ? x->m_pText + scan.m_nDrop[kind]
                             : s.m_joinEnds.Closing(x, open, kind, depth);
            break;
        }
        // On to the next operation that may close it, past those between;
        // in a cut, not past its own operations.
        const COp* to = x + (quote ? scan.m_nQuoteSkip : scan.m_nSkip[kind]);
        depth += quote ? 0 : scan.m_nSkipNet[kind];
        if (bound && to > bound) {
            to = bound;
            depth = boundDepth;
        }
        pass(x->m_pText, to->m_pText);
        x = to;
        ++steps;
        if (++s.m_nPassed > kPassedFree + kPassedPerStep * (c.m_nBudget - left))
            return EJoin::kToLoop;
    }
    const char* const after = p + 1;
    length += after - x->m_pText;
    const std::size_t depth0 = static_cast<std::size_t>(sp - frames);
    // The frame j's text starts here (j >= 1).
    auto startOf = [&](std::size_t j) { return frames[depth0 - j]->m_pText; };
    // Behind p: the rest of x, a text of its own, over the operations behind x.
    const COp* const piece = table.Range(engine, after, x->m_pText + x->m_nLength);
    // Behind x: the rest of its run, or of the cut it is in.
    const COp* const next = !bound           ? x + 1
                            : x + 1 == bound ? cut->m_pFront
                                             : table.Cut(engine, x + 1, bound, cut->m_pEnd);
    if (!piece || !next)
        return EJoin::kToLoop;
    const bool hasPiece = piece->m_eKind != kEnd;
    const bool hasNext = next->m_eKind != kEnd;
    auto pushBehind = [&] { return (!hasNext || push(next)) && (!hasPiece || push(piece)); };
    auto goBehind = [&] {
        cur = piece;  // when empty, the walk goes on at next
        return !hasNext || push(next);
    };
    auto settled = [&] {
        entries = table.m_arrEntries.data();
        alternatives = table.m_arrAlternatives.data();
    };
    settled();
    if (quote) {
        std::memcpy(o, x->m_pText, static_cast<std::size_t>(after - x->m_pText));
        o += after - x->m_pText;
        sp -= k;
        return goBehind() ? EJoin::kGoOn : EJoin::kToLoop;
    }
    // A group: the tests of the pass that finds it.
    if (w >= st.m_nStop) {
        if (w >= c.m_nMaxLength)
            return EJoin::kUnreplaced;
        if (w >= static_cast<std::int64_t>(gw_limits::kMaxWorkingLength)) {
            st.m_bLimited = true;
            return EJoin::kUnreplaced;
        }
        room();
    }
    if (left == 0) {
        st.m_bLimited = true;
        return EJoin::kUnreplaced;
    }
    --left;
    if (open == '[') {
        std::string_view name(tail->m_pText, static_cast<std::size_t>(length));
        if (k > 0) {
            std::string& joined = s.m_strName;
            joined.assign(tail->m_pText, end0);
            for (std::size_t j = 1; j < k; ++j) {
                const COp* from = frames[depth0 - j];
                joined.append(from->m_pText, EndOf(from)->m_pText);
            }
            joined.append(startOf(k), after);
            name = joined;
        }
        sp -= k;
        const CRule* rule = engine.FindRule(name);
        if (!rule) {
            w += static_cast<std::int64_t>(kReplaceError.size()) - length;
            std::memcpy(o, kReplaceError.data(), kReplaceError.size());
            o += kReplaceError.size();
            return goBehind() ? EJoin::kGoOn : EJoin::kToLoop;
        }
        const std::uint32_t entry = table.EntryFor(rule);
        settled();
        if (!entries[entry].IsCurrent()) {
            if (!table.Compile(engine, entry))
                return EJoin::kToLoop;
            settled();
            room();
        }
        const CEntry* e = &entries[entry];
        const CAlternative& a = alternatives[e->m_nFirst + (e->m_nCount > 1 ? e->Pick(r.Draw()) : 0)];
        w += static_cast<std::int64_t>(a.m_nLength) - length;
        if (!pushBehind())
            return EJoin::kToLoop;
        cur = a.m_pRun;
        return EJoin::kGoOn;
    }
    if (r.Draw() >= c.m_nThreshold) {
        w -= length;
        sp -= k;
        return goBehind() ? EJoin::kGoOn : EJoin::kToLoop;
    }
    // Kept: the contents are the top frame behind the opening byte,
    // the frames between, and the closing frame in front of p.
    const char* const inside = tail->m_pText + 1;
    const COp* const first = table.Range(engine, inside, k ? end0 : p);
    const COp* const last = k == 0 ? kEmptyRun
                            : cut  ? table.Cut(engine, cut->m_pFrom, bound ? x : cut->m_pTo, p)
                                   : table.Cut(engine, frames[depth0 - k], x, p);
    if (!first || !last)
        return EJoin::kToLoop;
    settled();
    const bool lasts = last->m_eKind != kEnd;
    if (open == '(') {
        w -= 2;
        if (k == 0) {
            if (!pushBehind())
                return EJoin::kToLoop;
        } else {
            // The closing frame's place takes what is behind p and, above it, its front.
            const COp* put[3];
            std::size_t added = 0;
            for (const auto& [op, has] : {std::pair{next, hasNext}, {piece, hasPiece}, {last, lasts}})
                if (has)
                    put[added++] = op;
            for (std::size_t i = 1; i < added; ++i)
                if (!push(nullptr))
                    return EJoin::kToLoop;
            const std::size_t slot = depth0 - k;
            const std::size_t between = k - 1;
            std::memmove(frames + slot + added, frames + slot + 1, between * sizeof(*frames));
            sp = frames + slot + added + between;
            std::copy(put, put + added, frames + slot);
        }
    } else {
        // The contents in front of the group and all behind it, as they are.
        w += length - 2;
        if (!push(tail) || (lasts && !push(last)))
            return EJoin::kToLoop;
        for (std::size_t j = k - (k > 0); j >= 1; --j)
            if (!push(frames[depth0 - j]))
                return EJoin::kToLoop;
        if (w >= st.m_nStop)
            room();
    }
    cur = first;
    return EJoin::kGoOn;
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
    const std::int64_t budget = gw_limits::ExpansionBudget(maxLength);
    std::int64_t left = budget;
    s.m_nPassed = 0;
    CRandom r(state);

    // The working text's length: what is written plus the frames' rest.
    std::int64_t w = static_cast<std::int64_t>(kMainReference.size());
    // Groups are looked at closely from this length on: the bound, or
    // where the room would no longer hold a replacement.
    std::int64_t stop = 0;
    char* base = nullptr;
    char* o = nullptr;
    // Inlined for the same reason as MakeRoom: w, stop, base and o stay in registers.
    auto room = [&]() __attribute__((always_inline)) {
        stop = MakeRoom(buffer, at, table.Longest(), w, bound, base, o);
    };
    room();

    const CEntry* entries = table.m_arrEntries.data();
    const CAlternative* alternatives = table.m_arrAlternatives.data();
    const COp* cur = table.Main();
    const COp** frames = s.m_pFrames.get();  // the frames below the top one
    const COp** sp = frames;
    const COp** spEnd = frames + s.m_nFrameCapacity;
    auto push = [&](const COp* op) { return PushFrame(s, frames, sp, spEnd, op); };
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
        // the budget and the bound. (A cut is no group, and is met among
        // the groups only so that they pay no test for it.)
        if (w >= stop) [[unlikely]] {
            if (cur->m_eKind == kCut)
                goto uncut;
            if (w >= maxLength)
                break;
            if (w >= static_cast<std::int64_t>(gw_limits::kMaxWorkingLength)) {
                if (cur->m_eKind == kTail)
                    goto tail;  // the bound stops only a pass that finds a group
                limited = true;
                break;
            }
            room();
        }
        if (left == 0) [[unlikely]] {
            if (cur->m_eKind == kCut)
                goto uncut;
            if (cur->m_eKind == kTail)
                goto tail;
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
        case kTail:
        tail: {
            // The joins that recur most stay here: a group with one
            // bracket open that the frame below closes with the last byte
            // of an operation.
            if (const int kind = OpeningKind(*cur->m_pText);
                kind >= 0 && kind < 2 && cur->m_nArg == 1 && cur[1].m_eKind == kEnd && sp != frames && w < stop &&
                left > 0) {
                const CClosing closing = ClosingAtEnd(sp[-1], kind, table.m_arrScans.data());
                if (const COp* x = closing.m_pOp) {
                    CRandom drawn = r;
                    const bool kept = drawn.Draw() < threshold;
                    // kept, it holds what the frame below has in front of x's last byte
                    const COp* last = kept && cur->m_nLength == 1
                                          ? table.Range(engine, sp[-1]->m_pText, x->m_pText + x->m_nLength - 1)
                                          : nullptr;
                    if (!kept || last) {
                        --left;
                        r = drawn;
                        const std::int64_t length = cur->m_nLength + closing.m_nLength;
                        if (!kept) {
                            w -= length;
                            --sp;
                            cur = x + 1;
                            continue;
                        }
                        entries = table.m_arrEntries.data();
                        if (kind == 0) {
                            w -= 2;
                            if (x[1].m_eKind == kEnd)
                                --sp;
                            else
                                sp[-1] = x + 1;
                        } else {
                            w += length - 2;
                            if (!push(cur))
                                return gw_compiled::kLeftToLoop;
                            if (w >= stop)
                                room();
                        }
                        cur = last;
                        continue;
                    }
                }
            }
            // And a group opened deeper that the first operation below
            // closes with its last byte, when it is dropped.
            if (const int kind = OpeningKind(*cur->m_pText);
                kind >= 0 && kind < 2 && cur->m_nArg > 1 && cur[1].m_eKind == kEnd && sp != frames && w < stop &&
                left > 0 && cur->m_nArg + table.m_arrScans[sp[-1]->m_nScan].m_nLow[kind] <= 0) {
                CRandom drawn = r;
                if (drawn.Draw() >= threshold) {
                    if (const std::int64_t n = ClosedByLastByte(s, sp[-1], kind, cur->m_nArg)) {
                        --left;
                        r = drawn;
                        w -= cur->m_nLength + n;
                        cur = *--sp + 1;
                        continue;
                    }
                }
            }
            auto state = [&] { return std::tie(cur, frames, sp, spEnd, base, o, w, left, stop, firstQuote, r, limited); };
            CWalkState st;
            st.Tie() = state();
            const EJoin joined = Join({engine, buffer, at, threshold, maxLength, bound, budget}, s, st);
            state() = st.Tie();
            entries = table.m_arrEntries.data();
            alternatives = table.m_arrAlternatives.data();
            if (joined == EJoin::kToLoop)
                return gw_compiled::kLeftToLoop;
            if (joined == EJoin::kUnreplaced)
                goto unreplaced;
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
            if (cur->m_eKind == kCut) [[unlikely]] {
            uncut:  // a stretch that a join cut short, come to be run
                cur = table.Uncut(engine, cur);
                if (!cur)
                    return gw_compiled::kLeftToLoop;
                entries = table.m_arrEntries.data();
                alternatives = table.m_arrAlternatives.data();
                continue;
            }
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

unreplaced: {
    // What the expansion left unreplaced goes as it stands, top frame
    // first; the room holds the whole working text.
    auto rest = [&](const COp* from) {
        const COp* end = EndOf(from);
        const auto n = static_cast<std::size_t>(end->m_pText - (from == end ? end->m_pText : from->m_pText));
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

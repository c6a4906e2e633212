// The analysis: one walk over every alternative finds which rules refer to
// which and which may leave a quote open or a bracket unmatched for the
// text around their references; it keeps, for each alternative that holds
// nothing but references to rules, the rules it refers to, so that the
// findings that depend on what is left open need no second walk of it.
// Only the rare alternatives with more to say are walked again. Then
// fixpoints over the references: which rules can finish, which the main
// rule reaches.
#include "analysis.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "analysis_scan.h"
#include "engine_limits.h"

namespace {

using gw_analysis::CEvent;
using gw_analysis::CTextScan;
using gw_analysis::EEvent;

constexpr std::size_t kNone = CRuleTable::kNone;
constexpr std::string_view kMainName = "[**MAIN**]";
constexpr std::int32_t kMarkerLength = 27;  // "!!Maximum length exceeded!!"
// Alternatives ahead of the walk whose texts are asked for: enough to
// cover the waits for memory behind the walks of short alternatives.
constexpr std::size_t kPrefetchDistance = 32;

// Cells of edit-distance tables one analysis may fill for suggestions: a
// file of a million misspelt names gets suggestions for the first ones.
// Ten million cells take about 25 ms, so that the language server still
// answers a file of 100,000 rules within 200 ms of a change; the first
// misspellings of such a file still get theirs.
constexpr std::uint64_t kSuggestionBudget = 10'000'000;
constexpr std::size_t kMaxSuggestedLength = 256;

const std::array<std::string_view, 6> kKeywords = {"{Define}", "{Main}", "{Line}", "{Multiline}", "{Format}",
                                                   "{SetMaxLength}"};

// Edges of a graph over the rules, by source, deduplicated.
struct CGraph {
    std::vector<std::uint32_t> m_arrStart;  // per rule, into m_arrTo; one more at the end
    std::vector<std::uint32_t> m_arrTo;

    static CGraph Build(std::size_t nodes, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& edges,
                        bool reverse)
    {
        CGraph g;
        g.m_arrStart.assign(nodes + 1, 0);
        for (const auto& [from, to] : edges)
            ++g.m_arrStart[(reverse ? to : from) + 1];
        for (std::size_t i = 0; i < nodes; ++i)
            g.m_arrStart[i + 1] += g.m_arrStart[i];
        g.m_arrTo.resize(edges.size());
        std::vector<std::uint32_t> at(g.m_arrStart.begin(), g.m_arrStart.end() - 1);
        for (const auto& [from, to] : edges)
            g.m_arrTo[at[reverse ? to : from]++] = reverse ? from : to;
        return g;
    }

    // Marks every node reachable from the marked ones.
    void Spread(std::vector<char>& marked) const
    {
        std::vector<std::uint32_t> todo;
        for (std::size_t i = 0; i < marked.size(); ++i)
            if (marked[i])
                todo.push_back(static_cast<std::uint32_t>(i));
        while (!todo.empty()) {
            const std::uint32_t n = todo.back();
            todo.pop_back();
            for (std::uint32_t k = m_arrStart[n]; k < m_arrStart[n + 1]; ++k) {
                if (!marked[m_arrTo[k]]) {
                    marked[m_arrTo[k]] = 1;
                    todo.push_back(m_arrTo[k]);
                }
            }
        }
    }
};

// The table's look-up of a name, made again for the analysis alone: the
// same answer (the newest rule whose name matches up to its first zero
// byte), from one compact array of slots and a copy of the names, where
// the table's own look-up visits its index, its list and the rule itself,
// each far from the others in a large table. A grammar refers to its
// rules some hundred thousand times, and each look-up waits on memory:
// Hash and Prefetch let the walk ask for a slot well before it needs it.
class CNameIndex {
public:
    // Indexes the rules of table; live[i] is set when rule i is the one
    // a look-up of its name finds.
    void Build(const CRuleTable& table, std::vector<char>& live)
    {
        const std::size_t n = table.GetSize();
        live.assign(n, 0);
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t size = Key(table.GetAt(i).Name()).size();
            bytes += sizeof(std::uint64_t) + (size <= kMaxCopied ? size : sizeof(const char*));
        }
        m_strNames.reserve(bytes);
        std::size_t size = 16;
        while (size < 2 * n)
            size *= 2;
        m_arrSlots.assign(size, CSlot{0, 0, 0});
        m_nMask = size - 1;
        for (std::size_t i = 0; i < n; ++i) {
            const std::string_view key = Key(table.GetAt(i).Name());
            const std::uint32_t hash = Hash(key);
            CSlot& slot = m_arrSlots[Probe(key, hash)];
            if (slot.m_nRule != 0)
                live[slot.m_nRule - 1] = 0;  // a newer rule of that name hides it
            slot = CSlot{hash, static_cast<std::uint32_t>(i + 1), m_strNames.size()};
            // The key's record: its size, then its bytes, or where the
            // table keeps a long one.
            const std::uint64_t length = key.size();
            m_strNames.append(reinterpret_cast<const char*>(&length), sizeof length);
            if (key.size() <= kMaxCopied) {
                m_strNames.append(key);
            } else {
                const char* at = key.data();
                m_strNames.append(reinterpret_cast<const char*>(&at), sizeof at);
            }
            live[i] = 1;
        }
    }

    static std::string_view Key(std::string_view name)
    {
        const void* zero = name.empty() ? nullptr : std::memchr(name.data(), '\0', name.size());
        return zero ? name.substr(0, static_cast<std::size_t>(static_cast<const char*>(zero) - name.data())) : name;
    }

    static std::uint32_t Hash(std::string_view key)
    {
        std::uint64_t h = 0x9E3779B97F4A7C15u ^ key.size();
        std::size_t i = 0;
        for (; i + 8 <= key.size(); i += 8) {
            std::uint64_t w;
            std::memcpy(&w, key.data() + i, 8);
            h = (h ^ w) * 0xFF51AFD7ED558CCDu;
            h ^= h >> 32;
        }
        std::uint64_t w = 0;
        if (i < key.size())
            std::memcpy(&w, key.data() + i, key.size() - i);
        h = (h ^ w) * 0xC4CEB9FE1A85EC53u;
        h ^= h >> 29;
        return static_cast<std::uint32_t>(h);
    }

    void Prefetch(std::uint32_t hash) const
    {
#if defined(__GNUC__)
        __builtin_prefetch(&m_arrSlots[hash & m_nMask]);
#else
        (void)hash;
#endif
    }

    // Once Prefetch has brought the slot: asks for the name in it.
    void PrefetchName(std::uint32_t hash) const
    {
#if defined(__GNUC__)
        const CSlot& slot = m_arrSlots[hash & m_nMask];
        if (slot.m_nRule != 0)
            __builtin_prefetch(m_strNames.data() + slot.m_nAt);
#else
        (void)hash;
#endif
    }

    // The rule a look-up of key (Key of a name, Hash of it) finds, or
    // UINT32_MAX.
    std::uint32_t Find(std::string_view key, std::uint32_t hash) const
    {
        const CSlot& slot = m_arrSlots[Probe(key, hash)];
        return slot.m_nRule == 0 ? UINT32_MAX : slot.m_nRule - 1;
    }
    std::uint32_t Find(std::string_view name) const
    {
        const std::string_view key = Key(name);
        return Find(key, Hash(key));
    }

private:
    // Longer names are compared where the table keeps them.
    static constexpr std::size_t kMaxCopied = 256;

    struct CSlot {
        std::uint32_t m_nHash;
        std::uint32_t m_nRule;  // 1 + the rule's index; 0: free
        std::size_t m_nAt;      // its key's record in m_strNames
    };

    std::string_view View(std::size_t at) const
    {
        std::uint64_t length;
        std::memcpy(&length, m_strNames.data() + at, sizeof length);
        const char* text = m_strNames.data() + at + sizeof length;
        if (length > kMaxCopied) {  // a long name is stored as a pointer to it
            const char* stored = text;
            std::memcpy(&text, stored, sizeof(const char*));
        }
        return std::string_view(text, static_cast<std::size_t>(length));
    }

    // The slot holding key, or the free one where it goes.
    std::size_t Probe(std::string_view key, std::uint32_t hash) const
    {
        for (std::size_t i = hash & m_nMask;; i = (i + 1) & m_nMask) {
            const CSlot& slot = m_arrSlots[i];
            if (slot.m_nRule == 0 || (slot.m_nHash == hash && View(slot.m_nAt) == key))
                return i;
        }
    }

    std::vector<CSlot> m_arrSlots;
    std::size_t m_nMask = 0;
    std::string m_strNames;
};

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

class CAnalysis {
public:
    explicit CAnalysis(const CPhraseEngine& engine) : m_engine(engine), m_rules(engine.GetRules()) {}
    std::vector<CFinding> Run(std::uint64_t* pUnlisted);

private:
    void Structure();
    void Findings();
    void Alternative(std::uint32_t r, std::size_t i);
    void KeptAlternative(std::uint32_t r, const std::uint32_t* refs, std::uint32_t count);
    // An alternative walked ahead of its look-ups.
    struct CWalked {
        struct CKey {
            std::string_view m_strKey;
            std::uint32_t m_nHash;
        };
        std::uint32_t m_nRule = 0;
        std::size_t m_nIndex = 0;
        std::string_view m_strText;
        CTextScan m_scan;
        std::vector<CKey> m_arrKeys;  // of its references, in the order of its events
    };
    static constexpr std::size_t kLookAhead = 8;
    void Kept(const CWalked& w, bool keep, std::int32_t maxLength);
    std::array<CWalked, kLookAhead> m_arrWalked;
    std::uint32_t NextAltStamp();
    void Undefined(std::string_view name, std::int32_t line, bool certain);
    void FinishFixpoint();
    void NeverFinishing();
    void Unreachable();
    void Defines();
    void MaxLength();
    void Keywords();
    CFinding* Add(EFinding kind, ESeverity severity, std::int32_t line, std::string text,
                  std::int32_t noteLine = 0, std::string note = {});
    bool Full();
    std::size_t Suggest(std::string_view name);
    std::uint32_t Target(std::string_view name) const;

    const CPhraseEngine& m_engine;
    const CRuleTable& m_rules;
    CNameIndex m_index;
    std::size_t m_nMain = kNone;
    std::vector<char> m_arrLive;       // the rule a look-up of its name finds
    std::vector<char> m_arrOpen;       // an alternative may leave something open around it
    std::vector<char> m_arrLeaks;      // a group's contents may leave something open in its own text
    std::vector<char> m_arrBad;        // its expansion may leave something open
    std::vector<char> m_arrReached;
    std::vector<char> m_arrFinishes;
    bool m_bMainReferenced = false;
    bool m_bOpenTextSaid = false;
    bool m_bExplained = false;         // a certain finding says where something is left open
    CTextScan m_scan;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_arrEdges;
    // Per alternative with references that must finish: its rule and how
    // many of its needed rules are not yet known to finish.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_arrNeeds;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_arrNeeded;  // (needed rule, alternative)
    std::vector<std::uint32_t> m_arrStamp;
    // What the walk keeps for the findings, alternative by alternative in
    // table order (those that refer to nothing and say nothing leave no
    // record): the rule, then kWalkAgain and the alternative's index, or
    // the count of the references that follow, each 2 * rule + 1 when it
    // stands outside every group; a rule's first reference of each kind only.
    static constexpr std::uint32_t kWalkAgain = UINT32_MAX;
    static_assert(gw_limits::kMaxAlternatives < kWalkAgain, "an alternative's index fits a word");
    std::vector<std::uint32_t> m_arrKept;
    std::vector<std::uint32_t> m_arrSeen;     // per rule: the stamp of the alternative that last referred to it
    std::vector<std::uint32_t> m_arrSeenTop;  // ... outside every group
    std::uint32_t m_nAltStamp = 0;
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
    return &m_arrFindings.emplace_back(
        CFinding{kind, severity, line, std::move(text), noteLine, std::move(note), {}, {}});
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

std::vector<CFinding> CAnalysis::Run(std::uint64_t* pUnlisted)
{
    if (!m_engine.IsLoaded()) {
        if (m_engine.GetDiagnostics().empty() && m_engine.GetUnlistedErrors() == 0)
            Add(EFinding::kFileEmpty, ESeverity::kError, 0, "the file is empty");
    } else {
        const std::size_t n = m_rules.GetSize();
        m_index.Build(m_rules, m_arrLive);
        const std::uint32_t main = Target(kMainName);
        m_nMain = main == UINT32_MAX ? kNone : main;
        m_arrOpen.assign(n, 0);
        m_arrLeaks.assign(n, 0);
        m_arrFinishes.assign(n, 0);
        m_arrStamp.assign(n, 0);
        Structure();
        Findings();
        FinishFixpoint();
        NeverFinishing();
        Unreachable();
        Defines();
        if (m_rules.GetAt(m_nMain).GetSize() == 1)
            Add(EFinding::kMainEmpty, ESeverity::kError, 0,
                "the main rule has no alternatives, so there is no phrase to make");
        MaxLength();
    }
    Keywords();
    std::stable_sort(m_arrFindings.begin(), m_arrFindings.end(),
                     [](const CFinding& a, const CFinding& b) { return a.m_nLine < b.m_nLine; });
    if (pUnlisted)
        *pUnlisted = m_nUnlisted;
    return std::move(m_arrFindings);
}

std::uint32_t CAnalysis::NextAltStamp()
{
    if (++m_nAltStamp == UINT32_MAX) {  // wrapped: no stamp of before may match again
        std::fill(m_arrSeen.begin(), m_arrSeen.end(), 0);
        std::fill(m_arrSeenTop.begin(), m_arrSeenTop.end(), 0);
        m_nAltStamp = 1;
    }
    return m_nAltStamp;
}

// Which rules refer to which, and which may leave something open; and
// what the findings will need of each alternative.
void CAnalysis::Structure()
{
    const std::size_t n = m_rules.GetSize();
    const std::int32_t maxLength = m_engine.GetMaxLength();
    // References are kept as 2 * rule + 1, which needs the rules to fit
    // in 31 bits; a larger table is walked again throughout.
    const bool keep = n < (std::size_t{1} << 31);
    m_arrSeen.assign(n, 0);
    m_arrSeenTop.assign(n, 0);
    {
        // Room for two words an alternative, asked for at once: what is
        // not used is never touched, and growing by doubling would copy
        // the records of a large file several times over.
        std::size_t alternatives = 0;
        for (std::uint32_t r = 0; r < n; ++r)
            alternatives += m_arrLive[r] ? m_rules.GetAt(r).GetSize() - 1 : 0;
        m_arrKept.reserve(2 * alternatives + 64);
    }
    // Each alternative is walked kLookAhead alternatives before its
    // references are looked up, so that their slots, and halfway the
    // names in them, are on their way meanwhile.
    std::size_t walked = 0, done = 0;
    for (std::uint32_t r = 0; r < n; ++r) {
        if (!m_arrLive[r])
            continue;
        const CRule& rule = m_rules.GetAt(r);
        if (rule.GetSize() == 1)
            m_arrFinishes[r] = 1;  // it vanishes
        for (std::size_t i = 1; i < rule.GetSize(); ++i) {
            if (i + kPrefetchDistance < rule.GetSize())
                rule.Prefetch(i + kPrefetchDistance);
            CWalked& w = m_arrWalked[walked++ % kLookAhead];
            w.m_nRule = r;
            w.m_nIndex = i;
            w.m_strText = rule.View(i);
            w.m_scan.Scan(w.m_strText);
            w.m_arrKeys.clear();
            for (const CEvent& e : w.m_scan.Events()) {
                if (e.m_eKind != EEvent::kRef)
                    continue;
                const std::string_view key =
                    CNameIndex::Key(w.m_strText.substr(e.m_nBegin, e.m_nEnd - e.m_nBegin + 1));
                const std::uint32_t hash = CNameIndex::Hash(key);
                m_index.Prefetch(hash);
                w.m_arrKeys.push_back(CWalked::CKey{key, hash});
            }
            if (walked > kLookAhead / 2) {
                for (const CWalked::CKey& key : m_arrWalked[(walked - 1 - kLookAhead / 2) % kLookAhead].m_arrKeys)
                    m_index.PrefetchName(key.m_nHash);
            }
            if (walked - done == kLookAhead)
                Kept(m_arrWalked[done++ % kLookAhead], keep, maxLength);
        }
    }
    while (done < walked)
        Kept(m_arrWalked[done++ % kLookAhead], keep, maxLength);
    std::vector<std::uint32_t>().swap(m_arrSeen);
    std::vector<std::uint32_t>().swap(m_arrSeenTop);
    m_arrBad = m_arrOpen;
    CGraph::Build(m_rules.GetSize(), m_arrEdges, true).Spread(m_arrBad);
    m_arrReached.assign(m_rules.GetSize(), 0);
    m_arrReached[m_nMain] = 1;
    CGraph::Build(m_rules.GetSize(), m_arrEdges, false).Spread(m_arrReached);
    std::vector<std::pair<std::uint32_t, std::uint32_t>>().swap(m_arrEdges);
}

// One walked alternative: the rules it refers to and what may be left
// open, and what the findings will need of it.
void CAnalysis::Kept(const CWalked& w, bool keep, std::int32_t maxLength)
{
    const std::uint32_t r = w.m_nRule;
    const std::string_view text = w.m_strText;
    const CTextScan& scan = w.m_scan;
    // Anything but references to rules, and the texts that a finding
    // names whole, are said by a second walk.
    bool again = !keep || text == "\"\"" ||
                 (maxLength > 10 && scan.Literal() > static_cast<std::uint64_t>(maxLength));
    const std::size_t mark = m_arrKept.size();
    m_arrKept.push_back(r);
    m_arrKept.push_back(0);
    const std::uint32_t stamp = NextAltStamp();
    std::size_t ref = 0;
    for (const CEvent& e : scan.Events()) {
        if (e.m_eKind == EEvent::kOpenContents)
            m_arrLeaks[r] = 1;
        if (e.m_eKind != EEvent::kRef) {
            again = true;
            continue;
        }
        const CWalked::CKey& key = w.m_arrKeys[ref++];
        const std::uint32_t t = m_index.Find(key.m_strKey, key.m_nHash);
        if (t == UINT32_MAX) {
            again = true;
            continue;
        }
        if (!again) {
            // Only the first reference to a rule can be the first to one
            // that leaves something open, and only the first outside every
            // group can add a need.
            if (m_arrSeen[t] != stamp || (e.m_bTop && m_arrSeenTop[t] != stamp)) {
                m_arrSeen[t] = stamp;
                if (e.m_bTop)
                    m_arrSeenTop[t] = stamp;
                m_arrKept.push_back(2 * t + (e.m_bTop ? 1 : 0));
            }
        }
        if (m_arrStamp[t] == r + 1)
            continue;
        m_arrStamp[t] = r + 1;
        m_arrEdges.emplace_back(r, t);
        m_bMainReferenced |= t == m_nMain;
    }
    if (scan.Open())
        m_arrOpen[r] = 1;
    if (again) {
        m_arrKept.resize(mark + 1);
        m_arrKept.push_back(kWalkAgain);
        m_arrKept.push_back(static_cast<std::uint32_t>(w.m_nIndex));
    } else if (m_arrKept.size() == mark + 2) {
        m_arrKept.resize(mark);  // refers to nothing: it finishes, whatever else is found
        m_arrFinishes[r] = 1;
    } else {
        m_arrKept[mark + 1] = static_cast<std::uint32_t>(m_arrKept.size() - mark - 2);
    }
}

void CAnalysis::Findings()
{
    std::fill(m_arrStamp.begin(), m_arrStamp.end(), 0);
    for (std::size_t k = 0; k < m_arrKept.size();) {
        const std::uint32_t r = m_arrKept[k];
        const std::uint32_t count = m_arrKept[k + 1];
        if (count == kWalkAgain) {
            Alternative(r, m_arrKept[k + 2]);
            k += 3;
        } else {
            KeptAlternative(r, m_arrKept.data() + k + 2, count);
            k += 2 + count;
        }
    }
    std::vector<std::uint32_t>().swap(m_arrKept);
    if (!m_bExplained) {
        // Something is left open where no certain finding shows it (behind
        // another open text): say so once, at the first such alternative.
        for (std::uint32_t r = 0; r < m_rules.GetSize() && !m_bOpenTextSaid; ++r) {
            if (!m_arrLive[r] || !(m_arrOpen[r] || m_arrLeaks[r]) || !m_arrBad[r])
                continue;
            m_bOpenTextSaid = true;
            Add(EFinding::kOpenText, ESeverity::kWarning, m_rules.GetAt(r).GetLine(0),
                m_rules.GetAt(r).GetAt(0) +
                    " may leave a double quote open or a bracket unmatched for the text around its "
                    "references; what expansion makes of that text is not checked");
        }
    }
}

// An alternative of references to rules only, as the walk kept it: what
// it needs to finish, up to the first reference whose expansion may leave
// something open (after which nothing is certain). It has no finding.
void CAnalysis::KeptAlternative(std::uint32_t r, const std::uint32_t* refs, std::uint32_t count)
{
    std::uint32_t needs = 0;
    const std::uint32_t alt = static_cast<std::uint32_t>(m_arrNeeds.size());
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t t = refs[k] >> 1;
        if (refs[k] & 1) {  // each rule is kept at most once so
            m_arrNeeded.emplace_back(t, alt);
            ++needs;
        }
        if (m_arrBad[t])
            break;
    }
    if (needs == 0)
        m_arrFinishes[r] = 1;
    else
        m_arrNeeds.emplace_back(r, needs);
    if (needs != 0 && m_arrNeeds.size() == UINT32_MAX)
        m_arrFinishes[r] = 1;  // no room to follow it: claim nothing
}

// One alternative: its references, its pitfalls, its length, and what it
// needs to finish.
void CAnalysis::Alternative(std::uint32_t r, std::size_t i)
{
    const CRule& rule = m_rules.GetAt(r);
    const std::string_view text = rule.View(i);
    const std::int32_t line = rule.GetLine(i);
    const std::int32_t maxLength = m_engine.GetMaxLength();
    m_scan.Scan(text);
    bool uncertain = false;  // what follows may be read otherwise, or not at all
    std::uint64_t literal = 0;
    bool quoteSaid = false, meetSaid = false;
    std::uint32_t needs = 0;
    const std::uint32_t alt = static_cast<std::uint32_t>(m_arrNeeds.size());
    std::vector<std::string_view> said;  // undefined names already named for this alternative
    for (const CEvent& e : m_scan.Events()) {
        switch (e.m_eKind) {
        case EEvent::kRef: {
            const std::string_view name = text.substr(e.m_nBegin, e.m_nEnd - e.m_nBegin + 1);
            const std::uint32_t t = Target(name);
            if (t == UINT32_MAX) {
                if (std::find(said.begin(), said.end(), name) == said.end()) {
                    said.push_back(name);
                    Undefined(name, line, !uncertain);
                }
                break;
            }
            if (e.m_bTop && !uncertain && m_arrStamp[t] != alt + 1) {
                m_arrStamp[t] = alt + 1;
                m_arrNeeded.emplace_back(t, alt);
                ++needs;
            }
            if (m_arrBad[t] && !uncertain) {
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
    }
    if (!uncertain)
        literal = m_scan.Literal();
    if (maxLength > 10 && literal > static_cast<std::uint64_t>(maxLength))
        Add(EFinding::kLongAlternative, ESeverity::kWarning, line,
            "this alternative alone is longer than the maximum length (" + std::to_string(maxLength) +
                "): a phrase that uses it is cut");
    if (text == "\"\"")
        Add(EFinding::kEmptyQuotes, ESeverity::kWarning, line,
            "\"\" gives one double quote, not an empty text; an empty alternative is ()");
    if (needs == 0)
        m_arrFinishes[r] = 1;
    else
        m_arrNeeds.emplace_back(r, needs);
    if (needs != 0 && m_arrNeeds.size() == UINT32_MAX)
        m_arrFinishes[r] = 1;  // no room to follow it: claim nothing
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
            if (!m_arrLive[i])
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
// finish; the least fixpoint, from the alternatives that need none.
void CAnalysis::FinishFixpoint()
{
    std::vector<std::uint32_t> start(m_rules.GetSize() + 1, 0);
    for (const auto& [t, alt] : m_arrNeeded)
        ++start[t + 1];
    for (std::size_t i = 0; i < m_rules.GetSize(); ++i)
        start[i + 1] += start[i];
    std::vector<std::uint32_t> byTarget(m_arrNeeded.size());
    {
        std::vector<std::uint32_t> at(start.begin(), start.end() - 1);
        for (const auto& [t, alt] : m_arrNeeded)
            byTarget[at[t]++] = alt;
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>>().swap(m_arrNeeded);
    std::vector<std::uint32_t> todo;
    for (std::uint32_t r = 0; r < m_rules.GetSize(); ++r)
        if (m_arrFinishes[r])
            todo.push_back(r);
    while (!todo.empty()) {
        const std::uint32_t t = todo.back();
        todo.pop_back();
        for (std::uint32_t k = start[t]; k < start[t + 1]; ++k) {
            auto& [rule, left] = m_arrNeeds[byTarget[k]];
            if (--left == 0 && !m_arrFinishes[rule]) {
                m_arrFinishes[rule] = 1;
                todo.push_back(rule);
            }
        }
    }
}

void CAnalysis::NeverFinishing()
{
    for (std::uint32_t r = 0; r < m_rules.GetSize(); ++r) {
        if (!m_arrLive[r] || m_arrFinishes[r] || Full())
            continue;
        // Name what its first alternative needs that cannot finish.
        const CRule& rule = m_rules.GetAt(r);
        const std::string_view text = rule.View(1);
        m_scan.Scan(text);
        std::string needed;
        for (const CEvent& e : m_scan.Events()) {
            if (e.m_eKind != EEvent::kRef || !e.m_bTop)
                continue;
            const std::uint32_t t = Target(text.substr(e.m_nBegin, e.m_nEnd - e.m_nBegin + 1));
            if (t != UINT32_MAX && !m_arrFinishes[t]) {
                needed = t == r ? std::string(rule.Name()) + " itself again" : std::string(m_rules.GetAt(t).Name());
                break;
            }
        }
        const std::int32_t line = rule.GetLine(0) > 0 ? rule.GetLine(0) : rule.GetLine(1);
        Subject(Add(EFinding::kNeverFinishes, ESeverity::kError, line,
                    std::string(rule.Name()) +
                        " can never finish: every one of its alternatives needs a rule that cannot finish (the "
                        "first needs " + needed + "), so each phrase that reaches it ends at the maximum length "
                        "or the expansion limit"),
                rule.Name());
    }
}

// Only where nothing is left open for the text around a reference: else
// expansion may find references that no scan of a text alone shows.
void CAnalysis::Unreachable()
{
    bool unsure = m_arrBad[m_nMain] && m_bMainReferenced;
    for (std::size_t r = 0; r < m_rules.GetSize() && !unsure; ++r)
        unsure = m_arrLive[r] && m_arrReached[r] && (m_arrLeaks[r] || (r != m_nMain && m_arrBad[r]));
    if (unsure)
        return;
    for (std::size_t r = 0; r < m_rules.GetSize(); ++r) {
        const CRule& rule = m_rules.GetAt(r);
        if (m_arrLive[r] && !m_arrReached[r] && rule.GetLine(0) > 0 && !Full())
            Subject(Add(EFinding::kUnreachable, ESeverity::kWarning, rule.GetLine(0),
                        "no phrase can reach " + std::string(rule.Name()) +
                            ": neither the main rule nor any rule it reaches refers to it"),
                    rule.Name());
    }
}

// A rule is made by its first {Define}, whose line it keeps: a {Define}
// of another line adds to a rule made before it. Only {Define}s on one
// line need telling apart.
void CAnalysis::Defines()
{
    const std::vector<CRuleTable::CDefine>& defines = m_rules.GetDefines();
    std::vector<const CRule*> run;  // the rules first defined on the present line
    std::unordered_set<const CRule*> longRun;  // the same, once there are many
    constexpr std::size_t kShortRun = 32;
    std::int32_t runLine = 0;
    for (const CRuleTable::CDefine& d : defines) {
        const std::int32_t first = d.m_pRule->GetLine(0);
        if (first == 0)
            continue;  // a built-in rule is meant to be added to
        bool merged = d.m_nLine != first;
        if (!merged) {
            if (d.m_nLine != runLine) {
                run.clear();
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
        if (!merged || Full())
            continue;
        Subject(Add(EFinding::kMergedDefine, ESeverity::kWarning, d.m_nLine,
                    std::string(d.m_pRule->Name()) +
                        " is defined again: the alternatives that follow are added to those of its first "
                        "definition",
                    first, "the first definition of " + std::string(d.m_pRule->Name())),
                d.m_pRule->Name());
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

std::vector<CFinding> AnalysePhraseFile(const CPhraseEngine& engine, std::uint64_t* pUnlisted)
{
    return CAnalysis(engine).Run(pUnlisted);
}

bool HasError(const std::vector<CFinding>& findings)
{
    return std::any_of(findings.begin(), findings.end(),
                       [](const CFinding& f) { return f.m_eSeverity == ESeverity::kError; });
}

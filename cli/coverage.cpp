/*
 * Measures how much of a grammar a run of traced phrases exercises. CoverageReport builds a
 * CCounter, which sets up a counter for each alternative of the covered rules and for each of
 * their '(' and '<' groups; it then traces one phrase per seed with that counter as the observer,
 * and last turns the counts into text. Rules and groups are found again by address, so the
 * engine's rules must stay unchanged from the constructor to the end of Report.
 */
#include "coverage.h"

#include <cstdio>
#include <unordered_map>
#include <vector>

#include "grammar_scan.h"
#include "trace.h"

namespace {

// An optional or repeatable group the file's text holds.
struct CGroupCount {
    const CRule* m_pRule;
    std::size_t m_nAlternative;
    std::string_view m_text;
    std::uint64_t m_nKept = 0;  // kept, or repeated
};

// Counts what each step chose; a hash look-up a step, no text.
class CCounter : public CTraceObserver {
public:
    // The rules a report covers: those the file gave alternatives.
    explicit CCounter(const CPhraseEngine& engine)
    {
        const CRuleTable& table = engine.GetRules();
        for (std::size_t i = 0; i < table.GetSize(); ++i) {
            const CRule& rule = table.GetAt(i);
            // Alternatives are numbered from 1, yet slot 0 may carry a line as well. One line
            // above 0 in any slot is enough to cover the whole rule.
            bool fromFile = rule.GetLine(0) > 0;
            for (std::size_t k = 1; k < rule.GetSize() && !fromFile; ++k)
                fromFile = rule.GetLine(k) > 0;
            // A rule with slot 0 alone has nothing to count, and one met twice must not get a
            // second block of counters.
            if (!fromFile || rule.GetSize() < 2 || m_mapFirst.count(&rule))
                continue;
            m_arrRules.push_back(&rule);
            // A rule's counters form one block, with alternative k at first + k - 1. If 5 counters
            // exist already, a rule of size 4 gets indexes 5 to 7, and its alternative 2 is
            // counted at 6.
            m_mapFirst[&rule] = m_arrChosen.size();
            m_arrChosen.resize(m_arrChosen.size() + rule.GetSize() - 1);
            for (std::size_t k = 1; k < rule.GetSize(); ++k) {
                const std::string_view text = rule.View(k);
                for (const CGroupSpan& g : GroupsOf(text)) {
                    if (g.m_cKind == '[')
                        continue;
                    // The key is the bracket's address, not its wording, so equal groups at
                    // different places are counted apart.
                    m_mapGroups[text.data() + g.m_nBegin] = m_arrGroups.size();
                    m_arrGroups.push_back({&rule, k, text.substr(g.m_nBegin, g.m_nLength)});
                }
            }
        }
    }

    void OnReference(const CTraceReference& r) override
    {
        // Choice 0 means no alternative was taken; going on would index the counter before the
        // rule's block.
        if (r.m_nChoice == 0)
            return;
        // A small cache in front of the map: a phrase uses few rules.
        CCached& cached = m_arrCache[(reinterpret_cast<std::uintptr_t>(r.m_pRule) >> 4) % kCacheSize];
        if (cached.m_pRule != r.m_pRule) {
            // Rules outside the report are cached too, as kNone, so they skip the map next time.
            // Rules that share a slot replace one another, which costs a look-up but loses no
            // count.
            const auto it = m_mapFirst.find(r.m_pRule);
            cached = {r.m_pRule, it == m_mapFirst.end() ? kNone : it->second};
        }
        if (cached.m_nFirst != kNone)
            ++m_arrChosen[cached.m_nFirst + r.m_nChoice - 1];
    }

    void OnGroup(const CTraceGroup& g) override
    {
        if (!g.m_bKept || !g.m_site.m_pRule)
            return;
        const auto it = m_mapGroups.find(g.m_site.m_pAt);
        if (it != m_mapGroups.end())
            ++m_arrGroups[it->second].m_nKept;
    }

    // Puts one summary line per rule first, then what never came out, then the total. A group
    // inside an alternative that was never chosen is listed as well, because its counter also
    // stayed at zero.
    std::string Report(const std::string& file, std::uint64_t count, int level) const
    {
        std::string head, lines;
        const std::string phrases = " in " + std::to_string(count) + " phrases";
        std::uint64_t chosen = 0, total = 0;
        for (const CRule* rule : m_arrRules) {
            const std::size_t first = m_mapFirst.at(rule), n = rule->GetSize() - 1;
            std::size_t came = 0;
            for (std::size_t k = 1; k <= n; ++k) {
                if (m_arrChosen[first + k - 1]) {
                    ++came;
                    continue;
                }
                lines += Where(file, rule->GetLine(k)) + "alternative " + std::to_string(k) + " of " +
                         std::string(rule->Name()) + " never chosen" + phrases + "\n";
            }
            head += std::string(rule->Name()) + ": " + std::to_string(came) + " of " + std::to_string(n) +
                    " alternatives chosen\n";
            chosen += came;
            total += n;
        }
        for (const CGroupCount& g : m_arrGroups) {
            if (g.m_nKept)
                continue;
            const bool optional = g.m_text[0] == '(';
            lines += Where(file, g.m_pRule->GetLine(g.m_nAlternative)) +
                     (optional ? "optional group " : "repeatable group ") + Shown(g.m_text) + " in alternative " +
                     std::to_string(g.m_nAlternative) + " of " + std::string(g.m_pRule->Name()) +
                     (optional ? " never kept" : " never repeated") + phrases + "\n";
        }
        char share[32];
        // Without covered rules total is 0, and 100.0 replaces the division; 2 of 3 gives 66.7.
        std::snprintf(share, sizeof share, "%.1f", total ? 100.0 * static_cast<double>(chosen) / static_cast<double>(total) : 100.0);
        return head + lines + "coverage: " + std::to_string(chosen) + " of " + std::to_string(total) +
               " alternatives (" + share + " %)" + phrases + " at level " + std::to_string(level) + "\n";
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    static std::string Where(const std::string& file, std::int32_t line)
    {
        return line > 0 ? file + ":" + std::to_string(line) + ": " : file + ": ";
    }
    // A group's text on one line, cut when long.
    static std::string Shown(std::string_view text)
    {
        std::string out;
        for (char c : text.substr(0, 40))
            out += (static_cast<unsigned char>(c) < 32 || c == 127) ? '.' : c;
        return text.size() > 40 ? out + "..." : out;
    }

    std::vector<const CRule*> m_arrRules;
    std::unordered_map<const CRule*, std::size_t> m_mapFirst;  // rule -> its first counter
    std::vector<std::uint64_t> m_arrChosen;
    std::unordered_map<const char*, std::size_t> m_mapGroups;  // opening bracket -> its group
    std::vector<CGroupCount> m_arrGroups;
    static constexpr std::size_t kCacheSize = 64;
    struct CCached {
        const CRule* m_pRule = nullptr;
        std::size_t m_nFirst = kNone;
    };
    CCached m_arrCache[kCacheSize];
};

}  // namespace

std::string CoverageReport(const CPhraseEngine& engine, const std::string& file, std::uint64_t count, int level,
                           const std::function<std::uint32_t()>& nextSeed)
{
    CCounter counter(engine);
    CPhraseTracer tracer(engine);
    std::string phrase;
    // nextSeed is called once per phrase, in order. The phrases themselves are discarded; only the
    // counter's totals outlive the loop.
    for (std::uint64_t i = 0; i < count; ++i) {
        phrase.clear();
        tracer.Trace(static_cast<int>(nextSeed()), level, counter, phrase);
    }
    return counter.Report(file, count, level);
}

/*
 * Turns an engine's rules into a graph and reports what the grammar holds and how its phrases come
 * out. Building the graph scans every alternative for its groups, noting the rules it refers to
 * and whether it can repeat. A depth-first walk from the main rule then puts each rule after those
 * it refers to, and the derivation count follows that order, which holds only when the walk met no
 * cycle. The sample is separate: it draws seeds, makes phrases and keeps only totals and a
 * histogram of lengths.
 */
#include "stats.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <unordered_map>
#include <vector>

#include "big_count.h"
#include "grammar_scan.h"

namespace {

constexpr std::string_view kMain = "[**MAIN**]";

// The rule table as a graph: for each rule, the rules its alternatives
// refer to (as FindRule resolves them) and whether one holds a
// repeatable group.
struct CGrammar {
    // Borrowed from the engine, which must outlive this graph and keep its rules in place, as
    // m_mapIndex is keyed by their addresses.
    const CRuleTable& m_table;
    std::unordered_map<const CRule*, std::size_t> m_mapIndex;
    std::vector<std::vector<std::size_t>> m_arrEdges;
    std::vector<bool> m_arrRepeats;
    std::size_t m_nReferences = 0, m_nUndefined = 0, m_nDeepest = 0;
    std::vector<std::size_t> m_arrBuiltInsUsed;

    explicit CGrammar(const CPhraseEngine& engine) : m_table(engine.GetRules())
    {
        const std::size_t n = m_table.GetSize();
        for (std::size_t i = 0; i < n; ++i)
            m_mapIndex[&m_table.GetAt(i)] = i;  // a repeated name: FindRule gives the last
        m_arrEdges.resize(n);
        m_arrRepeats.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const CRule& rule = m_table.GetAt(i);
            // Entry 0 of a rule is its name, so the alternatives start at 1.
            for (std::size_t k = 1; k < rule.GetSize(); ++k) {
                const std::string_view text = rule.View(k);
                for (const CGroupSpan& g : GroupsOf(text)) {
                    m_nDeepest = std::max(m_nDeepest, g.m_nDepth);
                    if (g.m_cKind == '<')
                        m_arrRepeats[i] = true;
                    if (g.m_cKind != '[')
                        continue;
                    ++m_nReferences;
                    const CRule* to = engine.FindRule(text.substr(g.m_nBegin, g.m_nLength));
                    if (!to) {
                        ++m_nUndefined;
                        continue;
                    }
                    const std::size_t j = m_mapIndex.at(to);
                    m_arrEdges[i].push_back(j);
                    if (to->GetLine(0) == 0 && to->Name() != kMain &&
                        std::find(m_arrBuiltInsUsed.begin(), m_arrBuiltInsUsed.end(), j) == m_arrBuiltInsUsed.end())
                        m_arrBuiltInsUsed.push_back(j);
                }
            }
        }
    }

    // The rules reachable from rule `from`, each after all it reaches
    // (post-order); cyclic set when a reference among them comes back.
    std::vector<std::size_t> Reachable(std::size_t from, bool& cyclic) const
    {
        enum : char { kNew, kOpen, kDone };
        std::vector<char> state(m_arrEdges.size(), kNew);
        std::vector<std::size_t> order;
        // An explicit stack instead of recursion, so that a long chain of rules cannot exhaust the
        // call stack.
        std::vector<std::pair<std::size_t, std::size_t>> stack{{from, 0}};  // rule, next edge
        state[from] = kOpen;
        cyclic = false;
        while (!stack.empty()) {
            auto& [rule, edge] = stack.back();
            if (edge == m_arrEdges[rule].size()) {
                state[rule] = kDone;
                order.push_back(rule);
                stack.pop_back();
                continue;
            }
            // The edge is advanced before the push below, which may move the stack's storage and
            // leave rule and edge dangling.
            const std::size_t to = m_arrEdges[rule][edge++];
            // An open rule is still on the path being walked, so meeting it again, even from
            // itself, closes a cycle; a done one is merely shared.
            if (state[to] == kOpen)
                cyclic = true;
            if (state[to] == kNew) {
                state[to] = kOpen;
                stack.push_back({to, 0});
            }
        }
        return order;
    }
};

std::string Derivations(const CPhraseEngine& engine, const CGrammar& grammar, const std::vector<std::size_t>& order,
                        bool cyclic)
{
    // Checked first: in a cycle some rule comes in the order before one it refers to, and would
    // read that one's count too early.
    if (cyclic)
        return "unbounded (a reference comes back to a rule it started from)";
    for (std::size_t r : order)
        if (grammar.m_arrRepeats[r])
            return "unbounded (a repeatable group can be reached)";
    CBigCount::CBudget budget;
    std::vector<CBigCount> counts(grammar.m_table.GetSize(), CBigCount(1));
    for (std::size_t r : order) {  // what a rule refers to is counted before it
        const CRule& rule = grammar.m_table.GetAt(r);
        if (rule.GetSize() < 2)
            continue;  // vanishes: one derivation
        CBigCount sum(0);
        for (std::size_t k = 1; k < rule.GetSize(); ++k) {
            const std::string_view text = rule.View(k);
            const std::vector<CGroupSpan> groups = GroupsOf(text);
            std::vector<CBigCount> inner(groups.size(), CBigCount(1));  // product of each group's contents
            CBigCount product(1);
            // Take "[x] ([y])" with 2 derivations for [x] and 3 for [y]. Going backwards, [y]
            // makes the group's inner product 3, the droppable group becomes 3 + 1 = 4, and [x]
            // brings the product to 4 * 2 = 8.
            for (std::size_t g = groups.size(); g-- > 0;) {  // contents before the group that holds them
                // Stays 1 for a reference that finds no rule, which leaves the product unchanged.
                CBigCount value(1);
                if (groups[g].m_cKind == '(') {
                    value = inner[g];
                    value.Add(CBigCount(1), budget);  // or dropped
                } else if (const CRule* to = engine.FindRule(text.substr(groups[g].m_nBegin, groups[g].m_nLength))) {
                    value = counts[grammar.m_mapIndex.at(to)];
                }
                (groups[g].m_nParent == CGroupSpan::kTop ? product : inner[groups[g].m_nParent]).Multiply(value, budget);
            }
            sum.Add(product, budget);
        }
        counts[r] = sum;
    }
    // The walk started at the main rule, so post-order puts it last, and the order holds at least
    // that rule.
    return counts[order.back()].ToString();
}

std::string Percent(std::uint64_t part, std::uint64_t whole)
{
    char text[32];
    // An empty whole gives 0.00 instead of a division by zero; 1 of 8 gives 12.50.
    std::snprintf(text, sizeof text, "%.2f %%", whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0);
    return text;
}

}  // namespace

std::string DerivationCount(const CPhraseEngine& engine)
{
    const CGrammar grammar(engine);
    const CRule* main = engine.FindRule(kMain);
    if (!main)
        return "1";
    bool cyclic = false;
    const std::vector<std::size_t> order = grammar.Reachable(grammar.m_mapIndex.at(main), cyclic);
    return Derivations(engine, grammar, order, cyclic);
}

std::string StatsReport(CPhraseEngine& engine, std::uint64_t count, int level,
                        const std::function<std::uint32_t()>& nextSeed)
{
    const CGrammar grammar(engine);
    const CRuleTable& table = engine.GetRules();
    std::size_t alternatives = 0, builtIn = 0;
    for (std::size_t i = 0; i < table.GetSize(); ++i) {
        alternatives += table.GetAt(i).GetSize() - 1;
        builtIn += table.GetAt(i).GetLine(0) == 0;
    }
    std::string out = "rules: " + std::to_string(table.GetSize()) + " (" + std::to_string(builtIn) + " built in)\n";
    out += "alternatives: " + std::to_string(alternatives) + "\n";
    out += "references: " + std::to_string(grammar.m_nReferences) + " (" + std::to_string(grammar.m_nUndefined) +
           " to no rule)\n";
    out += "built-in rules used:";
    for (std::size_t r : grammar.m_arrBuiltInsUsed)
        out.append(" ").append(table.GetAt(r).Name());
    out += grammar.m_arrBuiltInsUsed.empty() ? " none\n" : "\n";
    out += "deepest nesting: " + std::to_string(grammar.m_nDeepest) + "\n";
    const CRule* main = engine.FindRule(kMain);
    bool cyclic = false;
    // Without a main rule no walk is made: the order stays empty, 0 rules count as reachable and
    // the derivations are given as 1.
    const std::vector<std::size_t> order =
        main ? grammar.Reachable(grammar.m_mapIndex.at(main), cyclic) : std::vector<std::size_t>{};
    out += "rules reachable from [**MAIN**]: " + std::to_string(order.size()) + " of " +
           std::to_string(table.GetSize()) + "\n";
    out += "derivations: " + (main ? Derivations(engine, grammar, order, cyclic) : std::string("1")) + "\n";

    // The sample, made as plain generation makes it.
    static const std::string_view kMarkers[] = {"!!Replace Error!!", "!!Maximum length exceeded!!",
                                                "!!Expansion limit reached!!"};
    std::uint64_t marked[3] = {}, total = 0;
    std::size_t longest = 0;
    std::map<std::size_t, std::uint64_t> lengths;  // a histogram: a sample may be huge
    std::string phrase;
    for (std::uint64_t i = 0; i < count; ++i) {
        // AppendPhrase adds to the text it is given, so the last phrase must go first. One seed is
        // drawn for each phrase.
        phrase.clear();
        engine.AppendPhrase(static_cast<int>(nextSeed()), level, phrase);
        ++lengths[phrase.size()];
        total += phrase.size();
        longest = std::max(longest, phrase.size());
        // A phrase counts once for each marker it holds, however often that marker appears in it,
        // so the three shares can overlap.
        for (int m = 0; m < 3; ++m)
            marked[m] += phrase.find(kMarkers[m]) != std::string::npos;
    }
    std::size_t median = 0;
    std::uint64_t seen = 0;
    for (const auto& [length, n] : lengths) {
        seen += n;
        // The map gives lengths in ascending order, so this stops at the lower median: for 3, 5, 7
        // and 9 it takes 5, where 2 * 2 >= 4. With no phrases the loop never runs and the median
        // stays 0.
        if (2 * seen >= count) {
            median = length;
            break;
        }
    }
    char line[160];
    std::snprintf(line, sizeof line, "phrase length: mean %.1f, median %zu, longest %zu\n",
                  count ? static_cast<double>(total) / static_cast<double>(count) : 0.0, median, longest);
    out += "sample: " + std::to_string(count) + " phrases at level " + std::to_string(level) + "\n" + line;
    for (int m = 0; m < 3; ++m)
        out.append("\"").append(kMarkers[m]).append("\": ").append(Percent(marked[m], count)).append(" of phrases\n");
    return out;
}

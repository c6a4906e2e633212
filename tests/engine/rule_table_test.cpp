// The rule table and FindRule: every lookup must give what a scan from
// the last rule to the first gives, whatever was appended or cleared.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

using namespace std::string_literals;
using gw_test::NaiveFindRule;

namespace {

TEST(RuleTable, Lookups)
{
    CRuleTable table;
    EXPECT_EQ(table.Find("[a]"), nullptr);  // empty table
    CRule* first = table.Append("[a]");
    CRule* upper = table.Append("[A]");
    CRule* second = table.Append("[a]");
    table.Append("b");
    struct Case {
        std::string name;
        const CRule* found;
    };
    const Case cases[] = {
        {"[a]", second},     // the one appended last
        {"[A]", upper},      // case counts
        {"a", nullptr},      // the brackets are part of the name
        {"[a] ", nullptr},   // nothing is trimmed
        {"[b]", nullptr},
        {"b", &table.GetAt(3)},
        {"", nullptr},
        {"[a]\0tail"s, second},  // names end at a zero byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(gw_test::Escape(c.name));
        EXPECT_EQ(table.Find(c.name), c.found);
    }
    EXPECT_NE(first, second);
}

TEST(RuleTable, Clear)
{
    CRuleTable table;
    table.Clear();  // on an empty table
    EXPECT_TRUE(table.IsEmpty());
    table.Append("[a]")->Add("x");
    table.Append("[b]");
    table.Clear();
    EXPECT_TRUE(table.IsEmpty());
    EXPECT_EQ(table.Find("[a]"), nullptr);
    EXPECT_EQ(table.Find("[b]"), nullptr);
    CRule* again = table.Append("[a]");
    EXPECT_EQ(table.Find("[a]"), again);
}

TEST(RuleTable, Elements)
{
    CRuleTable table;
    CRule* rule = table.Append("[r]");
    EXPECT_EQ(rule->GetSize(), 1u);
    rule->Add("one");
    rule->Add("");
    rule->Add("t\0o"s);
    ASSERT_EQ(rule->GetSize(), 4u);
    EXPECT_EQ(rule->GetAt(0), "[r]");
    EXPECT_EQ(rule->GetAt(1), "one");
    EXPECT_EQ(rule->GetAt(2), "");
    EXPECT_EQ(rule->GetAt(3), "t\0o"s);
}

// Random tables over a small alphabet, so that names repeat, some hold a
// zero byte and some differ from others only after it.
TEST(RuleTable, MatchesBackwardScan)
{
    const std::string kNames[] = {"[a]", "[b]", "[A]", "a", "[a]\0x"s, "[a]\0y"s, "",
                                  "[**MAIN**]", "[cr]", "[a] "};
    for (std::uint32_t seed = 1; seed <= 50; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        CRuleTable table;
        for (int step = 0; step < 400; ++step) {
            unsigned what = random() % 20;
            if (what == 0)
                table.Clear();
            else if (what < 8)
                table.Append(kNames[random() % std::size(kNames)]);
            for (const std::string& name : kNames)
                ASSERT_EQ(table.Find(name), NaiveFindRule(table, name)) << gw_test::Escape(name);
        }
    }
}

// The engine's table after loads that fail and loads that succeed: old
// built-in sets stay behind, lookups find the newest.
TEST(RuleTable, MatchesBackwardScanAcrossLoads)
{
    gw_test::CTempFile good("a\n{Define}[x]b\n{Define}[cr]c\n{Define}[y]\n");
    gw_test::CTempFile empty("");
    gw_test::CTempFile other("{Define}[x]d\n{Define}[z]e\n");
    const std::string missing = gw_test::TempDir() + "/missing.phr";
    const std::string paths[] = {good.Path(), empty.Path(), other.Path(), missing};
    const char* const kNames[] = {"[**MAIN**]", "[cr]", "[tab]", "[x]", "[y]", "[z]", "[w]"};
    std::mt19937 random(7);
    CPhraseEngine engine;
    for (int load = 0; load < 60; ++load) {
        engine.LoadPhraseFile(paths[random() % std::size(paths)]);
        for (const char* name : kNames)
            ASSERT_EQ(engine.FindRule(name), NaiveFindRule(engine.GetRules(), name))
                << "load " << load << " " << name;
    }
}

}  // namespace

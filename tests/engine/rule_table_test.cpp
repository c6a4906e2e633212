// The rule table and FindRule: every lookup must give what a scan from
// the last rule to the first gives, whatever was appended or cleared.
#include <cstdint>
#include <iterator>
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

// Enough names for the index to grow several times, appended with
// repeats in random order and cleared now and then.
TEST(RuleTable, MatchesBackwardScanWhenLarge)
{
    std::mt19937 random(11);
    CRuleTable table;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        table.Clear();
        for (int k = 0; k < 3000; ++k)
            table.Append("[n" + std::to_string(random() % 2000) + "]");
        for (int n = 0; n < 2100; ++n) {
            const std::string name = "[n" + std::to_string(n) + "]";
            ASSERT_EQ(table.Find(name), NaiveFindRule(table, name)) << name;
        }
    }
    // Absent names by the thousand: a name that merely shares part of its
    // hash with one in the table must not be taken for it.
    for (int n = 0; n < 200000; ++n)
        ASSERT_EQ(table.Find("[m" + std::to_string(n) + "]"), nullptr) << n;
}

// Texts of every size the storage treats apart, many alternatives in one
// rule, and the same again after a Clear (which reuses the storage): each
// element reads back as added, with its line (near the rule's, before it,
// far after it, at the end of the range), and views taken early stay valid.
TEST(RuleTable, StoresEveryText)
{
    std::vector<std::string> texts;
    for (std::size_t size : {0u, 1u, 254u, 255u, 256u, 5000u, 16384u, 20000u, 65535u, 65536u, 300000u})
        texts.push_back(std::string(size, 'a' + static_cast<char>(size % 26)) + "|" + std::to_string(size));
    for (int k = 0; k < 1500; ++k)
        texts.push_back("alt" + std::to_string(k));
    CRuleTable table;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        table.Clear();
        const std::int32_t base = round == 0 ? 1000 : INT32_MAX - 300;
        const std::int64_t offsets[] = {0, 1, 254, 255, 256, -1, -1000, 300, INT32_MAX - std::int64_t{base}};
        auto lineOf = [&](std::size_t i) {
            return static_cast<std::int32_t>(base + offsets[i % std::size(offsets)]);
        };
        CRule* many = table.Append(std::string(300, 'n'), base);  // a long name
        CRule* other = table.Append("[o]");
        std::vector<std::string_view> early;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (i % 2) {
                std::string moved = texts[i];
                many->AddTaking(moved, lineOf(i));
                EXPECT_TRUE(moved.empty());
            } else
                many->Add(texts[i], lineOf(i));
            other->Add(texts[i].substr(0, 3), static_cast<std::int32_t>(i));
            early.push_back(many->View(i + 1));
        }
        ASSERT_EQ(many->GetSize(), texts.size() + 1);
        EXPECT_EQ(many->Name(), std::string(300, 'n'));
        EXPECT_EQ(many->GetLine(0), base);
        EXPECT_EQ(other->GetLine(0), 0);
        EXPECT_EQ(table.Find(std::string(300, 'n')), many);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            ASSERT_EQ(many->View(i + 1), texts[i]) << i;
            ASSERT_EQ(early[i].data(), many->View(i + 1).data()) << i;
            ASSERT_EQ(many->GetLine(i + 1), lineOf(i)) << i;
            ASSERT_EQ(other->View(i + 1), texts[i].substr(0, 3)) << i;
            ASSERT_EQ(other->GetLine(i + 1), static_cast<std::int32_t>(i)) << i;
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

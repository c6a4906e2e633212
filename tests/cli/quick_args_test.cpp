// The quick reader of common command lines: what it takes, with the
// values it gives, and what it leaves to the full parser. That the tool
// then writes the same for both is the business of cli_test's tables.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quick_args.h"

namespace {

struct Case {
    std::vector<std::string> args;  // after the program's name
    std::string count, seed, level, jobs, file;  // "" for not given
};

std::vector<char*> Argv(const std::vector<std::string>& args)
{
    std::vector<char*> argv{const_cast<char*>("gabblewit-cli")};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

std::string Text(const char* p) { return p ? p : ""; }

}  // namespace

TEST(QuickArgs, TakesTheCommonLines)
{
    const std::vector<Case> cases = {
        {{}, "", "", "", "", ""},
        {{"a.phr"}, "", "", "", "", "a.phr"},
        {{"-n", "25", "-s", "42", "a.phr"}, "25", "42", "", "", "a.phr"},
        {{"a.phr", "-l", "9", "-j", "0"}, "", "", "9", "0", "a.phr"},
        {{"-s", "007", "-n", "99999999999999999999"}, "99999999999999999999", "007", "", "", ""},
        {{"-l", "10"}, "", "", "10", "", ""},  // out of range: the common checks say so
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<char*> argv = Argv(c.args);
        CQuickArgs q;
        ASSERT_TRUE(ReadQuickArgs(static_cast<int>(argv.size() - 1), argv.data(), q));
        EXPECT_EQ(Text(q.m_pCount), c.count);
        EXPECT_EQ(Text(q.m_pSeed), c.seed);
        EXPECT_EQ(Text(q.m_pLevel), c.level);
        EXPECT_EQ(Text(q.m_pJobs), c.jobs);
        EXPECT_EQ(Text(q.m_pFile), c.file);
    }
}

TEST(QuickArgs, LeavesTheRestToTheFullParser)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--count", "5"}, {"-n5"},         {"--count=5"},      {"-n", "+5"},   {"-n", ""},
        {"-n", "-1"},     {"-n"},          {"-n", "1", "-n", "2"}, {"-x", "1"}, {"-h"},
        {"--version"},    {"--report", "a.phr"}, {"a.phr", "b.phr"}, {"-"},    {"--", "a.phr"},
        {""},             {"-nn", "1"},    {"--shard", "1/2"},
    };
    for (const auto& args : cases) {
        std::vector<char*> argv = Argv(args);
        CQuickArgs q;
        EXPECT_FALSE(ReadQuickArgs(static_cast<int>(argv.size() - 1), argv.data(), q))
            << ::testing::PrintToString(args);
    }
    CQuickArgs q;
    EXPECT_FALSE(ReadQuickArgs(0, nullptr, q));  // no program name: the full parser's way
}

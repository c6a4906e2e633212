// A load and a phrase while the machine runs out of memory: this
// program's operator new fails at its N-th call, for N = 1, 2, 3 ... until
// a run makes fewer calls than N. Every run ends with the normal result
// or one clean error (the load's error line, or the phrase's limit
// marker), throws nothing, and leaves nothing behind (the sanitizer tier
// checks for leaks); the same engine then loads and expands as usual.
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

namespace {
bool g_bArmed = false;
bool g_bPersistent = false;  // every call from the N-th on fails, not the N-th alone
bool g_bFired = false;
std::uint64_t g_nCalls = 0;
std::uint64_t g_nFailAt = 0;
}  // namespace

#include "refusing_new.h"

bool gw_test::RefuseAllocation(std::size_t)
{
    if (!g_bArmed)
        return false;
    ++g_nCalls;
    if (g_nCalls == g_nFailAt || (g_bPersistent && g_nCalls > g_nFailAt)) {
        g_bFired = true;
        return true;
    }
    return false;
}

namespace {

using Lines = std::vector<std::string>;
const std::string kLimitMarker = "!!Expansion limit reached!!";

// Rules, a long line (its own block), a group of each kind and a phrase
// that needs the scratch to grow.
const std::string kFile = "{SetMaxLength}5000\n[a] [b] <[a] >[cr]\n{Define}[a]\nx|y (z) \"q\"|w\n{Define}[b]\n" +
                          std::string(3000, 'l') + "\n";

struct Outcome {
    bool loaded = false;
    std::string rules;
    Lines errors;
    Lines warnings;
    std::int32_t maxLength = 0;
    std::string phrase;
};

Outcome Run(CPhraseEngine& engine, const std::string& path)
{
    Outcome o;
    o.loaded = engine.LoadPhraseFile(path);
    o.phrase = engine.GeneratePhrase(7, 5);
    return o;
}

Outcome Observe(CPhraseEngine& engine, Outcome o)
{
    o.rules = gw_test::DumpUserRules(engine.GetRules());
    o.errors = engine.GetErrors();
    o.warnings = engine.GetWarnings();
    o.maxLength = engine.GetMaxLength();
    return o;
}

bool IsOutOfMemoryLine(const Lines& errors)
{
    return errors.size() == 1 && errors[0].rfind("Error: out of memory while reading line ", 0) == 0;
}

void FailEachAllocationInTurn(bool persistent)
{
    gw_test::CTempFile file(kFile);
    const std::string path = file.Path();
    CPhraseEngine reference;
    const Outcome normal = Observe(reference, Run(reference, path));
    ASSERT_TRUE(normal.loaded);
    ASSERT_TRUE(normal.errors.empty());
    ASSERT_NE(normal.phrase, kLimitMarker);

    for (std::uint64_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        CPhraseEngine engine;
        // A load before, so that the failing one also clears a table.
        ASSERT_TRUE(engine.LoadPhraseFile(path));
        g_nCalls = 0;
        g_nFailAt = n;
        g_bFired = false;
        g_bPersistent = persistent;
        // On a thread of its own: the expansion's scratch, kept per thread,
        // is made anew too.
        Outcome o;
        bool threw = false;
        std::thread([&] {
            g_bArmed = true;
            try {
                o = Run(engine, path);
            } catch (...) {
                threw = true;
            }
            g_bArmed = false;
        }).join();
        ASSERT_FALSE(threw) << "an exception left the engine";
        o = Observe(engine, o);
        if (!g_bFired) {
            EXPECT_EQ(o.phrase, normal.phrase);
            // The load and the phrase allocate: many runs failed first.
            EXPECT_GT(n, 10u);
            break;
        }
        if (o.loaded) {
            EXPECT_EQ(o.rules, normal.rules);
            EXPECT_EQ(o.errors, normal.errors);
            EXPECT_EQ(o.warnings, normal.warnings);
            EXPECT_EQ(o.maxLength, normal.maxLength);
            // The expansion ran out: the marker, or with no memory for
            // even that, nothing.
            if (o.phrase != normal.phrase && o.phrase != kLimitMarker) {
                EXPECT_TRUE(persistent && o.phrase.empty()) << o.phrase;
            }
        } else if (!persistent) {
            // A failed read: this load's built-in rules, the default
            // maximum length, the one error line, and the report as phrase.
            EXPECT_EQ(o.rules, "[**MAIN**]{}");
            EXPECT_TRUE(IsOutOfMemoryLine(o.errors)) << ::testing::PrintToString(o.errors);
            EXPECT_TRUE(o.warnings.empty());
            EXPECT_EQ(o.maxLength, 256);
            EXPECT_EQ(o.phrase, engine.ErrorReport());
        } else {
            // Nothing more could be had: whatever is left is whole.
            EXPECT_LE(o.errors.size(), 1u);
            EXPECT_TRUE(o.errors.empty() || IsOutOfMemoryLine(o.errors));
            EXPECT_EQ(o.maxLength, 256);
        }
        // With memory again, the same engine is as good as new (behind
        // the rules a failed load leaves, which are never found again).
        const Outcome again = Observe(engine, Run(engine, path));
        EXPECT_EQ(again.loaded, normal.loaded);
        EXPECT_EQ(again.rules, (o.loaded ? "" : o.rules) + normal.rules);
        EXPECT_EQ(again.phrase, normal.phrase);
        ASSERT_LT(n, 100000u) << "the run never ends without a failure";
    }
}

TEST(AllocationFailure, EachAllocationOfALoadAndAPhrase) { FailEachAllocationInTurn(false); }

TEST(AllocationFailure, EveryAllocationFromTheNthOn) { FailEachAllocationInTurn(true); }

}  // namespace

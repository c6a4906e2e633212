// Phrase expansion when the machine gives no more memory: this program's
// operator new refuses blocks above a limit, and an expansion that needs
// one ends its phrase with the limit marker instead of failing.
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "support.h"

namespace {
std::size_t g_nLargestBlock = SIZE_MAX;
}  // namespace

#include "refusing_new.h"

bool gw_test::RefuseAllocation(std::size_t n)
{
    return n > g_nLargestBlock;
}

namespace {

using Access = CPhraseEngineTestAccess;
const std::string kLimitMarker = "!!Expansion limit reached!!";

std::string Expand(const std::string& rule, std::size_t largestBlock)
{
    CPhraseEngine e;
    Access::AddRule(e, "[**MAIN**]")->Add("[a]");
    Access::AddRule(e, "[a]")->Add(rule);
    Access::SetLoaded(e, true, 100000000);
    g_nLargestBlock = largestBlock;
    std::string phrase = e.GeneratePhrase(1, 5);
    g_nLargestBlock = SIZE_MAX;
    return phrase;
}

TEST(ExpansionOutOfMemory, EndsWithTheLimitMarker)
{
    // The finished text outgrows the limit, or the text still to scan does.
    for (const char* rule : {"xxxxxxxx[a]", "[a]xxxxxxxx"}) {
        SCOPED_TRACE(rule);
        std::string phrase = Expand(rule, 1 << 20);
        ASSERT_GE(phrase.size(), kLimitMarker.size());
        EXPECT_EQ(phrase.substr(phrase.size() - kLimitMarker.size()), kLimitMarker);
        EXPECT_LE(phrase.size(), std::size_t{1} << 20);
        EXPECT_EQ(phrase.find_first_not_of('x'), phrase.size() - kLimitMarker.size());
    }
    // With memory again the same engine state expands as usual.
    EXPECT_EQ(Expand("xy", 1 << 20), "xy");
}

}  // namespace

// Phrase expansion: the worked example, the edge cases as a table, the
// expansion budget, and the expander against the naive rewriting loop
// over seeded random grammars.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiled_expander.h"
#include "engine_limits.h"
#include "fast_paths.h"
#include "naive_expander.h"
#include "random.h"
#include "support.h"

using Access = CPhraseEngineTestAccess;

namespace {

const std::string kLengthMarker = "!!Maximum length exceeded!!";
const std::string kLimitMarker = "!!Expansion limit reached!!";

using gw_test::Fill;
using gw_test::RuleDef;

// The generator's state after the four discarded draws and `draws` more.
std::uint32_t StateAfter(int seed, int draws)
{
    CRandom r(static_cast<std::uint32_t>(seed));
    for (int i = 0; i < 4 + draws; ++i)
        r.Draw();
    return r.State();
}

// The first seed whose draws 5, 6, ... satisfy `want` (given the draws
// after the four discarded ones).
int FirstSeed(int count, const std::function<bool(const std::vector<int>&)>& want)
{
    for (int seed = 1;; ++seed) {
        CRandom r(static_cast<std::uint32_t>(seed));
        for (int i = 0; i < 4; ++i)
            r.Draw();
        std::vector<int> d;
        for (int i = 0; i < count; ++i)
            d.push_back(r.Draw());
        if (want(d))
            return seed;
    }
}

// `each` n times over.
std::string Many(const std::string& each, int n)
{
    std::string text;
    for (int i = 0; i < n; ++i)
        text += each;
    return text;
}

TEST(Generator, KnownSequence)
{
    // Seed 1 gives the sequence of the classic run-time generator.
    GwSrand(1);
    std::vector<int> got;
    for (int i = 0; i < 5; ++i)
        got.push_back(GwRand());
    EXPECT_EQ(got, (std::vector<int>{41, 18467, 6334, 26500, 19169}));
    GwSrand(0);
    EXPECT_EQ(GwRand(), 38);
    EXPECT_EQ(GwRand(), 7719);
    GwSrand(4294967295u);
    EXPECT_EQ(GwRand(), 35);
    EXPECT_EQ(GwProcessRandom().State(), 2316998u);
    // Phrase seeds: a * 32768 + b of the stream's own draws.
    CSeedStream seeds(1);
    EXPECT_EQ(seeds.Next(), 41 * 32768 + 18467);
    EXPECT_EQ(seeds.Next(), 6334 * 32768 + 26500);
    seeds.Seed(0);
    EXPECT_EQ(seeds.Next(), 38 * 32768 + 7719);
}

TEST(Expansion, WorkedExample)
{
    CPhraseEngine e;
    Fill(e, {"[x] <z>"}, {{"[x]", {"p", "(q)"}}});
    // Draw 5 odd (the optional group), 6 and 7 below 16383, 8 not.
    int seed = FirstSeed(4, [](const std::vector<int>& d) {
        return d[0] % 2 == 1 && d[1] < 16383 && d[2] < 16383 && d[3] >= 16383;
    });
    EXPECT_EQ(e.GeneratePhrase(seed, 5), "q z");
    EXPECT_EQ(GwProcessRandom().State(), StateAfter(seed, 4));
    EXPECT_EQ(gw_test::NaiveGeneratePhrase(e, seed, 5), "q z");
}

TEST(Expansion, KeepThresholdByLevel)
{
    // A draw of threshold - 1 keeps, a draw of threshold drops.
    const int thresholds[] = {0, 3276, 6553, 9830, 13106, 16383, 19660, 22936, 26213, 29490, 29490};
    for (int level = 0; level <= 12; ++level) {
        SCOPED_TRACE(level);
        int t = thresholds[std::min(level, 10)];
        CPhraseEngine e;
        Fill(e, {"(k)"}, {});
        if (t > 0) {
            int below = FirstSeed(1, [t](const std::vector<int>& d) { return d[0] == t - 1; });
            EXPECT_EQ(e.GeneratePhrase(below, level), "k");
        }
        int at = FirstSeed(1, [t](const std::vector<int>& d) { return d[0] == t; });
        EXPECT_EQ(e.GeneratePhrase(at, level), "");
    }
}

TEST(Expansion, EmptyRepeatableGroupIsDrawnForAgain)
{
    CPhraseEngine e;
    Fill(e, {"a<>b"}, {});
    int seed = FirstSeed(3, [](const std::vector<int>& d) {
        return d[0] < 29490 && d[1] < 29490 && d[2] >= 29490;
    });
    EXPECT_EQ(e.GeneratePhrase(seed, 9), "ab");
    EXPECT_EQ(GwProcessRandom().State(), StateAfter(seed, 3));
}

TEST(Expansion, RepeatableGroupExpandsEachCopy)
{
    // Kept twice, then dropped: three copies of the reference, each drawn.
    CPhraseEngine e;
    Fill(e, {"<[d]>"}, {{"[d]", {"0", "1"}}});
    int seed = FirstSeed(5, [](const std::vector<int>& d) {
        return d[0] < 29490 && d[1] % 2 == 0 && d[2] < 29490 && d[3] % 2 == 1 && d[4] >= 29490;
    });
    EXPECT_EQ(e.GeneratePhrase(seed, 9), "01");
    EXPECT_EQ(GwProcessRandom().State(), StateAfter(seed, 5));
}

// A phrase under fixed rules. Draws are counted after the four discarded
// ones; every case is also run through the naive loop.
struct ExpandCase {
    const char* name;
    std::vector<std::string> main;
    std::vector<RuleDef> rules;
    std::int32_t maxLength;
    int level;
    std::string expected;
    int draws;
};

TEST(Expansion, Cases)
{
    const std::string x300(300, 'x');
    const std::vector<ExpandCase> cases = {
        // references
        {"plain text", {"hello"}, {}, 256, 5, "hello", 0},
        {"rule without alternatives vanishes", {"a[e]b"}, {{"[e]", {}}}, 256, 5, "ab", 0},
        {"empty main rule", {}, {}, 256, 5, "", 0},
        {"unknown rule", {"a[nope]b"}, {}, 256, 5, "a!!Replace Error!!b", 0},
        {"name is case-exact", {"[X]"}, {{"[x]", {"y"}}}, 256, 5, "!!Replace Error!!", 0},
        {"nested brackets are one name", {"[[x]]"}, {{"[x]", {"y"}}}, 256, 5, "!!Replace Error!!", 0},
        {"a rule may bear that name", {"[[x]]"}, {{"[[x]]", {"found"}}}, 256, 5, "found", 0},
        {"spaces are part of the name", {"[ x]"}, {{"[x]", {"y"}}}, 256, 5, "!!Replace Error!!", 0},
        {"built-ins draw nothing", {"a[cr]b[tab]c"}, {}, 256, 5, "a\r\nb\tc", 0},
        {"newest of a name wins", {"[x]"}, {{"[x]", {"old"}}, {"[x]", {"new"}}}, 256, 5, "new", 0},
        {"replacement is expanded in turn", {"[a]"}, {{"[a]", {"<[b]>"}}, {"[b]", {"z"}}}, 256, 0, "", 1},
        {"two alternatives draw once", {"[x]"}, {{"[x]", {"same", "same"}}}, 256, 5, "same", 1},
        // levels
        {"level 0 drops every group", {"(a)<b>[x]()<>"}, {{"[x]", {"y"}}}, 256, 0, "y", 4},
        {"negative level is level 0", {"(a)<b>[x]"}, {{"[x]", {"y"}}}, 256, -7, "y", 2},
        {"lowest level is level 0", {"(a)<b>[x]"}, {{"[x]", {"y"}}}, 256, INT_MIN, "y", 2},
        {"empty optional group draws", {"a()b"}, {}, 256, 9, "ab", 1},
        // brackets and quotes
        {"closing brackets alone are text", {")x]>"}, {}, 256, 5, ")x]>", 0},
        {"unmatched opening bracket stops all", {"a[x] (b <c> [x]"}, {{"[x]", {"y"}}}, 256, 5,
         "ay (b <c> [x]", 0},
        {"unmatched bracket inside a kept group", {"(a[x]"}, {{"[x]", {"y"}}}, 256, 9, "(a[x]", 0},
        {"group kinds count only their own", {"(a>)b)"}, {}, 256, 0, "b)", 1},
        {"quotes protect outside groups", {"\"[x]\" [x]"}, {{"[x]", {"y"}}}, 256, 5, "[x] y", 0},
        {"unpaired quote protects the rest", {"[x]\"[x] (a)"}, {{"[x]", {"y"}}}, 256, 5, "y[x] (a)", 0},
        {"quotes do not protect inside a group", {"(a\")\"b)"}, {}, 256, 0, "b)", 1},
        {"quote runs leave half", {"1\"2\"\"3\"\"\"4\"\"\"\"5"}, {}, 256, 5, "12\"3\"4\"\"5", 0},
        {"a quote from a replacement protects", {"[q][q]"}, {{"[q]", {"\""}}}, 256, 5, "[q]", 0},
        {"group brackets across replacements", {"[o]a)"}, {{"[o]", {"("}}}, 256, 0, "", 1},
        {"name across replacements", {"[o]x]"}, {{"[o]", {"["}}, {"[x]", {"hit"}}}, 256, 5, "hit", 0},
        // maximum length
        {"9: marker alone", {"x"}, {}, 9, 5, kLengthMarker, 0},
        {"10: [**MAIN**] itself", {"x"}, {}, 10, 5, "[**MAIN**]", 0},
        {"0: marker alone", {"x"}, {}, 0, 5, kLengthMarker, 0},
        {"lowest: marker alone", {"x"}, {}, INT32_MIN, 5, kLengthMarker, 0},
        {"20, too long: marker alone", {"abcdefghijklmnopqrstuvwxyz"}, {}, 20, 5, kLengthMarker, 0},
        {"26, too long: marker alone", {"abcdefghijklmnopqrstuvwxyz!"}, {}, 26, 5, kLengthMarker, 0},
        {"27, too long: marker alone", {"abcdefghijklmnopqrstuvwxyz!?"}, {}, 27, 5, kLengthMarker, 0},
        {"30, too long: cut to 30", {x300}, {}, 30, 5, "xxx" + kLengthMarker, 0},
        {"256, too long: 229 and marker", {x300}, {}, 256, 5, std::string(229, 'x') + kLengthMarker, 0},
        {"exactly the maximum: kept, groups left", {"0123456789(x)"}, {}, 13, 5, "0123456789(x)", 0},
        {"down to the maximum without quotes", {"\"0123456789\""}, {}, 11, 5, "0123456789", 0},
        {"length test before every pass", {"[x][x][x][x]"}, {{"[x]", {"abcdefghij"}}}, 30, 5,
         "abc" + kLengthMarker, 0},
        {"highest maximum", {"[x]"}, {{"[x]", {"y"}}}, INT32_MAX, 5, "y", 0},
        // the expansion budget
        {"self reference", {"[**MAIN**]"}, {}, 256, 5, "[**MAIN**]" + kLimitMarker, 0},
        {"ring of references", {"x[a]y"}, {{"[a]", {"[b]"}}, {"[b]", {"[a]"}}}, 256, 5,
         "x[b]y" + kLimitMarker, 0},
    };
    for (const ExpandCase& c : cases) {
        SCOPED_TRACE(c.name);
        CPhraseEngine e;
        Fill(e, c.main, c.rules, c.maxLength);
        const int seed = 12345;
        EXPECT_EQ(e.GeneratePhrase(seed, c.level), c.expected);
        EXPECT_EQ(GwProcessRandom().State(), StateAfter(seed, c.draws));
        EXPECT_EQ(gw_test::NaiveGeneratePhrase(e, seed, c.level), c.expected);
    }
}

TEST(Expansion, HighLevelsAreLevelNine)
{
    CPhraseEngine e;
    Fill(e, {"<(a)[d]>(b)"}, {{"[d]", {"0", "1", "2"}}});
    for (int seed = 1; seed < 200; ++seed) {
        std::string nine = e.GeneratePhrase(seed, 9);
        EXPECT_EQ(e.GeneratePhrase(seed, 10), nine);
        EXPECT_EQ(e.GeneratePhrase(seed, INT_MAX), nine);
    }
}

TEST(Expansion, NotLoadedGivesErrorReportWithoutDraws)
{
    CPhraseEngine e;
    e.AddError("Error: line 1: unrecongized keyword");
    GwSrand(77);
    EXPECT_EQ(e.GeneratePhrase(5, 5), e.ErrorReport());
    EXPECT_EQ(GwProcessRandom().State(), 77u);
}

TEST(Expansion, SeedZeroSeedsFromTheClock)
{
    CPhraseEngine e;
    std::vector<std::string> many;
    for (int i = 0; i < 40; ++i)
        many.push_back(std::to_string(i) + "(q)");
    Fill(e, many, {});
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::time_t before = std::time(nullptr);
        std::string a = e.GeneratePhrase(0, 5);
        std::string b = e.GeneratePhrase(0, 5);
        std::time_t after = std::time(nullptr);
        if (before != after)
            continue;  // the second changed in between; try again
        EXPECT_EQ(a, b);
        EXPECT_EQ(a, e.GeneratePhrase(static_cast<int>(before), 5));
        return;
    }
    FAIL() << "the clock never held still";
}

TEST(Expansion, SubstituteRuleAndFinishPhrase)
{
    CPhraseEngine e;
    Fill(e, {}, {{"[x]", {"a", "b", "c"}}}, INT32_MIN);
    GwSrand(9);
    CRandom r(9);
    std::string ref = "[x]";
    Access::SubstituteRule(e, ref);
    EXPECT_EQ(ref, std::string(1, static_cast<char>('a' + r.Draw() % 3)));
    EXPECT_EQ(GwProcessRandom().State(), r.State());

    std::string text = "\"abc\"";
    Access::FinishPhrase(e, text);  // maximum length INT32_MIN: no overflow
    EXPECT_EQ(text, kLengthMarker);
    Access::SetLoaded(e, true, INT32_MAX);
    text = "\"\"\"";
    Access::FinishPhrase(e, text);
    EXPECT_EQ(text, "\"");
}

TEST(Expansion, PicksByDrawModuloCount)
{
    // Alternative (d mod n) + 1 for every count, also above the draw range.
    for (int n : {2, 3, 7, 10, 100, 255, 1000, 32767, 32768, 40000}) {
        SCOPED_TRACE(n);
        std::vector<std::string> alternatives;
        for (int i = 0; i < n; ++i)
            alternatives.push_back(std::to_string(i));
        CPhraseEngine e;
        Fill(e, {"[x]"}, {{"[x]", alternatives}});
        for (int seed = 1; seed <= 300; ++seed) {
            CRandom r(static_cast<std::uint32_t>(seed));
            for (int i = 0; i < 4; ++i)
                r.Draw();
            ASSERT_EQ(e.GeneratePhrase(seed, 5), std::to_string(r.Draw() % n)) << seed;
        }
    }
}

TEST(Expansion, SeesTheTableChangeBetweenPhrases)
{
    CPhraseEngine e;
    Fill(e, {"[x]"}, {{"[x]", {"old"}}});
    EXPECT_EQ(e.GeneratePhrase(1, 5), "old");
    Access::AddRule(e, "[x]")->Add("new");  // a newer rule of the name
    EXPECT_EQ(e.GeneratePhrase(1, 5), "new");
    e.FindRule("[x]")->Add("newer");  // an alternative more, same table
    for (int seed = 1; seed <= 20; ++seed)
        EXPECT_EQ(e.GeneratePhrase(seed, 5), gw_test::NaiveGeneratePhrase(e, seed, 5));
    e.ClearRules();
    Fill(e, {"[y]"}, {{"[y]", {"fresh"}}});
    EXPECT_EQ(e.GeneratePhrase(1, 5), "fresh");
    CPhraseEngine other;  // another engine, its own table
    Fill(other, {"[x]"}, {{"[x]", {"other"}}});
    EXPECT_EQ(other.GeneratePhrase(1, 5), "other");
    EXPECT_EQ(e.GeneratePhrase(1, 5), "fresh");
}

// Which phrases the compiled expander makes and which it leaves to the
// loop; either way the phrase is the loop's, draw for draw.
TEST(Expansion, CompiledOrLoopPath)
{
    struct PathCase {
        const char* name;
        std::vector<std::string> main;
        std::vector<RuleDef> rules;
        std::int32_t maxLength;
        bool compiled;
    };
    const std::string deep = std::string(70, '(') + "x" + std::string(70, ')');
    std::string many;
    std::string closings;
    for (int i = 0; i < 2000; ++i) {
        many += "x[c]";
        closings += "x][c]";
    }
    const std::vector<PathCase> cases = {
        {"groups and references", {"[x] <z>(a[x])"}, {{"[x]", {"p", "(q)"}}}, 256, true},
        {"quotes paired in a literal and a group", {"\"[x]\"(\"[\")[x]"}, {{"[x]", {"y"}}}, 256, true},
        {"unknown and empty rules", {"[nope][e]<>"}, {{"[e]", {}}}, 256, true},
        {"stops at the maximum length", {"[l]"}, {{"[l]", {"ab\"c\"[l]"}}}, 1000, true},
        {"runs to the budget", {"[**MAIN**]"}, {}, 256, true},
        {"a group opened by one rule, closed behind", {"[o]a)"}, {{"[o]", {"("}}}, 256, true},
        {"a quote left open", {"[x]\"[x] (a)"}, {{"[x]", {"y"}}}, 256, true},
        {"a quote left open in a group", {"(a\"b)[x]\""}, {{"[x]", {"y"}}}, 256, true},
        {"a group left open in a group", {"(a[b)]"}, {}, 256, true},
        {"nested too deep", {deep}, {}, 256, false},
        {"a stack too deep", {"[d]"}, {{"[d]", {"[d]x"}}}, 1 << 20, false},
        {"a join closed behind thousands of operations in every round", {"[a]"},
         {{"[a]", {"[b]" + many + "][a]"}}, {"[b]", {"["}}, {"[c]", {"z"}}}, 20000, true},
        {"a join that passes thousands of closing brackets in every round", {"[a]"},
         {{"[a]", {"[b]" + closings + "[a]"}}, {"[b]", {std::string(2000, '[')}}, {"[c]", {"z"}}}, 20000, true},
        {"a nest 1,000 deep closed behind it, kept layer by layer", {"[a]"},
         {{"[a]", {"[b]" + Many("x)[c]", 1000) + "[a]"}}, {"[b]", {std::string(1000, '(')}}, {"[c]", {"y"}}}, 20000,
         true},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        CPhraseEngine e;
        Fill(e, c.main, c.rules, c.maxLength);
        for (int seed = 1; seed <= 6; ++seed) {
            const gw_compiled::CPathCounts before = gw_compiled::PathCounts();
            const std::string phrase = e.GeneratePhrase(seed, 9);
            const std::uint32_t state = GwProcessRandom().State();
            EXPECT_EQ(gw_compiled::PathCounts().m_nCompiled - before.m_nCompiled, c.compiled ? 1u : 0u);
            EXPECT_EQ(gw_compiled::PathCounts().m_nLoop - before.m_nLoop, c.compiled ? 0u : 1u);
            gw_fast_paths::g_bExpansionLoopOnly = true;
            const std::string loop = e.GeneratePhrase(seed, 9);
            gw_fast_paths::g_bExpansionLoopOnly = false;
            ASSERT_EQ(phrase, loop) << seed;
            ASSERT_EQ(state, GwProcessRandom().State()) << seed;
            if (c.maxLength <= 1000) {
                ASSERT_EQ(phrase, gw_test::NaiveGeneratePhrase(e, seed, 9)) << seed;
            }
        }
    }
}

// WritePhrase puts GeneratePhrase's phrase into the caller's buffer at any
// offset, whatever room the buffer has, by either path, markers included,
// and leaves the generator as GeneratePhrase does; phrases written one
// behind the other make the text of the phrases appended.
TEST(Expansion, WritePhraseWritesIntoTheBuffer)
{
    struct WriteCase {
        const char* name;
        std::vector<std::string> main;
        std::vector<RuleDef> rules;
        std::int32_t maxLength;
        bool loaded;
    };
    const std::vector<WriteCase> cases = {
        {"compiled", {"[x] <z>(a[x])\"q\"", "[nope]"}, {{"[x]", {"p", "(q)"}}}, 256, true},
        {"the loop's", {"[o]a)", "[x]\"[x] (a)"}, {{"[o]", {"("}}, {"[x]", {"y"}}}, 256, true},
        {"cut at the maximum length", {"[l]"}, {{"[l]", {"ab\"c\"<[l]>", "z"}}}, 40, true},
        {"the length marker alone", {"[l]x"}, {{"[l]", {"abc"}}}, 11, true},
        {"longer than any room", {"[l]"}, {{"[l]", {std::string(3000, 'w') + "<[l]>", "v"}}}, 20000, true},
        {"to the budget", {"[**MAIN**]"}, {}, 256, true},
        {"not loaded", {"a"}, {}, 256, false},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        CPhraseEngine e;
        Fill(e, c.main, c.rules, c.maxLength);
        Access::SetLoaded(e, c.loaded, c.maxLength);
        std::string appended, block;
        std::size_t used = 0;
        for (int seed = 1; seed <= 8; ++seed) {
            const std::string phrase = e.GeneratePhrase(seed, 9);
            const std::uint32_t state = GwProcessRandom().State();
            appended += phrase;
            used = e.WritePhrase(seed, 9, block, used);
            ASSERT_EQ(std::string(block, 0, used), appended) << seed;
            ASSERT_EQ(state, GwProcessRandom().State()) << seed;
            // At an offset into a buffer with no room, and with room to spare.
            for (std::size_t size : {std::size_t{3}, std::size_t{100000}}) {
                std::string buffer(size, 'k');
                const std::size_t end = e.WritePhrase(seed, 9, buffer, 3);
                ASSERT_EQ(buffer.substr(0, 3), "kkk");
                ASSERT_EQ(buffer.substr(3, end - 3), phrase) << seed << " " << size;
            }
        }
    }
}

// Rules whose main is [a], named for the join they make.
struct JoinCase {
    const char* name;
    std::vector<RuleDef> rules;
};

// Each case's phrases at each maximum length and level, for `seeds`
// seeds (`seedsAtZero` at level 0, where only references draw), are the
// compiled expander's, and the naive loop's byte for byte and draw for
// draw; with `cutAll`, also with every stretch that a join cuts short
// kept as a cut of its run, however short.
enum class ECuts { kAsRun, kAlsoAll };
void ExpectJoinsCompiledAsNaive(const std::vector<JoinCase>& cases, std::initializer_list<std::int32_t> lengths,
                                int seeds, int seedsAtZero, ECuts cuts = ECuts::kAlsoAll,
                                std::initializer_list<int> levels = {0, 1, 5, 9})
{
    const std::ptrdiff_t minCutOps = gw_compiled::g_nMinCutOps;
    for (const std::ptrdiff_t cutFrom : {minCutOps, std::ptrdiff_t{1}}) {
        if (cutFrom != minCutOps && cuts == ECuts::kAsRun)
            break;
        gw_compiled::g_nMinCutOps = cutFrom;
        for (const JoinCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (cutFrom == 1 ? ", every stretch cut" : ""));
            for (const std::int32_t maxLength : lengths) {
                CPhraseEngine e;
                Fill(e, {"[a]"}, c.rules, maxLength);
                for (const int level : levels) {
                    for (int seed = 1; seed <= (level == 0 ? seedsAtZero : seeds); ++seed) {
                        const gw_compiled::CPathCounts before = gw_compiled::PathCounts();
                        const std::string phrase = e.GeneratePhrase(seed, level);
                        const std::uint32_t state = GwProcessRandom().State();
                        EXPECT_EQ(gw_compiled::PathCounts().m_nCompiled - before.m_nCompiled, 1u);
                        ASSERT_EQ(phrase, gw_test::NaiveGeneratePhrase(e, seed, level)) << maxLength << " " << level;
                        ASSERT_EQ(state, GwProcessRandom().State()) << maxLength << " " << level;
                    }
                }
            }
        }
    }
    gw_compiled::g_nMinCutOps = minCutOps;
}

// Groups and quotes that one replacement opens and the text behind it
// closes, behind long rests of alternatives (which the loop does not
// write out), run to the budget at level 0 and grown at the others.
TEST(Expansion, JoinsBehindLongRests)
{
    const std::string x(100, 'x');
    const std::vector<JoinCase> cases = {
        {"a group opened by a rule, closed behind it", {{"[a]", {"[b]x)(" + x + ")[a]"}}, {"[b]", {"("}}}},
        {"a repeatable group so opened", {{"[a]", {"[b]x>(" + x + ")[a]"}}, {"[b]", {"<"}}}},
        {"opened two rules deep", {{"[a]", {"[b]x)(" + x + ")[a]"}}, {"[b]", {"[c]"}}, {"[c]", {"("}}}},
        {"a quote so opened", {{"[a]", {"[b]x\"(" + x + ")[a]"}}, {"[b]", {"\""}}}},
        {"closed behind another reference",
         {{"[a]", {"[b]x[c]y)(" + x + ")[a]"}}, {"[b]", {"("}}, {"[c]", {"z"}}}},
        {"closed far behind", {{"[a]", {"[b]" + x + ")[a]"}}, {"[b]", {"("}}}},
        {"a long group left open by the rule", {{"[a]", {"[b])[a]"}}, {"[b]", {"(" + x}}}},
        {"a reference so opened", {{"[a]", {"[b]c]" + x + "[a]"}}, {"[b]", {"["}}, {"[c]", {"(q)"}}}},
        {"nested, opened two deep", {{"[a]", {"[b]x))((" + x + "))[a]"}}, {"[b]", {"(("}}}},
        {"long groups kept in layers behind the join",
         {{"[a]", {"[b]x)((<(" + x + ")" + x + ">" + x + ")" + x + ")[a]"}}, {"[b]", {"("}}}},
        {"a quote inside the joined group",
         {{"[a]", {"[b]x\")\"(" + x + ")<" + x + ">[a]\""}}, {"[b]", {"(", "<", "\"", "[c]"}}, {"[c]", {"(("}}}},
        {"a quote behind where the join closes", {{"[a]", {"[b]x)\"q\"(" + x + ")[a]"}}, {"[b]", {"(", "\""}}}},
        {"a join at every segment, some deeper than the closings kept",
         {{"[a]", {[] {
               std::string text;
               for (int i = 0; i < 40; ++i)
                   text += "[b])";
               return text + "[a]";
           }()}},
          {"[b]", {"(", "((((((", "x"}}}},
        {"kept and dropped joins among choices",
         {{"[a]", {"[b]x)(" + x + ")[a]", "<" + x + "[b]>)[a]", "[b]" + x + ")>]" + x + "[a]"}},
          {"[b]", {"(", "<", "[", "\"", ""}}}},
    };
    ExpectJoinsCompiledAsNaive(cases, {256, 3001}, 8, 1, ECuts::kAsRun);
}

// Joins closed behind many operations of the frame below, the references
// between them to rules of one text, to none or to an empty one, and
// operations between that open or close brackets of the joined kind.
TEST(Expansion, JoinsClosedBehindManyOperations)
{
    const std::vector<RuleDef> ends = {{"[b]", {"(", "<", "\"", "[", "((", "<<"}}, {"[c]", {"y"}}, {"[e]", {}}};
    auto with = [&](std::vector<RuleDef> rules) {
        rules.insert(rules.end(), ends.begin(), ends.end());
        return rules;
    };
    const std::vector<JoinCase> cases = {
        {"references between", with({{"[a]", {"[b]" + Many("x[c]", 300) + ")>\"][a]"}}})},
        {"references to no rule and to an empty one",
         with({{"[a]", {"[b]" + Many("x[d]", 150) + Many("[e]x", 150) + ">)\"][a]"}}})},
        {"groups and references that open the kind between",
         with({{"[a]", {"[b]" + Many("x[c]([<]x[(])[c]", 60) + "])>)>\"[a]"}}, {"[<]", {"q"}}, {"[(]", {"r"}}})},
        {"closings of the kind between, one frame down",
         with({{"[a]", {"[b][f]" + Many("[c]>)", 40) + "\"][a]"}}, {"[f]", {Many("x[c]", 100) + ")>"}}})},
        {"a deep nest that the same closings end in every round, and its kept contents",
         with({{"[a]", {"[g]" + Many("x)[c]", 100) + "[a]"}}, {"[g]", {std::string(100, '('), Many("(<", 30)}}})},
        {"a deep nest that one long literal ends", with({{"[a]", {"[g]" + Many("x)", 100) + "[a]"}},
                                                          {"[g]", {std::string(100, '('), std::string(60, '(')}}})},
    };
    ExpectJoinsCompiledAsNaive(cases, {300, 3001}, 8, 2);
}

// Joins whose closing byte falls anywhere in the text below: inside a
// literal (quoted or not), inside a group of another kind, at a quote
// that a literal pairs, in the same frame behind a piece already cut,
// or frames down; kept, dropped and repeated.
TEST(Expansion, JoinsClosedAnywhere)
{
    const std::vector<JoinCase> cases = {
        {"inside a literal", {{"[a]", {"[b]q)r(s)[a]"}}, {"[b]", {"("}}}},
        {"inside a group of another kind", {{"[a]", {"[b]x(y>z)w[a]"}}, {"[b]", {"<"}}}},
        {"inside a literal's quotes", {{"[a]", {"[b]x\")\"y(z)[a]\"w"}}, {"[b]", {"("}}}},
        {"a quote at one a literal pairs", {{"[a]", {"[b]x\"y\"(z)[a]"}}, {"[b]", {"\""}}}},
        {"again in the rest of a cut", {{"[a]", {"[b]x(y>z<w)q>r[a]"}}, {"[b]", {"<"}}}},
        {"two frames down", {{"[a]", {"[b]q>r)[a]"}}, {"[b]", {"[c]w"}}, {"[c]", {"<", "(", "\"", "[d"}}, {"[d]w]", {"d"}}}},
        {"a reference put together", {{"[a]", {"[b]]x[a]", "[b]e]"}}, {"[b]", {"[c", "[no"}}, {"[c]", {"c(k)"}}}},
        {"two brackets open", {{"[a]", {"[b]x)y)z[a]", "[b]>q>[a]"}}, {"[b]", {"((", "<<(", "(<"}}}},
        {"a kept group that a tail of its own ends",
         {{"[a]", {"[b]x)y>z[a]"}}, {"[b]", {"(<", "<(", "(\"", "(["}}}},
        {"nothing closes it", {{"[a]", {"[b]x[a]", "[b]", "y"}}, {"[b]", {"(", "\"", "<q"}}}},
    };
    ExpectJoinsCompiledAsNaive(cases, {40, 300}, 8, 8);
}

// Joins that pass, close in or run what a kept group's join left uncopied
// (a cut of the text below): a quote or a reference opened in the kept
// contents and closed in the cut, a closing in the cut's last operation
// or in the one in front of it, a long scan through a cut remembered, and
// a cut run once the text is long; at every level.
TEST(Expansion, JoinsThroughCuts)
{
    const std::string c3 = Many("x[c]", 3);
    const std::vector<JoinCase> cases = {
        {"a quote", {{"[a]", {"[g]" + c3 + "x\"q\"y" + c3 + ")[a]"}}, {"[g]", {"(\"", "(", "\""}}, {"[c]", {"z"}}}},
        {"a reference",
         {{"[a]", {"[g]" + c3 + "e]" + c3 + ")[a]"}},
          {"[g]", {"([", "(", "["}},
          {"[c]", {"z"}},
          {"[" + c3 + "e]", {"(n)", "m"}}}},
        {"closed in front of the last operation",
         {{"[a]", {"[g]" + c3 + "[c)]x)[a]"}}, {"[g]", {"((", "(<"}}, {"[c]", {"z"}}, {"[c)]", {"k"}}}},
        {"closed in the last operation", {{"[a]", {"[g]" + c3 + "x))[a]"}}, {"[g]", {"((", "((("}}, {"[c]", {"z"}}}},
        {"a long scan",
         {{"[a]", {"[g]" + Many("x)[c]", 20) + "x))[a]"}},
          {"[g]", {std::string(22, '('), std::string(21, '(')}},
          {"[c]", {"z"}}}},
        {"run once the text is long",
         {{"[a]", {"[g]" + c3 + ")[a]"}}, {"[g]", {"([d]", "("}}, {"[d]", {std::string(30, 'd')}}, {"[c]", {"z"}}}},
    };
    ExpectJoinsCompiledAsNaive(cases, {40, 300}, 8, 2, ECuts::kAlsoAll, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
}

// The rule [tK] expands to two [t(K-1)] and [t0] to nothing: 2^(K+1) - 1
// replacements, no draws, a short working text.
std::vector<RuleDef> Trees(int depth)
{
    std::vector<RuleDef> rules = {{"[t0]", {}}};
    for (int k = 1; k <= depth; ++k) {
        std::string below = "[t" + std::to_string(k - 1) + "]";
        rules.push_back({"[t" + std::to_string(k) + "]", {below + below}});
    }
    return rules;
}

TEST(Expansion, BudgetEndsExactlyAfterItsReplacements)
{
    const std::int64_t budget = gw_limits::ExpansionBudget(256);
    // Trees of 2^(k+1) - 1 replacements, largest first, making `rest`.
    auto treesOf = [](std::int64_t rest) {
        std::string trees;
        while (rest > 0) {
            int k = 0;
            while ((std::int64_t{4} << k) - 1 <= rest)
                ++k;
            trees += "[t" + std::to_string(k) + "]";
            rest -= (std::int64_t{2} << k) - 1;
        }
        return trees;
    };
    // Main costs 1, and the trees the rest.
    const std::string main = treesOf(budget - 1);
    CPhraseEngine exact;
    Fill(exact, {"a" + main + "b"}, Trees(30));
    EXPECT_EQ(exact.GeneratePhrase(1, 5), "ab");
    CPhraseEngine over;
    Fill(over, {"a" + main + "[t0]b"}, Trees(30));
    EXPECT_EQ(over.GeneratePhrase(1, 5), "a[t0]b" + kLimitMarker);
    // The last replacement opens a group: the pass behind it finds the
    // group, and stops at the budget, only if the text behind closes it.
    std::vector<RuleDef> rules = Trees(30);
    rules.push_back({"[o]", {"("}});
    for (const auto& [behind, phrase] : {std::pair<std::string, std::string>{"b)", "a(b)" + kLimitMarker},
                                         {"b", "a(b"}}) {
        CPhraseEngine opened;
        Fill(opened, {"a" + treesOf(budget - 2) + "[o]" + behind}, rules);
        EXPECT_EQ(opened.GeneratePhrase(1, 5), phrase);
    }
}

TEST(Expansion, WorkingTextIsBounded)
{
    // Each pass adds 1 MiB; the first pass on a text of the bound is not
    // made. A single long alternative is placed, however long.
    CPhraseEngine e;
    const std::string chunk(std::size_t{1} << 20, 'x');
    Fill(e, {"[a]"}, {{"[a]", {chunk + "[a]"}}}, INT32_MAX);
    std::string phrase = e.GeneratePhrase(1, 5);
    const std::size_t copies = gw_limits::kMaxWorkingLength / chunk.size();
    ASSERT_EQ(phrase.size(), copies * chunk.size() + 3 + kLimitMarker.size());
    EXPECT_EQ(phrase.substr(phrase.size() - 30), "[a]" + kLimitMarker);
    EXPECT_EQ(phrase.find_first_not_of('x'), copies * chunk.size());

    CPhraseEngine one;
    const std::string huge(gw_limits::kMaxWorkingLength + 100, 'y');
    Fill(one, {huge}, {}, INT32_MAX);
    EXPECT_EQ(one.GeneratePhrase(1, 5), huge);
}

// Seeded random grammars over the bytes that matter, run through both
// expanders: every level, small and odd maximum lengths, quotes and
// brackets that pair up or not.
class GrammarMaker {
public:
    // long: alternatives hold runs long enough that the loop keeps the
    // rest of an alternative unwritten.
    explicit GrammarMaker(std::uint32_t seed, bool long_ = false) : m_rng(seed), m_bLong(long_) {}

    int Pick(int n) { return static_cast<int>(m_rng() % static_cast<std::uint32_t>(n)); }

    std::string Alternative()
    {
        static const char* const kPieces[] = {
            "a", "b", " ", "(", ")", "<", ">", "[", "]", "\"", "(a)", "<b>", "[r0]", "[r1]",
            "[r2]", "[r3]", "[nope]", "[**MAIN**]", "(", "<", "\"q\"", "([r1])", "<[r2] >",
        };
        static const std::string kLong(70, 'w');
        static const std::string kLongPieces[] = {kLong, "(" + kLong + ")", "<" + kLong + ">", "\"" + kLong + "\"",
                                                  "(" + kLong, kLong + ")"};
        std::string s;
        int n = 1 + Pick(6);
        for (int i = 0; i < n; ++i) {
            if (m_bLong && Pick(4) == 0)
                s += kLongPieces[Pick(sizeof kLongPieces / sizeof kLongPieces[0])];
            else
                s += kPieces[Pick(sizeof kPieces / sizeof kPieces[0])];
        }
        return s;
    }

    // An alternative as grammar authors write them: words, references and
    // groups that pair up, nested, a quote now and then.
    std::string Balanced(int depth = 0)
    {
        std::string s;
        for (int i = 1 + Pick(5); i > 0; --i) {
            switch (Pick(depth < 3 ? 10 : 5)) {
            case 0: s += "w"; break;
            case 1: s += " "; break;
            case 2: s += "[r" + std::to_string(Pick(4)) + "]"; break;
            case 3: s += Pick(2) ? "\"q\"" : "[**MAIN**]"; break;
            case 4: {
                // what compiles but is easy to get wrong: quoted brackets,
                // quote runs, closers alone, names with brackets or quotes
                static const char* const kOdd[] = {"\"(q]\"", "\"\"", "\"\"\"\"", ")", "]>", "[[r1]]", "[r\"1]",
                                                   "[(r2]", "()", "<>", "[]"};
                s += kOdd[Pick(sizeof kOdd / sizeof kOdd[0])];
                break;
            }
            case 5: case 6: s += "(" + Balanced(depth + 1) + ")"; break;
            case 7: s += "(" + Balanced(depth + 1) + (Pick(4) ? "\"\")" : "\")\")"); break;
            default: s += "<" + Balanced(depth + 1) + ">"; break;
            }
        }
        return s;
    }

    // An alternative of references, and of pieces that open what the
    // text behind a reference closes: bare brackets and quotes, halves of
    // groups and of rule names.
    std::string Unbalanced()
    {
        static const char* const kOpen[] = {"(", "<", "[", "\"", "(a", "<c", "[r", "(\"", "<(", "(("};
        static const char* const kClose[] = {")", ">", "]", "\"", "b)", "d>", "1]", "q\"", ")\"", ")>]", "))",
                                             "x", " ", "(e)", "<f>"};
        std::string s;
        for (int n = 1 + Pick(5); n > 0; --n) {
            switch (Pick(3)) {
            case 0: s += "[r" + std::to_string(Pick(4)) + "]"; break;
            case 1: s += kOpen[Pick(sizeof kOpen / sizeof kOpen[0])]; break;
            default: s += kClose[Pick(sizeof kClose / sizeof kClose[0])]; break;
            }
        }
        return s;
    }

    enum class EKind { kAny, kBalanced, kUnbalanced };

    void Fill(CPhraseEngine& e, std::int32_t maxLength, bool balanced = false)
    {
        Fill(e, maxLength, balanced ? EKind::kBalanced : EKind::kAny);
    }
    void Fill(CPhraseEngine& e, std::int32_t maxLength, EKind kind)
    {
        auto alternative = [&] {
            if (kind == EKind::kUnbalanced && Pick(6))
                return Unbalanced();
            return kind == EKind::kBalanced && Pick(8) ? Balanced() : Alternative();
        };
        std::vector<std::string> main;
        for (int i = 1 + Pick(3); i > 0; --i)
            main.push_back(alternative());
        std::vector<RuleDef> rules;
        for (int r = 0; r < 4; ++r) {
            RuleDef def{"[r" + std::to_string(Pick(4)) + "]", {}};
            for (int i = Pick(5); i > 0; --i)
                def.alternatives.push_back(alternative());
            rules.push_back(def);
        }
        ::Fill(e, main, rules, maxLength);
    }

private:
    std::mt19937 m_rng;
    bool m_bLong;
};

// The phrase of each path (the engine's choice, and the loop made to
// make it) against the naive loop's, with the generator after it.
::testing::AssertionResult BothPathsMatchNaive(CPhraseEngine& e, int seed, int level)
{
    const std::string naive = gw_test::NaiveGeneratePhrase(e, seed, level);
    const std::uint32_t naiveState = GwProcessRandom().State();
    for (const bool loopOnly : {false, true}) {
        gw_fast_paths::g_bExpansionLoopOnly = loopOnly;
        const std::string phrase = e.GeneratePhrase(seed, level);
        gw_fast_paths::g_bExpansionLoopOnly = false;
        if (phrase != naive || GwProcessRandom().State() != naiveState)
            return ::testing::AssertionFailure()
                   << (loopOnly ? "the loop" : "the engine") << ": seed " << seed << " level " << level << "\n"
                   << phrase << "\nnot\n"
                   << naive << "\n"
                   << gw_test::DumpRules(e.GetRules());
    }
    return ::testing::AssertionSuccess();
}

// Phrases made by each path since `before`, printed for the record.
gw_compiled::CPathCounts PathsSince(const gw_compiled::CPathCounts& before)
{
    const gw_compiled::CPathCounts now = gw_compiled::PathCounts();
    const gw_compiled::CPathCounts made{now.m_nCompiled - before.m_nCompiled, now.m_nLoop - before.m_nLoop};
    std::printf("phrases: %llu compiled, %llu by the loop (with those the loop was made to make)\n",
                static_cast<unsigned long long>(made.m_nCompiled), static_cast<unsigned long long>(made.m_nLoop));
    return made;
}

TEST(Expansion, MatchesNaiveLoopOnRandomGrammars)
{
    const std::int32_t lengths[] = {-3, 0, 9, 10, 11, 12, 17, 26, 27, 28, 31, 40, 64, 101, 256, 1000, 3001};
    // GW_RANDOM_GRAMMARS=N runs N grammars instead, for a longer search.
    const char* count = std::getenv("GW_RANDOM_GRAMMARS");
    const std::uint32_t grammars = count ? static_cast<std::uint32_t>(std::strtoul(count, nullptr, 10)) : 1200;
    const gw_compiled::CPathCounts before = gw_compiled::PathCounts();
    for (std::uint32_t g = 1; g <= grammars; ++g) {
        GrammarMaker maker(g);
        CPhraseEngine e;
        const std::int32_t maxLength = lengths[maker.Pick(sizeof lengths / sizeof lengths[0])];
        maker.Fill(e, maxLength, g % 2 == 0);
        for (int round = 0; round < 12; ++round) {
            const int seed = 1 + maker.Pick(1 << 30);
            const int level = maker.Pick(13) - 2;
            ASSERT_TRUE(BothPathsMatchNaive(e, seed, level)) << "grammar " << g;
        }
    }
    // Both paths were judged, and the compiled one made most phrases.
    const gw_compiled::CPathCounts made = PathsSince(before);
    EXPECT_GT(made.m_nCompiled, 10 * grammars);
    EXPECT_GE(made.m_nLoop, 12 * grammars);
}

// Grammars whose rules mostly open what the text behind them closes.
TEST(Expansion, MatchesNaiveLoopOnUnbalancedGrammars)
{
    const std::int32_t lengths[] = {0, 10, 11, 27, 40, 101, 256, 1000};
    const std::uint32_t grammars = 600;
    const gw_compiled::CPathCounts before = gw_compiled::PathCounts();
    for (std::uint32_t g = 1; g <= grammars; ++g) {
        GrammarMaker maker(g);
        CPhraseEngine e;
        maker.Fill(e, lengths[maker.Pick(sizeof lengths / sizeof lengths[0])], GrammarMaker::EKind::kUnbalanced);
        for (int round = 0; round < 8; ++round) {
            const int seed = 1 + maker.Pick(1 << 30);
            ASSERT_TRUE(BothPathsMatchNaive(e, seed, maker.Pick(11) - 1)) << "grammar " << g;
        }
    }
    const gw_compiled::CPathCounts made = PathsSince(before);
    EXPECT_GT(made.m_nCompiled, 7 * grammars);
}

TEST(Expansion, MatchesNaiveLoopOnRandomGrammarsWithLongRuns)
{
    const std::int32_t lengths[] = {0, 11, 64, 101, 256, 1000, 3001};
    for (std::uint32_t g = 1; g <= 300; ++g) {
        GrammarMaker maker(g, true);
        CPhraseEngine e;
        maker.Fill(e, lengths[maker.Pick(sizeof lengths / sizeof lengths[0])], g % 2 == 0);
        for (int round = 0; round < 6; ++round) {
            const int seed = 1 + maker.Pick(1 << 30);
            const int level = maker.Pick(11) - 1;
            const std::string fast = e.GeneratePhrase(seed, level);
            const std::uint32_t fastState = GwProcessRandom().State();
            ASSERT_EQ(fast, gw_test::NaiveGeneratePhrase(e, seed, level))
                << "grammar " << g << " seed " << seed << " level " << level << "\n"
                << gw_test::DumpRules(e.GetRules());
            ASSERT_EQ(fastState, GwProcessRandom().State()) << "grammar " << g << " seed " << seed;
        }
    }
}

TEST(Expansion, MatchesNaiveLoopOnLongPhrases)
{
    // Productive grammars that run into maximum lengths of a few thousand.
    CPhraseEngine e;
    Fill(e, {"<[w] >[**MAIN**]", "(\"[s]\")<[w][s]>"},
         {{"[w]", {"cat", "dog<s>", "(big )[w]", "\"[w]\"", "[s][w]"}}, {"[s]", {"!", "?", "(.)", "[w]"}}},
         5003);
    for (int seed = 1; seed <= 60; ++seed)
        for (int level : {1, 5, 9}) {
            std::string fast = e.GeneratePhrase(seed, level);
            ASSERT_EQ(fast, gw_test::NaiveGeneratePhrase(e, seed, level)) << seed << " " << level;
        }
}

}  // namespace

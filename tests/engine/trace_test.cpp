// The traced expansion against GeneratePhrase and the naive loop over
// seeded random grammars; its steps replayed without draws rebuild the
// phrase, one replacement a step, and their draws are the generator's
// sequence; stop reasons, depths and sites on small grammars.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "engine_limits.h"
#include "naive_expander.h"
#include "random.h"
#include "support.h"
#include "trace.h"

using Access = CPhraseEngineTestAccess;

namespace {

using gw_test::Fill;
using gw_test::RuleDef;

// Every step, kept for the checks.
struct CRecorded {
    // Chooses which fields below carry meaning: a reference leaves kept at false, while a group
    // leaves rule null and choice and count at 0.
    bool reference;
    std::string name;  // reference: its text; group: its shown text
    char kind;
    const CRule* rule;
    // The choice counts from 1; 0 stands for a rule with no alternatives, or no rule at all, when
    // count is 0 too.
    std::size_t choice, count;
    bool kept;
    // The raw number drawn, before any modulo, or -1 when a reference had fewer than two
    // alternatives and so took no draw.
    int draw;
    std::uint64_t depth;
    CTraceSite site;
};

// Copies names and texts into strings of its own, so the steps can be read after the trace. The
// rule pointers still belong to the engine, which must outlive them.
class CRecorder : public CTraceObserver {
public:
    void OnReference(const CTraceReference& r) override
    {
        // The kind is fixed at '[' so that Replay can compare it with the opening character it
        // finds, for references and groups alike.
        steps.push_back({true, std::string(r.m_strName), '[', r.m_pRule, r.m_nChoice, r.m_nCount, false, r.m_nDraw,
                         r.m_nDepth, r.m_site});
    }
    void OnGroup(const CTraceGroup& g) override
    {
        steps.push_back({false, std::string(g.m_strText), g.m_cKind, nullptr, 0, 0, g.m_bKept, g.m_nDraw, g.m_nDepth,
                         g.m_site});
    }
    void OnEnd(const CTraceEnd& e) override { end = e; }
    // Group texts are needed here: Replay and the depth test compare them with the text they
    // expect.
    bool WantsText() const override { return true; }

    std::vector<CRecorded> steps;
    CTraceEnd end{};
};

// Steps are appended and not cleared, so each call needs a fresh recorder if its steps are to
// describe one phrase.
std::string Trace(const CPhraseEngine& e, int seed, int level, CRecorder& recorder)
{
    CPhraseTracer tracer(e);
    std::string phrase;
    tracer.Trace(seed, level, recorder, phrase);
    return phrase;
}

// The rewriting loop written out, taking each choice from the steps
// instead of a draw. Fails the test when a step does not fit the group it
// meets; gives the phrase and how many steps it used.
std::string Replay(const CPhraseEngine& e, const std::vector<CRecorded>& steps, std::size_t& used)
{
    const std::int64_t maxLength = e.GetMaxLength();
    const std::int64_t budget = gw_limits::ExpansionBudget(maxLength);
    std::string text = "[**MAIN**]";
    // Nothing left of this index can be replaced any more. A group is only found outside quotes,
    // so a scan restarted at its first character may begin with quote false.
    std::size_t resume = 0;
    bool limited = false;
    used = 0;
    // The size is cast to signed because the maximum may be negative: with -3 the loop must not
    // run at all, while an unsigned comparison would see a huge limit.
    while (static_cast<std::int64_t>(text.size()) < maxLength) {
        bool quote = false;
        char open = 0, close = 0;
        std::size_t depth = 0, s = 0, end = std::string::npos;
        // Finds the first outermost closed group from resume on. In "a (b [x]) c" the '(' at 2
        // opens, the '[' is passed over, and the ')' at 8 ends it.
        for (std::size_t i = resume; i < text.size() && end == std::string::npos; ++i) {
            const char c = text[i];
            // Quotes count only outside a group. Once open is set, a '"' is plain text and does
            // not hide the brackets after it.
            if (quote) {
                quote = c != '"';
            } else if (!open) {
                if (c == '"') {
                    quote = true;
                } else if (c == '(' || c == '<' || c == '[') {
                    open = c;
                    close = c == '(' ? ')' : c == '<' ? '>' : ']';
                    depth = 1;
                    s = i;
                }
            } else if (c == close) {
                // Only the bracket kind that opened the group is counted, so "(<)" closes at its
                // ')' whatever the '<' does.
                if (--depth == 0)
                    end = i;
            } else if (c == open) {
                ++depth;
            }
        }
        if (end == std::string::npos)
            break;
        // Tested only after a group was found, so a phrase that finishes on exactly its last
        // allowed replacement is not marked as limited.
        if (static_cast<std::int64_t>(used) >= budget || text.size() >= gw_limits::kMaxWorkingLength) {
            limited = true;
            break;
        }
        // ADD_FAILURE does not leave the function, and the fatal macros cannot be used in one that
        // returns a string, hence the explicit return and the EXPECT checks below.
        if (used == steps.size()) {
            ADD_FAILURE() << "the steps end before the expansion does";
            return text;
        }
        const CRecorded& step = steps[used++];
        EXPECT_EQ(step.kind, open);
        std::string replacement;
        if (open == '[') {
            EXPECT_EQ(step.name, text.substr(s, end - s + 1));
            const CRule* rule = e.FindRule(text.substr(s, end - s + 1));
            EXPECT_EQ(rule, step.rule);
            // Three outcomes: no rule gives the error text, a rule without alternatives (choice 0)
            // leaves the replacement empty, otherwise the chosen alternative goes in.
            if (!rule)
                replacement = "!!Replace Error!!";
            else if (step.choice)
                replacement = rule->GetAt(step.choice);
            text = text.substr(0, s) + replacement + text.substr(end + 1);
        } else {
            // The tracer shows at most kShownText characters of a group, so only that much of the
            // text is compared.
            EXPECT_EQ(step.name, text.substr(s, end - s + 1).substr(0, CPhraseTracer::kShownText));
            const std::string contents = text.substr(s + 1, end - s - 1);
            // A dropped group vanishes whole and a kept '(' loses just its brackets. A kept '<'
            // puts a copy of its contents before itself: "<z>" becomes "z<z>", so the same group
            // is met and drawn for again.
            if (!step.kept)
                text = text.substr(0, s) + text.substr(end + 1);
            else if (open == '(')
                text = text.substr(0, s) + contents + text.substr(end + 1);
            else
                text = text.substr(0, s) + contents + text.substr(s);
        }
        // Scanning goes on at the start of the replacement, because what was just put in may hold
        // references and groups itself.
        resume = s;
    }
    // The limit note is added after finishing, so the length rule is not applied to the note.
    gw_test::NaiveFinishPhrase(maxLength, text);
    if (limited)
        text += "!!Expansion limit reached!!";
    return text;
}

// The draws the steps list are the generator's, in order, from the seed.
void ExpectDrawSequence(int seed, const std::vector<CRecorded>& steps)
{
    // Generation discards four draws after seeding; the first choice uses the fifth. Without the
    // same skip every comparison below would be shifted.
    CRandom r(static_cast<std::uint32_t>(seed));
    for (int i = 0; i < 4; ++i)
        r.Draw();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const CRecorded& step = steps[i];
        // With no alternative or a single one there is nothing to choose, so no draw is used up
        // and the choice equals the count, 0 or 1.
        if (step.reference && step.count < 2) {
            EXPECT_EQ(step.draw, -1);
            EXPECT_EQ(step.choice, step.count);
            continue;
        }
        const int draw = r.Draw();
        // Fatal, since after one mismatch the later draws would be out of step too. It leaves only
        // this helper, so the caller has to look for failures itself.
        ASSERT_EQ(step.draw, draw) << "step " << i;
        if (step.reference) {
            // A draw of 7 among 3 alternatives gives 7 % 3 + 1 = 2, the second one.
            EXPECT_EQ(step.choice, static_cast<std::size_t>(draw) % step.count + 1);
        }
    }
}

// Random grammars whose pieces also split groups and quotes between
// alternatives, so groups span what references brought in.
class GrammarMaker {
public:
    explicit GrammarMaker(std::uint32_t seed) : m_rng(seed) {}

    // Gives 0 to n - 1 for a positive n. The plain modulo keeps grammars the same on every
    // standard library, which std::uniform_int_distribution does not promise.
    int Pick(int n) { return static_cast<int>(m_rng() % static_cast<std::uint32_t>(n)); }

    std::string Alternative()
    {
        // "[r" followed by "1]" forms a reference only once joined, "[nope]" never has a rule, and
        // "[**MAIN**]" makes a grammar recurse.
        static const char* const kPieces[] = {
            "a", "b", " ", "(", ")", "<", ">", "[", "]", "\"", "(a)", "<b>", "[r0]", "[r1]", "[r2]",
            "[r3]", "[nope]", "[**MAIN**]", "[r", "1]", "\"q\"", "([r1])", "<[r2] >", "((a)b)", "<<a>>",
            "[cr]", "\"\"", "(<)", "[r0][r0]", "<>", "()",
        };
        std::string s;
        for (int n = 1 + Pick(6); n > 0; --n)
            s += kPieces[Pick(sizeof kPieces / sizeof kPieces[0])];
        return s;
    }

    // Names are picked from [r0] to [r3] with repeats, so some rules are defined twice and others
    // not at all; a rule may also have no alternatives.
    void Fill(CPhraseEngine& e, std::int32_t maxLength)
    {
        std::vector<std::string> main;
        for (int i = 1 + Pick(3); i > 0; --i)
            main.push_back(Alternative());
        std::vector<RuleDef> rules;
        for (int r = 0; r < 4; ++r) {
            RuleDef def{"[r" + std::to_string(Pick(4)) + "]", {}};
            for (int i = Pick(5); i > 0; --i)
                def.alternatives.push_back(Alternative());
            rules.push_back(def);
        }
        ::Fill(e, main, rules, maxLength);
    }

private:
    std::mt19937 m_rng;
};

TEST(Trace, MatchesGenerationAndReplaysOnRandomGrammars)
{
    // 9, 10 and 11 surround the length of the starting text "[**MAIN**]", and 26, 27 and 28 that
    // of "!!Maximum length exceeded!!".
    const std::int32_t lengths[] = {-3, 0, 9, 10, 11, 17, 26, 27, 28, 40, 64, 101, 256, 1000, 3001};
    const char* count = std::getenv("GW_RANDOM_GRAMMARS");
    const std::uint32_t grammars = count ? static_cast<std::uint32_t>(std::strtoul(count, nullptr, 10)) : 800;
    for (std::uint32_t g = 1; g <= grammars; ++g) {
        // The grammar's number is its seed, so the number in a failure message is enough to build
        // it again.
        GrammarMaker maker(g);
        CPhraseEngine e;
        maker.Fill(e, lengths[maker.Pick(sizeof lengths / sizeof lengths[0])]);
        CPhraseTracer tracer(e);  // one tracer for many phrases, as the tool uses it
        for (int round = 0; round < 10; ++round) {
            const int seed = 1 + maker.Pick(1 << 30);
            const int level = maker.Pick(13) - 2;
            CRecorder recorder;
            std::string traced;
            tracer.Trace(seed, level, recorder, traced);
            const std::string plain = e.GeneratePhrase(seed, level);
            ASSERT_EQ(traced, plain) << "grammar " << g << " seed " << seed << " level " << level << "\n"
                                     << gw_test::DumpRules(e.GetRules());
            ASSERT_EQ(traced, gw_test::NaiveGeneratePhrase(e, seed, level));
            std::size_t used = 0;
            ASSERT_EQ(Replay(e, recorder.steps, used), plain) << "grammar " << g << " seed " << seed;
            // Checked as well as the phrase: steps left over would mean the tracer reported
            // replacements that the text never needed.
            ASSERT_EQ(used, recorder.steps.size()) << "grammar " << g << " seed " << seed;
            ASSERT_EQ(recorder.end.m_nSteps, recorder.steps.size());
            ExpectDrawSequence(seed, recorder.steps);
            // The helpers also report non-fatal failures, which do not stop this loop; without
            // this check one bad phrase would be followed by thousands more.
            if (HasFatalFailure() || HasFailure())
                FAIL() << "grammar " << g << " seed " << seed << " level " << level;
        }
    }
}

TEST(Trace, StopReasons)
{
    struct Case {
        std::vector<std::string> main;
        std::int32_t maxLength;
        ETraceStop stop;
        bool cut;
        std::string phrase;
    };
    const std::string limit = "!!Expansion limit reached!!";
    // No case has rules besides the main one, so "[x]" is always unknown. The fourth refers to
    // itself until the budget is spent, which leaves its last reference before the note. In the
    // last, the 10 characters of "[**MAIN**]" already reach the limit of 9.
    const Case cases[] = {
        {{"a [x] b"}, 256, ETraceStop::complete, false, "a !!Replace Error!! b"},
        {{"a \"[x] b"}, 256, ETraceStop::openQuote, false, "a [x] b"},
        {{"a (b [x]"}, 256, ETraceStop::unclosed, false, "a (b [x]"},
        {{"[**MAIN**]"}, 256, ETraceStop::expansionLimit, false, "[**MAIN**]" + limit},
        {{"abcdefghij[x]"}, 12, ETraceStop::lengthReached, true, "!!Maximum length exceeded!!"},
        {{"abcdefghijkl"}, 12, ETraceStop::complete, false, "abcdefghijkl"},  // long enough, nothing left
        {{"abcdefghijk"}, 12, ETraceStop::complete, false, "abcdefghijk"},
        {{"x"}, 9, ETraceStop::lengthReached, true, "!!Maximum length exceeded!!"},
    };
    for (const Case& c : cases) {
        CPhraseEngine e;
        Fill(e, c.main, {}, c.maxLength);
        CRecorder r;
        EXPECT_EQ(Trace(e, 7, 5, r), c.phrase) << c.main[0];
        EXPECT_EQ(r.end.m_eStop, c.stop) << c.main[0];
        EXPECT_EQ(r.end.m_bCut, c.cut) << c.main[0];
    }
    CPhraseEngine unloaded;
    CRecorder r;
    EXPECT_EQ(Trace(unloaded, 7, 5, r), unloaded.ErrorReport());
    EXPECT_EQ(r.end.m_eStop, ETraceStop::notLoaded);
    EXPECT_TRUE(r.steps.empty());
}

TEST(Trace, DepthsAndSitesFollowTheDerivation)
{
    // [**MAIN**] -> "[x] <z>" ; [x] -> "(q[y])" ; [y] -> "w"
    CPhraseEngine e;
    // Every rule has one alternative, so no reference draws; the seed only decides which groups
    // are kept.
    Fill(e, {"[x] <z>"}, {{"[x]", {"(q[y])"}}, {"[y]", {"w"}}});
    CRecorder r;
    const std::string phrase = Trace(e, 3, 9, r);
    ASSERT_EQ(phrase, e.GeneratePhrase(3, 9));
    // Guards the fixed indexes used below, the highest being 4.
    ASSERT_GE(r.steps.size(), 5u);
    const CRule* main = e.FindRule("[**MAIN**]");
    const CRule* x = e.FindRule("[x]");
    // main 0, [x] 1, (q[y]) 2, [y] 3 (inside the kept group), <z> 1.
    EXPECT_EQ(r.steps[0].depth, 0u);
    // The first reference stands in the starting text, which no rule brought in, so it has no
    // site.
    EXPECT_EQ(r.steps[0].site.m_pRule, nullptr);
    EXPECT_EQ(r.steps[1].name, "[x]");
    EXPECT_EQ(r.steps[1].depth, 1u);
    EXPECT_EQ(r.steps[1].site.m_pRule, main);
    EXPECT_EQ(r.steps[1].site.m_nOffset, 0u);
    EXPECT_EQ(r.steps[2].name, "(q[y])");
    EXPECT_EQ(r.steps[2].depth, 2u);
    EXPECT_EQ(r.steps[2].site.m_pRule, x);
    if (r.steps[2].kept) {
        EXPECT_EQ(r.steps[3].name, "[y]");
        EXPECT_EQ(r.steps[3].depth, 3u);
        EXPECT_EQ(r.steps[3].site.m_pRule, x);
        // The offset counts within the alternative as written, "(q[y])", though the group's
        // brackets are gone by the time "[y]" is replaced.
        EXPECT_EQ(r.steps[3].site.m_nOffset, 2u);
    }
    const CRecorded& z = r.steps[r.steps[2].kept ? 4 : 3];
    EXPECT_EQ(z.name, "<z>");
    EXPECT_EQ(z.depth, 1u);
    EXPECT_EQ(z.site.m_nOffset, 4u);
    // Each repetition's copy is one level deeper; the group stays at 1.
    for (std::size_t i = r.steps[2].kept ? 5 : 4; i < r.steps.size(); ++i)
        EXPECT_EQ(r.steps[i].depth, 1u);
}

TEST(Trace, MillionsOfReplacements)
{
    // A tree of 2^21 - 1 references giving 2^20 bytes: a tracer that
    // rebuilt its text per pass would not finish.
    std::vector<RuleDef> rules = {{"[t0]", {"x"}}};
    // Each rule names the one below twice, so [t1] gives 2 bytes, [t2] gives 4 and [t20] gives
    // 2^20.
    for (int k = 1; k <= 20; ++k) {
        const std::string below = "[t" + std::to_string(k - 1) + "]";
        rules.push_back({"[t" + std::to_string(k) + "]", {below + below}});
    }
    CPhraseEngine e;
    // The maximum of 2^22 is four times the finished phrase, which keeps the length limit out of
    // the way.
    Fill(e, {"[t20]"}, rules, 1 << 22);
    // Keeps two numbers in place of the steps, as recording two million of them would cost far
    // more than the trace needs.
    class CCounter : public CTraceObserver {
    public:
        void OnReference(const CTraceReference& r) override { deepest = std::max(deepest, r.m_nDepth); ++n; }
        std::uint64_t n = 0, deepest = 0;
    } counter;
    CPhraseTracer tracer(e);
    std::string phrase;
    tracer.Trace(1, 5, counter, phrase);
    EXPECT_EQ(phrase, std::string(std::size_t{1} << 20, 'x'));
    EXPECT_EQ(phrase, e.GeneratePhrase(1, 5));
    EXPECT_EQ(counter.n, (std::uint64_t{1} << 21));  // with the main rule's
    // The main reference is at 0, [t20] at 1, and each rule below one deeper, down to [t0] at 21.
    EXPECT_EQ(counter.deepest, 21u);
}

}  // namespace

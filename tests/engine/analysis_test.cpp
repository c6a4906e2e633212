// The analysis: small files with their exact findings, files that must
// give none, and random grammars whose sampled phrases must bear out
// every claim.
#include <bit>
#include <cstdio>
#include <fstream>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis.h"
#include "analysis_scan.h"
#include "support.h"

namespace {

using Lines = std::vector<std::string>;

// "LINE: error|warning: TEXT", with "LINE: note: TEXT" after it.
Lines Findings(const CPhraseEngine& engine)
{
    Lines lines;
    for (const CFinding& f : AnalysePhraseFile(engine)) {
        lines.push_back(std::to_string(f.m_nLine) + (f.m_eSeverity == ESeverity::kError ? ": error: " : ": warning: ") +
                        f.m_strText);
        if (!f.m_strNote.empty())
            lines.push_back(std::to_string(f.m_nNoteLine) + ": note: " + f.m_strNote);
    }
    return lines;
}

Lines FindingsOf(std::string_view text)
{
    CPhraseEngine engine;
    gw_test::LoadPhraseText(engine, text);
    return Findings(engine);
}

const std::string kCut = ", so each phrase that reaches it ends at the maximum length or the expansion limit";

TEST(Analysis, Findings)
{
    struct Case {
        std::string file;
        Lines findings;
    };
    const Case cases[] = {
        // References looked up whole, with a suggestion where a name is near.
        {"The [adjective] cat\n", {"1: error: no rule is named [adjective], so it gives \"!!Replace Error!!\""}},
        {"[Cat]|[cat]\n{Define}[cat]\nmog\n",
         {"1: error: no rule is named [Cat], so it gives \"!!Replace Error!!\"; did you mean [cat]?",
          "2: note: [cat] is defined here"}},
        {"[ adj ] [adj]\n{Define}[adj]\nbig\n",
         {"1: error: no rule is named [ adj ], so it gives \"!!Replace Error!!\"; did you mean [adj]?",
          "2: note: [adj] is defined here"}},
        {"[colour] [colr]\n{Define}[colour]\nred\n",
         {"1: error: no rule is named [colr], so it gives \"!!Replace Error!!\"; did you mean [colour]?",
          "2: note: [colour] is defined here"}},
        {"[a[b]]\n{Define}[b]\nx\n",  // nested brackets: one whole name
         {"1: error: no rule is named [a[b]], so it gives \"!!Replace Error!!\"",
          "2: warning: no phrase can reach [b]: neither the main rule nor any rule it reaches refers to it"}},
        {"(maybe [nothing])\n", {"1: error: no rule is named [nothing], so it gives \"!!Replace Error!!\""}},
        // Names of 12 and 13 bytes, on either side of the index's shortest
        // slots, told apart by their last bytes.
        {"[abcdefghij] [abcdefghijk] [abcdefghijl] [abcdefghix]\n{Define}[abcdefghij]\nx\n{Define}[abcdefghijk]\ny\n"
         "{Define}[abcdefghijm]\nz\n",
         {"1: error: no rule is named [abcdefghijl], so it gives \"!!Replace Error!!\"; did you mean [abcdefghij]?",
          "2: note: [abcdefghij] is defined here",
          "1: error: no rule is named [abcdefghix], so it gives \"!!Replace Error!!\"; did you mean [abcdefghij]?",
          "2: note: [abcdefghij] is defined here",
          "6: warning: no phrase can reach [abcdefghijm]: neither the main rule nor any rule it reaches refers to it"}},
        // Names of 20, 21 and 22 bytes (short ones are compared in the
        // index, longer ones where the rule keeps them), the last two told
        // apart by their last byte.
        {"[abcdefghijklmnopqr] [abcdefghijklmnopqrs] [abcdefghijklmnopqrsu]\n{Define}[abcdefghijklmnopqr]\nx\n"
         "{Define}[abcdefghijklmnopqrs]\ny\n{Define}[abcdefghijklmnopqrst]\nz\n",
         {"1: error: no rule is named [abcdefghijklmnopqrsu], so it gives \"!!Replace Error!!\"; did you mean "
          "[abcdefghijklmnopqrs]?",
          "4: note: [abcdefghijklmnopqrs] is defined here",
          "6: warning: no phrase can reach [abcdefghijklmnopqrst]: neither the main rule nor any rule it reaches "
          "refers to it"}},
        // A quote left open by one rule may protect what follows its reference.
        {"[q] [none]\n{Define}[q]\n\"open\n",
         {"1: warning: no rule is named [none]; where it is expanded it gives \"!!Replace Error!!\" (text left "
          "open before it may protect it)",
          "3: warning: a double quote is not closed: the text after it, and what follows it in the phrase, is "
          "literal, and the lone quote vanishes from the phrase"}},
        // Rules that can never finish.
        {"[a]\n{Define}[a]\n[a]\n",
         {"1: error: [**MAIN**] can never finish: every one of its alternatives needs a rule that cannot finish "
          "(the first needs [a])" + kCut,
          "2: error: [a] can never finish: every one of its alternatives needs a rule that cannot finish (the first "
          "needs [a] itself again)" + kCut}},
        {"[a]\n{Define}[a]\nx[b]|[b]y\n{Define}[b]\n[a]<[b]>\n",
         {"1: error: [**MAIN**] can never finish: every one of its alternatives needs a rule that cannot finish "
          "(the first needs [a])" + kCut,
          "2: error: [a] can never finish: every one of its alternatives needs a rule that cannot finish (the first "
          "needs [b])" + kCut,
          "4: error: [b] can never finish: every one of its alternatives needs a rule that cannot finish (the first "
          "needs [a])" + kCut}},
        {"[a]\n{Define}[a]\n[a]|done\n", {}},        // one way out is enough
        {"[a]\n{Define}[a]\n([a])\n", {}},           // optional: may be dropped
        {"[a]\n{Define}[a]\n\"[a]\"\n", {}},         // quoted: never expanded
        // The main rule and the file.
        {"{Define}[x]\ny\n",
         {"0: error: the main rule has no alternatives, so there is no phrase to make",
          "1: warning: no phrase can reach [x]: neither the main rule nor any rule it reaches refers to it"}},
        {"", {"0: error: the file is empty"}},
        // Rules nothing reaches, and rules defined twice.
        {"a\n{Define}[u]\nv\n",
         {"2: warning: no phrase can reach [u]: neither the main rule nor any rule it reaches refers to it"}},
        {"[x]\n{Define}[x]\na\n{Define}[x]\nb\n",
         {"4: warning: [x] is defined again: the alternatives that follow are added to those of its first definition",
          "2: note: the first definition of [x]"}},
        // Quote pitfalls.
        {"say \"hi\n", {"1: warning: a double quote is not closed: the text after it is literal, and the lone quote "
                        "vanishes from the phrase"}},
        {"\"<b>\"\"<i>\"\n", {"1: warning: two quoted texts meet: the pair of double quotes between them leaves one "
                             "double quote in the phrase"}},
        {"[x]\n{Define}[x]\n\"\"\n",
         {"3: warning: \"\" gives one double quote, not an empty text; an empty alternative is ()"}},
        {"(\")\") [x]\n{Define}[x]\ny\n",
         {"1: warning: the \")\" between double quotes still ends the \"(\" group: quotes protect only outside groups"}},
        // Brackets without their match.
        {"[b\n", {"1: warning: expansion stops at the \"[\" that has no match: it and the rest of the text are written "
                  "as they stand"}},
        {"[r]z]\n{Define}[r]\n[x\n{Define}[xz]\nok\n",
         {"3: warning: the \"[\" has no match here: expansion pairs it with a bracket of the text that follows, "
          "assembling a group from pieces; no finding depends on what such groups hold"}},
        // Lengths.
        {"{SetMaxLength}40\n" + std::string(41, 'a') + "|short\n",
         {"2: warning: this alternative alone is longer than the maximum length (40): a phrase that uses it is cut"}},
        {"{SetMaxLength}20\nx\n",
         {"1: warning: the maximum length 20 is below 28: a phrase that is too long is cut to "
          "\"!!Maximum length exceeded!!\" alone"}},
        // Keywords.
        {"{Defne}[x]\n", {"1: error: no rule is named [x], so it gives \"!!Replace Error!!\"",
                          "1: warning: \"{Defne}\" is no keyword; did you mean {Define}?"}},
        {"x\n{Foo}\n", {"2: warning: \"{Foo}\" is no keyword (they are {Define}, {Main}, {Line}, {Multiline}, "
                        "{Format} and {SetMaxLength})"}},
        {"{SetMaxLength}40{Define}[x]\ny\n",
         {"1: error: no rule is named [], so it gives \"!!Replace Error!!\"",  // "[" and "]" stay, "x" is no digit
          "1: warning: the maximum length 0 is shorter than \"[**MAIN**]\": every phrase is "
          "\"!!Maximum length exceeded!!\"",
          "1: warning: \"40{Define}\" was read as one keyword: \"40\", collected before it, stands in front of "
          "{Define}, which did not take effect"}},
        {"a ) }\n{Define}[q]\nw\n",
         {"1: warning: this \"}\" closes no \"{\": while the brace count stays below 0, the words of the keywords that "
          "follow are read as text",
          "2: error: no rule is named [q], so it gives \"!!Replace Error!!\"",
          "2: warning: the word between the braces on this line was read as text, not as a keyword: the \"}\" on "
          "line 1 closed no \"{\" and left the brace count below 0"}},
        // Files that must give nothing.
        {"A [animal] (quietly )<very >[verb].\n{Define}[animal]\ncat|dog\n{Define}[verb]\nsings\n", {}},
        {"\"[not a rule]\" and \"(not a group)\"\n", {}},
        {"a[cr]b[tab]c\n", {}},
        {"\"\"\"\" is two quotes\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(gw_test::Escape(c.file));
        EXPECT_EQ(FindingsOf(c.file), c.findings);
    }
}

// What a finding is about and what it suggests, as data for a tool that
// offers the fix: "LINE SUBJECT>SUGGESTION" for each finding that names one.
TEST(Analysis, SubjectsAndSuggestions)
{
    struct Case {
        std::string file;
        Lines subjects;
    };
    const Case cases[] = {
        {"[Cat]|[cat] [dog]\n{Define}[cat]\nmog\n", {"1 [Cat]>[cat]", "1 [dog]>"}},
        {"[a]\n{Define}[a]\n[a]\n{Define}[b]\nx\n{Define}[b]\ny\n",
         {"1 [**MAIN**]>", "2 [a]>", "4 [b]>", "6 [b]>"}},  // never finishes; unreachable; merged
        {"x {Defne} {Foo}\n", {"1 {Defne}>{Define}", "1 {Foo}>"}},
        {"\"<b>\"\"<i>\"\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(gw_test::Escape(c.file));
        CPhraseEngine engine;
        gw_test::LoadPhraseText(engine, c.file);
        Lines got;
        for (const CFinding& f : AnalysePhraseFile(engine))
            if (!f.m_strSubject.empty())
                got.push_back(std::to_string(f.m_nLine) + " " + f.m_strSubject + ">" + f.m_strSuggestion);
        EXPECT_EQ(got, c.subjects);
    }
}

TEST(Analysis, BundledFilesGiveNoFinding)
{
    for (const char* path : {"/startup.phr", "/tests/data/ok.phr"}) {
        SCOPED_TRACE(path);
        CPhraseEngine engine;
        ASSERT_TRUE(engine.LoadPhraseFile(std::string(GW_SOURCE_DIR) + path));
        EXPECT_EQ(Findings(engine), Lines{});
    }
}

// Deep and long inputs: no recursion, nothing quadratic that a test of
// this size would notice.
TEST(Analysis, DeepInputs)
{
    std::string chain;
    for (int i = 0; i < 100000; ++i)
        chain += "{Define}[r" + std::to_string(i) + "]\n[r" + std::to_string(i + 1) + "]\n";
    EXPECT_EQ(FindingsOf("[r0]\n" + chain + "{Define}[r100000]\nend\n"), Lines{});
    const std::string nested = std::string(100000, '(') + "[x]" + std::string(100000, ')');
    EXPECT_EQ(FindingsOf(nested + "\n{Define}[x]\ny\n"), Lines{});
    EXPECT_EQ(FindingsOf(std::string(100000, '(') + "\n").size(), 1u);
}

// Finishing that travels through a chain laid out back and forth in the
// table, so that a walk in either direction takes one link at a time: [f0]
// finishes, [fK] needs [fK-1], and their definitions run f10 f8 ... f0 f1
// ... f11. [f6] is walked again (it names an undefined rule), and [loop]
// waits for itself.
TEST(Analysis, FinishingAgainstTheTableOrder)
{
    std::string file = "[f11] [loop]\n";
    for (int k : {10, 8, 6, 4, 2, 0, 1, 3, 5, 7, 9, 11})
        file += "{Define}[f" + std::to_string(k) + "]\n" +
                (k == 0 ? std::string("x") : "[f" + std::to_string(k - 1) + "]" + (k == 6 ? " [nope]" : "")) + "\n";
    file += "{Define}[loop]\n[loop]|[f11][loop]\n";
    EXPECT_EQ(FindingsOf(file),
              (Lines{"1: error: [**MAIN**] can never finish: every one of its alternatives needs a rule that cannot "
                     "finish (the first needs [loop])" + kCut,
                     "7: error: no rule is named [nope], so it gives \"!!Replace Error!!\"",
                     "26: error: [loop] can never finish: every one of its alternatives needs a rule that cannot "
                     "finish (the first needs [loop] itself again)" + kCut}));
}

// A text of more references than the walk takes at once: the last ones
// still count, for what is reached and what is needed, with and without
// an undefined name among them.
TEST(Analysis, ManyReferencesInOneText)
{
    std::string refs;
    for (int i = 0; i < 100; ++i)
        refs += "[a]";
    const std::string rules = "\n{Define}[a]\nx\n{Define}[c]\n[c]\n";
    const std::string cNever = "4: error: [c] can never finish: every one of its alternatives needs a rule that cannot "
                               "finish (the first needs [c] itself again)" + kCut;
    const std::string mainNever = "1: error: [**MAIN**] can never finish: every one of its alternatives needs a rule "
                                  "that cannot finish (the first needs [c])" + kCut;
    EXPECT_EQ(FindingsOf(refs + "[c]" + rules), (Lines{mainNever, cNever}));
    EXPECT_EQ(FindingsOf(refs + "[b][c]" + rules),
              (Lines{"1: error: no rule is named [b], so it gives \"!!Replace Error!!\"", mainNever, cNever}));
}

// Undefined names in one text are each named once, in the order they
// first stand, however many there are and however often they repeat.
TEST(Analysis, ManyUndefinedNamesInOneText)
{
    // Some names hold brackets of their own, some begin as others do.
    auto name = [](int i) {
        return i % 3 == 0 ? "[u" + std::to_string(i) + "[v]w]" : "[u" + std::to_string(i) + "]";
    };
    std::string text;
    Lines expected;
    for (int i = 0; i < 300; ++i) {
        text += name(i) + name(i / 2) + name(i);
        expected.push_back("1: error: no rule is named " + name(i) + ", so it gives \"!!Replace Error!!\"");
    }
    EXPECT_EQ(FindingsOf(text + "\n"), expected);
}

// A text of more events than the scan gives at once, each way it may be
// walked: each event once and in order, whether it is given before the
// walk finds that it must start again (a quote, a bracket that closes
// nothing) or held inside a group of more than the walk keeps back.
TEST(Analysis, EventsInBatches)
{
    using gw_analysis::CEvent;
    using gw_analysis::EEvent;
    class CSink final : public gw_analysis::CEventSink {
    public:
        void Take(std::span<const CEvent> events) override { m_arr.insert(m_arr.end(), events.begin(), events.end()); }
        std::vector<CEvent> m_arr;
    };
    // Kinds and places: "r" a reference (with "t" outside every group),
    // "u" unmatched, "q" unclosed quote, "o" open contents.
    auto scan = [](const std::string& text) {
        CSink sink;
        gw_analysis::CTextScan scanner;
        scanner.Scan(text, sink);
        sink.Take(scanner.Events());
        std::vector<std::pair<char, std::size_t>> got;
        for (const CEvent& e : sink.m_arr) {
            const char kind = e.m_eKind == EEvent::kRef ? (e.m_bTop ? 't' : 'r')
                              : e.m_eKind == EEvent::kUnmatched ? 'u'
                              : e.m_eKind == EEvent::kUnclosedQuote ? 'q'
                              : e.m_eKind == EEvent::kOpenContents ? 'o'
                                                                   : '?';
            got.emplace_back(kind, e.m_nBegin);
        }
        return got;
    };
    auto refs = [](std::size_t n, const std::string& each, std::size_t from, char kind) {
        std::string text;
        std::vector<std::pair<char, std::size_t>> want;
        for (std::size_t i = 0; i < n; ++i) {
            want.emplace_back(kind, from + text.size() + each.find('['));
            text += each;
        }
        return std::pair{text, want};
    };
    for (std::size_t n : {4095, 4096, 4097, 10000, 70000}) {
        SCOPED_TRACE(n);
        for (const std::string each : {"[x]", "([x])", "<a[x]>"}) {
            auto [text, want] = refs(n, each, 0, each == "[x]" ? 't' : 'r');
            EXPECT_EQ(scan(text), want);
            want.emplace_back('q', text.size());
            EXPECT_EQ(scan(text + "\""), want);  // given in part by the walk that gives up
            want.back() = {'t', text.size() + 1};
            EXPECT_EQ(scan(text + ")[y]"), want);
        }
        // Inside one group, with an unmatched "<" in it or not, or the
        // group itself unmatched, which takes back all it holds.
        auto [inner, want] = refs(n, "[x]", 1, 'r');
        EXPECT_EQ(scan("(" + inner + ")"), want);
        EXPECT_EQ(scan("(" + inner), (std::vector<std::pair<char, std::size_t>>{{'u', 0}}));
        want.emplace_back('u', inner.size() + 1);
        want.emplace_back('o', inner.size() + 2);
        want.emplace_back('t', inner.size() + 3);
        EXPECT_EQ(scan("(" + inner + "<)[y]"), want);
    }
}

// The short scan against the full one, over random texts of up to 64 bytes
// and lengths on either side of its pieces of sixteen: where it takes a
// text, the full scan finds the same references, outside groups or not,
// the same literal length, and nothing else.
TEST(Analysis, ShortScanAgreesWithTheFullScan)
{
    class CSink final : public gw_analysis::CEventSink {
    public:
        void Take(std::span<const gw_analysis::CEvent> events) override
        {
            m_arr.insert(m_arr.end(), events.begin(), events.end());
        }
        std::vector<gw_analysis::CEvent> m_arr;
    };
    std::mt19937 rng(11);
    const std::string alphabet = "ab [[]]]()()<><>\"";
    gw_analysis::CTextScan scanner;
    std::size_t taken = 0;
    for (int round = 0; round < 200000; ++round) {
        const std::size_t n = round % 7 == 0 ? std::uniform_int_distribution<std::size_t>(14, 18)(rng)
                                             : std::uniform_int_distribution<std::size_t>(0, 66)(rng);
        // Mostly plain text, references and groups that close, cut to the
        // length (which may leave them open), and now and then any byte.
        std::string text, open;
        while (text.size() < n) {
            const int k = std::uniform_int_distribution<int>(0, 99)(rng);
            if (k < 40) {
                text += alphabet[rng() % 3];
            } else if (k < 60) {
                text += "[x]";
            } else if (k < 75) {
                open += "(<"[rng() % 2];
                text += open.back();
            } else if (k < 95) {
                if (!open.empty()) {
                    text += open.back() == '(' ? ')' : '>';
                    open.pop_back();
                }
            } else {
                text += alphabet[rng() % alphabet.size()];
            }
        }
        for (; !open.empty(); open.pop_back())
            text += open.back() == '(' ? ')' : '>';
        text.resize(n);
        gw_analysis::CShortRefs refs;
        if (!gw_analysis::ScanShort(text, refs))
            continue;
        ++taken;
        CSink sink;
        scanner.Scan(text, sink);
        sink.Take(scanner.Events());
        std::vector<gw_analysis::CEvent> want;
        for (std::uint64_t o = refs.m_nOpens, c = refs.m_nCloses; o != 0; o &= o - 1, c &= c - 1) {
            const auto at = static_cast<std::size_t>(std::countr_zero(o));
            want.push_back({gw_analysis::EEvent::kRef, (refs.m_nTop >> at & 1) != 0, at,
                            static_cast<std::size_t>(std::countr_zero(c)), 0});
        }
        ASSERT_EQ(sink.m_arr.size(), want.size()) << text;
        for (std::size_t i = 0; i < want.size(); ++i) {
            const gw_analysis::CEvent& e = sink.m_arr[i];
            ASSERT_TRUE(e.m_eKind == want[i].m_eKind && e.m_bTop == want[i].m_bTop && e.m_nBegin == want[i].m_nBegin &&
                        e.m_nEnd == want[i].m_nEnd)
                << text;
        }
        ASSERT_FALSE(scanner.Open()) << text;
        ASSERT_EQ(scanner.Literal(), refs.m_nLiteral) << text;
    }
    EXPECT_GT(taken, 20000u);
    gw_analysis::CShortRefs refs;
    EXPECT_FALSE(gw_analysis::ScanShort(std::string(65, 'a'), refs));
}

// A reference or a bracket at any place of a long text, and nests on either
// side of 64 deep: the scan reads a text in windows and keeps the first
// groups of a nest apart from the deeper ones.
TEST(Analysis, AnyPlaceAnyDepth)
{
    const std::string undefined = "1: error: no rule is named [y], so it gives \"!!Replace Error!!\"";
    const std::string unreached = "2: warning: no phrase can reach [x]: neither the main rule nor any rule it reaches "
                                  "refers to it";
    const std::string stops = "1: warning: expansion stops at the \"(\" that has no match: it and the rest of the text "
                              "are written as they stand";
    const std::string pieces = "1: warning: the \"<\" has no match here: expansion pairs it with a bracket of the text "
                               "that follows, assembling a group from pieces; no finding depends on what such groups hold";
    const std::string rule = "\n{Define}[x]\nz\n";
    for (std::size_t at : {0, 13, 15, 16, 17, 46, 62, 63, 64, 65, 127, 128, 129}) {
        SCOPED_TRACE(at);
        const std::string run(at, 'a');
        EXPECT_EQ(FindingsOf(run + "[y]bbbbb" + rule), (Lines{undefined, unreached}));
        EXPECT_EQ(FindingsOf("[x]" + run + "(" + rule), Lines{stops});
    }
    for (std::size_t depth : {62, 63, 64, 65, 70}) {
        SCOPED_TRACE(depth);
        const std::string open(depth, '('), close(depth, ')');
        EXPECT_EQ(FindingsOf(open + "<[x]>" + close + rule), Lines{});
        EXPECT_EQ(FindingsOf(open + "<[x]" + close + ")" + rule), Lines{pieces});
        EXPECT_EQ(FindingsOf(std::string(depth, '<') + "[y]" + std::string(depth, '>') + "\n"), Lines{undefined});
    }
}

// Random grammars: what the analysis says is borne out by phrases.
class CGrammar {
public:
    explicit CGrammar(std::uint32_t seed) : m_rng(seed) {}

    // Rules [r0] to [r4]; references to them, to [r5] (never defined) and
    // [R1] (a case slip), brackets and quotes that may not pair.
    std::string Rules()
    {
        std::string text;
        for (int r = 0; r < 5; ++r) {
            text += "{Define}[r" + std::to_string(r) + "]\n";
            const int alternatives = Pick(3);
            for (int a = 0; a < alternatives; ++a)
                text += Text() + "\n";
        }
        return text;
    }
    std::string Text()
    {
        static const char* const kPieces[] = {"w", " ", "[r0]", "[r1]", "[r2]", "[r3]", "[r4]", "[r5]", "[R1]",
                                              "(", ")", "<", ">", "\"", "[", "]", "[cr]"};
        std::string text;
        const int n = 1 + Pick(6);
        for (int i = 0; i < n; ++i) {
            const int k = Pick(100);
            text += kPieces[k < 40 ? k % 2 : k < 80 ? 2 + k % 7 : 9 + k % 8];
        }
        return text;
    }
    int Pick(int n) { return static_cast<int>(m_rng() % static_cast<unsigned>(n)); }

private:
    std::mt19937 m_rng;
};

// Large random files, their findings made in one part and in several side
// by side: the same, in the same order, whatever the split.
TEST(Analysis, FindingsDoNotDependOnTheParts)
{
    auto all = [](const CPhraseEngine& engine) {
        std::string text;
        for (const CFinding& f : AnalysePhraseFile(engine))
            text += std::to_string(static_cast<int>(f.m_eKind)) + " " + std::to_string(f.m_nLine) + " " + f.m_strText +
                    " | " + std::to_string(f.m_nNoteLine) + " " + f.m_strNote + " | " + f.m_strSubject + " | " +
                    f.m_strSuggestion + "\n";
        return text;
    };
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        std::mt19937 rng(seed);
        auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        const int rules = 200 + pick(3000);
        std::string file = "[r0] [r1]\n";
        for (int r = 0; r < rules; ++r) {
            // Some rules defined again, some references to no rule, in half
            // the files now and then a bracket or quote that may leave
            // something open; every third rule refers to such rules alone,
            // and most of those can never finish.
            file += "{Define}[r" + std::to_string(pick(10) == 0 ? pick(rules) : r) + "]\n";
            const bool loops = r % 3 == 0 && pick(20) != 0;
            for (int a = 1 + pick(3); a > 0; --a) {
                static const char* const kPieces[] = {"(", ")", "<", ">", "\"", "[", "]", "(w)"};
                std::string line;
                for (int i = pick(4); i >= 0; --i) {
                    const int k = pick(100);
                    line += loops    ? "[r" + std::to_string(3 * pick(rules / 3)) + "]"
                            : k < 60 ? "[r" + std::to_string(pick(rules + rules / 20)) + "]"
                            : k < 97 || seed % 2 == 1 ? std::string("w ")
                                     : std::string(kPieces[pick(8)]);
                }
                file += line + "\n";
            }
        }
        CPhraseEngine engine;
        ASSERT_TRUE(gw_test::LoadPhraseText(engine, file));
        gw_analysis::g_nParts = 1;
        const std::string one = all(engine);
        for (std::size_t parts : {2, 3, 8}) {
            gw_analysis::g_nParts = parts;
            EXPECT_EQ(all(engine), one) << "seed " << seed << ", " << parts << " parts";
        }
        gw_analysis::g_nParts = 0;
    }
}

bool Has(const std::vector<CFinding>& findings, std::initializer_list<EFinding> kinds)
{
    for (const CFinding& f : findings)
        for (EFinding k : kinds)
            if (f.m_eKind == k)
                return true;
    return false;
}

TEST(Analysis, RandomGrammarsBearItOut)
{
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        CGrammar g(seed);
        const std::string rules = g.Rules();
        const std::string file = "{SetMaxLength}" + std::to_string(g.Pick(2) ? 60 : 300) + "\n" + g.Text() + "\n" +
                                 g.Text() + "\n" + rules;
        SCOPED_TRACE(gw_test::Escape(file));
        CPhraseEngine engine;
        ASSERT_TRUE(gw_test::LoadPhraseText(engine, file));
        const std::vector<CFinding> findings = AnalysePhraseFile(engine);
        const bool explained = Has(findings, {EFinding::kUndefinedReference, EFinding::kOpenText,
                                              EFinding::kUnclosedQuote, EFinding::kQuotedBracket});
        for (int p = 0; p < 20; ++p) {
            const std::string phrase = engine.GeneratePhrase(static_cast<int>(seed * 100 + p), p % 10);
            if (phrase.find("!!Replace Error!!") != std::string::npos) {
                EXPECT_TRUE(explained) << phrase;
            }
        }
        // Every phrase through a rule that can never finish is cut, ends at
        // the expansion limit, or stops at the maximum length with the
        // reference still in it.
        for (const CFinding& f : findings) {
            if (f.m_eKind != EFinding::kNeverFinishes)
                continue;
            const std::string name = f.m_strText.substr(0, f.m_strText.find(' '));
            CPhraseEngine through;  // a file whose every phrase goes through it
            ASSERT_TRUE(gw_test::LoadPhraseText(through, name == "[**MAIN**]" ? file
                                                                               : "{SetMaxLength}60\n" + name + "\n" + rules));
            for (int p = 0; p < 5; ++p) {
                const std::string phrase = through.GeneratePhrase(p + 1, p * 2);
                EXPECT_TRUE(phrase.ends_with("!!Maximum length exceeded!!") ||
                            phrase.find("!!Expansion limit reached!!") != std::string::npos ||
                            phrase.find('[') != std::string::npos)
                    << name << ": " << phrase;
            }
        }
    }
}

}  // namespace

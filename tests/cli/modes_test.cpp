// The tool's grammar views and script output, run in process: explained
// phrases against plain generation, an explanation's exact lines, JSON and
// separators byte for byte, coverage against tallies of the explained
// steps, and derivation counts against enumeration.
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli.h"
#include "phrase_engine.h"
#include "random.h"
#include "stats.h"
#include "support.h"

using namespace std::string_literals;

namespace {

// The outcome of one tool run. The status starts at -1 so that a result nobody filled in does not
// look like success, and both streams are kept as strings because the output can hold zero bytes.
struct CRun {
    int status = -1;
    std::string out, err;
};

// Returns everything written to the stream and closes it, so the caller must not use f afterwards.
// The rewind is needed both to get back to the start and because C asks for a repositioning
// between writing to a stream and reading from it.
std::string ReadBack(FILE* f)
{
    std::string s;
    std::rewind(f);
    char buffer[65536];
    // Appending by count rather than as a C string keeps the zero bytes that -0 and --separator
    // can put into the output.
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, f))
        s.append(buffer, n);
    std::fclose(f);
    return s;
}

// Calls RunCli in this process with temporary files as its two output streams. The arguments come
// by value because the program name is put in front and argv needs writable characters.
CRun RunTool(std::vector<std::string> args)
{
    // This must come before the pointers are collected, since inserting moves the strings and
    // would leave argv pointing at the wrong storage.
    args.insert(args.begin(), "gabblewit-cli");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    // The closing null follows the argv convention and is left out of the count, which comes from
    // args.size().
    argv.push_back(nullptr);
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    CRun r;
    r.status = RunCli(static_cast<int>(args.size()), argv.data(), nullptr, out, err);
    r.out = ReadBack(out);
    r.err = ReadBack(err);
    return r;
}

// The separator is dropped and a final one adds no empty part: "a\nb\n" gives two parts and empty
// text gives none. Empty parts between two separators are kept.
std::vector<std::string> Split(const std::string& text, char at = '\n')
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, at))
        parts.push_back(part);
    return parts;
}

// Besides plain alternatives, [animal] can reach a reference without a rule, [nobody], and a rule
// without alternatives, [empty]. Phrases begin with "A " and hold no line break, and the first
// test relies on both when it takes the output apart.
const std::string kGrammar =
    "A [animal] (quietly )<very >[verb].\n"
    "{Define}[animal]\n"
    "cat|dog|[nobody]|[empty]\n"
    "{Define}[verb]\n"
    "sings|[one]\n"
    "{Define}[one]\n"
    "hums[tab]\n"
    "{Define}[empty]\n";

TEST(Modes, ExplainedPhrasesAreThePlainOnes)
{
    gw_test::CTempFile file(kGrammar);
    // The extra arguments spell the separator as typed on the command line, with backslash
    // escapes; the second member holds the bytes they should turn into. The zero byte needs the
    // counted string constructor, as a literal would end before it.
    struct Case {
        std::vector<std::string> extra;
        std::string separator;
    };
    const Case cases[] = {
        {{}, "\n"}, {{"--seeds"}, "\n"}, {{"-0"}, std::string(1, '\0')}, {{"--separator", "\\t--\\n"}, "\t--\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> plain{"-s", "11", "-n", "40", "-l", "7"};
        plain.insert(plain.end(), c.extra.begin(), c.extra.end());
        plain.push_back(file.Path());
        std::vector<std::string> explained = plain;
        explained.insert(explained.begin(), "--explain");
        // Both runs share the seed, count and level, so equality shows that explaining does not
        // disturb the random draws or the phrases.
        const CRun run = RunTool(explained);
        ASSERT_EQ(run.status, 0) << run.err;
        // Each phrase: its header, its steps (indented), then its record.
        std::string records;
        int phrases = 0;
        // Here at stands at the start of a phrase's header on each round, and the loop header
        // counts the phrases. The output must be used up exactly, with no text left between one
        // record and the next header.
        for (std::size_t at = 0; at < run.out.size(); ++phrases) {
            ASSERT_EQ(run.out.compare(at, 5, "seed "), 0) << run.out.substr(at, 80);
            at = run.out.find('\n', at) + 1;
            // Step lines are told from the record by their two leading blanks. That works because
            // a record here starts with "A" or, with --seeds, with a digit.
            while (run.out.compare(at, 2, "  ") == 0)
                at = run.out.find('\n', at) + 1;
            // Headers and steps end in a newline whatever the separator is; the chosen separator
            // closes the record alone. It is kept in the slice so that the joined records can
            // equal the plain output byte for byte.
            const std::size_t end = run.out.find(c.separator, at) + c.separator.size();
            records += run.out.substr(at, end - at);
            at = end;
        }
        EXPECT_EQ(phrases, 40);
        EXPECT_EQ(records, RunTool(plain).out) << c.separator;
    }
    // JSON: the same objects, with the steps as members of their own.
    const CRun json = RunTool({"--explain", "--json", "-s", "11", "-n", "40", file.Path()});
    std::string objects;
    for (const std::string& line : Split(json.out)) {
        nlohmann::json object = nlohmann::json::parse(line);
        EXPECT_FALSE(object["steps"].empty());
        // Erasing a key that is absent does nothing, so the two members that tell of an early end
        // need not be in every object.
        for (const char* member : {"steps", "stopped", "cut"})
            object.erase(member);
        // Parsing and dumping both sides again evens out spacing and key order, so the comparison
        // is about members and values. The exact bytes are checked in ScriptOutputBytes.
        objects += object.dump() + "\n";
    }
    std::string plainObjects;
    for (const std::string& line : Split(RunTool({"--json", "-s", "11", "-n", "40", file.Path()}).out))
        plainObjects += nlohmann::json::parse(line).dump() + "\n";
    EXPECT_EQ(objects, plainObjects);
}

// The first seed below 400 whose explanation at level holds `text`.
std::string ExplainedWith(const std::string& path, int level, const std::string& text)
{
    // Each seed is a full run of the tool. If none fits, the failure is recorded without ending
    // the test, and the caller goes on with an empty string.
    for (std::uint32_t seed = 1; seed < 400; ++seed) {
        const CRun r = RunTool({"--explain", "--phrase-seed", std::to_string(seed), "-l", std::to_string(level), path});
        if (r.out.find(text) != std::string::npos)
            return r.out;
    }
    ADD_FAILURE() << "no seed below 400 gives " << text;
    return {};
}

TEST(Modes, ExplanationLines)
{
    gw_test::CTempFile file("[a] <x>[b]\n{Define}[a]\n(p[c])|[nope]|[none]\n{Define}[b]\nq|r\n{Define}[c]\n\tc\n"
                            "{Define}[none]\n");
    const std::string& f = file.Path();
    // The search asks for a kept group, which fixes the first six lines: header, main rule, [a],
    // the group, [c] one level deeper, then <x>.
    const std::vector<std::string> lines = Split(ExplainedWith(f, 9, "(p[c]) kept"));
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[0].substr(0, 5), "seed ");
    EXPECT_EQ(lines[1], "  [**MAIN**] -> 1/1 (the only alternative) " + f + ":1: [a] <x>[b]");
    EXPECT_EQ(lines[2], "    [a] -> 1/3 " + f + ":3: (p[c])");
    EXPECT_EQ(lines[3].substr(0, 20), "      (p[c]) kept (d");
    EXPECT_EQ(lines[4], "        [c] -> 1/1 (the only alternative) " + f + ":7: \\tc");
    EXPECT_EQ(lines[5].substr(0, 8), "    <x> ");
    // Counted from the end, because the number of lines that <x> takes depends on the draws.
    EXPECT_EQ(lines[lines.size() - 2].substr(0, 10), "    [b] ->");
    // The number runs from offset 5 to the next blank: in "seed 12 ..." that blank is at 7, so two
    // characters are taken.
    const std::string seed = lines[0].substr(5, lines[0].find(' ', 5) - 5);
    CPhraseEngine e;
    ASSERT_TRUE(e.LoadPhraseFile(f));
    // The last line is the phrase itself, which a separate engine must make again from the seed in
    // the header at the same level.
    EXPECT_EQ(lines.back(), e.GeneratePhrase(std::stoi(seed), 9));
    // Finding the [b] step as well shows that expansion goes on after a reference without a rule;
    // the next check does the same for a rule without alternatives.
    EXPECT_NE(ExplainedWith(f, 5, "\n      [nope] -> !!Replace Error!!\n").find("\n    [b] -> "), std::string::npos);
    EXPECT_NE(ExplainedWith(f, 5, "\n      [none] -> 0/0 (no alternatives: it vanishes)\n").find("\n    <x> "),
              std::string::npos);
    // At level 1 the line for a dropped group names the bound its draw reached, here 3276.
    const std::string dropped = ExplainedWith(f, 1, "      (p[c]) dropped (draw ");
    EXPECT_NE(dropped.find(" >= 3276)\n"), std::string::npos);
}

TEST(Modes, ExplainStopsAndLeavesOut)
{
    struct Case {
        std::string grammar;
        std::vector<std::string> args;
        std::string line;
    };
    // The first text is already 13 characters long with [x] in it, past the limit of 12, so one
    // run reports both the stop and the cut. The main rule that names itself keeps its length, so
    // the replacement limit ends it; of 1002048 steps 992048 are left out, which leaves 10000
    // shown.
    const Case cases[] = {
        {"{SetMaxLength}12\nabcdefghij[x]\n", {}, "  stopped: the working text reached the maximum length (12) with groups left\n"},
        {"{SetMaxLength}12\nabcdefghij[x]\n", {}, "  cut: the phrase was longer than the maximum length (12)\n"},
        {"[**MAIN**]\n", {}, "  ... 992048 more steps left out (--explain-all shows them)\n"},
        {"[**MAIN**]\n", {}, "  stopped: the expansion limit of 1002048 replacements was reached\n"},
        {"a (b [x]\n", {}, "  stopped: an opening bracket without its closing bracket\n"},
    };
    for (const Case& c : cases) {
        gw_test::CTempFile file(c.grammar);
        std::vector<std::string> args{"--explain", "-s", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(file.Path());
        const CRun r = RunTool(args);
        // Only the start of the output goes into the failure message, as the self-referring
        // grammar prints thousands of lines.
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.grammar << "\n" << r.out.substr(0, 300);
    }
    // Every step, indented to a bound, with --explain-all.
    gw_test::CTempFile deep("{SetMaxLength}100000\n[x]\n{Define}[x]\na[x]\n");
    const CRun all = RunTool({"--explain-all", "-s", "1", deep.Path()});
    const std::vector<std::string> lines = Split(all.out);
    ASSERT_GT(lines.size(), 99990u);
    // The third line from the end belongs to a very deep step: its indentation has stopped at 102
    // blanks and a note in brackets follows.
    EXPECT_EQ(lines[lines.size() - 3].substr(0, 104), std::string(102, ' ') + "(d");
    EXPECT_EQ(all.out.find("left out"), std::string::npos);
}

TEST(Modes, PhraseSeedMakesTheSeedsPhrase)
{
    gw_test::CTempFile file(kGrammar);
    const std::vector<std::string> lines = Split(RunTool({"--seeds", "-s", "5", "-n", "30", file.Path()}).out);
    ASSERT_EQ(lines.size(), 30u);
    for (const std::string& line : lines) {
        // The first tab ends the seed. Later ones may belong to the phrase, since [tab] is among
        // the references in kGrammar.
        const std::size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos);
        // The seed printed next to a phrase must be enough to make it again, without -s or -n.
        EXPECT_EQ(RunTool({"--phrase-seed", line.substr(0, tab), file.Path()}).out, line.substr(tab + 1) + "\n");
    }
}

TEST(Modes, ScriptOutputBytes)
{
    // Not UTF-8: bytes above 127 as their Windows-1252 characters, escaped;
    // UTF-8 as it stands.
    gw_test::CTempFile cp1252("a\x80\xE9\x81\"\"[tab]\n");
    gw_test::CTempFile utf8("caf\xC3\xA9\n");
    const std::string seed = "12345";
    EXPECT_EQ(RunTool({"--json", "--phrase-seed", seed, cp1252.Path()}).out,
              "{\"seed\": 12345, \"level\": 5, \"phrase\": \"a\\u20ac\\u00e9\\u0081\\\"\\t\"}\n");
    EXPECT_EQ(RunTool({"--json", "--phrase-seed", seed, "-l", "3", utf8.Path()}).out,
              "{\"seed\": 12345, \"level\": 3, \"phrase\": \"caf\xC3\xA9\"}\n");
    // The s suffix keeps the zero byte in the expected string; as a plain C string it would end
    // there and the separator would go unchecked.
    EXPECT_EQ(RunTool({"-0", "--json", "--phrase-seed", seed, utf8.Path()}).out,
              "{\"seed\": 12345, \"level\": 5, \"phrase\": \"caf\xC3\xA9\"}\0"s);
    EXPECT_EQ(RunTool({"--seeds", "--separator", "\\0|\\t\\\\", "--phrase-seed", seed, utf8.Path()}).out,
              "12345\tcaf\xC3\xA9\0|\t\\"s);
    EXPECT_EQ(RunTool({"--null", "-n", "2", "-s", "1", utf8.Path()}).out, "caf\xC3\xA9\0caf\xC3\xA9\0"s);

    struct Bad {
        std::vector<std::string> args;
        std::string message;
    };
    // Malformed values and options that contradict each other. Matching a part of the message
    // leaves its remaining wording free.
    const Bad bad[] = {
        {{"--separator", "\\x"}, "--separator understands"},
        {{"-0", "--separator", ","}, "-0/--null and --separator"},
        {{"--phrase-seed", "1", "-n", "2"}, "--phrase-seed makes one phrase"},
        {{"--phrase-seed", "x"}, "--phrase-seed takes a number"},
        {{"--explain", "--stats"}, "cannot be used together"},
        {{"--coverage", "10", "-n", "3"}, "-n cannot be used"},
        {{"--coverage", "-1"}, "--coverage takes a number"},
        {{"--report", "--json"}, "--report and --check cannot"},
    };
    for (const Bad& b : bad) {
        std::vector<std::string> args = b.args;
        args.push_back(utf8.Path());
        const CRun r = RunTool(args);
        EXPECT_EQ(r.status, kCliUsage) << b.message;
        EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
        // A usage error has to be found before anything is written, so that a script never takes
        // partial output for a result.
        EXPECT_EQ(r.out, "");
    }
}

TEST(Modes, CoverageEqualsTheExplainedTallies)
{
    // Twenty alternatives in [a] against 25 phrases make it likely that some are missed, so that
    // the lists of both chosen and missed alternatives have something to show.
    gw_test::CTempFile file("[a] [b]|(x)[c]|<y>\n{Define}[a]\n1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17|18|19|20\n"
                            "{Define}[b]\np|q\n{Define}[c]\nz\n");
    for (int level : {0, 2, 9}) {
        const std::string n = "25", l = std::to_string(level);
        std::map<std::string, std::map<std::size_t, int>> chosen;  // rule -> alternative -> times
        // Taken with --explain-all, because steps left out of a long explanation would be missing
        // from the tallies.
        for (const std::string& line : Split(RunTool({"--explain-all", "--json", "-n", n, "-s", "3", "-l", l, file.Path()}).out)) {
            const nlohmann::json object = nlohmann::json::parse(line);
            for (const nlohmann::json& step : object["steps"])
                if (step.contains("choice") && step["choice"].get<int>() > 0)
                    ++chosen[step["rule"].get<std::string>()][step["choice"].get<std::size_t>()];
        }
        std::string expected;
        CPhraseEngine e;
        ASSERT_TRUE(e.LoadPhraseFile(file.Path()));
        // Collected apart from the rule lines, because the report prints the lines of all rules
        // before the first missed alternative.
        std::string never;
        int came = 0, all = 0;
        // The report follows this order, the main rule and then the definitions as they stand in
        // the file.
        for (const char* name : {"[**MAIN**]", "[a]", "[b]", "[c]"}) {
            const CRule* rule = e.FindRule(name);
            int here = 0;
            // Slot 0 of a rule is not an alternative, so the numbers run from 1 and the count is
            // GetSize() - 1.
            for (std::size_t k = 1; k < rule->GetSize(); ++k) {
                // An entry exists only once it has been counted up, so its presence means chosen.
                // Indexing by name gives an empty map for a rule that no phrase reached.
                if (chosen[name].count(k))
                    ++here;
                else
                    never += file.Path() + ":" + std::to_string(rule->GetLine(k)) + ": alternative " +
                             std::to_string(k) + " of " + name + " never chosen in 25 phrases\n";
            }
            expected += std::string(name) + ": " + std::to_string(here) + " of " + std::to_string(rule->GetSize() - 1) +
                        " alternatives chosen\n";
            came += here;
            all += static_cast<int>(rule->GetSize()) - 1;
        }
        const std::string report = RunTool({"--coverage", n, "-s", "3", "-l", l, file.Path()}).out;
        // Only the beginning is compared, since lines about groups can follow that these tallies
        // do not cover.
        EXPECT_EQ(report.substr(0, expected.size() + never.size()), expected + never) << report;
        char tail[128];
        // The four rules hold 3 + 20 + 2 + 1 = 26 alternatives, so 13 chosen would read 50.0 %.
        std::snprintf(tail, sizeof tail, "coverage: %d of %d alternatives (%.1f %%) in 25 phrases at level %d\n", came,
                      all, 100.0 * came / all, level);
        EXPECT_EQ(report.substr(report.size() - std::string(tail).size()), tail);
        // At level 0 the optional group is not kept and the repeatable one not repeated, so both
        // lines are certain; at higher levels they depend on the draws.
        if (level == 0) {
            EXPECT_NE(report.find(":1: optional group (x) in alternative 2 of [**MAIN**] never kept"), std::string::npos);
            EXPECT_NE(report.find(":1: repeatable group <y> in alternative 3 of [**MAIN**] never repeated"),
                      std::string::npos);
        }
    }
}

TEST(Modes, CoverageOfARuleBehindAnOptionalGroupAtLevelZero)
{
    gw_test::CTempFile file("a([hidden])\n{Define}[hidden]\none\ntwo|three\n");
    EXPECT_EQ(RunTool({"--coverage", "50", "-l", "0", file.Path()}).out,
              "[**MAIN**]: 1 of 1 alternatives chosen\n"
              "[hidden]: 0 of 3 alternatives chosen\n" +
                  file.Path() + ":3: alternative 1 of [hidden] never chosen in 50 phrases\n" + file.Path() +
                  ":4: alternative 2 of [hidden] never chosen in 50 phrases\n" + file.Path() +
                  ":4: alternative 3 of [hidden] never chosen in 50 phrases\n" + file.Path() +
                  ":1: optional group ([hidden]) in alternative 1 of [**MAIN**] never kept in 50 phrases\n"
                  "coverage: 1 of 4 alternatives (25.0 %) in 50 phrases at level 0\n");
}

// Derivations by brute force: every way the rewriting loop can go, each
// choice a branch (no repeatable groups, no recursion, no length cap).
std::uint64_t Enumerate(const CPhraseEngine& e)
{
    std::uint64_t leaves = 0;
    // A stack of texts still to be rewritten, each with the position where scanning resumes.
    // Everything before that position is finished and lies outside an open quote, so each scan can
    // start with quote false.
    std::vector<std::pair<std::string, std::size_t>> todo{{"[**MAIN**]", 0}};
    while (!todo.empty()) {
        auto [text, resume] = todo.back();
        todo.pop_back();
        bool quote = false;
        char open = 0, close = 0;
        std::size_t depth = 0, s = 0, end = std::string::npos;
        // Finds the first complete outermost group from resume on. Inside it only brackets of its
        // own kind are counted: in "((a)b)" the depth goes 1, 2, 1, 0 and the group ends at the
        // last character. Quotes hide brackets only outside a group.
        for (std::size_t i = resume; i < text.size() && end == std::string::npos; ++i) {
            const char c = text[i];
            if (quote) {
                quote = c != '"';
            } else if (!open) {
                if (c == '"') {
                    quote = true;
                } else if (c == '(' || c == '[') {
                    open = c;
                    close = c == '(' ? ')' : ']';
                    depth = 1;
                    s = i;
                }
            } else if (c == close) {
                if (--depth == 0)
                    end = i;
            } else if (c == open) {
                ++depth;
            }
        }
        // Without a complete group the text is final. Leaves count derivations, not different
        // phrases, so two ways to the same text count twice.
        if (end == std::string::npos) {
            ++leaves;
            continue;
        }
        const std::string prefix = text.substr(0, s), suffix = text.substr(end + 1);
        if (open == '(') {
            // Dropped or kept, two branches even for "()", where both give the same text. Resuming
            // at s has the kept content scanned for groups of its own.
            todo.push_back({prefix + suffix, s});
            todo.push_back({prefix + text.substr(s + 1, end - s - 1) + suffix, s});
            continue;
        }
        const CRule* rule = e.FindRule(text.substr(s, end - s + 1));
        // A missing rule and a rule without alternatives both go on as a single branch, with the
        // error text or with nothing, so neither brings the count to zero.
        if (!rule || rule->GetSize() == 1)
            todo.push_back({prefix + (rule ? "" : "!!Replace Error!!") + suffix, s});
        for (std::size_t k = 1; rule && k < rule->GetSize(); ++k)
            todo.push_back({prefix + rule->GetAt(k) + suffix, s});
    }
    return leaves;
}

TEST(Modes, DerivationCountsMatchEnumeration)
{
    // Rule r<i> refers only to rules after it, so nothing recurs.
    static const char* const kPieces[] = {"w", " ", "(o)", "((a)b)", "\"[r0]\"", "[nope]", "[cr]", "(x[r3])", "()"};
    for (std::uint32_t g = 1; g <= 300; ++g) {
        // The grammar number is the seed and pick uses a plain remainder, so grammar g is the same
        // with every standard library; the results of the standard distributions may differ.
        std::mt19937 rng(g);
        auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
        CPhraseEngine e;
        // This pointer and those in rules are used after more rules have been added, so AddRule
        // must leave existing rules where they are.
        CRule* main = CPhraseEngineTestAccess::AddRule(e, "[**MAIN**]");
        CPhraseEngineTestAccess::AddRule(e, "[cr]")->Add("\r\n");
        std::vector<CRule*> rules;
        for (int i = 0; i < 5; ++i)
            rules.push_back(CPhraseEngineTestAccess::AddRule(e, "[r" + std::to_string(i) + "]"));
        // Joins one to three pieces; about a third of them refer to a rule from r<from> to r4.
        // With from at 5 no such rule is left, and the check also keeps pick from being called
        // with 0.
        auto alternative = [&](int from) {
            std::string s;
            for (std::size_t n = 1 + pick(3); n > 0; --n) {
                if (from < 5 && pick(3) == 0)
                    s += "[r" + std::to_string(from + static_cast<int>(pick(static_cast<std::size_t>(5 - from)))) + "]";
                else
                    s += kPieces[pick(sizeof kPieces / sizeof kPieces[0])];
            }
            return s;
        };
        for (std::size_t n = 1 + pick(3); n > 0; --n)
            main->Add(alternative(0));
        for (int i = 0; i < 5; ++i)
            for (std::size_t n = pick(4); n > 0; --n)
                rules[static_cast<std::size_t>(i)]->Add(alternative(i + 1));
        // The "(x[r3])" piece may name a rule before its own: recursion.
        const std::string counted = DerivationCount(e);
        // Enumerate would not come to an end on a recursive grammar, so those are skipped.
        if (counted.rfind("unbounded", 0) == 0)
            continue;
        ASSERT_EQ(counted, std::to_string(Enumerate(e))) << gw_test::DumpRules(e.GetRules());
    }
}

TEST(Modes, DerivationCountsUnboundedAndHuge)
{
    struct Case {
        std::string grammar;
        std::string count;
    };
    // The last case multiplies along a sequence and adds across alternatives: 3 * 3 for [x] twice,
    // 2 * 2 for the two optional groups, plus 1 for c, makes 37. In the third, the undefined [x]
    // counts as one way and b as another.
    const Case cases[] = {
        {"a<b>\n", "unbounded (a repeatable group can be reached)"},
        {"a[x]\n{Define}[x]\nb|c[x]\n", "unbounded (a reference comes back to a rule it started from)"},
        {"a[x]|b\n{Define}[y]\n<z>[y]\n", "2"},  // what is never reached counts nothing
        {"\"<[**MAIN**]>\"\n", "1"},               // quoted: no group
        {"[x]\n{Define}[x]\n", "1"},
        {"[x][x] (a)(b) | c\n{Define}[x]\n1|2|3\n", "37"},
    };
    for (const Case& c : cases) {
        CPhraseEngine e;
        ASSERT_TRUE(gw_test::LoadPhraseText(e, c.grammar));
        EXPECT_EQ(DerivationCount(e), c.count) << c.grammar;
    }
    // [t<k>] is [t<k-1>][t<k-1>] over [t0] of two alternatives: 2^1024.
    std::string chain = "[t10]\n{Define}[t0]\na|b\n";
    for (int k = 1; k <= 10; ++k)
        chain += "{Define}[t" + std::to_string(k) + "]\n[t" + std::to_string(k - 1) + "][t" + std::to_string(k - 1) + "]\n";
    CPhraseEngine e;
    ASSERT_TRUE(gw_test::LoadPhraseText(e, chain));
    const std::string count = DerivationCount(e);
    // 2^1024 has 309 digits and lies just beyond the range of a double. Checking the first and
    // last twenty shows that the count is carried in exact integers.
    ASSERT_EQ(count.size(), 309u);
    EXPECT_EQ(count.substr(0, 20), "17976931348623159077");
    EXPECT_EQ(count.substr(289), "35356329624224137216");

    // Past the exact digits: 2^524288 + 2^524289 by its logarithm, through
    // both the product and the sum of inexact counts.
    std::string longChain = "[t19]|[t19][t0]\n{Define}[t0]\na|b\n";
    for (int k = 1; k <= 19; ++k)
        longChain += "{Define}[t" + std::to_string(k) + "]\n[t" + std::to_string(k - 1) + "][t" + std::to_string(k - 1) + "]\n";
    CPhraseEngine huge;
    ASSERT_TRUE(gw_test::LoadPhraseText(huge, longChain));
    // The sum is 3 * 2^524288, whose decimal logarithm is about 157826.89. The exponent shown is
    // the whole part, where rounding would give 157827.
    EXPECT_EQ(DerivationCount(huge), "about 10^157826 (too many digits to count exactly)");
}

}  // namespace

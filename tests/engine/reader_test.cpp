// The phrase file reader: what a file's text leaves in the rule table,
// the messages it raises (with their line numbers), and its failures.
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

using namespace std::string_literals;
using namespace std::string_view_literals;
using gw_test::DumpRules;
using gw_test::DumpUserRules;
using gw_test::LoadPhraseText;
using Lines = std::vector<std::string>;

namespace {

// The rules a table holds before any text is read, in this order, as DumpRules prints them. The
// doubled backslashes give the dump's visible escapes: \\r\\n here stands for one CR and one LF in
// the rule.
const char* const kBuiltins = "[**MAIN**]{}[cr]{\\r\\n}[tab]{\\t}";

// A text, the rules it leaves (DumpUserRules), its errors and warnings.
struct LoadCase {
    const char* name;
    // A view carries its own length, so a case can hold a zero byte. Such a literal needs the sv
    // suffix; without it the text would end at the zero.
    std::string_view text;
    // [cr] and [tab] appear here just where the text has added to them. A bar that belongs to a
    // text is written \| to tell it from the bars between alternatives.
    const char* rules;
    // Errors and warnings are compared as two separate lists, so a case does not pin down how the
    // two kinds interleave.
    Lines errors;
    Lines warnings;
};

void RunCases(const std::vector<LoadCase>& cases)
{
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine for each case keeps the rules, messages and maximum length of one case out
        // of the next.
        CPhraseEngine engine;
        // Messages do not fail a load: the cases that expect errors must load as well.
        EXPECT_TRUE(LoadPhraseText(engine, c.text));
        EXPECT_TRUE(engine.IsLoaded());
        EXPECT_EQ(DumpUserRules(engine.GetRules()), c.rules);
        EXPECT_EQ(engine.GetErrors(), c.errors);
        EXPECT_EQ(engine.GetWarnings(), c.warnings);
    }
}

TEST(Reader, WorkedExample)
{
    CPhraseEngine engine;
    ASSERT_TRUE(LoadPhraseText(engine,
                               "/ nonsense for testing\n"
                               "The [animal] (very )sleeps.\n"
                               "{Define}[animal]\n"
                               "cat\n"
                               "old dog~\n"
                               " with fleas\n"
                               "{Main}\n"
                               "Nobody knows.\n"));
    // Text ahead of the first keyword belongs to [**MAIN**], and {Main} goes back to that rule and
    // appends to it. The tilde takes the line end away and adds nothing, so the space in "old dog
    // with fleas" is the one that begins the next line.
    EXPECT_EQ(DumpRules(engine.GetRules()),
              "[**MAIN**]{The [animal] (very )sleeps.|Nobody knows.}"
              "[cr]{\\r\\n}[tab]{\\t}[animal]{cat|old dog with fleas}");
    EXPECT_TRUE(engine.GetWarnings().empty());
    EXPECT_TRUE(engine.GetErrors().empty());
    // 256 is the length that stands when the text has no {SetMaxLength}.
    EXPECT_EQ(engine.GetMaxLength(), 256);
}

TEST(Reader, Items)
{
    // Each row isolates one rule of the line mode that a load starts in. In "open quote closed by
    // line end" the first bar is quoted and stays in the text, the line end closes both quote and
    // item, and the second bar therefore separates again: "a|b, then c, then d. In "tildes in a
    // row" just the tilde next to the line end is taken, so a~~ and b give a~b.
    RunCases({
        // where items end
        {"single line feed", "\n", "[**MAIN**]{}", {}, {}},
        {"bars", "a|b|c", "[**MAIN**]{a|b|c}", {}, {}},
        {"empty items are not stored", "|a||\n\n|b|", "[**MAIN**]{a|b}", {}, {}},
        {"nothing is trimmed", " a \t| b ", "[**MAIN**]{ a \\t| b }", {}, {}},
        {"line ends end items", "a\nb\r\nc", "[**MAIN**]{a|b|c}", {}, {}},
        // comments
        {"comment line", "/ c\na", "[**MAIN**]{a}", {}, {}},
        {"comment ends an item's text", "ab/ c|d\ne", "[**MAIN**]{ab|e}", {}, {}},
        {"comment on the last line", "a\n/ c", "[**MAIN**]{a}", {}, {}},
        {"comment on the last line, LF", "a\n/ c\n", "[**MAIN**]{a}", {}, {}},
        {"tilde in a comment joins nothing", "a/~\nb", "[**MAIN**]{a|b}", {}, {}},
        {"brackets in a comment count not", "a/(<[{\nb", "[**MAIN**]{a|b}", {}, {}},
        // quotes
        {"quoted bar", "\"a|b\"|c", "[**MAIN**]{\"a\\|b\"|c}", {}, {}},
        {"quoted specials", "\"/[{(<}\"", "[**MAIN**]{\"/[\\{(<\\}\"}", {}, {}},
        {"open quote closed by line end", "\"a|b\nc|d", "[**MAIN**]{\"a\\|b|c|d}", {}, {}},
        {"open quote on the last line", "x \"y", "[**MAIN**]{x \"y}", {}, {}},
        // tildes
        {"tilde joins lines", "a~\nb", "[**MAIN**]{ab}", {}, {}},
        {"tilde before CR LF", "a~\r\nb", "[**MAIN**]{ab}", {}, {}},
        {"tilde inside a line", "a~b", "[**MAIN**]{a~b}", {}, {}},
        {"tilde alone on the last line", "a\n~", "[**MAIN**]{a|~}", {}, {}},
        {"tilde in quote joins too", "\"a~\nb\"", "[**MAIN**]{\"ab\"}", {}, {}},
        {"tildes in a row", "a~~\nb", "[**MAIN**]{a~b}", {}, {}},
        // bytes as they stand
        {"zero byte dropped", "a\0b|c"sv, "[**MAIN**]{ab|c}", {}, {}},
        {"lone CR stays", "a\rb\r", "[**MAIN**]{a\\rb\\r}", {}, {}},
        {"CR before CR LF stays", "a\r\r\nb", "[**MAIN**]{a\\r|b}", {}, {}},
        {"high bytes are text", "\x80\xFD|\xC3\xA9", "[**MAIN**]{\\x80\\xFD|\\xC3\\xA9}", {}, {}},
    });
}

TEST(Reader, Rules)
{
    // A keyword that changes the rule does so before the pending item is stored, so that item
    // lands in the new rule. In "define and main", pre goes to [x], while q was already ended by
    // its line feed and stays in [x] when {Main} comes. In "text before main", a goes to
    // [**MAIN**] and [x] is left empty. In "missing rule name", b is taken as a name and the bar
    // ends the failed {Define} instead of the item, so a and c join as ac.
    RunCases({
        {"define and main", "pre{Define}[x] post\nq\n{Main}m",
         "[**MAIN**]{m}[x]{pre| post|q}", {}, {}},
        {"text before main", "{Define}[x]a{Main}b", "[**MAIN**]{a|b}[x]{}", {}, {}},
        {"defined twice", "{Define}[x]a\n{Define}[y]b\n{Define}[x]c",
         "[**MAIN**]{}[x]{a|c}[y]{b}", {}, {}},
        {"built-in gets more", "{Define}[cr]x\n{Define}[**MAIN**]m",
         "[**MAIN**]{m}[cr]{\\r\\n|x}", {}, {}},
        {"names are exact", "{Define}[X]a\n{Define}[x ]b", "[**MAIN**]{}[X]{a}[x ]{b}", {}, {}},
        {"name ignores spaces before [", "{Define} [n]a", "[**MAIN**]{}[n]{a}", {}, {}},
        {"specials keep their effect in a name", "{Define}[a(b)c<d>\"e\"]x",
         "[**MAIN**]{}[abcd]{()<>\"e\"|x}", {}, {}},
        {"missing rule name", "a{Define}b|c",
         "[**MAIN**]{ac}", {"Error: line 1: {Define} missing rule name"}, {}},
        {"missing rule name at line end", "{Define}\nx",
         "[**MAIN**]{x}", {"Error: line 1: {Define} missing rule name"}, {}},
        {"nested [ in a name", "{Define}[[x]]",
         "[**MAIN**]{}[[]{}",
         {"Error: line 1: [ does not have matching ]", "Error: line 1 ] does not have matching ["},
         {"Warning: Item ending on line 1 has mis-matcched []",
          "Warning: Item ending on line 1 has mis-matcched []"}},
    });
}

TEST(Reader, LineModes)
{
    // In multiline mode an empty line ends an item, and lines are joined with nothing between
    // them; a line of spaces is not empty, hence "a " + "b" + "   " + "c". A tilde takes the line
    // end after it, so an empty line right behind it ends nothing. In format mode a line end
    // becomes CR LF text, and after a bar it is the first text of the next item. {Line} does not
    // end the pending item; the line end after it does.
    RunCases({
        {"multiline joins lines", "{Multiline}a \nb\n   \nc\n\nd",
         "[**MAIN**]{a b   c|d}", {}, {}},
        {"multiline: tilde before an empty line", "{Multiline}a~\n\nb\n\nc",
         "[**MAIN**]{ab|c}", {}, {}},
        {"multiline: quote closed by the empty line", "{Multiline}\"a\nb\n\nc",
         "[**MAIN**]{\"ab|c}", {}, {}},
        {"multiline: empty last line", "{Multiline}a\n\n", "[**MAIN**]{a}", {}, {}},
        {"format adds CR LF", "{Format}a\nb|\nc|{Line}", "[**MAIN**]{a\\r\\nb|\\r\\nc}", {}, {}},
        {"format: CR LF of its own", "{Format}a|\n{Line}\nb", "[**MAIN**]{a|\\r\\n|b}", {}, {}},
        {"format: tilde adds no break", "{Format}a~\nb|", "[**MAIN**]{ab}", {}, {}},
        {"format: line end in quote", "{Format}\"a\nb\"|", "[**MAIN**]{\"a\\r\\nb\"}", {}, {}},
        {"back to line mode", "{Multiline}a\nb\n{Line}\nc\nd", "[**MAIN**]{ab|c|d}", {}, {}},
    });
}

TEST(Reader, Keywords)
{
    // An unknown keyword is reported and dropped, and the text on either side of it joins up.
    // Names must match exactly, in case and in spaces.
    RunCases({
        {"wrong case", "{main}a", "[**MAIN**]{a}", {"Error: line 1: unrecongized keyword"}, {}},
        {"space inside", "{ Main}a", "[**MAIN**]{a}", {"Error: line 1: unrecongized keyword"}, {}},
        {"keyword leaves the text alone", "a{Line}b", "[**MAIN**]{ab}", {}, {}},
        // the item end resets the brace count, so the } is unmatched
        {"brace open at a line end", "a{b\nc}d",
         "[**MAIN**]{a|cd}",
         {"Error: line 2 } does not have matching {", "Error: line 2: unrecongized keyword"},
         {"Warning: Item ending on line 1 has mis-matcched {}",
          "Warning: Item ending on line 2 has mis-matcched {}"}},
    });
}

TEST(Reader, MaxLength)
{
    struct Case {
        std::string_view text;
        std::int32_t length;
        const char* rules;
        Lines errors;
        Lines warnings;
    };
    // The messages are compared byte for byte, spelling included, so a change to the reader's
    // wording has to be made in these expectations too.
    const char* const illegal1 = "Error: line 1 sets an illegal maximum length";
    const char* const low1 = "Warning: line 1 sets a suspicouly low maximum length";
    // 0 or less is illegal, 1 to 31 draws a warning, and from 32 on a length is accepted quietly;
    // an illegal value is reported but still stored. While a number is being gathered just the
    // digits are kept, so "1 2" gives 12 and "-50" gives 50. The bar that ends a number does not
    // end the item around it: a and b join as ab. Clamping shows at 4294967297, which is 2^32 + 1
    // and would come out as 1 if it wrapped.
    const Case cases[] = {
        {"a", 256, "[**MAIN**]{a}", {}, {}},
        {"{SetMaxLength}0", 0, "[**MAIN**]{}", {illegal1}, {}},
        {"{SetMaxLength}", 0, "[**MAIN**]{}", {illegal1}, {}},
        {"{SetMaxLength}5", 5, "[**MAIN**]{}", {}, {low1}},
        {"{SetMaxLength}31", 31, "[**MAIN**]{}", {}, {low1}},
        {"{SetMaxLength}32", 32, "[**MAIN**]{}", {}, {}},
        {"{SetMaxLength}1 2", 12, "[**MAIN**]{}", {}, {low1}},
        {"{SetMaxLength}-50", 50, "[**MAIN**]{}", {}, {}},
        {"{SetMaxLength}007", 7, "[**MAIN**]{}", {}, {low1}},
        {"a{SetMaxLength}40|b", 40, "[**MAIN**]{ab}", {}, {}},
        {"{SetMaxLength}40{Line}", 0, "[**MAIN**]{}",
         {"Error: line 1: unrecongized keyword", illegal1}, {}},
        {"x\n{SetMaxLength}5\ny", 5, "[**MAIN**]{x|y}", {},
         {"Warning: line 2 sets a suspicouly low maximum length"}},
        // beyond 32 bits: clamped
        {"{SetMaxLength}2147483647", 2147483647, "[**MAIN**]{}", {}, {}},
        {"{SetMaxLength}2147483648", 2147483647, "[**MAIN**]{}", {}, {}},
        {"{SetMaxLength}99999999999999999999999999", 2147483647, "[**MAIN**]{}", {}, {}},
        {"{SetMaxLength}4294967297", 2147483647, "[**MAIN**]{}", {}, {}},
        // a sign and white space reach the conversion through the name buffer
        {"{SetMaxLength}[{Define} -99999999999|", INT32_MIN, "[**MAIN**]{}",
         {"Error: line 1: {Define} missing rule name", illegal1},
         {"Warning: Item ending on line 1 has mis-matcched []"}},
        {"{SetMaxLength}[{Define} -2147483648|", INT32_MIN, "[**MAIN**]{}",
         {"Error: line 1: {Define} missing rule name", illegal1},
         {"Warning: Item ending on line 1 has mis-matcched []"}},
        {"{SetMaxLength}[{Define}\t+42x9|", 42, "[**MAIN**]{}",
         {"Error: line 1: {Define} missing rule name"},
         {"Warning: Item ending on line 1 has mis-matcched []"}},
        {"{SetMaxLength}[{Define}x9|", 0, "[**MAIN**]{}",
         {"Error: line 1: {Define} missing rule name", illegal1},
         {"Warning: Item ending on line 1 has mis-matcched []"}},
    };
    for (const Case& c : cases) {
        // These cases have no names, so the escaped text itself identifies the one that fails.
        SCOPED_TRACE(gw_test::Escape(c.text));
        CPhraseEngine engine;
        EXPECT_TRUE(LoadPhraseText(engine, c.text));
        // The length is checked apart from the messages because a refused value changes it too:
        // "{SetMaxLength}0" must leave 0 and not the 256 of a fresh load.
        EXPECT_EQ(engine.GetMaxLength(), c.length);
        EXPECT_EQ(DumpUserRules(engine.GetRules()), c.rules);
        EXPECT_EQ(engine.GetErrors(), c.errors);
        EXPECT_EQ(engine.GetWarnings(), c.warnings);
    }
}

TEST(Reader, Mismatches)
{
    RunCases({
        {"( then < at the next item end", "(<a\nb",
         "[**MAIN**]{(<a|b}", {},
         {"Warning: Item ending on line 1 has mis-matched ()",
          "Warning: Item ending on line 2 has mis-matched <>"}},
        {"( and { ", "({a\nb}c",
         "[**MAIN**]{(|c}", {"Error: line 2: unrecongized keyword"},
         {"Warning: Item ending on line 1 has mis-matched ()"}},
        {"unmatched )", "a)b", "[**MAIN**]{a)b}", {},
         {"Warning: line 1 has mis-matched ()",
          "Warning: Item ending on line 1 has mis-matched ()"}},
        {"two unmatched )", "a))", "[**MAIN**]{a))}", {},
         {"Warning: line 1 has mis-matched ()", "Warning: line 1 has mis-matched ()",
          "Warning: Item ending on line 1 has mis-matched ()"}},
        {"unmatched >", "a>b", "[**MAIN**]{a>b}", {},
         {"Warning: line 1 has mis-matched <>",
          "Warning: Item ending on line 1 has mis-matched <>"}},
        {"unmatched ]", "a]b", "[**MAIN**]{ab}",
         {"Error: line 1 ] does not have matching ["},
         {"Warning: Item ending on line 1 has mis-matcched []"}},
        {"unmatched }", "a}b", "[**MAIN**]{ab}",
         {"Error: line 1 } does not have matching {", "Error: line 1: unrecongized keyword"},
         {"Warning: Item ending on line 1 has mis-matcched {}"}},
        {"two [", "[[a]]", "[**MAIN**]{[[a]]}", {"Error: line 1: [ does not have matching ]"}, {}},
        {"two {", "a{{x}b", "[**MAIN**]{ax}",
         {"Error: line 1: { does not have matching }", "Error: line 1: unrecongized keyword"},
         {"Warning: Item ending on line 1 has mis-matcched {}"}},
        // a count below 0 stays there: pairs after it still warn
        {"pair after an unmatched )", ")(a))", "[**MAIN**]{)(a))}", {},
         {"Warning: line 1 has mis-matched ()", "Warning: line 1 has mis-matched ()",
          "Warning: line 1 has mis-matched ()",
          "Warning: Item ending on line 1 has mis-matched ()"}},
        {"pair after an unmatched ]", "]a[b]c]", "[**MAIN**]{a[bc}",
         {"Error: line 1 ] does not have matching [", "Error: line 1 ] does not have matching [",
          "Error: line 1 ] does not have matching ["},
         {"Warning: Item ending on line 1 has mis-matcched []"}},
        {"paired groups", "(a)<b>[c]", "[**MAIN**]{(a)<b>[c]}", {}, {}},
        {"quoted brackets count not", "\"(\"", "[**MAIN**]{\"(\"}", {}, {}},
        {"group around a quote", "(a\"b)\"c)", "[**MAIN**]{(a\"b)\"c)}", {}, {}},
    });
}

// Item ends made by a fetched line end, an empty line or the end of the
// file name the line that ended; all others the line being read.
TEST(Reader, MessageLines)
{
    // Each text below leaves one parenthesis open, so the line number is all that differs between
    // the expected warnings.
    const char* const parens1 = "Warning: Item ending on line 1 has mis-matched ()";
    const char* const parens2 = "Warning: Item ending on line 2 has mis-matched ()";
    const char* const parens3 = "Warning: Item ending on line 3 has mis-matched ()";
    struct Case {
        const char* name;
        std::string_view text;
        const char* warning;
    };
    const Case cases[] = {
        {"line end", "(a\nb", parens1},
        {"line end, CR LF", "(a\r\nb", parens1},
        {"end of file", "a\n(b", parens2},
        {"end of file after LF", "a\n(b\n", parens2},
        {"end of file in a comment", "a\n(b/c", parens2},
        {"end of file after a tilde", "a\n(b~", parens2},
        {"end of file after a joined line", "(a~\nb", parens2},
        {"multiline: empty line", "{Multiline}(a\nb\n\nc", parens3},
        {"multiline: end of file", "{Multiline}(a\nb", parens2},
        {"multiline: empty last line", "{Multiline}(a\n\n", parens2},
        {"bar", "a\n(b|c", parens2},
        {"{Main}", "a\n(b{Main}\nc", parens2},
        {"{Define}", "a\n(b{Define}[x]\nc", parens2},
        {"byte 254", "a\n(b\xFE\nc", parens2},
        {"byte 254 after a tilde", "a\n(b~\xFE\nc", parens2},
        {"byte 254 first on a multiline line", "{Multiline}(a\n\xFE", parens2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPhraseEngine engine;
        EXPECT_TRUE(LoadPhraseText(engine, c.text));
        // The whole list is compared, so a second warning for the same parenthesis would fail the
        // case too.
        EXPECT_EQ(engine.GetWarnings(), Lines{c.warning});
    }
}

TEST(Reader, ReservedBytes)
{
    // Bytes 254 and 255 are also codes of the character source, so in a file they act as controls.
    // 254 ends the reading but stores the pending item; 255 drops that item, and the load still
    // succeeds. The literals are split before "cd" because a hex escape takes in all the hex
    // digits that follow: "\xFEcd" would be one escape.
    RunCases({
        {"254 ends the file", "ab\xFE" "cd\nef", "[**MAIN**]{ab}", {}, {}},
        {"254 closes a quote", "\"ab\xFE" "cd", "[**MAIN**]{\"ab}", {}, {}},
        {"254 in a comment is dropped", "a/x\xFEy\nb", "[**MAIN**]{a|b}", {}, {}},
        {"255 stops at once", "a\nb\xFF" "cd\nef", "[**MAIN**]{a}", {}, {}},
        {"255 in quote", "\"b\xFF\"", "[**MAIN**]{}", {}, {}},
        {"255 in a comment", "a\n/\xFF\nb", "[**MAIN**]{a}", {}, {}},
        {"255 after a tilde", "a~\xFF\nb", "[**MAIN**]{}", {}, {}},
        {"255 in a name", "{Define}[a\xFF]", "[**MAIN**]{}", {}, {}},
        {"255 first on a multiline line", "{Multiline}a\n\xFF", "[**MAIN**]{}", {}, {}},
    });
}

TEST(Reader, EmptyFile)
{
    CPhraseEngine engine;
    // An empty file fails without a message, so a caller has to look at the result and not just at
    // the errors. A file of a single line feed does load.
    EXPECT_FALSE(LoadPhraseText(engine, ""));
    EXPECT_FALSE(engine.IsLoaded());
    EXPECT_EQ(DumpRules(engine.GetRules()), kBuiltins);
    EXPECT_EQ(engine.GetMaxLength(), 256);
    EXPECT_TRUE(engine.GetErrors().empty());
    EXPECT_TRUE(engine.GetWarnings().empty());
}

TEST(Reader, FailedOpens)
{
    // A path that goes on below this file cannot be resolved, since a regular file is not a
    // directory. The object has to outlive the loop that uses its path.
    gw_test::CTempFile regular("a\n");
    const std::string dir = gw_test::TempDir();
    struct Case {
        const char* name;
        std::string path;
        const char* error;
    };
    // The causes are kept apart by what the system reports. The last name has 300 bytes, above the
    // usual limit of 255 for one path component, and counts as a bad path rather than a missing
    // file.
    const Case cases[] = {
        {"missing file", dir + "/no such file.phr", "fileNotfound: "},
        {"directory", dir, "accessDenied: "},
        {"path through a regular file", regular.Path() + "/x.phr", "badPath: "},
        {"empty path", "", "fileNotfound: "},
        {"name too long", dir + "/" + std::string(300, 'n'), "badPath: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPhraseEngine engine;
        EXPECT_FALSE(engine.LoadPhraseFile(c.path));
        EXPECT_FALSE(engine.IsLoaded());
        EXPECT_EQ(engine.GetErrors(), Lines{c.error});
        EXPECT_TRUE(engine.GetWarnings().empty());
        // A failed open leaves the built-in rules and the default length, so the engine is in a
        // defined state and can load again.
        EXPECT_EQ(DumpRules(engine.GetRules()), kBuiltins);
        EXPECT_EQ(engine.GetMaxLength(), 256);
    }
}

TEST(Reader, LoadsInSequence)
{
    CPhraseEngine engine;
    // This name is never created, so the open fails each time.
    const std::string missing = gw_test::TempDir() + "/missing.phr";

    // A failed load after a successful one: the earlier rules are gone.
    ASSERT_TRUE(LoadPhraseText(engine, "{SetMaxLength}99\n(a\n{Define}[x]b"));
    EXPECT_FALSE(engine.LoadPhraseFile(missing));
    EXPECT_EQ(DumpRules(engine.GetRules()), kBuiltins);
    EXPECT_EQ(engine.GetMaxLength(), 256);
    // The open ( in the first text had raised a warning, and the next load clears it even though
    // that load fails.
    EXPECT_TRUE(engine.GetWarnings().empty());

    // Failed loads keep adding built-in sets; the newest is the one found.
    EXPECT_FALSE(LoadPhraseText(engine, ""));
    // The error of the missing file is gone as well: each load begins with empty message lists.
    EXPECT_TRUE(engine.GetErrors().empty());
    ASSERT_TRUE(LoadPhraseText(engine, "m\n{Define}[cr]c"));
    EXPECT_EQ(DumpRules(engine.GetRules()),
              std::string(kBuiltins) + kBuiltins + "[**MAIN**]{m}[cr]{\\r\\n|c}[tab]{\\t}");
    // Each set has three rules, and the two failed loads left two sets, at 0 to 5. The third set
    // begins at 6 with [**MAIN**], followed by [cr] at 7. A lookup that took the first match would
    // find the rules of a failed load.
    EXPECT_EQ(engine.FindRule("[**MAIN**]"), &engine.GetRules().GetAt(6));
    EXPECT_EQ(engine.FindRule("[cr]"), &engine.GetRules().GetAt(7));

    // The load after a successful one starts from a clean table.
    ASSERT_TRUE(LoadPhraseText(engine, "n"));
    // This load follows a successful one, so one set of built-ins is left and not four.
    EXPECT_EQ(DumpRules(engine.GetRules()), "[**MAIN**]{n}[cr]{\\r\\n}[tab]{\\t}");
}

// A read that fails is one error line with its cause; the file is closed
// and the load is not a success, wherever in the file the failure comes.
TEST(Reader, ReadFailureAtEveryPosition)
{
    // The text takes the reader through a comment, a reference, a group, both rule keywords, a
    // joined line and a quote, so that the failing read falls inside each of them in turn.
    const std::string text = "/ c\nThe [x] (a )b.\n{Define}[x]\nc~\n d|\"e\"\n{Main}\nf";
    gw_test::CTempFile file(text);
    struct Cause {
        int err;
        const char* error;
    };
    // The first three error numbers have causes of their own; EINVAL stands for those that have
    // none and gives "?".
    for (Cause cause : {Cause{EIO, "hardIO: "}, Cause{ENOSPC, "diskFull: "},
                        Cause{EBADF, "invalidFile: "}, Cause{EINVAL, "?: "}}) {
        long failAt = 1;
        // The loop has no end condition: it stops at the first position past the last read, where
        // the fault no longer fires and the load succeeds.
        for (;; ++failAt) {
            SCOPED_TRACE(cause.error + std::to_string(failAt));
            CPhraseEngine engine;
            bool loaded;
            bool fired;
            {
                // Reads give one byte each, so the read with number failAt is the one for that
                // byte of the file. The fault lives in a block of its own, because the reload
                // further down must run without it.
                gw_test::CReadFault fault(failAt, 1, cause.err);
                loaded = engine.LoadPhraseFile(file.Path());
                fired = fault.Fired();
            }
            // This holds for the load that succeeds as well as for those that fail.
            EXPECT_FALSE(CPhraseEngineTestAccess::FileOpen(engine));
            if (!fired) {
                EXPECT_TRUE(loaded);
                EXPECT_TRUE(engine.GetErrors().empty());
                break;
            }
            EXPECT_FALSE(loaded);
            EXPECT_FALSE(engine.IsLoaded());
            // There is a single line however deep in the file the failure comes.
            EXPECT_EQ(engine.GetErrors(), Lines{cause.error});
            EXPECT_TRUE(engine.GetWarnings().empty());
            // Nothing read before the failure stays: the table is the
            // built-ins, as after a failed open, and a reload of the file
            // gives each rule only its own alternatives.
            EXPECT_EQ(DumpRules(engine.GetRules()), kBuiltins);
            EXPECT_EQ(engine.GetMaxLength(), 256);
            // The reload uses the same engine on purpose: the failed load leaves one set of
            // built-ins in front, and anything else it had kept would show up in the dump.
            ASSERT_TRUE(engine.LoadPhraseFile(file.Path()));
            EXPECT_EQ(DumpRules(engine.GetRules()),
                      std::string(kBuiltins) +
                          "[**MAIN**]{The [x] (a )b.|f}[cr]{\\r\\n}[tab]{\\t}[x]{c d|\"e\"}");
        }
        // The text has 49 bytes: reads 1 to 49 give the bytes, read 50 meets the end of the file,
        // and 51 is the first number that is never reached.
        EXPECT_EQ(failAt, static_cast<long>(text.size()) + 2);  // every byte, then the end
    }
}

// The character source on its own: codes, line numbers, push-back.
TEST(Reader, CharacterSource)
{
    gw_test::CTempFile file("ab\n\ncd");
    CPhraseEngine engine;
    // The file is opened without being parsed, so that the calls below are the only ones to take
    // characters from it.
    ASSERT_TRUE(CPhraseEngineTestAccess::Open(engine, file.Path()));
    auto read = [&] { return CPhraseEngineTestAccess::ReadChar(engine); };
    auto line = [&] { return CPhraseEngineTestAccess::Line(engine); };

    // Each fetched line is announced by a 0 before its first byte, and the line number goes up
    // with the fetch.
    EXPECT_EQ(read(), 0);
    EXPECT_EQ(line(), 1);
    EXPECT_EQ(read(), 'a');
    // Characters are put back in front of the rest of the line, so the last one put back is the
    // first one read.
    CPhraseEngineTestAccess::UnreadChar(engine, 'x');
    CPhraseEngineTestAccess::UnreadChar(engine, 0);
    CPhraseEngineTestAccess::UnreadChar(engine, 255);
    // The s suffix keeps the zero byte inside the string; a plain literal would be cut there. The
    // x and b are ordinary letters, since \0 ends at the first character that is not an octal
    // digit.
    EXPECT_EQ(CPhraseEngineTestAccess::Pending(engine), "\xFF\0xb"s);
    EXPECT_EQ(read(), 255);
    EXPECT_EQ(read(), 0);
    EXPECT_EQ(read(), 'x');
    EXPECT_EQ(read(), 'b');
    // The 0 that was put back is returned like any other character: no line is fetched for it, and
    // the number stays at 1.
    EXPECT_EQ(line(), 1);
    EXPECT_EQ(read(), 0);  // line 2, empty
    EXPECT_EQ(read(), 0);  // line 3
    EXPECT_EQ(line(), 3);
    EXPECT_EQ(read(), 'c');
    EXPECT_EQ(read(), 'd');
    // 254 is the code for the end of the file. The attempt to fetch a fourth line has raised the
    // number to 4, although the file has three lines.
    EXPECT_EQ(read(), 254);
    EXPECT_EQ(line(), 4);
    // Putting back works after the end too: the character comes first, then the end is met again
    // by a new fetch.
    CPhraseEngineTestAccess::UnreadChar(engine, 'z');
    EXPECT_EQ(read(), 'z');
    EXPECT_EQ(read(), 254);  // every fetch counts, also at the end
    EXPECT_EQ(line(), 5);
}

TEST(Reader, StartupFileLoadsCleanly)
{
    CPhraseEngine engine;
    // GW_SOURCE_DIR has to be a string literal, as it is joined with the file name at compile
    // time.
    ASSERT_TRUE(engine.LoadPhraseFile(GW_SOURCE_DIR "/startup.phr"));
    EXPECT_EQ(engine.ErrorReport(), "There where 0 errors on the last load\r\n");
    EXPECT_EQ(engine.WarningReport(), "There where 0 warnings on the last load\r\n");
    // The built-ins alone make three rules, so more than three shows that the file defines some of
    // its own.
    EXPECT_GT(engine.GetRules().GetSize(), 3u);
}

// Where each text came from: every alternative's line is that of its
// item's first byte; every {Define} is noted with its line.
std::string DumpLines(const CRuleTable& table)
{
    std::string out;
    for (std::size_t r = 0; r < table.GetSize(); ++r) {
        const CRule& rule = table.GetAt(r);
        // Element 0 carries the line of the rule itself: that of its first {Define}, or 0 for a
        // built-in. The alternatives begin at 1.
        out += std::string(rule.Name()) + "@" + std::to_string(rule.GetLine(0)) + "{";
        for (std::size_t i = 1; i < rule.GetSize(); ++i) {
            if (i > 1)
                out += ',';
            out += std::to_string(rule.GetLine(i));
        }
        out += "}";
    }
    return out;
}

TEST(Reader, SourceLines)
{
    struct Case {
        const char* name;
        std::string_view text;
        const char* lines;    // DumpLines
        const char* defines;  // rule@line of each {Define}, in order
    };
    const std::vector<Case> cases = {
        {"line mode", "a\n\nb|c\n{Define}[x]\nd\n", "[**MAIN**]@0{1,3,3}[cr]@0{0}[tab]@0{0}[x]@4{5}", "[x]@4"},
        {"joined lines", "a~\nb\nc\n", "[**MAIN**]@0{1,3}[cr]@0{0}[tab]@0{0}", ""},
        {"multiline item", "{Multiline}\nab\ncd\n\n\nef\n", "[**MAIN**]@0{2,6}[cr]@0{0}[tab]@0{0}", ""},
        {"format: a line break first", "{Format}|\nx|", "[**MAIN**]@0{1}[cr]@0{0}[tab]@0{0}", ""},
        {"comment before", "/ note\n  x / y\n", "[**MAIN**]@0{2}[cr]@0{0}[tab]@0{0}", ""},
        {"defined twice", "{Define}[a]\n1\n{Main}\nm\n{Define}[a]\n2\n",
         "[**MAIN**]@0{4}[cr]@0{0}[tab]@0{0}[a]@1{2,6}", "[a]@1,[a]@5"},
        {"item on the keyword's line", "x\n{Define}  [a]y\n", "[**MAIN**]@0{1}[cr]@0{0}[tab]@0{0}[a]@2{2}", "[a]@2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPhraseEngine engine;
        ASSERT_TRUE(LoadPhraseText(engine, c.text));
        EXPECT_EQ(DumpLines(engine.GetRules()), c.lines);
        std::string defines;
        // The table's own list is walked because a rule defined twice is a single rule there but
        // two entries here.
        for (const CRuleTable::CDefine& d : engine.GetRules().GetDefines()) {
            if (!defines.empty())
                defines += ',';
            defines.append(d.m_pRule->Name()).append("@").append(std::to_string(d.m_nLine));
        }
        EXPECT_EQ(defines, c.defines);
    }
}

// A stream and a text in memory load exactly as a file of the same bytes.
TEST(Reader, StreamAndTextLoadAsFile)
{
    // The texts include a zero byte, which an approach that looks for a terminator would cut
    // short, a line of 200000 bytes, a missing last line feed and the reserved byte 254.
    const std::vector<std::string> texts = {
        "", "\n", "a|b\n{Define}[x]\n(c)[x]\n", "x\r\ny\0z\n"s, "{Format}\n\"q|\"~\n]\n",
        std::string(200000, 'w') + "\n{Bad}\n", "a\xFEz\nb\n",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(gw_test::Escape(text.substr(0, 40)));
        CPhraseEngine file, stream, memory;
        const bool loaded = LoadPhraseText(file, text);
        // fmemopen takes a pointer to non-const memory, but mode "r" does not write through it, so
        // the cast leaves the text unchanged.
        FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
        if (text.empty())
            in = std::tmpfile();  // fmemopen of nothing is not portable
        ASSERT_NE(in, nullptr);
        // The file's own result is the measure, since the empty text has to fail in all three ways
        // of loading.
        EXPECT_EQ(stream.LoadPhraseStream(in), loaded);
        // The caller closes the stream; a load that closed it would make this a second close.
        std::fclose(in);
        EXPECT_EQ(memory.LoadPhraseText(text), loaded);
        for (const CPhraseEngine* e : {&stream, &memory}) {
            EXPECT_EQ(DumpRules(e->GetRules()), DumpRules(file.GetRules()));
            EXPECT_EQ(e->GetMessages(), file.GetMessages());
            EXPECT_EQ(e->GetMaxLength(), file.GetMaxLength());
        }
    }
    CPhraseEngine none;
    EXPECT_FALSE(none.LoadPhraseStream(nullptr));  // no stream: no line
}

// A file of known length large enough for its table to take one block,
// and a stream (no length, the table in chunks) read the same: rules,
// lines and {Define}s alike, also when the block is reused by the next
// load, when the table outgrows it (a line of one byte makes more table
// than file) and when a list is too large for it.
TEST(Reader, LargeFileLoadsAsStream)
{
    // A round adds about 180 bytes on average, so some 3300 rounds are needed, each defining a
    // rule of its own. The run of w grows from 0 to 299 bytes and starts over, which keeps the
    // line lengths uneven.
    std::string wide;
    for (int k = 0; wide.size() < 600000; ++k)
        wide += "{Define}[r" + std::to_string(k % 9000) + "]\nx [r" + std::to_string(k + 1) + "]|y (z)|" +
                std::string(k % 300, 'w') + "\n";
    // Each thousandth line, the first included, is a {Define} of the same rule. That makes 1100
    // {Define}s and 1098900 one-byte alternatives, all in the one list of [b].
    std::string bytes;
    for (int k = 0; k < 1100000; ++k)
        bytes += k % 1000 ? "b\n" : "{Define}[b]\n";
    auto defines = [](const CPhraseEngine& e) {
        std::string out;
        for (const CRuleTable::CDefine& d : e.GetRules().GetDefines())
            out.append(d.m_pRule->Name()).append("@").append(std::to_string(d.m_nLine)).append(",");
        return out;
    };
    CPhraseEngine file;
    // One engine loads all three texts in turn, so the second and third loads meet what the one
    // before left. The stream gets a new engine each time and serves as the reference.
    for (const std::string* text : {&wide, &bytes, &wide}) {
        ASSERT_TRUE(LoadPhraseText(file, *text));
        FILE* in = fmemopen(const_cast<char*>(text->data()), text->size(), "r");
        ASSERT_NE(in, nullptr);
        CPhraseEngine stream;
        EXPECT_TRUE(stream.LoadPhraseStream(in));
        std::fclose(in);
        EXPECT_EQ(DumpRules(file.GetRules()), DumpRules(stream.GetRules()));
        // DumpRules shows texts but no lines, so a line stored with the wrong alternative would
        // show up just here.
        EXPECT_EQ(DumpLines(file.GetRules()), DumpLines(stream.GetRules()));
        EXPECT_EQ(defines(file), defines(stream));
        EXPECT_EQ(file.GetMessages(), stream.GetMessages());
    }
}

}  // namespace

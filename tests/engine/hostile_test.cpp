// Hostile phrase files: what the user gets from each. No file may crash
// the engine, hang it, overflow its stack or take memory out of
// proportion, under the sanitizers too; every row states the load's
// result, its messages, the rules it leaves and a phrase.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "engine_limits.h"
#include "support.h"

using gw_test::DumpUserRules;
using Lines = std::vector<std::string>;
using namespace std::string_view_literals;

namespace {

constexpr std::string_view kLengthMarker = "!!Maximum length exceeded!!";
constexpr std::string_view kLimitMarker = "!!Expansion limit reached!!";
constexpr const char* kNoError = "There where 0 errors on the last load\r\n";

// A small file: its text, the load's result, the rules it leaves
// (DumpUserRules), its messages, the maximum length, and the phrase of
// seed 1 at level 5 (nullptr: not stated, the file has a choice in it).
struct SmallCase {
    const char* name;
    std::string text;
    bool loaded;
    const char* rules;
    Lines errors;
    Lines warnings;
    std::int32_t maxLength;
    const char* phrase;
};

std::string Repeat(std::string_view s, std::size_t n)
{
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

std::string Bracketed(std::string name)
{
    name.insert(name.begin(), '[');
    name.push_back(']');
    return name;
}

TEST(Hostile, SmallFiles)
{
    const std::string longName = Bracketed(std::string(3298, 'x'));
    const std::string longRules = "[**MAIN**]{" + longName + "}" + longName + "{" + longName + "}";
    const std::string longPhrase = longName + std::string(kLimitMarker);
    const std::string shortName = Bracketed(std::string(250, 'y'));
    const std::string shortRules = "[**MAIN**]{" + shortName + "}" + shortName + "{" + shortName + "}";
    const std::string shortPhrase = shortName + std::string(kLimitMarker);
    const SmallCase cases[] = {
        // the shortest files
        {"no bytes", "", false, "[**MAIN**]{}", {}, {}, 256, kNoError},
        {"one line feed", "\n", true, "[**MAIN**]{}", {}, {}, 256, ""},
        {"only CR: a line holding it", "\r", true, "[**MAIN**]{\\r}", {}, {}, 256, "\r"},

        // references that never end: the expansion budget stops them,
        // 1,002,048 replacements at the maximum length of 256
        {"a rule that refers to itself", "[**MAIN**]", true, "[**MAIN**]{[**MAIN**]}", {}, {},
         256, "[**MAIN**]!!Expansion limit reached!!"},
        {"two rules that refer to each other (an even count ends at [b])",
         "[a]\n{Define}[a]\n[b]\n{Define}[b]\n[a]", true, "[**MAIN**]{[a]}[a]{[b]}[b]{[a]}", {},
         {}, 256, "[b]!!Expansion limit reached!!"},

        // the same at large maximum lengths and with long names: the
        // budget grows 8 a character, and a pass costs no more for a name
        // of thousands of bytes (the benchmark holds their time and memory)
        {"main refers to itself at a maximum of 10,000,000", "{SetMaxLength}10000000\n[**MAIN**]", true,
         "[**MAIN**]{[**MAIN**]}", {}, {}, 10000000, "[**MAIN**]!!Expansion limit reached!!"},
        {"a 3,300-byte name refers to itself at a maximum of 100,000",
         "{SetMaxLength}100000\n" + longName + "\n{Define}" + longName + "\n" + longName, true,
         longRules.c_str(), {}, {}, 100000, longPhrase.c_str()},
        {"a 252-byte name refers to itself", shortName + "\n{Define}" + shortName + "\n" + shortName, true,
         shortRules.c_str(), {}, {}, 256, shortPhrase.c_str()},

        // maximum lengths beyond 32 bits are clamped; none overflows later
        {"{SetMaxLength} with 30 digits", "{SetMaxLength}" + std::string(30, '9') + "\nx", true,
         "[**MAIN**]{x}", {}, {}, INT32_MAX, "x"},
        {"a negative one of 30 digits, through the name buffer",
         "{SetMaxLength}[{Define} -" + std::string(30, '9') + "|", true, "[**MAIN**]{}",
         {"Error: line 1: {Define} missing rule name",
          "Error: line 1 sets an illegal maximum length"},
         {"Warning: Item ending on line 1 has mis-matcched []"}, INT32_MIN,
         "!!Maximum length exceeded!!"},

        // bytes are bytes: no character set is assumed
        {"invalid UTF-8 passes through",
         "\xC3" "A \x80\xBF \xF8\x88\x80\x80\x80 \xED\xA0\x80 \xC0\xAF \xEF\xBB\xBF", true,
         "[**MAIN**]{\\xC3A \\x80\\xBF \\xF8\\x88\\x80\\x80\\x80 \\xED\\xA0\\x80 \\xC0\\xAF "
         "\\xEF\\xBB\\xBF}",
         {}, {}, 256,
         "\xC3" "A \x80\xBF \xF8\x88\x80\x80\x80 \xED\xA0\x80 \xC0\xAF \xEF\xBB\xBF"},

        // byte 0 is dropped wherever it stands (none can reach a phrase)
        {"0 first, in a word, a keyword, a name and digits",
         std::string("\0a|b\0c|{Ma\0in}d|{Define}[x\0y]z\n{Main}{SetMaxLength}4\0" "0"sv), true,
         "[**MAIN**]{a|bc|d}[xy]{z}", {}, {}, 40, nullptr},
        {"a line of 0 bytes is an empty line", std::string("{Multiline}a\n\0\0\nb"sv), true,
         "[**MAIN**]{a|b}", {}, {}, 256, nullptr},
        {"0 between CR and LF keeps the CR", std::string("a\r\0\nb"sv), true,
         "[**MAIN**]{a\\r|b}", {}, {}, 256, nullptr},

        // byte 254 ends the file (outside a comment)
        {"254 first", "\xFE" "a", true, "[**MAIN**]{}", {}, {}, 256, ""},
        {"254 in a keyword", "x|{Ma\xFE" "in}", true, "[**MAIN**]{x}", {},
         {"Warning: Item ending on line 1 has mis-matcched {}"}, 256, nullptr},
        {"254 in a rule name", "{Define}[x\xFE" "y]", true, "[**MAIN**]{}",
         {"Error: line 1: {Define} missing rule name"},
         {"Warning: Item ending on line 1 has mis-matcched []"}, 256, ""},
        {"254 in the digits", "{SetMaxLength}4\xFE" "0", true, "[**MAIN**]{}", {},
         {"Warning: line 1 sets a suspicouly low maximum length"}, 4, "!!Maximum length exceeded!!"},
        {"254 after a tilde", "a~\xFE", true, "[**MAIN**]{a~}", {}, {}, 256, "a~"},
        {"254 on line 3 names line 3", "a\nb\n(c\xFE" "d)", true, "[**MAIN**]{a|b|(c}", {},
         {"Warning: Item ending on line 3 has mis-matched ()"}, 256, nullptr},

        // byte 255 stops the reading, the item in progress is lost
        {"255 first", "\xFF" "a", true, "[**MAIN**]{}", {}, {}, 256, ""},
        {"255 in a keyword", "x|{Ma\xFF" "in}", true, "[**MAIN**]{x}", {}, {}, 256, "x"},
        {"255 in the digits", "{SetMaxLength}4\xFF" "0", true, "[**MAIN**]{}", {}, {}, 256, ""},
    };
    for (const SmallCase& c : cases) {
        SCOPED_TRACE(c.name);
        CPhraseEngine engine;
        EXPECT_EQ(gw_test::LoadPhraseText(engine, c.text), c.loaded);
        EXPECT_EQ(DumpUserRules(engine.GetRules()), c.rules);
        EXPECT_EQ(engine.GetErrors(), c.errors);
        EXPECT_EQ(engine.GetWarnings(), c.warnings);
        EXPECT_EQ(engine.GetMaxLength(), c.maxLength);
        if (c.phrase) {
            EXPECT_EQ(engine.GeneratePhrase(1, 5), c.phrase);
        }
    }
}

// Names too long for the system fail to open as a bad path: one error
// line, and the phrase is the error report. (A directory and a path
// through a regular file are among the reader's failed opens.)
TEST(Hostile, OverlongPaths)
{
    const std::string dir = gw_test::TempDir();
    for (const std::string& path : {dir + "/" + std::string(5000, 'n'), dir + Repeat("/d", 2500)}) {
        SCOPED_TRACE(path.size());
        CPhraseEngine engine;
        EXPECT_FALSE(engine.LoadPhraseFile(path));
        EXPECT_EQ(engine.GetErrors(), Lines{"badPath: "});
        EXPECT_EQ(engine.GeneratePhrase(1, 5), "There where 1 errors on the last load\r\nbadPath: \r\n");
    }
}

// Large files are written piece by piece, so that the test itself holds
// no copy of them.
class CLargeFile {
public:
    CLargeFile(const char* name, const std::function<void(std::FILE*)>& write)
        : m_strPath(gw_test::TempDir() + "/" + name)
    {
        std::FILE* f = std::fopen(m_strPath.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f) {
            write(f);
            EXPECT_EQ(std::fclose(f), 0);
        }
    }
    ~CLargeFile() { std::remove(m_strPath.c_str()); }
    const std::string& Path() const { return m_strPath; }

private:
    std::string m_strPath;
};

void Put(std::FILE* f, std::string_view s, std::size_t times = 1)
{
    for (std::size_t i = 0; i < times; ++i)
        std::fwrite(s.data(), 1, s.size(), f);
}

// The one alternative of the main rule, when that is all the file gave.
std::string_view OnlyAlternative(const CPhraseEngine& engine)
{
    const CRule* main = engine.FindRule("[**MAIN**]");
    EXPECT_EQ(main->GetSize(), 2u);
    return main->GetSize() == 2 ? main->View(1) : std::string_view();
}

std::string Capped(std::string_view text) { return std::string(text.substr(0, 229)) + std::string(kLengthMarker); }

// 200 MiB on one line, with groups in it: loaded whole, capped in the phrase.
TEST(Hostile, LineOf200MB)
{
    const std::string_view piece = "lorem (ipsum) <dolor> [sit] amet ";  // 33 bytes
    const std::size_t pieces = (200u << 20) / piece.size();
    CLargeFile file("line.phr", [&](std::FILE* f) { Put(f, piece, pieces); });
    CPhraseEngine engine;
    ASSERT_TRUE(engine.LoadPhraseFile(file.Path()));
    EXPECT_TRUE(engine.GetErrors().empty());
    EXPECT_TRUE(engine.GetWarnings().empty());
    std::string_view text = OnlyAlternative(engine);
    EXPECT_EQ(text.size(), piece.size() * pieces);
    EXPECT_EQ(text.substr(text.size() - piece.size()), piece);
    // The first pass makes the text longer than 256, so nothing else is
    // expanded: the phrase is the text's start and the marker.
    EXPECT_EQ(engine.GeneratePhrase(1, 5), Capped(text));
}

TEST(Hostile, MillionTildesAtLineEnds)
{
    CLargeFile file("tildes.phr", [](std::FILE* f) {
        Put(f, "ab~\n", 1000000);
        Put(f, "c");
    });
    CPhraseEngine engine;
    ASSERT_TRUE(engine.LoadPhraseFile(file.Path()));
    EXPECT_TRUE(engine.GetErrors().empty());
    EXPECT_TRUE(engine.GetWarnings().empty());
    EXPECT_EQ(OnlyAlternative(engine), Repeat("ab", 1000000) + "c");
    EXPECT_EQ(engine.GeneratePhrase(1, 5), Capped(Repeat("ab", 115)));
}

// 100,000 nested groups, with room to expand them all: neither the reader
// nor the expansion may recurse that deep.
TEST(Hostile, NestedParentheses)
{
    const std::string nested = std::string(100000, '(') + "x" + std::string(100000, ')');
    CPhraseEngine engine;
    ASSERT_TRUE(gw_test::LoadPhraseText(engine, "{SetMaxLength}1000000\n" + nested));
    EXPECT_TRUE(engine.GetErrors().empty());
    EXPECT_TRUE(engine.GetWarnings().empty());
    // The first group dropped takes all those inside with it; keeping all
    // 100,000 (at 0.9 each, level 9) does not happen.
    for (int level : {0, 5, 9})
        EXPECT_EQ(engine.GeneratePhrase(1, level), "") << level;

    // Never closed: one warning at the item's end, and the first bracket
    // stops the expansion.
    ASSERT_TRUE(gw_test::LoadPhraseText(engine, std::string(100000, '(')));
    EXPECT_EQ(engine.GetWarnings(), Lines{"Warning: Item ending on line 1 has mis-matched ()"});
    EXPECT_EQ(engine.GeneratePhrase(1, 9), Capped(std::string(229, '(')));
}

TEST(Hostile, NestedSquareBrackets)
{
    const std::string nested = std::string(100000, '[') + "x" + std::string(100000, ']');
    CPhraseEngine engine;
    ASSERT_TRUE(gw_test::LoadPhraseText(engine, "{SetMaxLength}1000000\n" + nested));
    // Every [ past the first is one error; the closing ones all match. The
    // list keeps the first 10,000, the report counts them all.
    EXPECT_EQ(engine.GetErrors(), Lines(10000, "Error: line 2: [ does not have matching ]"));
    EXPECT_EQ(engine.GetUnlistedErrors(), 89999u);
    EXPECT_EQ(engine.ErrorReport().substr(0, 127),
              "There where 99999 errors on the last load\r\n"
              "Error: 89999 more errors are not listed\r\n"
              "Error: line 2: [ does not have matching ]\r\n");
    EXPECT_TRUE(engine.GetWarnings().empty());
    EXPECT_EQ(OnlyAlternative(engine), nested);
    // The whole text is one reference, to a rule no file can name.
    EXPECT_EQ(engine.GeneratePhrase(1, 5), "!!Replace Error!!");
}

// Every replacement adds a reference while the cap allows two thousand
// million characters: the expansion stops at its longest working text
// instead of taking all the memory there is.
TEST(Hostile, DoublingUpToTheLargestMaximumLength)
{
    CPhraseEngine engine;
    ASSERT_TRUE(gw_test::LoadPhraseText(engine, "{SetMaxLength}2147483647\n[**MAIN**][**MAIN**]"));
    EXPECT_TRUE(engine.GetErrors().empty());
    EXPECT_TRUE(engine.GetWarnings().empty());
    EXPECT_EQ(engine.GetMaxLength(), INT32_MAX);
    std::string phrase = engine.GeneratePhrase(1, 5);
    ASSERT_GT(phrase.size(), kLimitMarker.size());
    EXPECT_LE(phrase.size(), 2 * gw_limits::kMaxWorkingLength);
    std::string_view body = std::string_view(phrase).substr(0, phrase.size() - kLimitMarker.size());
    EXPECT_EQ(std::string_view(phrase).substr(body.size()), kLimitMarker);
    EXPECT_EQ(body.size() % 10, 0u);
    EXPECT_EQ(body, Repeat("[**MAIN**]", body.size() / 10));
    EXPECT_GT(body.size(), gw_limits::kMaxWorkingLength / 2);
}

// A stream of short lines without end ("yes |") stops at the bound on the
// alternatives one load keeps, as a failed read does: one error line, the
// messages before it kept, the built-in rules, the default maximum length.
// The bound is lowered here, so that a small file reaches it.
class CLoweredAlternativeBound {
public:
    explicit CLoweredAlternativeBound(std::size_t bound) { gw_limits::g_nMaxAlternativesForTests = bound; }
    ~CLoweredAlternativeBound() { gw_limits::g_nMaxAlternativesForTests = gw_limits::kMaxAlternatives; }
    CLoweredAlternativeBound(const CLoweredAlternativeBound&) = delete;
    CLoweredAlternativeBound& operator=(const CLoweredAlternativeBound&) = delete;
};

TEST(Hostile, AlternativesPastTheBound)
{
    const CLoweredAlternativeBound bound(100);
    const std::string past = "Error: reading stopped at line 101: no phrase file has that many alternatives";
    const std::string defined = "{Define}[x]\n" + Repeat("a|", 49) + "\n";
    struct Case {
        const char* name;
        std::string text;
        bool loaded;
        Lines errors;
        Lines warnings;
    };
    const Case cases[] = {
        {"100 alternatives: all kept", Repeat("y\n", 100), true, {}, {}},
        {"101 lines", "{SetMaxLength}1000\n" + Repeat("y\n", 101), false, {"Error: reading stopped at line 102: no "
                                                                            "phrase file has that many alternatives"},
         {}},
        {"counted over items and rules, messages before kept",
         "(\n" + defined + "{Define}[y]\n" + Repeat("b\n", 49) + "c|d|e", false,
         {"Error: reading stopped at line 54: no phrase file has that many alternatives"},
         {"Warning: Item ending on line 1 has mis-matched ()"}},
        {"a rule given more by a second {Define} counts them all",
         Repeat("x\n", 50) + defined + "{Define}[**MAIN**]\nz|zz\n", false,
         {"Error: reading stopped at line 54: no phrase file has that many alternatives"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPhraseEngine engine;
        EXPECT_EQ(gw_test::LoadPhraseText(engine, c.text), c.loaded);
        EXPECT_EQ(engine.GetErrors(), c.errors);
        EXPECT_EQ(engine.GetWarnings(), c.warnings);
        if (!c.loaded) {
            EXPECT_EQ(DumpUserRules(engine.GetRules()), "[**MAIN**]{}");
            EXPECT_EQ(engine.GetMaxLength(), gw_limits::kDefaultMaxLength);
            EXPECT_EQ(engine.GeneratePhrase(1, 5).rfind("There where 1 errors on the last load\r\n", 0), 0u);
        }
        // The next load counts afresh.
        EXPECT_TRUE(engine.LoadPhraseText(Repeat("w|", 99) + "w"));
        EXPECT_EQ(engine.GeneratePhrase(1, 5), "w");
    }

    // From a stream, which has no end of its own: reading stops at the
    // bound, and the stream stays open for its owner.
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    Put(stream, "y\n", 1000);
    std::rewind(stream);
    CPhraseEngine engine;
    EXPECT_FALSE(engine.LoadPhraseStream(stream));
    EXPECT_EQ(engine.GetErrors(), Lines{past});
    EXPECT_EQ(std::fclose(stream), 0);
}

}  // namespace

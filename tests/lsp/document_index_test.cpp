// The document index against the engine's own reading of the same text:
// the fixtures, and random files made of the format's meaningful pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "document_index.h"
#include "phrase_engine.h"

namespace {

using gw_lsp::CDocumentIndex;
using gw_lsp::CReaderEvent;

// The reader's message for an event, as the engine writes it.
std::string MessageOf(const CReaderEvent& e)
{
    using K = CReaderEvent::Kind;
    // A kind without a case leaves this empty; the search for "%d" then finds nothing and replace
    // throws std::out_of_range. A new Kind therefore needs its message here.
    const char* format = "";
    switch (e.m_kind) {
    // The texts are compared whole with the engine's, odd spellings such as "unrecongized" and
    // "mis-matcched" and uneven colons included, so a change to one here alone makes the
    // comparison fail.
    case K::closeParen: format = "Warning: line %d has mis-matched ()"; break;
    case K::closeAngle: format = "Warning: line %d has mis-matched <>"; break;
    case K::openSquare: format = "Error: line %d: [ does not have matching ]"; break;
    case K::closeSquare: format = "Error: line %d ] does not have matching ["; break;
    case K::openBrace: format = "Error: line %d: { does not have matching }"; break;
    case K::closeBrace: format = "Error: line %d } does not have matching {"; break;
    case K::unknownKeyword: format = "Error: line %d: unrecongized keyword"; break;
    case K::missingRuleName: format = "Error: line %d: {Define} missing rule name"; break;
    case K::illegalMaxLength: format = "Error: line %d sets an illegal maximum length"; break;
    case K::lowMaxLength: format = "Warning: line %d sets a suspicouly low maximum length"; break;
    case K::itemParens: format = "Warning: Item ending on line %d has mis-matched ()"; break;
    case K::itemAngles: format = "Warning: Item ending on line %d has mis-matched <>"; break;
    case K::itemSquares: format = "Warning: Item ending on line %d has mis-matcched []"; break;
    case K::itemBraces: format = "Warning: Item ending on line %d has mis-matcched {}"; break;
    }
    std::string text = format;
    text.replace(text.find("%d"), 2, std::to_string(e.m_nLine));
    return text;
}

// References of one alternative as expansion finds them on its first
// pass over each part: outside quotes, squares counted.
void ScanReferences(std::string_view alt, std::vector<std::string>& out)
{
    // Each quote mark flips this, so in "[a]" [b] with the first pair quoted, only [b] is
    // collected. Quote marks inside an open bracket are not looked at.
    bool quote = false;
    for (std::size_t i = 0; i < alt.size(); ++i) {
        if (alt[i] == '"')
            quote = !quote;
        else if (alt[i] == '[' && !quote) {
            // Depth counts the bracket at i as open, so "[x[y]z]" goes 1, 2, 1, 0 and comes out as
            // one name, not two. The unsigned depth takes the -1 by wrapping, which gives a plain
            // decrement.
            std::size_t depth = 1, j = i + 1;
            for (; j < alt.size() && depth > 0; ++j)
                depth += alt[j] == '[' ? 1 : alt[j] == ']' ? -1 : 0;
            // A bracket that never closes ends the scan: it gives no reference, and nothing after
            // it is looked at either.
            if (depth > 0)
                return;
            out.emplace_back(alt.substr(i, j - i));
            // j is one past the closing bracket; stepping back one lets the loop's own increment
            // land there, so the next reference is found even when it follows at once.
            i = j - 1;
        }
    }
}

// Every fact the index and the engine both hold about text agrees.
void ExpectAgrees(std::string_view text, const std::string& label)
{
    // Adds the label to each failure reported below, which tells the fixture or round that caused
    // it.
    SCOPED_TRACE(label);
    CPhraseEngine engine;
    engine.LoadPhraseText(text);
    const CDocumentIndex index = CDocumentIndex::Build(text);

    const auto& defines = engine.GetRules().GetDefines();
    // Stops here on a difference, since the loop below uses the engine's count to index both
    // lists.
    ASSERT_EQ(index.Defines().size(), defines.size());
    for (std::size_t i = 0; i < defines.size(); ++i) {
        EXPECT_EQ(index.Defines()[i].m_strName, defines[i].m_pRule->Name());
        EXPECT_EQ(index.Defines()[i].m_nLine, defines[i].m_nLine);
        const auto& d = index.Defines()[i];
        // Only an exact entry has its name standing in the text byte for byte. One joined across a
        // line continuation has a range too, but the range's text also holds the "~" and the line
        // end.
        if (d.m_bExact) {
            EXPECT_EQ(text.substr(d.m_name.m_nBegin, d.m_name.m_nEnd - d.m_name.m_nBegin), d.m_strName);
        }
    }
    const CRuleTable& rules = engine.GetRules();
    // Checked in one direction: each rule the engine made must have a definition in the index.
    for (std::size_t i = 3; i < rules.GetSize(); ++i)  // after the built-in ones
        EXPECT_FALSE(index.DefinesOf(rules.GetAt(i).Name()).empty()) << rules.GetAt(i).Name();

    std::vector<std::string> errors, warnings;
    // The index keeps one list where the engine keeps two. Splitting it in order means the order
    // within errors and within warnings is compared, but not how the two interleave.
    for (const CReaderEvent& e : index.Events())
        (e.m_bError ? errors : warnings).push_back(MessageOf(e));
    EXPECT_EQ(errors, engine.GetErrors());
    EXPECT_EQ(warnings, engine.GetWarnings());

    std::vector<std::string> expected, found;
    for (std::size_t i = 0; i < rules.GetSize(); ++i)
        for (std::size_t k = 1; k < rules.GetAt(i).GetSize(); ++k)
            ScanReferences(rules.GetAt(i).View(k), expected);
    for (const auto& r : index.References()) {
        found.push_back(r.m_strName);
        if (r.m_bExact) {
            EXPECT_EQ(text.substr(r.m_range.m_nBegin, r.m_range.m_nEnd - r.m_range.m_nBegin), r.m_strName);
        }
    }
    if (rules.GetSize() > 2 && rules.GetAt(1).Name() == "[cr]")  // the built-in alternatives
        expected.erase(std::remove(expected.begin(), expected.end(), std::string()), expected.end());
    // The engine's references come rule by rule and the index's from its own list, so the order
    // may differ. Sorting compares them as collections in which a name used twice must still
    // appear twice.
    std::sort(expected.begin(), expected.end());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
}

TEST(DocumentIndex, AgreesWithTheEngineOnEveryFixture)
{
    namespace fs = std::filesystem;
    int files = 0;
    for (const char* dir : {"fuzz/corpus", "tests/data", "bench/data"}) {
        for (const auto& entry : fs::recursive_directory_iterator(fs::path(GW_SOURCE_DIR) / dir)) {
            if (!entry.is_regular_file())
                continue;
            // Binary mode, so that CR LF and other bytes reach both readers unchanged on any
            // platform.
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            ExpectAgrees(bytes.str(), entry.path().string());
            ++files;
        }
    }
    std::ifstream in(fs::path(GW_SOURCE_DIR) / "startup.phr", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    ExpectAgrees(bytes.str(), "startup.phr");
    // Guards against a nearly empty fixture tree, with which the loops above would pass having
    // compared almost nothing. startup.phr is not counted.
    EXPECT_GT(files, 50);
}

TEST(DocumentIndex, AgreesWithTheEngineOnRandomFiles)
{
    // Pieces also join into new forms, such as "~" followed by "\n". The zero byte is built by
    // count, because a string made from the literal "\0" would be empty.
    const std::vector<std::string> pieces = {
        "{Define}", "{Main}", "{Line}", "{Multiline}", "{Format}", "{SetMaxLength}", "{Defne}",
        "[", "]", "[a]", "[b]", "[a b]", "\"", "/", "~", "\n", "\r\n", "\r", "\n\n", "|", "(", ")",
        "<", ">", "{", "}", "a", "b", " ", std::string(1, '\0'), "\xfe", "\xff", "5", "40", "-3",
        "{Define}[a]", "{Define}[b]\n", "{Define} [a", "x~\n", "\xc3\xa9"};
    // The seed is fixed and mt19937's sequence is set by the standard, so a round's number
    // identifies the same text on each run. Taking remainders keeps that true, where a library
    // distribution could differ between implementations.
    std::mt19937 random(20240601);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // From 0 to 59 pieces, so a round may also be the empty file.
        const int count = static_cast<int>(random() % 60);
        for (int i = 0; i < count; ++i)
            text += pieces[random() % pieces.size()];
        ExpectAgrees(text, "round " + std::to_string(round));
        // One failing round is enough to study; later rounds would only bury its output.
        if (HasFailure())
            break;
    }
}

// Columns: the ranges an editor shows.
TEST(DocumentIndex, RangesOfNamesReferencesAndMessages)
{
    const std::string text =
        "The [animal] says \"[not]\" [sound]|/ [comment]\n"
        "{Define}[animal]\ncat|dog [x[y]z]\n"
        "{Define}[sound]\nmeow ~\n[ani~\nmal]\n"
        "{Main}\n{Defne} ] x\n";
    const CDocumentIndex index = CDocumentIndex::Build(text);
    std::vector<std::string> names;
    // Each reference is written as name@line:offset, with "~" at the end when its range is not the
    // name verbatim.
    for (const auto& r : index.References())
        names.push_back(r.m_strName + "@" + std::to_string(r.m_nLine) + ":" +
                        std::to_string(r.m_range.m_nBegin) + (r.m_bExact ? "" : "~"));
    auto at = [&](const char* what) { return std::to_string(text.find(what)); };
    const std::vector<std::string> expected = {"[animal]@1:" + at("[animal]"), "[sound]@1:" + at("[sound]"),
                                               "[x[y]z]@3:" + at("[x[y]z]"), "[animal]@6:" + at("[ani~") + "~"};
    EXPECT_EQ(names, expected);
    ASSERT_EQ(index.Defines().size(), 2u);
    EXPECT_EQ(index.Defines()[0].m_name.m_nBegin, text.find("[animal]\n"));
    EXPECT_EQ(index.Defines()[1].m_nLine, 4);
    // The section runs to the line before the next keyword.
    EXPECT_EQ(text.substr(index.Defines()[0].m_section.m_nBegin,
                          index.Defines()[0].m_section.m_nEnd - index.Defines()[0].m_section.m_nBegin),
              "{Define}[animal]\ncat|dog [x[y]z]");
    EXPECT_EQ(index.NameAt(text.find("[sound]") + 3), "[sound]");
    EXPECT_EQ(index.NameAt(text.find("[sound]") + 7), "[sound]");  // just after the bracket
    // Brackets in quotes or in a comment are no reference, so a cursor inside them gives the empty
    // name.
    EXPECT_EQ(index.NameAt(text.find("[not]") + 1), "");
    EXPECT_EQ(index.NameAt(text.find("[comment]") + 1), "");
    // "[x[y]z]" has a second "[", the stray "]" a message of its own and
    // one at its item's end.
    ASSERT_EQ(index.Events().size(), 4u);
    EXPECT_EQ(index.Events()[0].m_kind, CReaderEvent::Kind::openSquare);
    EXPECT_EQ(index.Events()[0].m_range.m_nBegin, text.find("[y]"));
    EXPECT_EQ(index.Events()[1].m_kind, CReaderEvent::Kind::unknownKeyword);
    EXPECT_EQ(index.Events()[1].m_range.m_nBegin, text.find("{Defne}"));
    // The range covers the whole misspelt keyword, both braces included: seven bytes.
    EXPECT_EQ(index.Events()[1].m_range.m_nEnd, text.find("{Defne}") + 7);
    EXPECT_EQ(index.Events()[2].m_kind, CReaderEvent::Kind::closeSquare);
    // The search text begins with the blank before the bracket, hence the 1.
    EXPECT_EQ(index.Events()[2].m_range.m_nBegin, text.find(" ] x") + 1);
    EXPECT_EQ(index.Events()[3].m_kind, CReaderEvent::Kind::itemSquares);
    EXPECT_EQ(index.Events()[3].m_nLine, 9);
}

}  // namespace

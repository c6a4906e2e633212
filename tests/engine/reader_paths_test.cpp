// The reader's two paths over seeded random files: runs of plain bytes,
// bars and whole keywords taken at once (16 bytes at a time where the
// build has SIMD) and every byte taken alone must leave the same rules,
// source lines, messages, maximum length and result.
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fast_paths.h"
#include "reader_scan.h"
#include "support.h"

namespace {

// Pieces that mean something to the reader, and plain runs of lengths
// around the 16-byte scans.
std::string RandomFile(std::mt19937& rng)
{
    static const std::string_view kPieces[] = {
        "{Define}", "{Main}", "{Line}", "{Multiline}", "{Format}", "{SetMaxLength}", "{SetMaxLength}4",
        "{", "}", "[", "]", "(", ")", "<", ">", "|", "/", "~", "\"", "\n", "\r\n", "\r", " ", "\t",
        "[a]", "[**MAIN**]", "{Define}[a]", "{Define}[b c]", "{Define}[a|", "{Define}[(a)]", "{Define}[",
        "{Define}x", "{Main}|", "{Foo}", "{Line}a|b|c", "a|\"b|c\"|", "|", "||", "12", "-7", std::string_view("\0", 1),
        "\xFE", "\xFF", "\\", "^", "`", "\x7F", "\x80", "caf\xC3\xA9",
    };
    std::string text;
    const int pieces = static_cast<int>(rng() % 60);
    for (int i = 0; i < pieces; ++i) {
        if (rng() % 3 == 0) {
            text.append(rng() % 40, static_cast<char>('a' + rng() % 26));
        } else {
            text += kPieces[rng() % (sizeof kPieces / sizeof kPieces[0])];
        }
    }
    return text;
}

// Many lines, most of them items, bars and rules as grammars write them,
// so that the lines taken where they lie in the file's buffer meet every
// byte that ends such a run: on a line's first, middle and last byte, and
// before a line feed with and without its carriage return.
std::string RandomLines(std::mt19937& rng)
{
    static const std::string_view kPieces[] = {
        "[a]", "[bb]", "(x)", "<y>", "|", "\"q|\"", "\"", "(", ")", "<", ">", "[", "]", "{", "}", "/ c",
        "~", "{Define}[a]", "{Define}[bb]", "{Define}[", "{Define}", "{Main}", "{Multiline}", "{Format}",
        "{Line}", "{SetMaxLength}40", "{Nope}", "\r", "\t", "\\", "^", "[\\]", "{Define}[^]", std::string_view("\0", 1), "\xFE", "\xFF", "\x80",
    };
    static const std::string_view kEnds[] = {"\n", "\n", "\n", "\r\n", "\r\n", "~\n", "\r\r\n", "\n\n"};
    std::string text;
    const int lines = static_cast<int>(rng() % 400);
    for (int line = 0; line < lines; ++line) {
        const bool plain = rng() % 4 != 0;  // most lines hold nothing a run stops for
        for (int n = static_cast<int>(rng() % 6); n > 0; --n) {
            text.append(rng() % 12, static_cast<char>('a' + rng() % 26));
            if (rng() % 2 == 0) {
                const std::size_t k = plain ? rng() % 5 : rng() % (sizeof kPieces / sizeof kPieces[0]);
                text += kPieces[k];
            }
        }
        text += kEnds[rng() % (sizeof kEnds / sizeof kEnds[0])];
    }
    if (rng() % 3 == 0)
        text.append(rng() % 9, 'z');  // a last line without its line feed
    return text;
}

// Every element's source line, and each {Define}'s rule (by index) and line.
std::string DumpLines(const CRuleTable& table)
{
    std::string s;
    for (std::size_t r = 0; r < table.GetSize(); ++r) {
        const CRule& rule = table.GetAt(r);
        for (std::size_t i = 0; i < rule.GetSize(); ++i)
            s.append(std::to_string(rule.GetLine(i))).append(i + 1 < rule.GetSize() ? "," : ";");
    }
    for (const CRuleTable::CDefine& d : table.GetDefines()) {
        std::size_t r = 0;
        while (r < table.GetSize() && &table.GetAt(r) != d.m_pRule)
            ++r;
        s.append(" ").append(std::to_string(r)).append("@").append(std::to_string(d.m_nLine));
    }
    return s;
}

struct Load {
    bool loaded;
    std::string rules;
    std::string lines;
    std::vector<std::string> messages;
    std::int32_t maxLength;
};

// chunk: the most bytes one read of the file gives (0: as many as asked),
// so that lines lie across the refills of the file's buffer.
Load LoadWith(const std::string& text, bool byteByByte, std::size_t chunk = 0)
{
    gw_test::CReadFault reads(0, chunk);
    gw_fast_paths::g_bReaderByteByByte = byteByByte;
    CPhraseEngine engine;
    const bool loaded = gw_test::LoadPhraseText(engine, text);
    gw_fast_paths::g_bReaderByteByByte = false;
    return {loaded, gw_test::DumpRules(engine.GetRules()), DumpLines(engine.GetRules()), engine.GetMessages(),
            engine.GetMaxLength()};
}

// The two paths, and the fast one over a file read in pieces, on a file.
void ExpectPathsAgree(const std::string& text, std::mt19937& rng)
{
    const Load fast = LoadWith(text, false);
    const Load slow = LoadWith(text, true);
    ASSERT_EQ(fast.loaded, slow.loaded) << gw_test::Escape(text);
    ASSERT_EQ(fast.rules, slow.rules) << gw_test::Escape(text);
    ASSERT_EQ(fast.lines, slow.lines) << gw_test::Escape(text);
    ASSERT_EQ(fast.messages, slow.messages) << gw_test::Escape(text);
    ASSERT_EQ(fast.maxLength, slow.maxLength) << gw_test::Escape(text);
    const Load split = LoadWith(text, false, 1 + rng() % 24);
    ASSERT_EQ(split.rules, slow.rules) << gw_test::Escape(text);
    ASSERT_EQ(split.lines, slow.lines) << gw_test::Escape(text);
    ASSERT_EQ(split.messages, slow.messages) << gw_test::Escape(text);
}

// The files a generator makes from its seed.
void ExpectPathsAgreeOnFiles(std::string (*make)(std::mt19937&), std::uint32_t seed, int files)
{
    std::mt19937 rng(seed);
    for (int file = 0; file < files && !::testing::Test::HasFatalFailure(); ++file)
        ExpectPathsAgree(make(rng), rng);
}

TEST(ReaderPaths, AgreeOnRandomFiles)
{
    ExpectPathsAgreeOnFiles(RandomFile, 20240611, 5000);
}

TEST(ReaderPaths, AgreeOnRandomLines)
{
    ExpectPathsAgreeOnFiles(RandomLines, 20261224, 3000);
}

// The forms of the scan of whole lines this build and processor have.
std::vector<std::pair<const char*, gw_reader_scan::FindStops>> ScanForms()
{
    std::vector<std::pair<const char*, gw_reader_scan::FindStops>> forms{{"bytewise", gw_reader_scan::FindStopsBytewise}};
#if GW_SIMD
    forms.emplace_back("SSE2", gw_reader_scan::FindStopsSse2);
    if (gw_simd::HasAvx2())
        forms.emplace_back("AVX2", gw_reader_scan::FindStopsAvx2);
#endif
    return forms;
}

// Each form finds exactly the stop bytes: every byte value at every place
// of a word, in words of random bytes around it.
TEST(ReaderPaths, LineScanFormsFindTheStopBytes)
{
    const std::string_view stops("\n\r\"/()<>[]{|}~\xFE\xFF");
    std::mt19937 rng(64);
    std::vector<unsigned char> bytes(3 * gw_reader_scan::kWordBytes);
    std::uint64_t masks[3];
    for (const auto& [name, find] : ScanForms()) {
        for (int c = 0; c < 256; ++c) {
            const bool stop = stops.find(static_cast<char>(c)) != std::string_view::npos;
            for (std::size_t at = 0; at < gw_reader_scan::kWordBytes; ++at) {
                for (auto& b : bytes)
                    b = static_cast<unsigned char>('a' + rng() % 26);
                bytes[gw_reader_scan::kWordBytes + at] = static_cast<unsigned char>(c);
                find(bytes.data(), 3, masks);
                ASSERT_EQ(masks[0], 0u) << name;
                ASSERT_EQ(masks[1], stop ? std::uint64_t{1} << at : 0) << name << " byte " << c << " at " << at;
                ASSERT_EQ(masks[2], 0u) << name;
            }
        }
    }
}

// And the reader with each form, against the byte-by-byte path.
TEST(ReaderPaths, AgreeOnRandomLinesWithEachScan)
{
    const gw_reader_scan::FindStops kept = gw_reader_scan::g_pfnFindStops.load();
    for (const auto& [name, find] : ScanForms()) {
        SCOPED_TRACE(name);
        gw_reader_scan::g_pfnFindStops.store(find);
        ExpectPathsAgreeOnFiles(RandomLines, 20261225, 500);
    }
    gw_reader_scan::g_pfnFindStops.store(kept);
}

}  // namespace

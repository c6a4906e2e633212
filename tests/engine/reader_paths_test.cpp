// The reader's two paths over seeded random files: runs of plain bytes
// taken at once (16 at a time where the build has SIMD) and every byte
// taken alone must leave the same rules, messages, maximum length and
// result.
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "fast_paths.h"
#include "support.h"

namespace {

// Pieces that mean something to the reader, and plain runs of lengths
// around the 16-byte scans.
std::string RandomFile(std::mt19937& rng)
{
    static const std::string_view kPieces[] = {
        "{Define}", "{Main}", "{Line}", "{Multiline}", "{Format}", "{SetMaxLength}", "{SetMaxLength}4",
        "{", "}", "[", "]", "(", ")", "<", ">", "|", "/", "~", "\"", "\n", "\r\n", "\r", " ", "\t",
        "[a]", "[**MAIN**]", "{Define}[a]", "{Define}[b c]", "12", "-7", std::string_view("\0", 1),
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

struct Load {
    bool loaded;
    std::string rules;
    std::vector<std::string> messages;
    std::int32_t maxLength;
};

Load LoadWith(const std::string& text, bool byteByByte)
{
    gw_fast_paths::g_bReaderByteByByte = byteByByte;
    CPhraseEngine engine;
    const bool loaded = gw_test::LoadPhraseText(engine, text);
    gw_fast_paths::g_bReaderByteByByte = false;
    return {loaded, gw_test::DumpRules(engine.GetRules()), engine.GetMessages(), engine.GetMaxLength()};
}

TEST(ReaderPaths, AgreeOnRandomFiles)
{
    std::mt19937 rng(20240611);
    for (int file = 0; file < 3000; ++file) {
        const std::string text = RandomFile(rng);
        const Load fast = LoadWith(text, false);
        const Load slow = LoadWith(text, true);
        ASSERT_EQ(fast.loaded, slow.loaded) << gw_test::Escape(text);
        ASSERT_EQ(fast.rules, slow.rules) << gw_test::Escape(text);
        ASSERT_EQ(fast.messages, slow.messages) << gw_test::Escape(text);
        ASSERT_EQ(fast.maxLength, slow.maxLength) << gw_test::Escape(text);
    }
}

}  // namespace

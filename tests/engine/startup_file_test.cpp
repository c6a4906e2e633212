// The bundled startup.phr: it loads cleanly, and what it makes reads as
// typed text, with no blank before punctuation, no doubled blank and no
// blank at a line's end (an optional part left out must take its blank
// with it).
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "phrase_engine.h"
#include "random.h"
#include "support.h"

namespace {

constexpr std::string_view kCutMarker = "!!Maximum length exceeded!!";

// The first flaw of typesetting in phrase, or empty. A phrase cut at the
// maximum length may end in anything before its marker.
std::string Flaw(std::string_view phrase)
{
    if (phrase.ends_with(kCutMarker)) {
        phrase.remove_suffix(kCutMarker.size());
        while (phrase.ends_with(' '))
            phrase.remove_suffix(1);
    }
    for (std::size_t i = 0; i < phrase.size(); ++i) {
        const bool blank = phrase[i] == ' ';
        const char next = i + 1 < phrase.size() ? phrase[i + 1] : '\n';
        if (!blank)
            continue;
        if (std::string_view(".,;:!?").find(next) != std::string_view::npos)
            return "a blank before punctuation";
        if (next == ' ')
            return "a doubled blank";
        if (next == '\r' || next == '\n')
            return "a blank at the end of a line";
    }
    return {};
}

TEST(StartupFile, LoadsCleanlyAndMakesTidyPhrases)
{
    CPhraseEngine engine;
    ASSERT_TRUE(engine.LoadPhraseFile(GW_SOURCE_DIR "/startup.phr"));
    EXPECT_EQ(engine.GetMessages(), CStringList{});
    for (int level : {0, 5, 9}) {
        CSeedStream seeds(static_cast<std::uint32_t>(level) + 1);
        for (int i = 0; i < 10000; ++i) {
            const std::string phrase = engine.GeneratePhrase(seeds.Next(), level);
            const std::string flaw = Flaw(phrase);
            ASSERT_EQ(flaw, "") << "level " << level << ": " << gw_test::Escape(phrase);
        }
    }
}

// The check itself.
TEST(StartupFile, FlawsAreFound)
{
    EXPECT_EQ(Flaw("A tidy phrase, with: all of it!"), "");
    EXPECT_EQ(Flaw("Dear you,\r\n\tHello."), "");
    EXPECT_EQ(Flaw("a ."), "a blank before punctuation");
    EXPECT_EQ(Flaw("a  b"), "a doubled blank");
    EXPECT_EQ(Flaw("a "), "a blank at the end of a line");
    EXPECT_EQ(Flaw("a \r\nb"), "a blank at the end of a line");
    EXPECT_EQ(Flaw("cut in the middle !!Maximum length exceeded!!"), "");
    EXPECT_EQ(Flaw("cut  in the middle !!Maximum length exceeded!!"), "a doubled blank");
}

}  // namespace

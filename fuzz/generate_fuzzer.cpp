// Fuzz target: loads a phrase file, then generates a phrase at every level.
// Input: 4 bytes of seed, 4 bytes of a level of any value, then the file.
// Besides crashes, leaks and undefined behaviour it catches a phrase longer
// than its cap allows, levels outside 0 to 9 that do not act as 0 or 9, a
// phrase that differs from the literal rewriting loop's (tests/support),
// and a phrase written into a buffer that differs from the one returned.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "naive_expander.h"

namespace {

constexpr std::size_t kHeader = 8;
// Expansion costs up to its budget per phrase; long inputs and long caps
// make every run slower without reaching code that short ones miss.
constexpr std::size_t kMaxInput = 1u << 14;
constexpr std::int32_t kMaxLength = 1024;
constexpr std::string_view kLimitMarker = "!!Expansion limit reached!!";
constexpr std::size_t kMarkerLength = 27;  // the length marker's too
// The literal loop rebuilds the whole text in every pass: at the full
// budget an input that runs to it would cost a million such passes.
#ifdef GW_FUZZING_ONLY_BUDGET
constexpr bool kSmallBudget = true;
#else
constexpr bool kSmallBudget = false;
#endif

// A nonzero seed for phrase k: 0 would mean the clock.
int PhraseSeed(std::uint32_t base, int k)
{
    std::uint32_t s = base + 7919u * static_cast<std::uint32_t>(k);
    return s ? static_cast<int>(s) : 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < kHeader || size > kMaxInput)
        return 0;
    std::uint32_t seed;
    std::int32_t anyLevel;
    std::memcpy(&seed, data, 4);
    std::memcpy(&anyLevel, data + 4, 4);
    std::string_view bytes(reinterpret_cast<const char*>(data) + kHeader, size - kHeader);

    gw_fuzz::CServedFile file(bytes);
    CPhraseEngine engine;
    if (!engine.LoadPhraseFile(file.Path())) {
        gw_fuzz::Check(engine.GeneratePhrase(PhraseSeed(seed, 0), 5) == engine.ErrorReport(),
                       "without a loaded file a phrase is the error report");
        return 0;
    }
    std::int32_t maxLength = engine.GetMaxLength();
    if (maxLength > kMaxLength)
        return 0;
    std::size_t longest = static_cast<std::size_t>(std::max(maxLength, 27)) + kMarkerLength;
    for (int level = 0; level <= 9; ++level) {
        std::string phrase = engine.GeneratePhrase(PhraseSeed(seed, level), level);
        gw_fuzz::Check(phrase.size() <= longest, "a phrase keeps to its maximum length");
    }
    int level = static_cast<int>(seed % 10);
    std::string phrase = engine.GeneratePhrase(PhraseSeed(seed, 11), level);
    if (kSmallBudget || !std::string_view(phrase).ends_with(kLimitMarker))
        gw_fuzz::Check(phrase == gw_test::NaiveGeneratePhrase(engine, PhraseSeed(seed, 11), level),
                       "the phrase is the literal rewriting loop's, draw for draw");
    int inRange = std::clamp(anyLevel, 0, 9);
    int s = PhraseSeed(seed, 10);
    gw_fuzz::Check(engine.GeneratePhrase(s, anyLevel) == engine.GeneratePhrase(s, inRange),
                   "a level acts as the nearest of 0 to 9, every time alike");
    std::string block = "k";
    const std::size_t end = engine.WritePhrase(s, inRange, block, 1);
    gw_fuzz::Check(block[0] == 'k' && std::string_view(block).substr(1, end - 1) == engine.GeneratePhrase(s, inRange),
                   "a phrase written into a buffer is the phrase, behind what the buffer held");
    return 0;
}

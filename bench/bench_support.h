// What several benchmarks share: the seeded draws and syllables that the
// load benchmark makes its files with (the check benchmark makes the same
// files), and a load of a text through a temporary file, as the tool
// loads one.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "phrase_engine.h"
#include "random.h"

namespace gw_bench {

// Seeded draws for the generators.
class CDraws {
public:
    explicit CDraws(std::uint32_t seed) : m_random(seed) {}
    int Below(int n) { return static_cast<int>(Wide() % static_cast<std::uint32_t>(n)); }
    bool Chance(int percent) { return Below(100) < percent; }

private:
    std::uint32_t Wide() { return static_cast<std::uint32_t>(m_random.Draw()) << 15 | m_random.Draw(); }
    CRandom m_random;
};

inline constexpr const char* kSyllables[] = {
    "gab", "ble", "wit", "zon", "fli", "mop", "rum", "dle", "squa", "ker", "plo", "ver",
    "snu", "ffle", "bo", "gle", "wum", "pet", "tri", "zzle", "ma", "lar", "quo", "nk",
    "fen", "dor", "pud", "ding", "wib", "wob", "nar", "glo",
};

// Loads a phrase text through a temporary file; false when the load fails.
inline bool LoadThroughFile(CPhraseEngine& engine, const std::string& text)
{
    char path[] = "/tmp/gw-bench-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("cannot write a temp file");
    ::close(fd);
    const bool loaded = engine.LoadPhraseFile(path);
    ::unlink(path);
    return loaded;
}

}  // namespace gw_bench

// The portable random generator: the same sequence on every platform
// and compiler. A draw advances a 32-bit state by a linear congruence
// and yields bits 16 to 30 of it, 0 to 32767.
#pragma once

#include <cstdint>

class CRandom {
public:
    static constexpr int kMax = 0x7FFF;

    constexpr explicit CRandom(std::uint32_t seed = 1) : m_state(seed) {}

    void Seed(std::uint32_t seed) { m_state = seed; }
    int Draw()
    {
        m_state = m_state * kMultiplier + kIncrement;
        return static_cast<int>((m_state >> 16) & 0x7FFF);
    }
    std::uint32_t State() const { return m_state; }

    // Moves on as n draws would, in O(log n) steps. The states repeat
    // after 2^32 draws.
    void Skip(std::uint64_t n);
    // The draws that take the state `from` to `to`, below 2^32: every
    // state lies on the one cycle.
    static std::uint32_t Distance(std::uint32_t from, std::uint32_t to);

    static constexpr std::uint32_t kMultiplier = 214013u;
    static constexpr std::uint32_t kIncrement = 2531011u;

private:
    std::uint32_t m_state;
};

// The generator that phrase expansion seeds and draws from: one per
// thread, so that threads making phrases at once share nothing; a program
// of one thread (the window) has exactly one.
void GwSrand(std::uint32_t seed);
int GwRand();
CRandom& GwProcessRandom();

// A stream of phrase seeds, independent of the process-wide generator:
// each seed is a * 32768 + b for its next two draws a and b, drawn again
// while that is 0 (a phrase seed of 0 would mean "seed from the clock").
class CSeedStream {
public:
    explicit CSeedStream(std::uint32_t seed = 1) : m_random(seed) {}

    void Seed(std::uint32_t seed) { m_random.Seed(seed); }
    // Moves on as n calls of Next would, redrawn pairs included, in
    // O(log n) steps.
    void Skip(std::uint64_t n);
    std::uint32_t State() const { return m_random.State(); }
    int Next()
    {
        int s;
        do {
            int a = m_random.Draw();
            s = a * 32768 + m_random.Draw();
        } while (s == 0);
        return s;
    }

private:
    CRandom m_random;
};

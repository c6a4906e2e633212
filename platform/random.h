// The portable random generator: the same sequence on every platform
// and compiler. A draw advances a 32-bit state by a linear congruence
// and yields bits 16 to 30 of it, 0 to 32767.
#pragma once

#include <cstdint>

class CRandom {
public:
    static constexpr int kMax = 0x7FFF;

    explicit CRandom(std::uint32_t seed = 1) : m_state(seed) {}

    void Seed(std::uint32_t seed) { m_state = seed; }
    int Draw()
    {
        m_state = m_state * 214013u + 2531011u;
        return static_cast<int>((m_state >> 16) & 0x7FFF);
    }
    std::uint32_t State() const { return m_state; }

private:
    std::uint32_t m_state;
};

// The process-wide generator that phrase expansion seeds and draws from.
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

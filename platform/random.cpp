#include "random.h"

#include <algorithm>
#include <vector>

CRandom& GwProcessRandom()
{
    thread_local CRandom t_random;
    return t_random;
}

void GwSrand(std::uint32_t seed) { GwProcessRandom().Seed(seed); }
int GwRand() { return GwProcessRandom().Draw(); }

namespace {

// The state after n draws from x: x -> a x + c taken n times is
// x -> A x + C, composed by squaring (the arithmetic is mod 2^32).
std::uint32_t Advance(std::uint32_t x, std::uint32_t n)
{
    std::uint32_t a = CRandom::kMultiplier, c = CRandom::kIncrement;  // the map of 2^k draws
    std::uint32_t totalA = 1, totalC = 0;
    for (; n; n >>= 1) {
        if (n & 1) {
            totalA *= a;
            totalC = totalC * a + c;
        }
        c *= a + 1;
        a *= a;
    }
    return totalA * x + totalC;
}

int DrawAt(std::uint32_t state) { return static_cast<int>((state >> 16) & 0x7FFF); }

// The states from which a pair of draws is 0 and 0, the pair that the
// seed stream draws again: bits 16 to 30 clear in the state after each
// draw. There are a handful in the whole cycle.
const std::vector<std::uint32_t>& ZeroPairStarts()
{
    static const std::vector<std::uint32_t> s_starts = [] {
        std::vector<std::uint32_t> starts;
        for (std::uint32_t free = 0; free < (1u << 17); ++free) {  // bit 31 and bits 0 to 15
            const std::uint32_t first = (free >> 16) << 31 | (free & 0xFFFF);
            if (DrawAt(first * CRandom::kMultiplier + CRandom::kIncrement) == 0)
                starts.push_back(Advance(first, 0xFFFFFFFFu));  // one draw back
        }
        return starts;
    }();
    return s_starts;
}

}  // namespace

void CRandom::Skip(std::uint64_t n) { m_state = Advance(m_state, static_cast<std::uint32_t>(n)); }

// Bit by bit: the low k bits of the state repeat after 2^k draws and
// take every value once on the way, so 2^k more draws keep bits below k
// and flip bit k.
std::uint32_t CRandom::Distance(std::uint32_t from, std::uint32_t to)
{
    std::uint32_t n = 0;
    for (int k = 0; k < 32; ++k)
        if ((Advance(from, n) ^ to) >> k & 1)
            n += std::uint32_t{1} << k;
    return n;
}

// Pairs are drawn at even distances from the state, and one that comes
// out 0 and 0 is drawn again: n seeds take n pairs plus one for each such
// pair they meet. The pairs' own cycle is 2^31 long, and those of them
// that give no seed are found by their distance from here.
void CSeedStream::Skip(std::uint64_t n)
{
    if (n == 0)
        return;
    constexpr std::uint64_t kCycle = std::uint64_t{1} << 31;  // pairs
    const std::uint32_t here = m_random.State();
    std::vector<std::uint64_t> zeros;  // pair indexes within one cycle, ascending
    for (std::uint32_t start : ZeroPairStarts()) {
        const std::uint32_t d = CRandom::Distance(here, start);
        if (d % 2 == 0)
            zeros.push_back(d / 2);
    }
    std::sort(zeros.begin(), zeros.end());
    // Whole cycles first, so that the rest is 1 to a cycle's seeds: the
    // last pair taken then gives a seed, as after n calls of Next.
    const std::uint64_t perCycle = kCycle - zeros.size();
    const std::uint64_t cycles = (n - 1) / perCycle;
    std::uint64_t pairs = n - cycles * perCycle;
    for (std::uint64_t z : zeros)
        if (z < pairs)
            ++pairs;
    m_random.Skip(2 * (cycles * kCycle + pairs));  // mod 2^32 is all that counts
}

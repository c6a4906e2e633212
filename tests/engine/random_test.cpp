// The generator's jumps against stepping draw by draw, the seed stream's
// jumps against calls of Next (streams that meet a pair of zeros, which it
// draws again, included), and the expansion generator being per thread.
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "random.h"

namespace {

// The state that many draws before `state`.
std::uint32_t Before(std::uint32_t state, std::uint32_t draws)
{
    CRandom r(state);
    r.Skip((std::uint64_t{1} << 32) - draws);
    return r.State();
}

// States whose next two draws are both 0: the seed stream draws such a
// pair again. A draw of 0 leaves bits 16 to 30 of the state clear, so
// the states one draw before those are all there is to try.
const std::vector<std::uint32_t>& ZeroPairStates()
{
    static const std::vector<std::uint32_t> s_states = [] {
        std::vector<std::uint32_t> states;
        for (std::uint32_t free = 0; free < (1u << 17); ++free) {
            CRandom r(Before((free >> 16) << 31 | (free & 0xFFFF), 1));
            const std::uint32_t start = r.State();
            if (r.Draw() == 0 && r.Draw() == 0)
                states.push_back(start);
        }
        return states;
    }();
    return s_states;
}

void ExpectSkipIsStepping(std::uint32_t seed, std::uint64_t n)
{
    CSeedStream stepped(seed), jumped(seed);
    for (std::uint64_t i = 0; i < n; ++i)
        stepped.Next();
    jumped.Skip(n);
    ASSERT_EQ(jumped.State(), stepped.State()) << "seed " << seed << ", " << n << " seeds";
    EXPECT_EQ(jumped.Next(), stepped.Next());
}

}  // namespace

TEST(Random, SkipIsStepping)
{
    for (std::uint32_t seed : {0u, 1u, 12345u, 0xFFFFFFFFu}) {
        CRandom stepped(seed);
        for (std::uint64_t n = 0; n < 300; ++n) {
            CRandom jumped(seed);
            jumped.Skip(n);
            ASSERT_EQ(jumped.State(), stepped.State()) << seed << " " << n;
            stepped.Draw();
        }
        CRandom whole(seed);
        whole.Skip(std::uint64_t{1} << 32);  // one whole cycle
        EXPECT_EQ(whole.State(), seed);
        whole.Skip((std::uint64_t{3} << 32) + 5);
        CRandom five(seed);
        five.Skip(5);
        EXPECT_EQ(whole.State(), five.State());
    }
}

TEST(Random, DistanceFindsTheDraws)
{
    for (std::uint32_t from : {0u, 7u, 0x80000000u}) {
        for (std::uint32_t n : {0u, 1u, 2u, 1000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
            CRandom r(from);
            r.Skip(n);
            EXPECT_EQ(CRandom::Distance(from, r.State()), n) << from << " " << n;
        }
    }
}

TEST(SeedStream, SkipIsCallsOfNext)
{
    for (std::uint32_t seed : {1u, 42u, 4294967295u})
        for (std::uint64_t n : {0u, 1u, 2u, 3u, 1000u, 100000u})
            ExpectSkipIsStepping(seed, n);
}

TEST(SeedStream, SkipCountsRedrawnZeroPairs)
{
    const std::vector<std::uint32_t>& zeros = ZeroPairStates();
    ASSERT_FALSE(zeros.empty());
    for (std::uint32_t zero : zeros) {
        // The zero pair at the stream's start, as its 1st, 2nd, 11th pair,
        // and at an odd distance (a pair then straddles it).
        for (std::uint32_t draws : {0u, 2u, 20u, 1u, 21u}) {
            const std::uint32_t seed = Before(zero, draws);
            for (std::uint64_t n : {0u, 1u, 9u, 10u, 11u, 12u, 40u})
                ExpectSkipIsStepping(seed, n);
        }
    }
}

TEST(SeedStream, SkipsAddUpAcrossCycles)
{
    // The pairs repeat after 2^31; skips of any length compose.
    const std::uint64_t cycle = std::uint64_t{1} << 31;
    for (std::uint32_t seed : {Before(ZeroPairStates()[0], 6), 3u}) {
        for (std::uint64_t a : {cycle - 1, cycle, 5 * cycle + 17, std::uint64_t{1} << 62}) {
            CSeedStream once(seed), twice(seed);
            once.Skip(a + 9);
            twice.Skip(a);
            twice.Skip(9);
            EXPECT_EQ(once.State(), twice.State()) << seed << " " << a;
        }
    }
}

TEST(Generator, OnePerThread)
{
    GwSrand(5);
    std::uint32_t other = 0;
    std::thread t([&] {
        other = GwProcessRandom().State();  // a new thread's own, from seed 1
        GwSrand(99);
        GwRand();
    });
    t.join();
    EXPECT_EQ(other, 1u);
    EXPECT_EQ(GwProcessRandom().State(), 5u);
}

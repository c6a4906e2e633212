// The parts --shard I/N writes: consecutive, covering the run exactly,
// sizes apart by one at most, for counts and part counts up to 2^64 - 1.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "shard.h"

TEST(Shard, PartsCoverTheRunInOrder)
{
    const std::vector<std::uint64_t> counts = {0, 1, 7, 100, 1000003, UINT64_MAX - 1, UINT64_MAX};
    const std::vector<std::uint64_t> parts = {1, 2, 3, 7, 1000, UINT64_MAX};
    for (std::uint64_t count : counts) {
        for (std::uint64_t n : parts) {
            // Every part of a small N; the first, the middle and the last two of a large one.
            std::vector<std::uint64_t> indexes;
            if (n <= 1000)
                for (std::uint64_t i = 1; i <= n; ++i)
                    indexes.push_back(i);
            else
                indexes = {1, 2, n / 2, n - 1, n};
            const std::uint64_t smallest = count / n;
            for (std::uint64_t i : indexes) {
                const CPhraseRange r = ShardRange(count, {i, n});
                const CPhraseRange before = i > 1 ? ShardRange(count, {i - 1, n}) : CPhraseRange{0, 0};
                ASSERT_EQ(r.m_nFirst, before.m_nEnd) << count << " " << i << "/" << n;
                ASSERT_LE(r.m_nFirst, r.m_nEnd);
                ASSERT_TRUE(r.m_nEnd - r.m_nFirst == smallest || r.m_nEnd - r.m_nFirst == smallest + 1)
                    << count << " " << i << "/" << n;
            }
            EXPECT_EQ(ShardRange(count, {n, n}).m_nEnd, count);
        }
    }
}

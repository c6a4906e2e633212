// A seed that differs between runs, even two started in the same second:
// from the system's random source, the clock only when that fails.
#pragma once

#include <cstdint>

std::uint32_t SystemRandomSeed();

// The clock's share alone: seconds and nanoseconds of the real-time clock
// mixed with the process id. What SystemRandomSeed falls back on.
std::uint32_t ClockSeed();

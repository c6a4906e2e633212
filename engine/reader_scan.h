// The scan behind the reader's fast path over whole lines: which bytes of
// them stop it, as bits, 64 bytes to a word. Three forms give the same
// bits: one byte at a time, 16 bytes at a time (SSE2, the x86-64
// baseline) and 32 at a time (AVX2, where the processor has it).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "simd.h"

namespace gw_reader_scan {

constexpr std::size_t kWordBytes = 64;

// Bit i of masks[w] is set when p[64 w + i] is one of the bytes that a
// line's plain text ends at: a line feed, a double quote, a slash, one of
// ( ) < > [ ] { | } ~, or 254 or 255; or a carriage return, which may end
// the line. words * 64 bytes from p are read.
using FindStops = void (*)(const unsigned char* p, std::size_t words, std::uint64_t* masks);

void FindStopsBytewise(const unsigned char* p, std::size_t words, std::uint64_t* masks);
#if GW_SIMD
void FindStopsSse2(const unsigned char* p, std::size_t words, std::uint64_t* masks);
// Only where gw_simd::HasAvx2().
void FindStopsAvx2(const unsigned char* p, std::size_t words, std::uint64_t* masks);
#endif

// The form the reader uses: the widest this processor and build have,
// picked at the first scan. Tests may store another.
extern std::atomic<FindStops> g_pfnFindStops;

}  // namespace gw_reader_scan

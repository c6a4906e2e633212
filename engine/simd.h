// The 16-byte scans of the reader and the expander (and the reader's
// 32-byte one, where the processor has AVX2). GW_SIMD is 1 where
// SSE2 is there and the build has not asked for the scalar branches
// (GW_NO_SIMD), which every scan keeps beside its wide one and which the
// tests compare with it.
#pragma once

#include <bit>

#if defined(__SSE2__) && !defined(GW_NO_SIMD)
#define GW_SIMD 1
#include <emmintrin.h>
#else
#define GW_SIMD 0
#endif

namespace gw_simd {

// Index of the lowest set bit; bits is not 0.
inline unsigned LowestBit(unsigned bits)
{
    return static_cast<unsigned>(std::countr_zero(bits));
}

#if GW_SIMD
// Whether the processor runs AVX2 code, for scans that pick their width
// at run time: the build itself assumes no more than SSE2.
inline bool HasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

inline __m128i Load(const void* p)
{
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

// Bytes of v equal to c: all ones, the others zero.
inline __m128i Equal(__m128i v, int c)
{
    return _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(c)));
}

// Bit k set when byte k of m has its top bit set.
inline unsigned Mask(__m128i m)
{
    return static_cast<unsigned>(_mm_movemask_epi8(m));
}

// Bit k set when p[k] is one of the bytes (k in 0 to 15).
template <char A, char... More>
unsigned MatchMask(const char* p)
{
    const __m128i v = Load(p);
    __m128i m = Equal(v, A);
    ((m = _mm_or_si128(m, Equal(v, More))), ...);
    return Mask(m);
}
#endif

}  // namespace gw_simd

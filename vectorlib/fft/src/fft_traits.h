#pragma once

// What differs between the three builds of the real-FFT kernels, in one place:
// the vector width of the radix passes, the radix sequence, the cache blocking
// of the AVX build and the layouts of the tables.  Kernels test these with
// `if constexpr`; no kernel source looks at the build's defines itself.
//
// Vec4 and Vec8 are thin wrappers of the 128- and 256-bit registers, so that a
// pass is written once as a template over the register it runs on.  Vec8
// exists only in the AVX build.

#include "build_config.h"

#include <cstddef>
#include <cstdint>

namespace VP_NS {
namespace fft {

enum class Build
{
    Avx,
    Sse41,
    Sse3,
};

#if defined(VP_BUILD_AVX)
inline constexpr Build kBuild = Build::Avx;
#elif defined(VP_BUILD_SSE41)
inline constexpr Build kBuild = Build::Sse41;
#else
inline constexpr Build kBuild = Build::Sse3;
#endif

struct Vec4
{
    using T = __m128;
    static constexpr int width = 4;

    static T load(const float* p) { return _mm_load_ps(p); }
    static T loadu(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, T v) { _mm_store_ps(p, v); }
    static void storeu(float* p, T v) { _mm_storeu_ps(p, v); }
    static T set1(float x) { return _mm_set1_ps(x); }
    static T add(T a, T b) { return _mm_add_ps(a, b); }
    static T sub(T a, T b) { return _mm_sub_ps(a, b); }
    static T mul(T a, T b) { return _mm_mul_ps(a, b); }

    // Two registers of interleaved pairs (re, im) -> the real parts and the
    // imaginary parts, lanes in pair order.
    static void deinterleave(T a, T b, T& re, T& im)
    {
        re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    }

    // The inverse of deinterleave, stored as 2 * width floats at any address.
    static void storeInterleaved(float* p, T re, T im)
    {
        _mm_storeu_ps(p, _mm_unpacklo_ps(re, im));
        _mm_storeu_ps(p + 4, _mm_unpackhi_ps(re, im));
    }

    // `width` interleaved pairs at any address as real and imaginary parts,
    // in the lane order of pairLanes; storePairs is its inverse.
    static void loadPairs(const float* p, T& re, T& im) { deinterleave(loadu(p), loadu(p + 4), re, im); }
    static void storePairs(float* p, T re, T im) { storeInterleaved(p, re, im); }

    // Reverses the lanes: turns the pairs of loadPairs at the mirrored places
    // into the lane order of the pairs themselves.
    static T reverse(T v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

    static T broadcast(const float* p) { return _mm_set1_ps(*p); }
};

#if defined(VP_BUILD_AVX)
struct Vec8
{
    using T = __m256;
    static constexpr int width = 8;

    static T load(const float* p) { return _mm256_load_ps(p); }
    static T loadu(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, T v) { _mm256_store_ps(p, v); }
    static void storeu(float* p, T v) { _mm256_storeu_ps(p, v); }
    static T set1(float x) { return _mm256_set1_ps(x); }
    static T add(T a, T b) { return _mm256_add_ps(a, b); }
    static T sub(T a, T b) { return _mm256_sub_ps(a, b); }
    static T mul(T a, T b) { return _mm256_mul_ps(a, b); }

    static void storeInterleaved(float* p, T re, T im)
    {
        const T lo = _mm256_unpacklo_ps(re, im);  // pairs 0 1 | 4 5
        const T hi = _mm256_unpackhi_ps(re, im);  // pairs 2 3 | 6 7
        _mm256_storeu_ps(p, _mm256_permute2f128_ps(lo, hi, 0x20));
        _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
    }

    // Pairs 0 ... 7 come out in the lanes 0 1 4 5 | 2 3 6 7 (the in-lane
    // shuffles work on each 128-bit half); storePairs puts them back.
    static void loadPairs(const float* p, T& re, T& im)
    {
        const T a = loadu(p);
        const T b = loadu(p + 8);
        re = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        im = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    }
    static void storePairs(float* p, T re, T im)
    {
        _mm256_storeu_ps(p, _mm256_unpacklo_ps(re, im));
        _mm256_storeu_ps(p + 8, _mm256_unpackhi_ps(re, im));
    }

    static T reverse(T v)
    {
        const T swapped = _mm256_permute2f128_ps(v, v, 0x01);
        return _mm256_shuffle_ps(swapped, swapped, _MM_SHUFFLE(0, 1, 2, 3));
    }

    static T broadcast(const float* p) { return _mm256_broadcast_ss(p); }
};
using WideVec = Vec8;
#else
using WideVec = Vec4;
#endif

// The radix passes work on split blocks of this many complex values from the
// build's widest pass on (the AVX build's first pass still writes blocks of 4).
inline constexpr int kSplitBlock = WideVec::width;

// Alignment (bytes) a destination needs to serve as the passes' working buffer.
inline constexpr std::uintptr_t kWorkAlignment = kSplitBlock * sizeof(float);

// The AVX build runs the early passes of large transforms on blocks of this
// many complex values (16 KiB) so that a block stays in the first-level cache.
inline constexpr bool kCacheBlocking = kBuild == Build::Avx;
inline constexpr std::size_t kCacheBlockValues = 2048;

// Radix (4 or 8) of the pass that follows the first `bitsDone` bits of a
// complex transform of 2^m points (bitsDone >= 2: the first pass is always
// radix 4).  The twiddle table lays its sections out by the same rule.
constexpr int passRadix(int m, int bitsDone)
{
    const int left = m - bitsDone;
    if constexpr (kBuild == Build::Avx) {
        if (bitsDone == 2)
            return 4;
        if (left == 3 || (left > 4 && m <= 11) || (bitsDone == 4 && m % 2 == 1))
            return 8;
        return 4;
    } else if constexpr (kBuild == Build::Sse41) {
        return left % 3 == 0 ? 8 : 4;
    } else {
        if (bitsDone == 2)
            return (m == 7 || m == 10 || m == 11 || m == 13 || m == 14) ? 8 : 4;
        return (left == 3 || left > 4) ? 8 : 4;
    }
}

// Recombination tables: from this many complex points on they take the
// two-level form (fine and coarse twiddles); the SSE3 build stores the fine
// entries in groups of four first components, then four second components.
inline constexpr std::int64_t kTwoLevelRecombinationPoints = kBuild == Build::Sse41 ? 1048576 : 262144;
inline constexpr bool kRecombinationGroupsOfFour = kBuild == Build::Sse3;

}  // namespace fft
}  // namespace VP_NS

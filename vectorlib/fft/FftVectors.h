#pragma once

// Registers of the real-FFT kernels: Vec4 wraps the 128-bit register in every
// build, Vec8 the 256-bit register of the AVX build, so that a pass or a
// recombination step is written once as a template over the register it runs
// on.  Besides arithmetic they hold the few shuffles the kernels need between
// interleaved pairs and split real/imaginary registers.  FftWideVec is the
// build's widest register (FftBuild.h decides the rest per build).

#include "FftBuild.h"

#include <cstddef>
#include <cstdint>

namespace VP_NS {
namespace fft {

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

    // Transposes the 4 x 4 matrix of four registers (within each 128-bit
    // half in Vec8).
    static void transpose4(T& a, T& b, T& c, T& d) { _MM_TRANSPOSE4_PS(a, b, c, d); }

    // The pair offset (0 ... width-1) that loadPairs puts in lane l of 128-bit
    // half h, and the store of one such half (aligned).
    static constexpr int halves = 1;
    static constexpr int pairLane(int l, int) { return l; }
    static void storeHalf(float* p, T v, int) { _mm_store_ps(p, v); }
};

#if defined(__AVX__)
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

    static void transpose4(T& a, T& b, T& c, T& d)
    {
        const T t0 = _mm256_unpacklo_ps(a, b);
        const T t1 = _mm256_unpacklo_ps(c, d);
        const T t2 = _mm256_unpackhi_ps(a, b);
        const T t3 = _mm256_unpackhi_ps(c, d);
        a = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
        b = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
        c = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
        d = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
    }

    static constexpr int halves = 2;
    static constexpr int pairLane(int l, int h) { return (l & 1) + 4 * (l >> 1) + 2 * h; }
    static void storeHalf(float* p, T v, int h)
    {
        if (h == 0)
            _mm_store_ps(p, _mm256_castps256_ps128(v));
        else
            _mm_store_ps(p, _mm256_extractf128_ps(v, 1));
    }
};
using WideVec = Vec8;
#else
using WideVec = Vec4;
#endif

}  // namespace fft
}  // namespace VP_NS

#pragma once

// The build's float registers, one wrapper for the vector primitives and the
// real-FFT kernels alike: Vec<4> is the 128-bit register (every build), Vec<8>
// the 256-bit register (AVX build only).  Kernels written once as templates
// over the register take one of them as their V.
//
// Besides loads, stores and lane arithmetic the wrappers hold the few
// shuffles the FFT kernels need: between interleaved complex pairs and
// registers of real and imaginary parts, and the complex transposes of the
// codelets.  Everything lives in the build's namespace, so each build gets its
// own copy compiled with its own instructions.

#include "build_traits.h"

namespace VP_NS {

template <int W>
struct Vec;

template <>
struct Vec<4>
{
    using Type = __m128;
    static constexpr int width = 4;
    // Complex pairs (re, im) per register, and 128-bit halves per register.
    static constexpr int complexWidth = 2;
    static constexpr int halves = 1;

    static Type load(const float* p) { return _mm_load_ps(p); }
    static Type loadu(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, Type v) { _mm_store_ps(p, v); }
    static void storeu(float* p, Type v) { _mm_storeu_ps(p, v); }

    template <bool Aligned>
    static Type load(const float* p)
    {
        if constexpr (Aligned)
            return _mm_load_ps(p);
        else
            return _mm_loadu_ps(p);
    }

    template <bool Aligned>
    static void store(float* p, Type v)
    {
        if constexpr (Aligned)
            _mm_store_ps(p, v);
        else
            _mm_storeu_ps(p, v);
    }

    // Unaligned accesses in 128-bit pieces: the same as loadu and storeu here.
    static Type loaduByHalves(const float* p) { return _mm_loadu_ps(p); }
    static void storeuByHalves(float* p, Type v) { _mm_storeu_ps(p, v); }

    static Type broadcast(float value) { return _mm_set1_ps(value); }
    static Type broadcastFrom(const float* p) { return _mm_set1_ps(*p); }

    static Type add(Type a, Type b) { return _mm_add_ps(a, b); }
    static Type sub(Type a, Type b) { return _mm_sub_ps(a, b); }
    static Type mul(Type a, Type b) { return _mm_mul_ps(a, b); }
    static Type bitAnd(Type a, Type b) { return _mm_and_ps(a, b); }
    // ~a & b
    static Type bitAndNot(Type a, Type b) { return _mm_andnot_ps(a, b); }
    static Type bitOr(Type a, Type b) { return _mm_or_ps(a, b); }
    static Type bitXor(Type a, Type b) { return _mm_xor_ps(a, b); }

    // (re, im) -> (im, re) in every complex pair.
    static Type swapParts(Type a) { return _mm_shuffle_ps(a, a, 0xB1); }

    // Transposes a 2 x 2 block of complex pairs: rows[i] pair j becomes
    // rows[j] pair i.
    static void transposeComplex(Type* rows)
    {
        const Type r0 = rows[0];
        rows[0] = _mm_movelh_ps(r0, rows[1]);
        rows[1] = _mm_movehl_ps(rows[1], r0);
    }

    // Two registers of interleaved pairs (re, im) -> the real parts and the
    // imaginary parts, lanes in pair order.
    static void deinterleave(Type a, Type b, Type& re, Type& im)
    {
        re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    }

    // The inverse of deinterleave, stored as 2 * width floats at any address.
    static void storeInterleaved(float* p, Type re, Type im)
    {
        _mm_storeu_ps(p, _mm_unpacklo_ps(re, im));
        _mm_storeu_ps(p + 4, _mm_unpackhi_ps(re, im));
    }

    // `width` interleaved pairs at any address as real and imaginary parts,
    // in the lane order of pairLane; storePairs is its inverse.
    static void loadPairs(const float* p, Type& re, Type& im) { deinterleave(loadu(p), loadu(p + 4), re, im); }
    static void storePairs(float* p, Type re, Type im) { storeInterleaved(p, re, im); }

    // Reverses the lanes: turns the pairs of loadPairs at the mirrored places
    // into the lane order of the pairs themselves.
    static Type reverse(Type v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

    // Transposes the 4 x 4 matrix of four registers (within each 128-bit
    // half in Vec<8>).
    static void transpose4(Type& a, Type& b, Type& c, Type& d) { _MM_TRANSPOSE4_PS(a, b, c, d); }

    // The pair offset (0 ... width-1) that loadPairs puts in lane l of 128-bit
    // half h, and the store of one such half (aligned).
    static constexpr int pairLane(int l, int) { return l; }
    static void storeHalf(float* p, Type v, int) { _mm_store_ps(p, v); }
};

// Two doubles in a 128-bit register (every build): the double-precision
// lanes of the division, threshold and complex threshold kernels.
struct VecD2
{
    using Type = __m128d;

    template <bool Aligned>
    static Type load(const double* p)
    {
        if constexpr (Aligned)
            return _mm_load_pd(p);
        else
            return _mm_loadu_pd(p);
    }

    template <bool Aligned>
    static void store(double* p, Type v)
    {
        if constexpr (Aligned)
            _mm_store_pd(p, v);
        else
            _mm_storeu_pd(p, v);
    }

    static Type broadcast(double value) { return _mm_set1_pd(value); }
    static Type zero() { return _mm_setzero_pd(); }

    static Type add(Type a, Type b) { return _mm_add_pd(a, b); }
    static Type sub(Type a, Type b) { return _mm_sub_pd(a, b); }
    static Type mul(Type a, Type b) { return _mm_mul_pd(a, b); }
    static Type min(Type a, Type b) { return _mm_min_pd(a, b); }
    static Type max(Type a, Type b) { return _mm_max_pd(a, b); }

    static Type less(Type a, Type b) { return _mm_cmplt_pd(a, b); }
    static Type greater(Type a, Type b) { return _mm_cmpgt_pd(a, b); }
    static Type atLeast(Type a, Type b) { return _mm_cmpge_pd(a, b); }
    static Type atMost(Type a, Type b) { return _mm_cmple_pd(a, b); }
    static Type notAtMost(Type a, Type b) { return _mm_cmpnle_pd(a, b); }
    static Type equal(Type a, Type b) { return _mm_cmpeq_pd(a, b); }

    static Type bitAnd(Type a, Type b) { return _mm_and_pd(a, b); }
    // ~a & b
    static Type bitAndNot(Type a, Type b) { return _mm_andnot_pd(a, b); }
    static Type bitOr(Type a, Type b) { return _mm_or_pd(a, b); }
    // a where the mask m is set, b elsewhere.
    static Type select(Type m, Type a, Type b) { return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b)); }
    static int bits(Type m) { return _mm_movemask_pd(m); }

    // (re, im) -> (im, re).
    static Type swapParts(Type v) { return _mm_shuffle_pd(v, v, 1); }
};

#if defined(__AVX__)
template <>
struct Vec<8>
{
    using Type = __m256;
    static constexpr int width = 8;
    static constexpr int complexWidth = 4;
    static constexpr int halves = 2;

    static Type load(const float* p) { return _mm256_load_ps(p); }
    static Type loadu(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, Type v) { _mm256_store_ps(p, v); }
    static void storeu(float* p, Type v) { _mm256_storeu_ps(p, v); }

    template <bool Aligned>
    static Type load(const float* p)
    {
        if constexpr (Aligned)
            return _mm256_load_ps(p);
        else
            return _mm256_loadu_ps(p);
    }

    template <bool Aligned>
    static void store(float* p, Type v)
    {
        if constexpr (Aligned)
            _mm256_store_ps(p, v);
        else
            _mm256_storeu_ps(p, v);
    }

    // Unaligned accesses as two 128-bit halves.
    static Type loaduByHalves(const float* p)
    {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p)), _mm_loadu_ps(p + 4), 1);
    }
    static void storeuByHalves(float* p, Type v)
    {
        _mm_storeu_ps(p, _mm256_castps256_ps128(v));
        _mm_storeu_ps(p + 4, _mm256_extractf128_ps(v, 1));
    }

    static Type broadcast(float value) { return _mm256_set1_ps(value); }
    static Type broadcastFrom(const float* p) { return _mm256_broadcast_ss(p); }

    static Type add(Type a, Type b) { return _mm256_add_ps(a, b); }
    static Type sub(Type a, Type b) { return _mm256_sub_ps(a, b); }
    static Type mul(Type a, Type b) { return _mm256_mul_ps(a, b); }
    static Type bitAnd(Type a, Type b) { return _mm256_and_ps(a, b); }
    static Type bitAndNot(Type a, Type b) { return _mm256_andnot_ps(a, b); }
    static Type bitOr(Type a, Type b) { return _mm256_or_ps(a, b); }
    static Type bitXor(Type a, Type b) { return _mm256_xor_ps(a, b); }

    static Type swapParts(Type a) { return _mm256_permute_ps(a, 0xB1); }

    // Transposes a 4 x 4 block of complex pairs.
    static void transposeComplex(Type* rows)
    {
        const __m256d r0 = _mm256_castps_pd(rows[0]);
        const __m256d r1 = _mm256_castps_pd(rows[1]);
        const __m256d r2 = _mm256_castps_pd(rows[2]);
        const __m256d r3 = _mm256_castps_pd(rows[3]);
        const __m256d t0 = _mm256_unpacklo_pd(r0, r1);
        const __m256d t1 = _mm256_unpackhi_pd(r0, r1);
        const __m256d t2 = _mm256_unpacklo_pd(r2, r3);
        const __m256d t3 = _mm256_unpackhi_pd(r2, r3);
        rows[0] = _mm256_castpd_ps(_mm256_permute2f128_pd(t0, t2, 0x20));
        rows[1] = _mm256_castpd_ps(_mm256_permute2f128_pd(t1, t3, 0x20));
        rows[2] = _mm256_castpd_ps(_mm256_permute2f128_pd(t0, t2, 0x31));
        rows[3] = _mm256_castpd_ps(_mm256_permute2f128_pd(t1, t3, 0x31));
    }

    static void storeInterleaved(float* p, Type re, Type im)
    {
        const Type lo = _mm256_unpacklo_ps(re, im);  // pairs 0 1 | 4 5
        const Type hi = _mm256_unpackhi_ps(re, im);  // pairs 2 3 | 6 7
        _mm256_storeu_ps(p, _mm256_permute2f128_ps(lo, hi, 0x20));
        _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
    }

    // Pairs 0 ... 7 come out in the lanes 0 1 4 5 | 2 3 6 7 (the in-lane
    // shuffles work on each 128-bit half); storePairs puts them back.
    static void loadPairs(const float* p, Type& re, Type& im)
    {
        const Type a = loadu(p);
        const Type b = loadu(p + 8);
        re = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        im = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    }
    static void storePairs(float* p, Type re, Type im)
    {
        _mm256_storeu_ps(p, _mm256_unpacklo_ps(re, im));
        _mm256_storeu_ps(p + 8, _mm256_unpackhi_ps(re, im));
    }

    static Type reverse(Type v)
    {
        const Type swapped = _mm256_permute2f128_ps(v, v, 0x01);
        return _mm256_shuffle_ps(swapped, swapped, _MM_SHUFFLE(0, 1, 2, 3));
    }

    static void transpose4(Type& a, Type& b, Type& c, Type& d)
    {
        const Type t0 = _mm256_unpacklo_ps(a, b);
        const Type t1 = _mm256_unpacklo_ps(c, d);
        const Type t2 = _mm256_unpackhi_ps(a, b);
        const Type t3 = _mm256_unpackhi_ps(c, d);
        a = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
        b = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
        c = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
        d = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
    }

    static constexpr int pairLane(int l, int h) { return (l & 1) + 4 * (l >> 1) + 2 * h; }
    static void storeHalf(float* p, Type v, int h)
    {
        if (h == 0)
            _mm_store_ps(p, _mm256_castps256_ps128(v));
        else
            _mm_store_ps(p, _mm256_extractf128_ps(v, 1));
    }
};
#endif

// The wrapper of a register type: VecOf<__m128> is Vec<4>, VecOf<__m256> Vec<8>.
template <class R>
using VecOf = Vec<static_cast<int>(sizeof(R) / sizeof(float))>;

// The build's widest register.
using WideVec = Vec<BuildTraits::floatsPerVector>;

}  // namespace VP_NS

// Magnitude kernels for 16-bit, split float, double and 32-bit complex data,
// compiled once per processor build (the same 128-bit code in each).
//
// Every kernel runs a head of single elements up to the 16-byte alignment of
// one of its arrays, whole blocks, and the last partial block through one
// block routine (single elements and the last block on zero-padded local
// copies), so an element's result never depends on where it falls.

#include "build_traits.h"
#include "elementwise.h"

#include "vectorlib/magnitude_kernels.h"

#include <cstddef>
#include <cstdint>

namespace VP_NS {
namespace {

// N elements of T, zeros after the first `count` copied from p.
template <class T, int N>
struct Padded
{
    alignas(16) T v[N];
    Padded(const T* p, std::int32_t count) : v{} { __builtin_memcpy(v, p, sizeof(T) * static_cast<std::size_t>(count)); }
};

// `count` elements (fewer than a block) through the block routine on local
// copies padded with zero elements; only `count` results are written.
template <int N, class Out, class Block, class... In>
void paddedBlock(const Block& block, Out* dst, std::int32_t count, const In*... src)
{
    alignas(16) Out out[N];
    [&](const Padded<In, N>&... copies) { block.template operator()<false>(out, static_cast<const In*>(copies.v)...); }(
        Padded<In, N>(src, count)...);
    __builtin_memcpy(dst, out, sizeof(Out) * static_cast<std::size_t>(count));
}

// The walk: single elements until `lead` (one of the arrays, `leadBytes` per
// element; null for none) is 16-byte aligned, then whole blocks of N elements
// (the block routine is told when every array is 16-byte aligned, so that it
// may load and store aligned), then the rest as one padded block.  Every
// piece runs the same block routine, so an element's result never depends on
// where it falls.
template <int N, class Out, class Block, class... In>
void blocks(const Block& block, const void* lead, std::size_t leadBytes, Out* dst, std::int32_t len,
            const In*... src)
{
    std::int32_t i = 0;
    if (len >= N) {
        const std::int32_t head = lead == nullptr ? 0 : shape::split16(lead, leadBytes, len, N).head;
        for (; i < head; ++i)
            paddedBlock<N>(block, dst + i, 1, (src + i)...);
        const bool aligned = shape::isAligned(dst + i, 16) && (shape::isAligned(src + i, 16) && ...);
        if (aligned) {
            for (; len - i >= N; i += N)
                block.template operator()<true>(dst + i, (src + i)...);
        } else {
            for (; len - i >= N; i += N)
                block.template operator()<false>(dst + i, (src + i)...);
        }
    }
    if (len > i)
        paddedBlock<N>(block, dst + i, len - i, (src + i)...);
}

// ---- 16-bit complex to 16 bits, scaled and exactly rounded -----------------

// Four squared magnitudes s = re^2 + im^2 as int32 lanes from four Sc16 pairs
// (one multiply-add; (-32768, -32768) wraps to -2^31).
inline __m128i sumsOfSquares(__m128i pairs)
{
    return _mm_madd_epi16(pairs, pairs);
}

// s as float, the wrapping pair's -2^31 made +2^31.
inline __m128 sumAsFloat(__m128i s)
{
    return _mm_andnot_ps(_mm_set1_ps(-0.0f), _mm_cvtepi32_ps(s));
}

// (x r)((3 - r (x r)) c) with r the estimate of x (zeros replaced by
// `zeroStandIn` for the estimate only).
inline __m128 refinedRoot(__m128 x, __m128 c, float zeroStandIn)
{
    const __m128 isZero = _mm_cmpeq_ps(x, _mm_setzero_ps());
    const __m128 forEstimate = _mm_or_ps(_mm_andnot_ps(isZero, x), _mm_and_ps(isZero, _mm_set1_ps(zeroStandIn)));
    const __m128 r = _mm_rsqrt_ps(forEstimate);
    const __m128 xr = _mm_mul_ps(x, r);
    return _mm_mul_ps(xr, _mm_mul_ps(_mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(r, xr)), c));
}

// a > b for unsigned 32-bit lanes.
inline __m128i greaterUnsigned(__m128i a, __m128i b)
{
    const __m128i sign = _mm_set1_epi32(static_cast<int>(0x80000000u));
    return _mm_cmpgt_epi32(_mm_xor_si128(a, sign), _mm_xor_si128(b, sign));
}

// min(v, 32767) for lanes that are not negative.
inline __m128i atMost32767(__m128i v)
{
    const __m128i largest = _mm_set1_epi32(32767);
    const __m128i over = _mm_cmpgt_epi32(v, largest);
    return _mm_or_si128(_mm_and_si128(over, largest), _mm_andnot_si128(over, v));
}

// v^2 + v for lanes from 0 to 32767, from one multiply-add of the 16-bit
// pairs (v, v) and (v, 1).
inline __m128i squarePlusSelf(__m128i v)
{
    return _mm_madd_epi16(_mm_or_si128(v, _mm_slli_epi32(v, 16)), _mm_or_si128(v, _mm_set1_epi32(1 << 16)));
}

// The round-off test on four lanes, in 32-bit integer arithmetic: q is the
// estimate truncated (0 or more, at most one below the exact value, which it
// is within 0.02 of below 32768), s the exact sum of squares (2^31 wrapped
// to 0x80000000); the result is q raised by one where sqrt(s) 2^-k lies
// above q + 1/2 (or on it with q odd, so that a tie goes to the even side),
// saturated at 32767.  For |k| <= 15.
inline __m128i roundedMagnitudes(__m128i s, __m128i q, std::int32_t k)
{
    const __m128i one = _mm_set1_epi32(1);
    __m128i raise;  // all ones where q goes up
    if (k > 0) {
        // s > (2q + 1)^2 4^(k-1), unsigned: the bound stays below 2^32 and
        // 2q + 1 below 2^16, whose square is formed from 16-bit products.
        const __m128i u = _mm_add_epi32(_mm_add_epi32(q, q), one);
        const __m128i square = _mm_or_si128(_mm_mullo_epi16(u, u), _mm_slli_epi32(_mm_mulhi_epu16(u, u), 16));
        const __m128i half = _mm_sll_epi32(square, _mm_cvtsi32_si128(2 * k - 2));
        const __m128i odd = _mm_cmpeq_epi32(_mm_and_si128(q, one), one);
        raise = _mm_or_si128(greaterUnsigned(s, half), _mm_and_si128(_mm_cmpeq_epi32(s, half), odd));
        return atMost32767(_mm_sub_epi32(q, raise));
    }
    const __m128i q16 = atMost32767(q);
    const __m128i bound = squarePlusSelf(q16);  // (q16 + 1/2)^2 - 1/4
    if (k == 0) {
        // s > q16^2 + q16; s - 1 keeps the order of 0 to 2^31 as signed values.
        raise = _mm_cmpgt_epi32(_mm_sub_epi32(s, one), _mm_sub_epi32(bound, one));
        return atMost32767(_mm_sub_epi32(q16, raise));
    }
    // s 4^-k > q16^2 + q16.  Wherever q is below 32767 the exact value is
    // below 32767.02, so s 4^-k < 2^30 fits; elsewhere the result is 32767.
    const __m128i enlarged = _mm_sll_epi32(s, _mm_cvtsi32_si128(-2 * k));
    raise = _mm_cmpgt_epi32(enlarged, bound);
    const __m128i saturated = _mm_cmpgt_epi32(q, _mm_set1_epi32(32766));
    return atMost32767(_mm_sub_epi32(q16, _mm_or_si128(raise, saturated)));
}

struct ScaledMagnitude16
{
    std::int32_t scaleFactor;

    // Eight results from two registers of four pairs each, to any address.
    void operator()(std::int16_t* out, __m128i low, __m128i high) const
    {
        std::int16_t results[8];
        compute(results, low, high);
        __builtin_memcpy(out, results, sizeof results);
    }

    void compute(std::int16_t* dst, __m128i low, __m128i high) const
    {
        alignas(16) std::uint32_t s[8];
        const __m128i sLow = sumsOfSquares(low);
        const __m128i sHigh = sumsOfSquares(high);
        _mm_store_si128(reinterpret_cast<__m128i*>(s), sLow);
        _mm_store_si128(reinterpret_cast<__m128i*>(s + 4), sHigh);
        if (scaleFactor >= 17 || scaleFactor <= -16 || scaleFactor == 16) {
            // Beyond the 32-bit forms the rule gives its values directly.
            for (int k = 0; k < 8; ++k) {
                if (scaleFactor >= 17)
                    dst[k] = 0;
                else if (scaleFactor == 16)
                    dst[k] = s[k] > (1u << 30) ? 1 : 0;
                else
                    dst[k] = s[k] > 0 ? 32767 : 0;
            }
            return;
        }
        // c = 2^-(scaleFactor + 1), exact.
        const __m128 c = _mm_castsi128_ps(_mm_set1_epi32((127 - (scaleFactor + 1)) << 23));
        const __m128i qLow = _mm_cvttps_epi32(refinedRoot(sumAsFloat(sLow), c, 3.0f));
        const __m128i qHigh = _mm_cvttps_epi32(refinedRoot(sumAsFloat(sHigh), c, 3.0f));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_packs_epi32(roundedMagnitudes(sLow, qLow, scaleFactor),
                                                                          roundedMagnitudes(sHigh, qHigh, scaleFactor)));
    }
};

// ---- float results ----------------------------------------------------------

// m = (x r)((3 - r (x r)) 0.5); a nonzero x below 2^-126 takes its correctly
// rounded root.
inline __m128 floatMagnitude(__m128 x, float zeroStandIn)
{
    const __m128 m = refinedRoot(x, _mm_set1_ps(0.5f), zeroStandIn);
    const __m128 tiny = _mm_and_ps(_mm_cmplt_ps(x, _mm_set1_ps(0x1p-126f)), _mm_cmpneq_ps(x, _mm_setzero_ps()));
    return _mm_or_ps(_mm_andnot_ps(tiny, m), _mm_and_ps(tiny, _mm_sqrt_ps(x)));
}

// ---- double results --------------------------------------------------------

inline __m128d doubleMagnitude(__m128d re, __m128d im)
{
    return _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(re, re), _mm_mul_pd(im, im)));
}

// ---- 32-bit complex to 32 bits, in double ----------------------------------

struct ScaledMagnitude32
{
    std::int32_t scaleFactor;

    template <bool Aligned>
    void operator()(std::int32_t* out, const VpComplexS32* in) const
    {
        VpComplexS32 src[2];
        __builtin_memcpy(src, in, sizeof src);
        std::int32_t dst[2];
        const __m128d largest = _mm_set1_pd(2147483647.0);
        const __m128d re = _mm_cvtepi32_pd(_mm_set_epi32(0, 0, src[1].re, src[0].re));
        const __m128d im = _mm_cvtepi32_pd(_mm_set_epi32(0, 0, src[1].im, src[0].im));
        __m128d d = doubleMagnitude(re, im);
        if (scaleFactor <= -1024) {
            // 2^-scaleFactor beyond the double range: every nonzero magnitude saturates.
            d = _mm_and_pd(_mm_cmpgt_pd(d, _mm_setzero_pd()), largest);
        } else {
            // 2^-scaleFactor from its exponent field (0 when it is below the normal range).
            const std::int64_t field = scaleFactor >= 1023 ? 0 : 1023 - std::int64_t{scaleFactor};
            if (scaleFactor != 0)
                d = _mm_mul_pd(d, _mm_castsi128_pd(_mm_set1_epi64x(field << 52)));
            if (scaleFactor <= 0)
                d = _mm_min_pd(d, largest);
        }
        const __m128i r = _mm_cvtpd_epi32(d);
        dst[0] = _mm_cvtsi128_si32(r);
        dst[1] = _mm_cvtsi128_si32(_mm_srli_si128(r, 4));
        __builtin_memcpy(out, dst, sizeof dst);
    }
};

constexpr unsigned kRoundingControl = 0x6000;

}  // namespace

void vpMagnitudeKernelSc16Scaled(const VpComplexS16* src, std::int16_t* dst, std::int32_t len,
                                 std::int32_t scaleFactor) noexcept
{
    UpperHalvesCleared clearUpperHalves;
    const ScaledMagnitude16 magnitude{scaleFactor};
    blocks<8>(
        [&]<bool Aligned>(std::int16_t* out, const VpComplexS16* in) {
            magnitude(out, shape::loadReg<__m128i, Aligned>(in), shape::loadReg<__m128i, Aligned>(in + 4));
        },
        src, sizeof *src, dst, len, src);
}

void vpMagnitudeKernelS16Scaled(const std::int16_t* re, const std::int16_t* im, std::int16_t* dst, std::int32_t len,
                                std::int32_t scaleFactor) noexcept
{
    UpperHalvesCleared clearUpperHalves;
    const ScaledMagnitude16 magnitude{scaleFactor};
    // The sum of squares is symmetric in the two arrays: the one that can
    // reach 16-byte alignment leads.
    if (!shape::isAligned(re, 4)) {
        const std::int16_t* other = re;
        re = im;
        im = other;
    }
    blocks<8>(
        [&]<bool Aligned>(std::int16_t* out, const std::int16_t* r, const std::int16_t* i) {
            const __m128i reals = shape::loadReg<__m128i, Aligned>(r);
            const __m128i imags = shape::loadReg<__m128i, Aligned>(i);
            magnitude(out, _mm_unpacklo_epi16(reals, imags), _mm_unpackhi_epi16(reals, imags));
        },
        re, sizeof *re, dst, len, re, im);
}

#if !defined(VP_BUILD_AVX)

void vpMagnitudeKernelSc16ToF32(const VpComplexS16* src, float* dst, std::int32_t len) noexcept
{
    blocks<4>(
        []<bool Aligned>(float* out, const VpComplexS16* in) {
            const __m128i s = sumsOfSquares(shape::loadReg<__m128i, Aligned>(in));
            shape::storeReg<Aligned>(out, refinedRoot(sumAsFloat(s), _mm_set1_ps(0.5f), 0.5f));
        },
        dst, sizeof *dst, dst, len, src);
}

void vpMagnitudeKernelF32(const float* re, const float* im, float* dst, std::int32_t len) noexcept
{
    blocks<4>(
        []<bool Aligned>(float* out, const float* r, const float* i) {
            const __m128 a = shape::loadReg<__m128, Aligned>(r);
            const __m128 b = shape::loadReg<__m128, Aligned>(i);
            shape::storeReg<Aligned>(out, floatMagnitude(_mm_add_ps(_mm_mul_ps(a, a), _mm_mul_ps(b, b)), 3.0f));
        },
        dst, sizeof *dst, dst, len, re, im);
}

void vpMagnitudeKernelFc64(const VpComplexF64* src, double* dst, std::int32_t len) noexcept
{
    blocks<2>(
        []<bool Aligned>(double* out, const VpComplexF64* in) {
            const __m128d first = shape::loadReg<__m128d, Aligned>(in);
            const __m128d second = shape::loadReg<__m128d, Aligned>(in + 1);
            shape::storeReg<Aligned>(out,
                                     doubleMagnitude(_mm_unpacklo_pd(first, second), _mm_unpackhi_pd(first, second)));
        },
        dst, sizeof *dst, dst, len, src);
}

void vpMagnitudeKernelF64(const double* re, const double* im, double* dst, std::int32_t len) noexcept
{
    // Symmetric in the two arrays: the one that can reach 16-byte alignment
    // leads.
    if (!shape::isAligned(re, 8)) {
        const double* other = re;
        re = im;
        im = other;
    }
    blocks<2>(
        []<bool Aligned>(double* out, const double* r, const double* i) {
            shape::storeReg<Aligned>(out, doubleMagnitude(shape::loadReg<__m128d, Aligned>(r),
                                                          shape::loadReg<__m128d, Aligned>(i)));
        },
        re, sizeof *re, dst, len, re, im);
}

void vpMagnitudeKernelSc32Scaled(const VpComplexS32* src, std::int32_t* dst, std::int32_t len,
                                 std::int32_t scaleFactor) noexcept
{
    const unsigned saved = _mm_getcsr();
    if ((saved & kRoundingControl) != 0)
        _mm_setcsr(saved & ~kRoundingControl);
    blocks<2>(ScaledMagnitude32{scaleFactor}, nullptr, 0, dst, len, src);
    if ((saved & kRoundingControl) != 0)
        _mm_setcsr(_mm_getcsr() | (saved & kRoundingControl));
}

#endif

}  // namespace VP_NS

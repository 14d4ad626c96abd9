// Float, double and complex division kernels, compiled for the SSE4.1 and SSE3
// builds (the same code in both).  The float forms refine the processor's
// reciprocal estimate; the double forms let one division serve several
// quotients through products of divisors, and fall back to IEEE division where
// such a product leaves the normal range.

#include "build_traits.h"
#include "div_quad.h"
#include "elementwise.h"
#include "estimates.h"
#include "vec.h"

#include "vectorlib/division.h"

#include <cstdint>

namespace VP_NS {
namespace {

using shape::address;
using shape::vpDivQuadKernelF32;

// n floats (1 to 4) into a register whose other lanes hold `pad`.
inline __m128 loadPadded(const float* p, std::int32_t n, float pad)
{
    alignas(16) float lanes[4] = {pad, pad, pad, pad};
    for (std::int32_t k = 0; k < n; ++k)
        lanes[k] = shape::loadFloat(p + k);
    return _mm_load_ps(lanes);
}

inline void storePartial(float* p, __m128 v, std::int32_t n)
{
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, v);
    for (std::int32_t k = 0; k < n; ++k)
        shape::storeFloat(p + k, lanes[k]);
}

// ---- complex float: four elements a lane each -------------------------------------

// The four-lane complex quotient: den, reN, imN in float, one Newton step on
// the reciprocal estimate of den.  A lane whose den is 0 gets 2 added to den
// and a quiet NaN to the refined reciprocal, so both parts become NaN.
inline void vpDivQuadKernelFc32(__m128 bRe, __m128 bIm, __m128 aRe, __m128 aIm, __m128& re, __m128& im,
                                int& zero)
{
    __m128 den = _mm_add_ps(_mm_mul_ps(bRe, bRe), _mm_mul_ps(bIm, bIm));
    const __m128 reN = _mm_add_ps(_mm_mul_ps(bRe, aRe), _mm_mul_ps(aIm, bIm));
    const __m128 imN = _mm_sub_ps(_mm_mul_ps(bRe, aIm), _mm_mul_ps(bIm, aRe));
    const __m128 isZero = _mm_cmpeq_ps(den, _mm_setzero_ps());
    const int zeroLanes = _mm_movemask_ps(isZero);
    if (zeroLanes != 0) {
        zero = 1;
        den = _mm_add_ps(den, _mm_and_ps(isZero, _mm_set1_ps(2.0f)));
    }
    const __m128 r = _mm_rcp_ps(den);
    __m128 r1 = _mm_mul_ps(r, _mm_sub_ps(_mm_set1_ps(2.0f), _mm_mul_ps(den, r)));
    if (zeroLanes != 0)
        r1 = _mm_add_ps(r1, _mm_and_ps(isZero, _mm_castsi128_ps(_mm_set1_epi32(shape::kQuietNaNBits))));
    re = _mm_mul_ps(reN, r1);
    im = _mm_mul_ps(imN, r1);
}

// Four interleaved elements (eight floats in two registers) through the quad.
inline void divideFc32Four(__m128 b0, __m128 b1, __m128 a0, __m128 a1, __m128& out0, __m128& out1, int& zero)
{
    __m128 re;
    __m128 im;
    vpDivQuadKernelFc32(
        _mm_shuffle_ps(b0, b1, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(b0, b1, _MM_SHUFFLE(3, 1, 3, 1)),
        _mm_shuffle_ps(a0, a1, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(a0, a1, _MM_SHUFFLE(3, 1, 3, 1)), re, im, zero);
    out0 = _mm_unpacklo_ps(re, im);
    out1 = _mm_unpackhi_ps(re, im);
}

template <bool AlignedLoads, bool AlignedStores>
int divideFc32Body(const float* b, const float* a, float* dst, std::int32_t elements)
{
    using V = shape::Vec<4>;
    int zero = 0;
    for (std::int32_t k = 0; k < elements; k += 4, b += 8, a += 8, dst += 8) {
        __m128 out0;
        __m128 out1;
        divideFc32Four(V::load<AlignedLoads>(b), V::load<AlignedLoads>(b + 4), V::load<AlignedLoads>(a),
                       V::load<AlignedLoads>(a + 4), out0, out1, zero);
        V::store<AlignedStores>(dst, out0);
        V::store<AlignedStores>(dst + 4, out1);
    }
    return zero;
}

// ---- double ------------------------------------------------------------------------

inline double infinity()
{
    return __builtin_inf();
}

// One element: a zero divisor gives NaN for a zero or NaN dividend and
// dividend * +Inf otherwise; everything else is the IEEE quotient.
inline double divideOne(double d, double x, int& zero)
{
    if (d == 0.0) {
        zero = 1;
        return (x == 0.0 || x != x) ? __builtin_nan("") : x * infinity();
    }
    return _mm_cvtsd_f64(_mm_div_sd(_mm_set_sd(x), _mm_set_sd(d)));
}

// Two lanes by IEEE division, zero divisors replaced by 1 and their quotients
// multiplied by +Inf (0 / 0 so gives NaN).
inline __m128d dividePairWithZeros(__m128d d, __m128d x, int& zero)
{
    const __m128d isZero = _mm_cmpeq_pd(d, _mm_setzero_pd());
    if (_mm_movemask_pd(isZero) == 0)
        return _mm_div_pd(x, d);
    zero = 1;
    const __m128d q = _mm_div_pd(x, _mm_or_pd(_mm_andnot_pd(isZero, d), _mm_and_pd(isZero, _mm_set1_pd(1.0))));
    const __m128d factor =
        _mm_or_pd(_mm_andnot_pd(isZero, _mm_set1_pd(1.0)), _mm_and_pd(isZero, _mm_set1_pd(infinity())));
    return _mm_mul_pd(q, factor);
}

inline std::uint64_t exponentField(double v)
{
    return (__builtin_bit_cast(std::uint64_t, v) >> 52) & 0x7FF;
}

// 2 added to the 64-bit pattern, then its two lowest bits cleared.
inline __m128d roundOff(__m128d q)
{
    const __m128i bits = _mm_add_epi64(_mm_castpd_si128(q), _mm_set1_epi64x(2));
    return _mm_castsi128_pd(_mm_andnot_si128(_mm_set1_epi64x(3), bits));
}

// Blocks of eight: lane 0 of the pairs holds d0, d2, d4, d6, lane 1 d1 ... d7.
template <bool AlignedLoads, bool AlignedStores>
int divideF64Body(const double* divisor, const double* dividend, double* dst, std::int32_t blocks)
{
    int zero = 0;
    for (std::int32_t k = 0; k < blocks; ++k, divisor += 8, dividend += 8, dst += 8) {
        __m128d d[4];
        __m128d x[4];
        for (int j = 0; j < 4; ++j) {
            d[j] = VecD2::load<AlignedLoads>(divisor + 2 * j);
            x[j] = VecD2::load<AlignedLoads>(dividend + 2 * j);
        }
        const __m128d p04 = _mm_mul_pd(d[0], d[2]);
        const __m128d p26 = _mm_mul_pd(d[1], d[3]);
        const __m128d product = _mm_mul_pd(p04, p26);
        alignas(16) double lanes[2];
        _mm_store_pd(lanes, product);
        const std::uint64_t e0 = exponentField(lanes[0]);
        const std::uint64_t e1 = exponentField(lanes[1]);
        __m128d q[4];
        if (e0 == 0 || e1 == 0) {
            for (int j = 0; j < 4; ++j)
                q[j] = dividePairWithZeros(d[j], x[j], zero);
        } else if (e0 == 0x7FF || e1 == 0x7FF) {
            for (int j = 0; j < 4; ++j)
                q[j] = _mm_div_pd(x[j], d[j]);
        } else {
            const __m128d r = _mm_div_pd(_mm_set1_pd(1.0), product);
            const __m128d t = _mm_mul_pd(p26, r);  // 1 / (d0 d4)
            const __m128d u = _mm_mul_pd(p04, r);  // 1 / (d2 d6)
            q[0] = roundOff(_mm_mul_pd(_mm_mul_pd(d[2], t), x[0]));
            q[2] = roundOff(_mm_mul_pd(_mm_mul_pd(d[0], t), x[2]));
            q[1] = roundOff(_mm_mul_pd(_mm_mul_pd(d[3], u), x[1]));
            q[3] = roundOff(_mm_mul_pd(_mm_mul_pd(d[1], u), x[3]));
        }
        for (int j = 0; j < 4; ++j)
            VecD2::store<AlignedStores>(dst + 2 * j, q[j]);
    }
    return zero;
}

// ---- complex double ------------------------------------------------------------------

struct Fc64Parts
{
    __m128d den;  // den0, den1
    __m128d reN;
    __m128d imN;
};

// Two elements: b and a hold (re, im) of element 0 and of element 1.
inline Fc64Parts fc64Parts(__m128d b0, __m128d b1, __m128d a0, __m128d a1)
{
    const __m128d bRe = _mm_unpacklo_pd(b0, b1);
    const __m128d bIm = _mm_unpackhi_pd(b0, b1);
    const __m128d aRe = _mm_unpacklo_pd(a0, a1);
    const __m128d aIm = _mm_unpackhi_pd(a0, a1);
    return {_mm_add_pd(_mm_mul_pd(bRe, bRe), _mm_mul_pd(bIm, bIm)),
            _mm_add_pd(_mm_mul_pd(bRe, aRe), _mm_mul_pd(aIm, bIm)),
            _mm_sub_pd(_mm_mul_pd(bRe, aIm), _mm_mul_pd(bIm, aRe))};
}

// 1 / den0 and 1 / den1 from one division when den0 den1 is a normal number;
// otherwise by two-lane division, a den of 0 replaced by NaN and reported.
// (The product of two denominators overflows for divisors beyond about 2^256
// in magnitude together and underflows for ones below 2^-256; its reciprocal
// is then useless, so such pairs are divided one by one.)
inline __m128d fc64Reciprocals(__m128d den, int& zero)
{
    const __m128d product = _mm_mul_pd(den, _mm_shuffle_pd(den, den, 1));
    const std::uint64_t e = exponentField(_mm_cvtsd_f64(product));
    if (e != 0 && e != 0x7FF) {
        const __m128d r = _mm_div_pd(_mm_set1_pd(1.0), product);
        return _mm_mul_pd(_mm_shuffle_pd(den, den, 1), r);
    }
    const __m128d isZero = _mm_cmpeq_pd(den, _mm_setzero_pd());
    if (_mm_movemask_pd(isZero) != 0)
        zero = 1;
    const __m128d nan = _mm_set1_pd(__builtin_nan(""));
    return _mm_div_pd(_mm_set1_pd(1.0), _mm_or_pd(_mm_andnot_pd(isZero, den), _mm_and_pd(isZero, nan)));
}

template <bool AlignedLoads, bool AlignedStores>
int divideFc64Body(const double* b, const double* a, double* dst, std::int32_t pairs)
{
    int zero = 0;
    for (std::int32_t k = 0; k < pairs; ++k, b += 4, a += 4, dst += 4) {
        const Fc64Parts parts =
            fc64Parts(VecD2::load<AlignedLoads>(b), VecD2::load<AlignedLoads>(b + 2),
                      VecD2::load<AlignedLoads>(a), VecD2::load<AlignedLoads>(a + 2));
        const __m128d inv = fc64Reciprocals(parts.den, zero);
        const __m128d re = _mm_mul_pd(parts.reN, inv);
        const __m128d im = _mm_mul_pd(parts.imN, inv);
        VecD2::store<AlignedStores>(dst, _mm_unpacklo_pd(re, im));
        VecD2::store<AlignedStores>(dst + 2, _mm_unpackhi_pd(re, im));
    }
    return zero;
}

// Picks the aligned or unaligned loops: aligned loads and stores when every
// array is 16-byte aligned, aligned stores alone when only dst is.
template <template <bool, bool> class Body, class... Args>
int byAlignment(const void* s1, const void* s2, const void* dst, Args... args)
{
    const bool dstAligned = shape::isAligned(dst, 16);
    if (dstAligned && shape::isAligned(s1, 16) && shape::isAligned(s2, 16))
        return Body<true, true>::run(args...);
    if (dstAligned)
        return Body<false, true>::run(args...);
    return Body<false, false>::run(args...);
}

template <bool L, bool S>
struct Fc32Body
{
    static int run(const float* b, const float* a, float* dst, std::int32_t n)
    {
        return divideFc32Body<L, S>(b, a, dst, n);
    }
};

template <bool L, bool S>
struct F64Body
{
    static int run(const double* b, const double* a, double* dst, std::int32_t n)
    {
        return divideF64Body<L, S>(b, a, dst, n);
    }
};

template <bool L, bool S>
struct Fc64Body
{
    static int run(const double* b, const double* a, double* dst, std::int32_t n)
    {
        return divideFc64Body<L, S>(b, a, dst, n);
    }
};

}  // namespace

int vpDivScalarByVectorKernelF32(const float* divisor, const float* pValue, float* dst, std::int32_t len) noexcept
{
    const __m128 v = _mm_set1_ps(shape::loadFloat(pValue));
    int zero = 0;
    std::int32_t i = 0;
    auto piece = [&](std::int32_t n) {
        storePartial(dst + i, vpDivQuadKernelF32(loadPadded(divisor + i, n, 1.0f), v, zero), n);
        i += n;
    };
    auto group = [&] {
        _mm_storeu_ps(dst + i, vpDivQuadKernelF32(_mm_loadu_ps(divisor + i), v, zero));
        i += 4;
    };
    if (((address(divisor) | address(dst)) & 3) == 0) {
        if ((address(dst) & 4) != 0)
            piece(1);
        if ((address(dst + i) & 8) != 0 && len - i >= 2)
            piece(2);
        const bool loadsAligned = shape::isAligned(divisor + i, 16);
        const shape::SseQuotient op;
        for (; len - i >= 8; i += 8) {
            __m128 d0 = loadsAligned ? _mm_load_ps(divisor + i) : _mm_loadu_ps(divisor + i);
            __m128 d1 = loadsAligned ? _mm_load_ps(divisor + i + 4) : _mm_loadu_ps(divisor + i + 4);
            __m128 q0;
            __m128 q1;
            // One test for the eight; a block with a zero divisor goes
            // through the quad routine group by group.
            if (op.fast(q0, d0, v) | op.fast(q1, d1, v)) {
                q0 = vpDivQuadKernelF32(d0, v, zero);
                q1 = vpDivQuadKernelF32(d1, v, zero);
            }
            _mm_store_ps(dst + i, q0);
            _mm_store_ps(dst + i + 4, q1);
        }
    }
    for (; len - i >= 4;)
        group();
    if (len - i >= 2)
        piece(2);
    if (len - i >= 1)
        piece(1);
    return zero;
}

int vpDivKernelFc32(const VpComplexF32* divisor, const VpComplexF32* dividend, VpComplexF32* dst, std::int32_t len) noexcept
{
    const auto* b = reinterpret_cast<const float*>(divisor);
    const auto* a = reinterpret_cast<const float*>(dividend);
    auto* out = reinterpret_cast<float*>(dst);
    int zero = 0;
    std::int32_t i = 0;
    // n elements (1 or 2) with the missing lanes filled with 2.0.
    auto piece = [&](std::int32_t n) {
        __m128 out0;
        __m128 out1;
        divideFc32Four(loadPadded(b + 2 * i, 2 * n, 2.0f), _mm_set1_ps(2.0f), loadPadded(a + 2 * i, 2 * n, 2.0f),
                       _mm_set1_ps(2.0f), out0, out1, zero);
        storePartial(out + 2 * i, out0, 2 * n);
        i += n;
    };
    if ((address(dst) & 8) != 0)
        piece(1);
    const std::int32_t body = (len - i) / 4 * 4;
    if (body > 0) {
        zero |= byAlignment<Fc32Body>(b + 2 * i, a + 2 * i, out + 2 * i, b + 2 * i, a + 2 * i, out + 2 * i, body);
        i += body;
    }
    if (len - i >= 2)
        piece(2);
    if (len - i >= 1)
        piece(1);
    return zero;
}

int vpDivKernelF64(const double* divisor, const double* dividend, double* dst, std::int32_t len) noexcept
{
    int zero = 0;
    std::int32_t i = 0;
    auto single = [&] {
        double q = divideOne(divisor[i], dividend[i], zero);
        __builtin_memcpy(dst + i, &q, sizeof q);
        ++i;
    };
    if ((address(dst) & 8) != 0)
        single();
    const std::int32_t blocks = (len - i) / 8;
    if (blocks > 0) {
        zero |= byAlignment<F64Body>(divisor + i, dividend + i, dst + i, divisor + i, dividend + i, dst + i, blocks);
        i += blocks * 8;
    }
    while (i < len)
        single();
    return zero;
}

int vpDivKernelFc64(const VpComplexF64* divisor, const VpComplexF64* dividend, VpComplexF64* dst, std::int32_t len) noexcept
{
    const auto* b = reinterpret_cast<const double*>(divisor);
    const auto* a = reinterpret_cast<const double*>(dividend);
    auto* out = reinterpret_cast<double*>(dst);
    const std::int32_t pairs = len / 2;
    int zero = pairs > 0 ? byAlignment<Fc64Body>(b, a, out, b, a, out, pairs) : 0;
    if ((len & 1) != 0) {
        const std::int32_t k = 2 * (len - 1);
        const Fc64Parts parts =
            fc64Parts(_mm_loadu_pd(b + k), _mm_loadu_pd(b + k), _mm_loadu_pd(a + k), _mm_loadu_pd(a + k));
        const double den = _mm_cvtsd_f64(parts.den);
        double re;
        double im;
        if (den == 0.0 || den != den) {
            zero |= den == 0.0;
            re = im = __builtin_nan("");
        } else {
            const double inv = 1.0 / den;
            re = _mm_cvtsd_f64(parts.reN) * inv;
            im = _mm_cvtsd_f64(parts.imN) * inv;
        }
        __builtin_memcpy(out + k, &re, sizeof re);
        __builtin_memcpy(out + k + 1, &im, sizeof im);
    }
    return zero;
}

}  // namespace VP_NS

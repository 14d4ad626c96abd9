// Dot products carried by the SSE3 build only (SSE2 code; the other builds do
// not compile this source).  The floating-point and rounded kernels sum in
// fixed partial sums; the 16-bit kernels are exact.

#include "build_traits.h"
#include "elementwise.h"
#include "reduce.h"

#include "vectorlib/dot_products.h"

#include <cstdint>

namespace VP_NS {

#if defined(VP_BUILD_SSE3)

namespace {

using reduce::loadS16;
using shape::isAligned;

// ------------------------------------------------------------ rounded kernels

// Round-to-nearest for the kernel's duration: the rounding field of MXCSR is
// cleared if it is not already, and the caller's word comes back on exit.
class NearestRounding
{
public:
    NearestRounding() : saved_(_mm_getcsr())
    {
        if ((saved_ & kRoundingField) != 0)
            _mm_setcsr(saved_ & ~kRoundingField);
    }
    NearestRounding(const NearestRounding&) = delete;
    NearestRounding& operator=(const NearestRounding&) = delete;
    ~NearestRounding()
    {
        if ((saved_ & kRoundingField) != 0)
            _mm_setcsr(saved_);
    }

private:
    static constexpr unsigned kRoundingField = 0x6000;
    unsigned saved_;
};

inline double loadS32(const std::int32_t* p)
{
    std::int32_t x;
    __builtin_memcpy(&x, p, sizeof x);
    return x;
}

// Two int32 as two doubles.
inline __m128d pairS32(const std::int32_t* p)
{
    return _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

inline __m128d broadcast(double x)
{
    return _mm_set1_pd(x);
}

// v times the multiplier, saturated and rounded to int32: above 2147483647
// gives 2147483647, below -2147483648 and NaN give -2147483648.
inline std::int32_t scaledToInt32(double v, double multiplier)
{
    v *= multiplier;
    if (v > 2147483647.0)
        return 2147483647;
    if (!(v >= -2147483648.0))
        return -2147483647 - 1;
    return _mm_cvtsd_si32(_mm_set_sd(v));
}

inline double lane(__m128d v, int k)
{
    return k == 0 ? _mm_cvtsd_f64(v) : _mm_cvtsd_f64(_mm_unpackhi_pd(v, v));
}

// (A0 + B0) + (A1 + B1)
inline double crossFold(__m128d a, __m128d b)
{
    const __m128d s = _mm_add_pd(a, b);
    return lane(s, 0) + lane(s, 1);
}

// ------------------------------------------------------------ exact kernels

// 64-bit lane sums of biased 32-bit pair sums: every pair sum of two 16-bit
// products lies in -2147418112..2147483648, so pair sum - 1 fits an int32;
// the count of biased pair sums is added back at the end.
struct BiasedSums
{
    __m128i low = _mm_setzero_si128();   // lanes 0 and 1 of the pair sums
    __m128i high = _mm_setzero_si128();  // lanes 2 and 3
    std::int64_t biased = 0;             // pair sums per lane taken

    void add(__m128i pairs)
    {
        const __m128i v = _mm_sub_epi32(pairs, _mm_set1_epi32(1));
        const __m128i sign = _mm_srai_epi32(v, 31);
        low = _mm_add_epi64(low, _mm_unpacklo_epi32(v, sign));
        high = _mm_add_epi64(high, _mm_unpackhi_epi32(v, sign));
        ++biased;
    }

    // Lane k of the 64-bit sums (0 and 1 from low, 2 and 3 from high),
    // without the bias added back.
    std::int64_t lane(int k) const
    {
        alignas(16) std::int64_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), low);
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 2), high);
        return lanes[k];
    }
};

inline std::int64_t product(std::int16_t a, std::int16_t b)
{
    return static_cast<std::int64_t>(a) * b;
}

template <bool Aligned>
inline __m128i load8(const std::int16_t* p)
{
    return reduce::load8<Aligned>(p);
}

inline __m128i load4(const std::int16_t* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// The exact dot product of two int16 arrays: singles up to src1's 16-byte
// boundary (bounded by len), 8 elements a step, singles.
std::int64_t exactDot(const std::int16_t* src1, const std::int16_t* src2, std::int64_t len)
{
    std::int64_t singles = 0;
    BiasedSums sums;
    reduce::int16Walk(
        src1, src2, static_cast<std::uint64_t>(len),
        [&](std::uint64_t, std::int16_t a, std::int16_t b) { singles += product(a, b); },
        [&](__m128i a, __m128i b) { sums.add(_mm_madd_epi16(a, b)); });
    return singles + sums.lane(0) + sums.lane(1) + sums.lane(2) + sums.lane(3) + 4 * sums.biased;
}

// (x0 x1 x2 x3 x4 x5 x6 x7) -> (x0 x2 x1 x3 x4 x6 x5 x7): the real parts of
// two complex elements side by side, then their imaginary parts.
inline __m128i gatherParts(__m128i x)
{
    x = _mm_shufflelo_epi16(x, _MM_SHUFFLE(3, 1, 2, 0));
    return _mm_shufflehi_epi16(x, _MM_SHUFFLE(3, 1, 2, 0));
}

}  // namespace

void vpDotProductKernelS32Scaled(const std::int32_t* src1, const std::int32_t* src2, std::int64_t len,
                                 std::int32_t* pDot, const double* pScale) noexcept
{
    NearestRounding nearest;
    __m128d a = _mm_setzero_pd();
    __m128d b = _mm_setzero_pd();
    const std::int64_t steps = len >= 12 ? (len - 6) / 6 : 0;
    std::int64_t i = 0;
    for (std::int64_t s = 0; s < steps; ++s, i += 6) {
        a = _mm_add_pd(a, _mm_mul_pd(pairS32(src1 + i), pairS32(src2 + i)));
        b = _mm_add_pd(b, _mm_mul_pd(pairS32(src1 + i + 2), pairS32(src2 + i + 2)));
        a = _mm_add_pd(a, _mm_mul_pd(pairS32(src1 + i + 4), pairS32(src2 + i + 4)));
    }
    for (; i < len; ++i)
        a = _mm_add_sd(a, _mm_set_sd(loadS32(src1 + i) * loadS32(src2 + i)));
    *pDot = scaledToInt32(crossFold(a, b), *pScale);
}

void vpDotProductKernelS32Sc32Scaled(const std::int32_t* src1, const std::int32_t* src2, std::int64_t len,
                                     std::int32_t* pDot, const double* pScale) noexcept
{
    NearestRounding nearest;
    // Complex partial sums A and B as (re, im) lanes.
    auto term = [&](std::int64_t k) { return _mm_mul_pd(broadcast(loadS32(src1 + k)), pairS32(src2 + 2 * k)); };
    __m128d a = _mm_setzero_pd();
    __m128d b = _mm_setzero_pd();
    const std::int64_t steps = len >= 8 ? (len - 4) / 4 : 0;
    std::int64_t i = 0;
    for (std::int64_t s = 0; s < steps; ++s, i += 4) {
        a = _mm_add_pd(a, term(i));
        b = _mm_add_pd(b, term(i + 1));
        a = _mm_add_pd(a, term(i + 2));
        b = _mm_add_pd(b, term(i + 3));
    }
    for (; i < len; ++i)
        a = _mm_add_pd(a, term(i));
    const __m128d sum = _mm_add_pd(a, b);
    const double multiplier = *pScale;
    pDot[0] = scaledToInt32(lane(sum, 0), multiplier);
    pDot[1] = scaledToInt32(lane(sum, 1), multiplier);
}

void vpDotProductKernelSc32Scaled(const std::int32_t* src1, const std::int32_t* src2, std::int64_t len,
                                  std::int32_t* pDot, const double* pScale) noexcept
{
    NearestRounding nearest;
    // A = sum (a.re b.re, a.re b.im), B = sum (a.im b.re, a.im b.im).
    __m128d a = _mm_setzero_pd();
    __m128d b = _mm_setzero_pd();
    for (std::int64_t i = 0; i < len; ++i) {
        const __m128d y = pairS32(src2 + 2 * i);
        a = _mm_add_pd(a, _mm_mul_pd(broadcast(loadS32(src1 + 2 * i)), y));
        b = _mm_add_pd(b, _mm_mul_pd(broadcast(loadS32(src1 + 2 * i + 1)), y));
    }
    const double multiplier = *pScale;
    pDot[0] = scaledToInt32(lane(a, 0) - lane(b, 1), multiplier);
    pDot[1] = scaledToInt32(lane(a, 1) + lane(b, 0), multiplier);
}

void vpDotProductKernelS16S32Scaled(const std::int16_t* src1, const std::int32_t* src2, std::int64_t len,
                                    std::int32_t* pDot, const double* pScale) noexcept
{
    NearestRounding nearest;
    auto single = [&](std::int64_t k) { return _mm_set_sd(static_cast<double>(loadS16(src1 + k)) * loadS32(src2 + k)); };
    auto pair = [&](std::int64_t k) {
        const __m128d x = _mm_set_pd(loadS16(src1 + k + 1), loadS16(src1 + k));
        return _mm_mul_pd(x, pairS32(src2 + k));
    };
    __m128d a = _mm_setzero_pd();
    __m128d b = _mm_setzero_pd();
    std::int64_t i = 0;
    // Singles until src1 is 16-byte aligned; an odd src1 never is, and the
    // length bounds the head.
    for (; i < len && !isAligned(src1 + i, 16); ++i)
        a = _mm_add_sd(a, single(i));
    for (; len - i >= 8; i += 8) {
        a = _mm_add_pd(a, pair(i));
        b = _mm_add_pd(b, pair(i + 2));
        a = _mm_add_pd(a, pair(i + 4));
        b = _mm_add_pd(b, pair(i + 6));
    }
    for (; i < len; ++i)
        a = _mm_add_sd(a, single(i));
    *pDot = scaledToInt32(crossFold(a, b), *pScale);
}

void vpDotProductKernelS16ToS64(const std::int16_t* src1, const std::int16_t* src2, std::int64_t len,
                                std::int64_t* pDot) noexcept
{
    *pDot = exactDot(src1, src2, len);
}

// The same exact sum: the walks differ only in where they load aligned.
void vpDotProductBlockKernelS16ToS64(const std::int16_t* src1, const std::int16_t* src2, std::int64_t len,
                                     std::int64_t* pDot) noexcept
{
    *pDot = exactDot(src1, src2, len);
}

void vpDotProductKernelS16Sc16ToSc64(const std::int16_t* src1, const std::int16_t* src2, std::int64_t len,
                                     std::int64_t* pDot) noexcept
{
    // Four elements a step: (a0 a1 a0 a1 a2 a3 a2 a3) against the gathered
    // parts of b give pair sums (re, im, re, im).
    BiasedSums sums;
    std::int64_t i = 0;
    for (; len - i >= 4; i += 4) {
        const __m128i a = load4(src1 + i);
        const __m128i b = gatherParts(load8<false>(src2 + 2 * i));
        sums.add(_mm_madd_epi16(_mm_unpacklo_epi32(a, a), b));
    }
    std::int64_t re = sums.lane(0) + sums.lane(2) + 2 * sums.biased;
    std::int64_t im = sums.lane(1) + sums.lane(3) + 2 * sums.biased;
    for (; i < len; ++i) {
        re += product(loadS16(src1 + i), loadS16(src2 + 2 * i));
        im += product(loadS16(src1 + i), loadS16(src2 + 2 * i + 1));
    }
    pDot[0] = re;
    pDot[1] = im;
}

void vpDotProductKernelSc16ToSc64(const std::int16_t* src1, const std::int16_t* src2, std::int64_t len,
                                  std::int64_t* pDot) noexcept
{
    // With the parts gathered, (a.re a.re' a.im a.im') against (b.re b.re'
    // b.im b.im') gives sum(a.re b.re) and sum(a.im b.im), whose biases
    // cancel in re; against (b.im b.im' b.re b.re') it gives sum(a.re b.im)
    // and sum(a.im b.re), both in im with the full count added back.
    BiasedSums same;
    BiasedSums crossed;
    std::int64_t i = 0;
    for (; len - i >= 4; i += 4) {
        const __m128i a = gatherParts(load8<false>(src1 + 2 * i));
        const __m128i b = gatherParts(load8<false>(src2 + 2 * i));
        same.add(_mm_madd_epi16(a, b));
        crossed.add(_mm_madd_epi16(a, _mm_shuffle_epi32(b, _MM_SHUFFLE(2, 3, 0, 1))));
    }
    std::int64_t re = (same.lane(0) + same.lane(2)) - (same.lane(1) + same.lane(3));
    std::int64_t im = crossed.lane(0) + crossed.lane(1) + crossed.lane(2) + crossed.lane(3) + 4 * crossed.biased;
    for (; i < len; ++i) {
        const std::int16_t ar = loadS16(src1 + 2 * i);
        const std::int16_t ai = loadS16(src1 + 2 * i + 1);
        const std::int16_t br = loadS16(src2 + 2 * i);
        const std::int16_t bi = loadS16(src2 + 2 * i + 1);
        re += product(ar, br) - product(ai, bi);
        im += product(ai, br) + product(ar, bi);
    }
    pDot[0] = re;
    pDot[1] = im;
}

// ------------------------------------------------------ floating-point kernels

namespace {

inline float loadF(const float* p)
{
    return shape::loadFloat(p);
}

inline double loadD(const double* p)
{
    double x;
    __builtin_memcpy(&x, p, sizeof x);
    return x;
}

// Two doubles from p, or two floats widened.
inline __m128d pairD(const double* p)
{
    return _mm_loadu_pd(p);
}

inline __m128d pairD(const float* p)
{
    return _mm_cvtps_pd(reduce::loadPair(p));
}

inline double scalarD(const double* p)
{
    return loadD(p);
}

inline double scalarD(const float* p)
{
    return loadF(p);
}

inline void storeD(double* p, double x)
{
    __builtin_memcpy(p, &x, sizeof x);
}

inline void storePairD(double* p, __m128d v)
{
    _mm_storeu_pd(p, v);
}

// Complex by complex in double, element by element:
// A = sum (x.re y.re, x.re y.im), B = sum (x.im y.re, x.im y.im);
// result (A0 - B1, A1 + B0).
template <class T>
void complexByComplexInDouble(const T* x, const T* y, std::int64_t len, double* pDot)
{
    __m128d a = _mm_setzero_pd();
    __m128d b = _mm_setzero_pd();
    for (std::int64_t i = 0; i < len; ++i) {
        const __m128d yv = pairD(y + 2 * i);
        a = _mm_add_pd(a, _mm_mul_pd(_mm_set1_pd(scalarD(x + 2 * i)), yv));
        b = _mm_add_pd(b, _mm_mul_pd(_mm_set1_pd(scalarD(x + 2 * i + 1)), yv));
    }
    storeD(pDot, lane(a, 0) - lane(b, 1));
    storeD(pDot + 1, lane(a, 1) + lane(b, 0));
}

// A real element times a complex one in double: (a b.re, a b.im).
template <class T>
inline __m128d realByComplex(const T* a, const T* b, std::int64_t k)
{
    return _mm_mul_pd(_mm_set1_pd(scalarD(a + k)), pairD(b + 2 * k));
}

// Float by complex float in float, as (re, im) of one element in lanes 0-1.
inline __m128 realByComplexF(const float* a, const float* b, std::int64_t k)
{
    return _mm_mul_ps(_mm_set1_ps(loadF(a + k)), reduce::loadPair(b + 2 * k));
}

inline bool multipleOf(const void* p, std::uintptr_t bytes)
{
    return shape::address(p) % bytes == 0;
}

}  // namespace

void vpDotProductKernelF32ToF64(const float* src1, const float* src2, std::int64_t len, double* pDot) noexcept
{
    __m128d a = _mm_setzero_pd();
    __m128d b = _mm_setzero_pd();
    std::int64_t i = 0;
    for (; len - i >= 6; i += 6) {
        a = _mm_add_pd(a, _mm_mul_pd(pairD(src1 + i), pairD(src2 + i)));
        b = _mm_add_pd(b, _mm_mul_pd(pairD(src1 + i + 2), pairD(src2 + i + 2)));
        a = _mm_add_pd(a, _mm_mul_pd(pairD(src1 + i + 4), pairD(src2 + i + 4)));
    }
    for (; i < len; ++i)
        b = _mm_add_sd(b, _mm_set_sd(scalarD(src1 + i) * scalarD(src2 + i)));
    const __m128d c = _mm_add_pd(a, b);
    storeD(pDot, lane(c, 0) + lane(c, 1));
}

void vpDotProductKernelF32Fc32ToFc64(const float* src1, const VpComplexF32* src2, std::int64_t len,
                                     double* pDot) noexcept
{
    const float* b = reinterpret_cast<const float*>(src2);
    __m128d sa = _mm_setzero_pd();
    __m128d sb = _mm_setzero_pd();
    std::int64_t i = 0;
    if ((shape::address(src1) & 7) == 4) {
        sa = _mm_add_pd(sa, realByComplex(src1, b, 0));
        i = 1;
    }
    for (; len - i >= 4; i += 4) {
        sa = _mm_add_pd(sa, realByComplex(src1, b, i));
        sb = _mm_add_pd(sb, realByComplex(src1, b, i + 1));
        sa = _mm_add_pd(sa, realByComplex(src1, b, i + 2));
        sb = _mm_add_pd(sb, realByComplex(src1, b, i + 3));
    }
    for (; i < len; ++i)
        sb = _mm_add_pd(sb, realByComplex(src1, b, i));
    storePairD(pDot, _mm_add_pd(sa, sb));
}

void vpDotProductKernelFc32ToFc64(const VpComplexF32* src1, const VpComplexF32* src2, std::int64_t len,
                                  double* pDot) noexcept
{
    complexByComplexInDouble(reinterpret_cast<const float*>(src1), reinterpret_cast<const float*>(src2), len, pDot);
}

void vpDotProductKernelF32Fc32(const float* src1, const VpComplexF32* src2, std::int64_t len,
                               VpComplexF32* pDot) noexcept
{
    const float* b = reinterpret_cast<const float*>(src2);
    // P0, P1 in the lanes of the first register, P2, P3 in the second.
    __m128 p[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
    std::int64_t i = 0;
    bool twelve = false;
    if (multipleOf(b, 16)) {
        twelve = true;
    } else if (multipleOf(b, 8)) {
        p[0] = _mm_add_ps(p[0], realByComplexF(src1, b, 0));
        i = 1;
        twelve = multipleOf(src1 + 1, 4);
    }
    if (twelve) {
        for (; len - i >= 12; i += 12)
            for (int j = 0; j < 12; ++j)
                p[j % 4] = _mm_add_ps(p[j % 4], realByComplexF(src1, b, i + j));
    } else {
        for (; len - i >= 6; i += 6)
            for (int j = 0; j < 6; ++j)
                p[j % 4] = _mm_add_ps(p[j % 4], realByComplexF(src1, b, i + j));
    }
    for (; i < len; ++i)
        p[0] = _mm_add_ps(p[0], realByComplexF(src1, b, i));
    const __m128 r = _mm_add_ps(_mm_add_ps(p[0], p[2]), _mm_add_ps(p[1], p[3]));
    reduce::storePair(reinterpret_cast<float*>(pDot), r);
}

void vpDotProductKernelFc32(const VpComplexF32* src1, const VpComplexF32* src2, std::int64_t len,
                            VpComplexF32* pDot) noexcept
{
    // Partials k = 0, 1 of A = sum (x.re y.re, x.re y.im) and
    // B = sum (x.im y.re, x.im y.im), lanes (A_k.re, A_k.im) and (B_k.re,
    // B_k.im).
    const float* s1 = reinterpret_cast<const float*>(src1);
    const float* s2 = reinterpret_cast<const float*>(src2);
    __m128 a[2] = {_mm_setzero_ps(), _mm_setzero_ps()};
    __m128 b[2] = {_mm_setzero_ps(), _mm_setzero_ps()};
    auto take = [&](int k, const float* x, const float* y) {
        const __m128 yv = reduce::loadPair(y);
        a[k] = _mm_add_ps(a[k], _mm_mul_ps(_mm_set1_ps(loadF(x)), yv));
        b[k] = _mm_add_ps(b[k], _mm_mul_ps(_mm_set1_ps(loadF(x + 1)), yv));
    };
    std::int64_t i = 0;
    const bool aligned1 = multipleOf(s1, 16);
    const bool aligned2 = multipleOf(s2, 16);
    if (!aligned1 && !aligned2 && (multipleOf(s1, 8) || multipleOf(s2, 8))) {
        take(0, s1, s2);
        i = 1;
    }
    // x from the source that is now 16-byte aligned (src2 only when src1 is
    // not), y from the other.
    const bool xIsSrc2 = !multipleOf(s1 + 2 * i, 16) && multipleOf(s2 + 2 * i, 16);
    const float* x = xIsSrc2 ? s2 : s1;
    const float* y = xIsSrc2 ? s1 : s2;
    for (std::int64_t p = 0; i < len; ++i, ++p)
        take(static_cast<int>(p & 1), x + 2 * i, y + 2 * i);
    // re_k = A_k.re - B_k.im, im_k = A_k.im + B_k.re.
    float re[2];
    float im[2];
    for (int k = 0; k < 2; ++k) {
        re[k] = reduce::lane(a[k], 0) - reduce::lane(b[k], 1);
        im[k] = reduce::lane(a[k], 1) + reduce::lane(b[k], 0);
    }
    reduce::storePair(reinterpret_cast<float*>(pDot), _mm_setr_ps(re[0] + re[1], im[0] + im[1], 0.0f, 0.0f));
}

void vpDotProductKernelF64(const double* src1, const double* src2, std::int64_t len, double* pDot) noexcept
{
    __m128d acc[4] = {_mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd()};
    auto single = [&](std::int64_t k) { acc[0] = _mm_add_sd(acc[0], _mm_set_sd(loadD(src1 + k) * loadD(src2 + k))); };
    auto pairAt = [&](std::int64_t k) { return _mm_mul_pd(pairD(src1 + k), pairD(src2 + k)); };
    std::int64_t i = 0;
    auto alignedSteps = [&] {
        for (; len - i >= 8; i += 8)
            for (int k = 0; k < 4; ++k)
                acc[k] = _mm_add_pd(acc[k], pairAt(i + 2 * k));
        for (; len - i >= 2; i += 2)
            acc[0] = _mm_add_pd(acc[0], pairAt(i));
    };
    if (multipleOf(src1, 16) && multipleOf(src2, 16)) {
        alignedSteps();
    } else {
        // The leading source: src2, or src1 when only src1 is a multiple of 8.
        const bool lead2 = multipleOf(src2, 8);
        const bool lead1 = !lead2 && multipleOf(src1, 8);
        if (lead1 || lead2) {
            const double* lead = lead2 ? src2 : src1;
            const double* other = lead2 ? src1 : src2;
            for (; i < len && !multipleOf(lead + i, 16); ++i)
                single(i);
            if (multipleOf(other + i, 16)) {
                alignedSteps();
            } else {
                for (; len - i >= 6; i += 6)
                    for (int k = 0; k < 3; ++k)
                        acc[k] = _mm_add_pd(acc[k], pairAt(i + 2 * k));
            }
        }
    }
    for (; i < len; ++i)
        single(i);
    const __m128d s = _mm_add_pd(_mm_add_pd(acc[0], acc[1]), _mm_add_pd(acc[2], acc[3]));
    storeD(pDot, lane(s, 0) + lane(s, 1));
}

void vpDotProductKernelF64Fc64(const double* src1, const double* src2, std::int64_t len, double* pDot) noexcept
{
    __m128d acc[4] = {_mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd()};
    std::int64_t i = 0;
    if (multipleOf(src2, 16)) {
        for (; len - i >= 4; i += 4)
            for (int k = 0; k < 4; ++k)
                acc[k] = _mm_add_pd(acc[k], realByComplex(src1, src2, i + k));
    } else {
        // Steps of 3: elements 0 and 2 into C, element 1 into D.
        for (; len - i >= 3; i += 3) {
            acc[2] = _mm_add_pd(acc[2], realByComplex(src1, src2, i));
            acc[3] = _mm_add_pd(acc[3], realByComplex(src1, src2, i + 1));
            acc[2] = _mm_add_pd(acc[2], realByComplex(src1, src2, i + 2));
        }
    }
    for (; i < len; ++i)
        acc[0] = _mm_add_pd(acc[0], realByComplex(src1, src2, i));
    storePairD(pDot, _mm_add_pd(_mm_add_pd(acc[0], acc[1]), _mm_add_pd(acc[2], acc[3])));
}

void vpDotProductKernelFc64(const double* src1, const double* src2, std::int64_t len, double* pDot) noexcept
{
    complexByComplexInDouble(src1, src2, len, pDot);
}

#endif

}  // namespace VP_NS

// Square roots of doubles and complex floats and doubles, compiled for the
// SSE4.1 and SSE3 builds.

#include "build_traits.h"
#include "elementwise.h"

#include "vectorlib/sqrt_float_kernels.h"

#include <cstdint>

namespace VP_NS {
namespace {

constexpr double kDblMin = 2.2250738585072014e-308;
constexpr float kFltMin = 1.17549435e-38f;
constexpr float kFltMax = 3.40282347e+38f;
constexpr unsigned kInvalidFlag = 0x1;

inline double exactRoot(double x)
{
    return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(x)));
}

// ---- double ------------------------------------------------------------------

// One exact root; 1 when x < 0.
inline int exactElement(const double* src, double* dst)
{
    const double x = shape::loadAny(src);
    shape::storeAny(dst, exactRoot(x));
    return x < 0.0;
}

// x = m 2^(2k) with m in [0.5, 2): m keeps the mantissa and the lowest
// exponent bit of x, its other exponent bits are those of 0.5.  Three Newton
// steps on the estimate of 1/sqrt(m) (the first in single precision), one on
// the root, then k goes back into the exponent by an integer addition on the
// upper 32-bit halves.  Two lanes at a time.
inline __m128d estimatedRoots(__m128d x)
{
    const __m128i keep = _mm_set1_epi64x(0x001FFFFFFFFFFFFFll);
    const __m128i b = _mm_castpd_si128(x);
    const __m128i mBits = _mm_or_si128(_mm_and_si128(b, keep), _mm_set1_epi64x(0x3FE0000000000000ll));
    const __m128d m = _mm_castsi128_pd(mBits);
    // The lower halves agree, so their difference is 0 and adds nothing.
    const __m128i k = _mm_srai_epi32(_mm_sub_epi32(b, mBits), 1);

    const __m128 mf = _mm_cvtpd_ps(m);
    const __m128 y0 = _mm_rsqrt_ps(mf);
    const __m128 y1 = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.5f), y0),
                                 _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(_mm_mul_ps(y0, y0), mf)));
    const __m128d y1d = _mm_cvtps_pd(y1);
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d three = _mm_set1_pd(3.0);
    const __m128d y2 = _mm_mul_pd(_mm_mul_pd(half, y1d), _mm_sub_pd(three, _mm_mul_pd(_mm_mul_pd(y1d, y1d), m)));
    const __m128d s = _mm_mul_pd(m, y2);
    const __m128d root = _mm_mul_pd(_mm_mul_pd(half, s), _mm_sub_pd(three, _mm_mul_pd(y2, s)));
    return _mm_castsi128_pd(_mm_add_epi32(_mm_castpd_si128(root), k));
}

// Lanes at most DBL_MIN (zero, negative, subnormal), NaN or +infinity.
inline int needsExact(__m128d x)
{
    return _mm_movemask_pd(_mm_or_pd(_mm_cmpngt_pd(x, _mm_set1_pd(kDblMin)),
                                     _mm_cmpeq_pd(x, _mm_set1_pd(__builtin_inf()))));
}

// A group of four: exact when any element needs it.
inline int rootGroupF64(const double* src, double* dst)
{
    const __m128d a = _mm_loadu_pd(src);
    const __m128d b = _mm_loadu_pd(src + 2);
    if ((needsExact(a) | needsExact(b)) != 0) {
        _mm_storeu_pd(dst, _mm_sqrt_pd(a));
        _mm_storeu_pd(dst + 2, _mm_sqrt_pd(b));
        const __m128d zero = _mm_setzero_pd();
        return _mm_movemask_pd(_mm_or_pd(_mm_cmplt_pd(a, zero), _mm_cmplt_pd(b, zero))) != 0;
    }
    _mm_storeu_pd(dst, estimatedRoots(a));
    _mm_storeu_pd(dst + 2, estimatedRoots(b));
    return 0;
}

// Kept out of line so that no floating-point work moves across the MXCSR
// reads of the caller.
__attribute__((noinline)) int rootKernelF64(const double* src, double* dst, std::int32_t len)
{
    int negative = 0;
    std::int32_t i = 0;
    if (len > 0 && (reinterpret_cast<std::uintptr_t>(dst) & 15) == 8) {
        negative |= exactElement(src, dst);
        i = 1;
    }
    for (; len - i >= 4; i += 4)
        negative |= rootGroupF64(src + i, dst + i);
    for (; i < len; ++i)
        negative |= exactElement(src + i, dst + i);
    return negative;
}

// ---- complex float ----------------------------------------------------------

// The element in double precision, rounded once; signs as the build reads
// them.
template <bool SignBits>
inline void exactComplex(float re, float im, float& outRe, float& outIm)
{
    const double x = 0.5 * re;
    const double y = 0.5 * im;
    const double ax = __builtin_fabs(x);
    const double ay = __builtin_fabs(y);
    const double t = exactRoot(x * x + y * y) + ax;
    const double big = exactRoot(t);
    const double small = big == 0.0 ? 0.0 : ay / big;
    const bool reNegative = SignBits ? __builtin_signbit(re) != 0 : re < 0.0f;
    const bool imNegative = SignBits ? __builtin_signbit(im) != 0 : im < 0.0f;
    const double r = reNegative ? small : big;
    const double i = reNegative ? big : small;
    outRe = static_cast<float>(r);
    outIm = static_cast<float>(imNegative ? -i : i);
}

inline __m128 refinedReciprocalRoot(__m128 t)
{
    const __m128 r = _mm_rsqrt_ps(t);
    return _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.5f), r),
                      _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(t, _mm_mul_ps(r, r))));
}

// Four elements (deinterleaved): big and small on the estimate path, and the
// mask of lanes whose m = x^2 + y^2 is not a normal float (those results are
// unusable).
inline __m128 estimatedComplex(__m128 re, __m128 im, __m128& big, __m128& small)
{
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 x = _mm_mul_ps(re, half);
    const __m128 y = _mm_mul_ps(im, half);
    const __m128 m = _mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y));
    const __m128 r = _mm_rsqrt_ps(m);
    const __m128 a = _mm_mul_ps(m, r);
    const __m128 w = _mm_mul_ps(_mm_mul_ps(half, a), _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(r, a)));
    const __m128 t = _mm_add_ps(_mm_and_ps(x, absMask), w);
    const __m128 q = refinedReciprocalRoot(t);
    big = _mm_mul_ps(t, q);
    small = _mm_mul_ps(_mm_and_ps(y, absMask), q);
    // Not normal: below FLT_MIN, above FLT_MAX, or NaN.
    return _mm_or_ps(_mm_cmpnge_ps(m, _mm_set1_ps(kFltMin)), _mm_cmpngt_ps(_mm_set1_ps(kFltMax), m));
}

// n <= 4 * Quads elements through one group; missing lanes hold 3 + 0i.
// SSE4.1: unusable lanes are computed exactly one by one; SSE3: the whole
// group is.
template <int Quads>
void rootGroupFc32(const VpComplexF32* src, VpComplexF32* dst, int n)
{
    constexpr bool signBits = BuildTraits::id == BuildId::Sse3;
    constexpr int lanes = 4 * Quads;
    alignas(16) float re[lanes];
    alignas(16) float im[lanes];
    for (int l = 0; l < lanes; ++l) {
        const VpComplexF32 z = l < n ? shape::loadAny(src + l) : VpComplexF32{3.0f, 0.0f};
        re[l] = z.re;
        im[l] = z.im;
    }
    alignas(16) float outRe[lanes];
    alignas(16) float outIm[lanes];
    int unusable[Quads];
    bool anyUnusable = false;
    for (int g = 0; g < Quads; ++g) {
        __m128 big;
        __m128 small;
        const __m128 reV = _mm_load_ps(re + 4 * g);
        const __m128 imV = _mm_load_ps(im + 4 * g);
        unusable[g] = _mm_movemask_ps(estimatedComplex(reV, imV, big, small));
        anyUnusable |= unusable[g] != 0;
        // SSE3 reads the sign bits (-0 counts as negative), SSE4.1 compares
        // with 0.
        const __m128 zero = _mm_setzero_ps();
        const __m128 reSign = signBits ? _mm_castsi128_ps(_mm_srai_epi32(_mm_castps_si128(reV), 31))
                                       : _mm_cmplt_ps(reV, zero);
        const __m128 imSign = signBits ? _mm_castsi128_ps(_mm_srai_epi32(_mm_castps_si128(imV), 31))
                                       : _mm_cmplt_ps(imV, zero);
        const __m128 r = _mm_or_ps(_mm_and_ps(reSign, small), _mm_andnot_ps(reSign, big));
        __m128 i = _mm_or_ps(_mm_and_ps(reSign, big), _mm_andnot_ps(reSign, small));
        i = _mm_xor_ps(i, _mm_and_ps(imSign, _mm_set1_ps(-0.0f)));
        _mm_store_ps(outRe + 4 * g, r);
        _mm_store_ps(outIm + 4 * g, i);
    }
    if (anyUnusable) {
        for (int l = 0; l < lanes; ++l) {
            if (signBits || ((unusable[l / 4] >> (l % 4)) & 1) != 0)
                exactComplex<signBits>(re[l], im[l], outRe[l], outIm[l]);
        }
    }
    for (int l = 0; l < n; ++l) {
        shape::storeAny(dst + l, VpComplexF32{outRe[l], outIm[l]});
    }
}

// ---- complex double ---------------------------------------------------------

struct HalfRoot
{
    double ax;    // |x|
    double ay;    // |y|
    double s;     // sqrt(|x| + |z| / 2), 1 for 0 + 0i (the divisor)
    bool zero;    // 0 + 0i: the root is 0
    bool reNegative;
    bool imNegative;
};

inline HalfRoot halfRoot(const VpComplexF64* p)
{
    const VpComplexF64 z = shape::loadAny(p);
    const double x = 0.5 * z.re;
    const double y = 0.5 * z.im;
    HalfRoot h;
    h.ax = __builtin_fabs(x);
    h.ay = __builtin_fabs(y);
    const double t = h.ax + exactRoot(x * x + y * y);
    h.zero = t == 0.0;
    h.s = h.zero ? 1.0 : exactRoot(t);
    h.reNegative = x < 0.0;  // -0 and NaN count as not negative
    h.imNegative = y < 0.0;
    return h;
}

inline void storeHalfRoot(VpComplexF64* p, const HalfRoot& h, double inverse)
{
    const double big = h.zero ? 0.0 : h.s;
    const double small = h.ay * inverse;
    const double re = h.reNegative ? small : big;
    const double im = (h.reNegative ? big : small) * (h.imNegative ? -1.0 : 1.0);
    shape::storeAny(p, VpComplexF64{re, im});
}

inline bool isNormal(double v)
{
    const double a = v < 0 ? -v : v;
    return a >= kDblMin && a <= 1.7976931348623157e308;
}

// Elements k and k + 2 share one division unless the product of their roots
// is not a normal double.
inline void rootGroupFc64(const VpComplexF64* src, VpComplexF64* dst)
{
    HalfRoot h[4];
    for (int l = 0; l < 4; ++l)
        h[l] = halfRoot(src + l);
    double inverse[4];
    for (int l = 0; l < 2; ++l) {
        const double product = h[l].s * h[l + 2].s;
        if (isNormal(product)) {
            const double d = 1.0 / product;
            inverse[l] = h[l + 2].s * d;
            inverse[l + 2] = h[l].s * d;
        } else {
            inverse[l] = 1.0 / h[l].s;
            inverse[l + 2] = 1.0 / h[l + 2].s;
        }
    }
    for (int l = 0; l < 4; ++l)
        storeHalfRoot(dst + l, h[l], inverse[l]);
}

}  // namespace

std::int32_t vpSqrtKernelF64(const double* src, double* dst, std::int32_t len) noexcept
{
    const unsigned entry = _mm_getcsr();
    const int negative = rootKernelF64(src, dst, len);
    const unsigned exit = _mm_getcsr();
    if ((entry & kInvalidFlag) == 0 && (exit & kInvalidFlag) != 0)
        _mm_setcsr(exit & ~kInvalidFlag);
    return negative;
}

void vpSqrtKernelFc32(const VpComplexF32* src, VpComplexF32* dst, std::int32_t len) noexcept
{
    constexpr int quads = BuildTraits::id == BuildId::Sse3 ? 2 : 1;
    constexpr int group = 4 * quads;
    std::int32_t i = 0;
    if (len > 0 && (reinterpret_cast<std::uintptr_t>(dst) & 15) == 8) {
        rootGroupFc32<1>(src, dst, 1);
        i = 1;
    }
    for (; len - i >= group; i += group)
        rootGroupFc32<quads>(src + i, dst + i, group);
    if constexpr (quads == 1) {
        if (len - i >= 2) {
            rootGroupFc32<1>(src + i, dst + i, 2);
            i += 2;
        }
    }
    if (i < len)
        rootGroupFc32<quads>(src + i, dst + i, len - i);
}

void vpSqrtKernelFc64(const VpComplexF64* src, VpComplexF64* dst, std::int32_t len) noexcept
{
    std::int32_t i = 0;
    for (; len - i >= 4; i += 4)
        rootGroupFc64(src + i, dst + i);
    for (; i < len; ++i) {
        const HalfRoot h = halfRoot(src + i);
        storeHalfRoot(dst + i, h, 1.0 / h.s);
    }
}

}  // namespace VP_NS

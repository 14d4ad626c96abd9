// Scaled integer square roots, compiled for the SSE4.1 and SSE3 builds.
//
// Every element goes the same way, in groups of eight: the integer operand
// (the source shifted left by twice a non-positive scale factor, or the
// source itself or shifted right for a positive one) is converted to float,
// its root taken from the reciprocal-square-root estimate refined by one
// Newton step, truncated, and corrected by one exact integer comparison.  The
// refined root is within one unit of the true one, which is what the single
// correction needs, so every scale factor is correctly rounded whatever the
// processor's estimate.  The choice of the way is made once per call (Plan).

#include "build_config.h"
#include "elementwise.h"

#include "vectorlib/sqrt_kernels.h"

#include <cstdint>

namespace VP_NS {
namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

enum class Way
{
    AllZero,    // the scale factor leaves no result above one half
    Enlarged,   // scaleFactor <= 0: operand x * 4^k, k = -scaleFactor
    Shrunk,     // scaleFactor >= 1: root of x shifted right by scaleFactor
    ShrunkWide  // scaleFactor >= 1, 64-bit source: root of x >> 2 scaleFactor
};

struct Plan
{
    Way way;
    int shift;       // 2k for Enlarged, scaleFactor for Shrunk, 2 scaleFactor for ShrunkWide
    int sf;          // the scale factor (for the correction of shrunk results)
    u64 limit;       // Enlarged: larger sources saturate
    u64 maxResult;   // 32767 or 65535
};

// maxBits: the largest source has a root below 2^(maxBits/2), so every
// result is 0 from scaleFactor = maxBits / 2 + 1 on (9, 17, 33).
Plan plan(std::int32_t scaleFactor, u64 maxResult, int maxBits)
{
    Plan p{};
    p.maxResult = maxResult;
    p.sf = scaleFactor;
    if (scaleFactor > maxBits / 2) {
        p.way = Way::AllZero;
    } else if (scaleFactor <= 0) {
        // Roots of operands up to M^2 + M round to at most M; beyond that the
        // result saturates.  The operand then fits 32 bits.
        const std::int64_t k = -static_cast<std::int64_t>(scaleFactor);
        const u64 largest = maxResult * maxResult + maxResult;
        p.way = Way::Enlarged;
        p.shift = static_cast<int>(2 * k < 64 ? 2 * k : 64);
        p.limit = p.shift < 64 ? largest >> p.shift : 0;
    } else if (maxBits > 32) {
        p.way = Way::ShrunkWide;
        p.shift = 2 * scaleFactor;
    } else {
        p.way = Way::Shrunk;
        p.shift = scaleFactor;
    }
    return p;
}

// Truncated refined roots of eight operands (each at least 0.5, so that a
// zero operand keeps the estimate finite and truncates to 0), limited to
// 65535.
inline void truncatedRoots(const float* operand, std::int32_t* root)
{
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 three = _mm_set1_ps(3.0f);
    const __m128 limit = _mm_set1_ps(65535.0f);
    for (int h = 0; h < 8; h += 4) {
        const __m128 x = _mm_max_ps(_mm_loadu_ps(operand + h), half);
        const __m128 e = _mm_rsqrt_ps(x);
        __m128 s = _mm_mul_ps(x, e);
        s = _mm_mul_ps(_mm_mul_ps(half, s), _mm_sub_ps(three, _mm_mul_ps(e, s)));
        s = _mm_min_ps(s, limit);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(root + h), _mm_cvttps_epi32(s));
    }
}

// One group of n <= 8 elements: only the n existing elements are read and
// written; the other lanes hold zeros.  Returns 1 when an element was
// negative.
template <class Src, class Dst>
int rootGroup(const Src* src, Dst* dst, int n, const Plan& p)
{
    u64 x[8];
    int negative = 0;
    for (int l = 0; l < 8; ++l) {
        const Src v = l < n ? shape::loadAny(src + l) : Src{};
        negative |= v < 0;
        x[l] = v < 0 ? 0 : static_cast<u64>(v);
    }

    u64 result[8];
    if (p.way == Way::AllZero) {
        for (int l = 0; l < 8; ++l)
            result[l] = 0;
    } else if (p.way == Way::Enlarged) {
        u64 operand[8];
        float f[8];
        std::int32_t r[8];
        for (int l = 0; l < 8; ++l) {
            operand[l] = x[l] > p.limit ? 0 : x[l] << (p.shift & 63);
            f[l] = static_cast<float>(operand[l]);
        }
        truncatedRoots(f, r);
        for (int l = 0; l < 8; ++l) {
            u64 q = static_cast<u64>(r[l]) < p.maxResult ? static_cast<u64>(r[l]) : p.maxResult;
            // No ties: the root of an integer is never an odd half.
            q += operand[l] > q * q + q;
            result[l] = x[l] > p.limit ? p.maxResult : q;
        }
    } else {
        float f[8];
        std::int32_t r[8];
        for (int l = 0; l < 8; ++l) {
            u64 y = x[l];
            if (p.way == Way::ShrunkWide) {
                y = p.shift < 64 ? y >> p.shift : 0;
                y = y < 2147483647u ? y : 2147483647u;
            }
            f[l] = static_cast<float>(y);
        }
        truncatedRoots(f, r);
        for (int l = 0; l < 8; ++l) {
            u64 q = static_cast<u64>(r[l]);
            q = p.way == Way::Shrunk ? q >> p.shift : (q < p.maxResult ? q : p.maxResult);
            // Round up when sqrt(x) 2^-sf > q + 1/2, or equals it with q odd:
            // x + (q mod 2) > (2q + 1)^2 4^(sf - 1), in 64 bits for sources up
            // to 32 bits (q < 2^16 >> sf), in 128 for 64-bit sources.
            const u64 odd = 2 * q + 1;
            if (p.way == Way::Shrunk)
                q += x[l] + (q & 1) > (odd * odd) << (2 * p.sf - 2);
            else
                q += static_cast<u128>(x[l]) + (q & 1) > static_cast<u128>(odd * odd) << (2 * p.sf - 2);
            result[l] = q < p.maxResult ? q : p.maxResult;
        }
    }

    for (int l = 0; l < n; ++l) {
        shape::storeAny(dst + l, static_cast<Dst>(result[l]));
    }
    return negative;
}

// Head up to the destination's 16-byte boundary as one partial group, whole
// groups of eight, then the tail as one partial group.
template <class Src, class Dst>
int rootKernel(const Src* src, Dst* dst, std::int32_t len, const Plan& p)
{
    int negative = 0;
    std::int32_t i = 0;
    const auto misalign = static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(dst) & 15);
    if (misalign != 0 && len > 0) {
        const std::int32_t head = (16 - misalign) / static_cast<std::int32_t>(sizeof(Dst));
        i = head < len ? head : len;
        if (i > 0)
            negative |= rootGroup(src, dst, i, p);
    }
    for (; len - i >= 8; i += 8)
        negative |= rootGroup(src + i, dst + i, 8, p);
    if (i < len)
        negative |= rootGroup(src + i, dst + i, len - i, p);
    return negative;
}

// ---- complex 16-bit roots ------------------------------------------------------

inline std::int16_t saturate16(std::int64_t v)
{
    return static_cast<std::int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

inline void storeComplex(VpComplexS16* p, std::int64_t re, std::int64_t im)
{
    shape::storeAny(p, VpComplexS16{saturate16(re), saturate16(im)});
}

// re^2 + im^2 as the 32-bit sum reads it unsigned (2^31 for -32768 - 32768i).
inline std::uint32_t squaredMagnitude(VpComplexS16 z)
{
    return static_cast<std::uint32_t>(z.re * z.re) + static_cast<std::uint32_t>(z.im * z.im);
}

// Four refined roots of small non-negative integers (0 taken as 0.5 inside
// the estimate only).
inline __m128 refinedRoots4(__m128 x)
{
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 zero = _mm_cmpeq_ps(x, _mm_setzero_ps());
    const __m128 e = _mm_rsqrt_ps(_mm_or_ps(_mm_and_ps(zero, half), _mm_andnot_ps(zero, x)));
    const __m128 s = _mm_mul_ps(x, e);
    return _mm_mul_ps(_mm_mul_ps(half, s), _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(e, s)));
}

// A group of n <= 4 elements, read in full before any is written.
void rootGroupSc16(const VpComplexS16* src, VpComplexS16* dst, int n)
{
    VpComplexS16 z[4] = {};
    std::int64_t m[4];
    alignas(16) float f[4];
    for (int l = 0; l < n; ++l)
        z[l] = shape::loadAny(src + l);
    for (int l = 0; l < 4; ++l) {
        const std::uint32_t sum = squaredMagnitude(z[l]);
        m[l] = sum > 2147483647u ? 2147483647 : sum;  // the one overflow rounds the same
        f[l] = static_cast<float>(m[l]);
    }
    // The rounded magnitude A: truncated refined root, corrected once.
    alignas(16) std::int32_t a[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(a), _mm_cvttps_epi32(refinedRoots4(_mm_load_ps(f))));
    alignas(16) float u[4];
    alignas(16) float v[4];
    for (int l = 0; l < 4; ++l) {
        const std::int64_t r = a[l];
        const std::int64_t magnitude = r + (m[l] > r * r + r);
        const std::int64_t plus = magnitude + z[l].re;
        const std::int64_t minus = magnitude - z[l].re;
        u[l] = static_cast<float>((plus >> 1) + (plus & 1));
        v[l] = static_cast<float>((minus >> 1) + (minus & 1));
    }
    alignas(16) std::int32_t re[4];
    alignas(16) std::int32_t im[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(re), _mm_cvtps_epi32(refinedRoots4(_mm_load_ps(u))));
    _mm_store_si128(reinterpret_cast<__m128i*>(im), _mm_cvtps_epi32(refinedRoots4(_mm_load_ps(v))));
    for (int l = 0; l < n; ++l)
        storeComplex(dst + l, re[l], z[l].im < 0 ? -im[l] : im[l]);
}

// 0.5 * 4^-scaleFactor, from the biased exponent 1022 - 2 scaleFactor (kept
// within the normal range: beyond it every result is 0, respectively every
// non-zero part saturates).
inline double halfQuarterPower(std::int32_t scaleFactor)
{
    std::int64_t e = 1022 - 2 * static_cast<std::int64_t>(scaleFactor);
    e = e < 1 ? 1 : e > 2046 ? 2046 : e;
    return __builtin_bit_cast(double, static_cast<std::uint64_t>(e) << 52);
}

inline double rootOf(double x)
{
    return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(x)));
}

// Converted in the current rounding mode; 2^31 and above (and NaN) give
// -2^31, the instruction's out-of-range value.
inline std::int32_t converted(double x)
{
    return _mm_cvtsd_si32(_mm_set_sd(x));
}

// Both parts from |z| + re and |z| - re; a part at or above 2^31 gives 32767.
inline void scaledElement(const VpComplexS16* src, VpComplexS16* dst, double f)
{
    const VpComplexS16 z = shape::loadAny(src);
    const double magnitude = rootOf(static_cast<double>(squaredMagnitude(z)));
    const double re = rootOf((magnitude + z.re) * f);
    const double im = rootOf((magnitude - z.re) * f);
    const std::int64_t reInt = re >= 2147483648.0 ? 2147483647 : converted(re);
    const std::int64_t imInt = im >= 2147483648.0 ? 2147483647 : converted(im);
    storeComplex(dst, reInt, z.im < 0 ? -imInt : imInt);
}

// The larger part first, the smaller by one division; limited to the int32
// range before conversion.
inline void stableElement(const VpComplexS16* src, VpComplexS16* dst, double f)
{
    const VpComplexS16 z = shape::loadAny(src);
    const double magnitude = rootOf(static_cast<double>(squaredMagnitude(z)));
    const double absRe = z.re < 0 ? -static_cast<double>(z.re) : z.re;
    const double absIm = z.im < 0 ? -static_cast<double>(z.im) : z.im;
    const double big = rootOf((magnitude + absRe) * f);
    const double small = absIm * f / (big == 0.0 ? f : big);
    double re = z.re >= 0 ? big : small;
    double im = z.re >= 0 ? small : big;
    re = re > 2147483647.0 ? 2147483647.0 : re;
    im = z.im < 0 ? -im : im;
    im = im > 2147483647.0 ? 2147483647.0 : im < -2147483648.0 ? -2147483648.0 : im;
    storeComplex(dst, converted(re), converted(im));
}

}  // namespace

void vpSqrtKernelSc16(const VpComplexS16* src, VpComplexS16* dst, std::int32_t len) noexcept
{
    std::int32_t i = 0;
    const auto misalign = static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(dst) & 15);
    if (misalign != 0 && len > 0) {
        const std::int32_t head = (16 - misalign) / 4;
        i = head < len ? head : len;
        if (i > 0)
            rootGroupSc16(src, dst, i);
    }
    for (; len - i >= 4; i += 4)
        rootGroupSc16(src + i, dst + i, 4);
    if (i < len)
        rootGroupSc16(src + i, dst + i, len - i);
}

void vpSqrtKernelSc16Scaled(const VpComplexS16* src, VpComplexS16* dst, std::int32_t len,
                            std::int32_t scaleFactor) noexcept
{
    const double f = halfQuarterPower(scaleFactor);
    for (std::int32_t i = 0; i < len; ++i)
        scaledElement(src + i, dst + i, f);
}

void vpSqrtKernelSc16ScaledStable(const VpComplexS16* src, VpComplexS16* dst, std::int32_t len,
                                  std::int32_t scaleFactor) noexcept
{
    const double f = halfQuarterPower(scaleFactor);
    for (std::int32_t i = 0; i < len; ++i)
        stableElement(src + i, dst + i, f);
}

std::int32_t vpSqrtKernelS16Scaled(const std::int16_t* src, std::int16_t* dst, std::int32_t len,
                                   std::int32_t scaleFactor) noexcept
{
    return rootKernel(src, dst, len, plan(scaleFactor, 32767, 16));
}

void vpSqrtKernelU16Scaled(const std::uint16_t* src, std::uint16_t* dst, std::int32_t len,
                           std::int32_t scaleFactor) noexcept
{
    rootKernel(src, dst, len, plan(scaleFactor, 65535, 16));
}

std::int32_t vpSqrtKernelS32ToS16Scaled(const std::int32_t* src, std::int16_t* dst, std::int32_t len,
                                        std::int32_t scaleFactor) noexcept
{
    return rootKernel(src, dst, len, plan(scaleFactor, 32767, 32));
}

std::int32_t vpSqrtKernelS64ToS16Scaled(const std::int64_t* src, std::int16_t* dst, std::int32_t len,
                                        std::int32_t scaleFactor) noexcept
{
    return rootKernel(src, dst, len, plan(scaleFactor, 32767, 64));
}

}  // namespace VP_NS

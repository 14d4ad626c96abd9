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
        Src v{};
        if (l < n)
            __builtin_memcpy(&v, src + l, sizeof v);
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
            // Round up when sqrt(x) 2^-sf > q + 1/2, or equals it with q odd.
            const u128 bound = static_cast<u128>((2 * q + 1) * (2 * q + 1)) << (2 * p.sf - 2);
            q += static_cast<u128>(x[l]) + (q & 1) > bound;
            result[l] = q < p.maxResult ? q : p.maxResult;
        }
    }

    for (int l = 0; l < n; ++l) {
        const Dst out = static_cast<Dst>(result[l]);
        __builtin_memcpy(dst + l, &out, sizeof out);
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

}  // namespace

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

#pragma once

// Exact references for the division kernels' tests: the rational quotient
// times 2^-scaleFactor rounded to nearest, ties to even, and saturated; and the
// kernels of both SSE builds behind one table.

#include "build_table.h"

#include "vectorlib/division.h"

#include <cstdint>
#include <xmmintrin.h>
#include <ostream>

struct ScaledQuotient
{
    std::int64_t value;
    bool tie;    // the exact value lies halfway between two integers
    std::int64_t other;  // at a tie: the neighbour the rounding did not take
};

// round(num / den * 2^-sf), den != 0, saturated to [lo, hi].  Every
// |num| < 2^32 and |den| < 2^32; the factor is cut to +-64, beyond which no
// result changes.
inline ScaledQuotient scaledQuotient(std::int64_t num, std::int64_t den, std::int32_t sf, std::int64_t lo,
                                     std::int64_t hi)
{
    if (sf > 64)
        sf = 64;
    if (sf < -64)
        sf = -64;
    __int128 n = num;
    __int128 d = den;
    if (d < 0) {
        n = -n;
        d = -d;
    }
    if (sf >= 0)
        d <<= sf;
    else
        n <<= -sf;
    __int128 q = n / d;
    __int128 r = n % d;
    if (r < 0) {
        q -= 1;
        r += d;
    }
    // q = floor, 0 <= r < d
    ScaledQuotient out{0, false, 0};
    __int128 rounded = q;
    __int128 other = q + 1;
    if (2 * r > d || (2 * r == d && (q & 1) != 0)) {
        rounded = q + 1;
        other = q;
    }
    out.tie = 2 * r == d;
    auto sat = [&](__int128 v) { return static_cast<std::int64_t>(v < lo ? lo : v > hi ? hi : v); };
    out.value = sat(rounded);
    out.other = sat(other);
    return out;
}

struct DivisionBuild
{
    const char* name;
    VpCpuFeatureMask required;
    decltype(&vpSse3::vpDivKernelS16Scaled) s16;
    decltype(&vpSse3::vpDivKernelS32Scaled) s32;
    decltype(&vpSse3::vpDivKernelU8Scaled) u8;
    decltype(&vpSse3::vpDivKernelS32ByS16Scaled) s32ByS16;
    decltype(&vpSse3::vpDivKernelSc16Scaled) sc16;
    decltype(&vpSse3::vpDivScalarKernelSc16Scaled) sc16ByValue;
    decltype(&vpSse3::vpDivScalarKernelS16Scaled) s16ByValue;
    decltype(&vpSse3::vpDivScalarKernelU8Scaled) u8ByValue;
    decltype(&vpSse3::vpDivScalarByVectorKernelU16) u16OfValue;
    decltype(&vpSse3::vpDivScalarByVectorKernelF32) f32OfValue;
    decltype(&vpSse3::vpDivKernelF64) f64;
    decltype(&vpSse3::vpDivKernelFc32) fc32;
    decltype(&vpSse3::vpDivKernelFc64) fc64;
};

inline void PrintTo(const DivisionBuild& build, std::ostream* os)
{
    *os << build.name;
}

#define VP_DIVISION_BUILD(ns, name, needs)                                                                         \
    DivisionBuild                                                                                                  \
    {                                                                                                              \
        name, needs, ns::vpDivKernelS16Scaled, ns::vpDivKernelS32Scaled, ns::vpDivKernelU8Scaled,                  \
            ns::vpDivKernelS32ByS16Scaled, ns::vpDivKernelSc16Scaled, ns::vpDivScalarKernelSc16Scaled,             \
            ns::vpDivScalarKernelS16Scaled, ns::vpDivScalarKernelU8Scaled, ns::vpDivScalarByVectorKernelU16,       \
            ns::vpDivScalarByVectorKernelF32, ns::vpDivKernelF64, ns::vpDivKernelFc32, ns::vpDivKernelFc64         \
    }

inline const DivisionBuild kDivisionBuilds[] = {
    VP_DIVISION_BUILD(vpSse41, "sse41", kSse41BuildNeeds),
    VP_DIVISION_BUILD(vpSse3, "sse3", kSse3BuildNeeds),
};

#undef VP_DIVISION_BUILD

// The four-lane float division's quotient of an ordinary divisor: the
// processor's reciprocal estimate and one correction step, rounded in this
// order.
inline float refinedQuotient(float d, float x)
{
    const float r = _mm_cvtss_f32(_mm_rcp_ps(_mm_set1_ps(d)));
    const float e = 1.0f - d * r;
    const float q0 = x * r;
    return q0 + (q0 * e + q0) * e;
}

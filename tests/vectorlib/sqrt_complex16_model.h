#pragma once

// The complex 16-bit square roots' builds and a long-double model of their
// results: parts sqrt((|z| +- re) / 2) 2^-sf rounded to nearest (ties to
// even; no input produces one) and saturated, the imaginary part negative
// where im < 0.

#include "build_table.h"

#include "vectorlib/sqrt_kernels.h"

#include <cmath>
#include <cstdint>

struct Sc16RootBuild
{
    const char* name;
    VpCpuFeatureMask required;
    decltype(&vpSse3::vpSqrtKernelSc16) plain;
    decltype(&vpSse3::vpSqrtKernelSc16Scaled) scaled;
    decltype(&vpSse3::vpSqrtKernelSc16ScaledStable) stable;
};

inline void PrintTo(const Sc16RootBuild& build, std::ostream* os)
{
    *os << build.name;
}

inline const Sc16RootBuild kSc16RootBuilds[] = {
    {"sse41", kSse41BuildNeeds, vpSse41::vpSqrtKernelSc16, vpSse41::vpSqrtKernelSc16Scaled,
     vpSse41::vpSqrtKernelSc16ScaledStable},
    {"sse3", kSse3BuildNeeds, vpSse3::vpSqrtKernelSc16, vpSse3::vpSqrtKernelSc16Scaled,
     vpSse3::vpSqrtKernelSc16ScaledStable},
};

inline std::int16_t modelPart(long double part, int sf)
{
    const long double v = std::ldexp(part, -sf);
    const long double r = std::nearbyint(v);
    return static_cast<std::int16_t>(r > 32767 ? 32767 : r < -32768 ? -32768 : r);
}

inline VpComplexS16 modelRoot(VpComplexS16 z, int sf)
{
    const long double re = z.re;
    const long double im = z.im;
    const long double magnitude = std::sqrt(re * re + im * im);
    // The smaller part through the product, free of cancellation.
    const long double big = std::sqrt((magnitude + std::fabs(re)) / 2);
    const long double small = big == 0 ? 0 : std::fabs(im) / (2 * big);
    const long double rePart = re >= 0 ? big : small;
    const long double imPart = re >= 0 ? small : big;
    return {modelPart(rePart, sf), modelPart(z.im < 0 ? -imPart : imPart, sf)};
}

inline long countMismatches(const VpComplexS16* src, const VpComplexS16* got, std::int32_t n, int sf)
{
    long bad = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        const VpComplexS16 want = modelRoot(src[i], sf);
        bad += got[i].re != want.re || got[i].im != want.im;
    }
    return bad;
}

#pragma once

// The large-order path's internal routines of each build, and the facts about
// its levels that the tests check them against.

#include "real_fft_builds.h"

#include "FftLarge.h"

#include <cstdint>

struct FftLargeKernels
{
    std::int32_t splitBlock;  // V: values per split block
    std::int32_t baseOrder;   // largest base transform
    decltype(&vpAvx::fftRealLargeSizes) largeSizes;
    decltype(&vpAvx::fftBlockGather) gather;
    decltype(&vpAvx::fftBlockScatter) scatter;
    decltype(&vpAvx::fftBlockPassRadix8Forward) radix8[2];  // forward, inverse
    decltype(&vpAvx::fftBlockPassRadix4Forward) radix4[2];
    decltype(&vpAvx::fftRealForwardLarge) drivers[2];  // forward, inverse
    decltype(&vpAvx::fftRealForwardLargeStep) steps[2];
};

#define FFT_LARGE_KERNELS(ns, V, base)                                                            \
    FftLargeKernels                                                                               \
    {                                                                                             \
        V, base, &ns::fftRealLargeSizes, &ns::fftBlockGather, &ns::fftBlockScatter,               \
            {&ns::fftBlockPassRadix8Forward, &ns::fftBlockPassRadix8Inverse},                     \
            {&ns::fftBlockPassRadix4Forward, &ns::fftBlockPassRadix4Inverse},                     \
            {&ns::fftRealForwardLarge, &ns::fftRealInverseLarge},                                 \
            {&ns::fftRealForwardLargeStep, &ns::fftRealInverseLargeStep},                         \
    }

inline const FftLargeKernels& largeKernels(const FftBuild& build)
{
    static const FftLargeKernels kernels[] = {
        FFT_LARGE_KERNELS(vpAvx, 8, 18),
        FFT_LARGE_KERNELS(vpSse41, 4, 17),
        FFT_LARGE_KERNELS(vpSse3, 4, 16),
    };
    return kernels[static_cast<int>(build.kind)];
}

#undef FFT_LARGE_KERNELS

// Split s and block order b of a level of order L, as each build's table has
// them.
struct LevelShape
{
    std::int32_t split;
    std::int32_t blockOrder;
};

inline LevelShape levelShape(const FftBuild& build, std::int32_t L)
{
    switch (build.kind) {
    case FftKind::Avx:
        return L <= 22 ? LevelShape{4, 10} : LevelShape{8, 14};
    case FftKind::Sse4:
        return L <= 19 ? LevelShape{4, 10} : LevelShape{8, 14};
    case FftKind::Sse3:
    default:
        return L == 17 ? LevelShape{4, 9} : L <= 20 ? LevelShape{4, 10} : L == 21 ? LevelShape{6, 13} : LevelShape{8, 15};
    }
}

inline std::int32_t firstLargeOrder(const FftBuild& build)
{
    return build.lastRadixOrder + 1;
}

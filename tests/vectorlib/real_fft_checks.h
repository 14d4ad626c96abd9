/*
 * Checks a build's whole transforms against the double-precision reference. For each order,
 * checkAgainstReference makes a new FftSetup and passes one random signal through transform in
 * both directions. The largest errors must stay under a bound that grows with the order.
 */
#pragma once

// Whole-transform helpers shared by the real FFT tests.

#include "real_fft_builds.h"
#include "real_fft_dft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

// The last order checked: the build's last radix order, or the cap.
inline std::int32_t lastCheckedOrder(const FftBuild& build, std::int32_t cap)
{
    return std::min(build.lastRadixOrder, cap);
}

// Runs one transform; work is the setup's own buffer or null.
inline std::vector<float> transform(const FftBuild& build, const FftSetup& setup, bool inverse,
                             const std::vector<float>& src, bool passWork = true)
{
    // Outputs left unwritten stay NaN, which relativeError carries through, so the bound check
    // fails.
    std::vector<float> dst(src.size(), std::nanf(""));
    const auto fn = inverse ? build.inverse : build.forward;
    // ASSERT_EQ can't be used in a function that returns a value, so a bad status is recorded and
    // dst still returned.
    EXPECT_EQ(fn(src.data(), dst.data(), setup.spec, passWork ? setup.work : nullptr), vpOk);
    return dst;
}

inline void checkAgainstReference(const FftBuild& build, std::int32_t firstOrder, std::int32_t lastOrder)
{
    for (std::int32_t order = firstOrder; order <= lastOrder; ++order) {
        const std::size_t N = std::size_t{1} << order;
        FftSetup setup(build, order, 8);
        ASSERT_EQ(setup.status, vpOk) << order;
        const auto x = randomSignal(N, 1000 + order);
        const auto packed = transform(build, setup, false, x);
        const double forwardError = relativeError(packed.data(), referencePacked(x));
        // The inverse reads x itself as a packed spectrum, so forward errors cannot leak into its
        // result.
        const auto back = transform(build, setup, true, x);
        const double inverseError = relativeError(back.data(), referenceUnpacked(x));
        // Order 10 allows 1.5e-7 * 12 = 1.8e-6.
        const double bound = 1.5e-7 * (order + 2);
        EXPECT_LT(forwardError, bound) << build.name << " order " << order;
        EXPECT_LT(inverseError, bound) << build.name << " order " << order;
        std::printf("%s order %2d: forward %.3g, inverse %.3g (relative to the largest value)\n", build.name,
                    order, forwardError, inverseError);
    }
}


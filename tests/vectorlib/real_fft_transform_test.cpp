// Whole real transforms through the entry points of every build: the worked
// orders, a double-precision reference for every order the build runs, round
// trips under each flag, and the bits that must not depend on the buffers'
// placement or on the build.

#include "real_fft_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

class RealFftTransforms : public ::testing::TestWithParam<FftBuild>
{
};

TEST_P(RealFftTransforms, WorkedOrdersAndImpulses)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    const struct
    {
        std::int32_t order;
        std::vector<float> x;
        std::vector<float> packed;
    } rows[] = {
        {0, {5}, {5}},
        {1, {1, 2}, {3, -1}},
        {2, {1, 2, 3, 4}, {10, -2, -2, 2}},
    };
    for (const auto& row : rows) {
        FftSetup setup(build, row.order, 8);
        ASSERT_EQ(setup.status, vpOk);
        EXPECT_EQ(transform(build, setup, false, row.x), row.packed) << row.order;
        std::vector<float> times(row.x);
        for (float& v : times)
            v *= static_cast<float>(row.x.size());
        EXPECT_EQ(transform(build, setup, true, row.packed), times) << row.order;
    }

    for (std::int32_t order = 1; order <= lastCheckedOrder(build, 14); ++order) {
        const std::size_t N = std::size_t{1} << order;
        FftSetup setup(build, order, 8);
        ASSERT_EQ(setup.status, vpOk);
        // x[0] = 1: every X[k] = 1.
        std::vector<float> impulse(N, 0.0f);
        impulse[0] = 1.0f;
        const auto flat = transform(build, setup, false, impulse);
        for (std::size_t i = 0; i < N; ++i)
            ASSERT_EQ(flat[i], (i < 2 || i % 2 == 0) ? 1.0f : 0.0f) << order << " " << i;
        // x[1] = 1: X[k] = exp(-2 pi i k / N), so Im X1 < 0 and X[N/2] = -1.
        std::vector<float> shifted(N, 0.0f);
        shifted[1] = 1.0f;
        const auto turned = transform(build, setup, false, shifted);
        EXPECT_EQ(turned[1], -1.0f) << order;
        if (N >= 4) {
            EXPECT_LT(turned[3], 0.0f) << order;
            EXPECT_NEAR(turned[3], -std::sin(2 * 3.14159265358979 / N), 1e-6) << order;
        }
    }
}

TEST_P(RealFftTransforms, MatchTheReferenceDft)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    checkAgainstReference(build, 0, lastCheckedOrder(build, 14));
}

TEST_P(RealFftTransforms, RoundTripsUnderEveryFlag)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    for (std::int32_t order = 0; order <= lastCheckedOrder(build, 14); ++order) {
        const std::size_t N = std::size_t{1} << order;
        const auto x = randomSignal(N, 77 + order);
        const double bound = 2e-7 * (order + 2);
        const struct
        {
            std::int32_t flag;
            double gain;  // of forward then inverse
        } rows[] = {{1, 1.0}, {2, 1.0}, {4, 1.0}, {8, double(N)}};
        for (const auto& row : rows) {
            FftSetup setup(build, order, row.flag);
            ASSERT_EQ(setup.status, vpOk);
            const auto back = transform(build, setup, true, transform(build, setup, false, x));
            std::vector<double> expected(N);
            for (std::size_t i = 0; i < N; ++i)
                expected[i] = row.gain * x[i];
            EXPECT_LT(relativeError(back.data(), expected), bound) << order << " flag " << row.flag;
        }

        // Scaling by 1/N is exact: the flag-1 forward is the flag-8 one times 2^-order.
        FftSetup plain(build, order, 8);
        FftSetup scaled(build, order, 1);
        const auto unscaled = transform(build, plain, false, x);
        const auto byN = transform(build, scaled, false, x);
        for (std::size_t i = 0; i < N; ++i)
            ASSERT_EQ(byN[i], std::ldexp(unscaled[i], -order)) << order << " " << i;
        // Flag 4: each direction is the unscaled one times 1/sqrt(N), within rounding.
        FftSetup root(build, order, 4);
        const auto rooted = transform(build, root, false, x);
        std::vector<double> expected(N);
        for (std::size_t i = 0; i < N; ++i)
            expected[i] = unscaled[i] / std::sqrt(double(N));
        EXPECT_LT(relativeError(rooted.data(), expected), 4e-7) << order;
    }
}

TEST_P(RealFftTransforms, BuffersInPlaceOrMisalignedGiveTheSameBits)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    for (std::int32_t order = 0; order <= lastCheckedOrder(build, 14); ++order) {
        const std::size_t N = std::size_t{1} << order;
        for (std::int32_t flag : {8, 2}) {
            FftSetup setup(build, order, flag);
            FftSetup shifted(build, order, flag, 8);  // spec, init and work 8 bytes past a boundary
            ASSERT_EQ(setup.status, vpOk);
            ASSERT_EQ(shifted.status, vpOk);
            const auto x = randomSignal(N, 5 + order);
            for (bool inverse : {false, true}) {
                const auto fn = inverse ? build.inverse : build.forward;
                const auto expected = transform(build, setup, inverse, x);
                std::vector<float> buffer(N + 8);
                for (std::size_t offset : {std::size_t{1}, std::size_t{3}}) {
                    // In place, at a 4-byte but not 16-byte boundary.
                    float* p = buffer.data() + offset;
                    std::memcpy(p, x.data(), 4 * N);
                    ASSERT_EQ(fn(p, p, shifted.spec, shifted.work), vpOk);
                    ASSERT_EQ(std::memcmp(p, expected.data(), 4 * N), 0) << order << " " << inverse;
                }
                // Separate misaligned buffers, and no work buffer at all.
                std::vector<float> src(N + 1);
                std::vector<float> dst(N + 3, -9.0f);
                std::memcpy(src.data() + 1, x.data(), 4 * N);
                ASSERT_EQ(fn(src.data() + 1, dst.data() + 3, setup.spec, nullptr), vpOk);
                ASSERT_EQ(std::memcmp(dst.data() + 3, expected.data(), 4 * N), 0) << order << " " << inverse;
                ASSERT_EQ(std::memcmp(src.data() + 1, x.data(), 4 * N), 0);
                EXPECT_EQ(dst[2], -9.0f);
            }
        }
    }
}

// The unscaled transforms of orders 0 to 6 (real codelets, complex codelets)
// give the same bits in every build.
TEST(RealFftTransformsAcrossBuilds, UnscaledSmallOrdersAgreeBitForBit)
{
    const auto runnable = runnableFftBuilds();
    if (runnable.size() < 2)
        GTEST_SKIP() << "fewer than two builds run here";
    for (std::int32_t order = 0; order <= lastCheckedOrder(*runnable[0], 6); ++order) {
        const auto x = randomSignal(std::size_t{1} << order, 300 + order);
        FftSetup first(*runnable[0], order, 8);
        const auto forward = transform(*runnable[0], first, false, x);
        const auto inverse = transform(*runnable[0], first, true, x);
        for (const FftBuild* other : runnable) {
            FftSetup setup(*other, order, 8);
            EXPECT_EQ(transform(*other, setup, false, x), forward) << other->name << " " << order;
            EXPECT_EQ(transform(*other, setup, true, x), inverse) << other->name << " " << order;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, RealFftTransforms, ::testing::ValuesIn(kFftBuilds), BuildName());

}  // namespace

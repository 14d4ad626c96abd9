// The large orders in full, every build: against the double-precision
// reference up to order 24, and orders 25 to 29 (arrays past 2^31 bytes from
// order 28 on) on a sparse input whose spectrum is known in closed form, every
// bin checked, then back by the inverse.  Needs about 6 GiB at order 29; run
// with `ctest -L exhaustive`.

#include "real_fft_checks.h"
#include "real_fft_large_order.h"
#include "real_fft_sparse.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

class RealFftLargeExhaustive : public ::testing::TestWithParam<FftBuild>
{
};

TEST_P(RealFftLargeExhaustive, MatchTheReferenceUpToOrder24)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    checkAgainstReference(build, firstLargeOrder(build), 24);
}

TEST_P(RealFftLargeExhaustive, Orders25To29OnASparseInput)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    for (std::int32_t order = 25; order <= 29; ++order) {
        const auto start = std::chrono::steady_clock::now();
        const std::size_t N = std::size_t{1} << order;
        std::int32_t specBytes = 0, initBytes = 0, workBytes = 0;
        ASSERT_EQ(build.getSize(order, vpFftScaleBothBySqrtN, 1, &specBytes, &initBytes, &workBytes), vpOk);
        std::vector<std::uint8_t> specMem(static_cast<std::size_t>(specBytes));
        std::vector<std::uint8_t> work(static_cast<std::size_t>(workBytes));
        VpRealFftSpec* spec = nullptr;
        {
            std::vector<std::uint8_t> init(static_cast<std::size_t>(initBytes));
            ASSERT_EQ(build.init(&spec, order, vpFftScaleBothBySqrtN, 1, specMem.data(), init.data()), vpOk);
        }
        // Two levels: the lower level's table lies just before the top's.
        const std::int32_t m = order - 1;
        const std::int32_t below = m - levelShape(build, m).split;
        if (below > largeKernels(build).baseOrder) {
            ASSERT_NE(spec->levelTwiddles[1], nullptr) << order;
            EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(spec->levelTwiddles[1]) + 4 * (std::size_t{1} << below),
                      reinterpret_cast<const std::uint8_t*>(spec->levelTwiddles[0]))
                << order;
        } else {
            EXPECT_EQ(spec->levelTwiddles[1], nullptr) << order;
        }
        if (build.kind == FftKind::Avx && order == 29)
            EXPECT_EQ(spec->workBytes, 524288);

        // Impulses at both ends and inside, among them one past 2^31 bytes.
        const std::vector<Impulse> impulses = {
            {0, 0.75}, {1, -0.5}, {N / 3 + 7, 1.0}, {N - 1, 0.25}, {N / 2 + 12345, -0.625}, {(N / 8) * 5 + 3, 0.5}};
        std::unique_ptr<float[]> x(new float[N]);
        std::unique_ptr<float[]> y(new float[N]);
        std::memset(x.get(), 0, 4 * N);
        for (const Impulse& p : impulses)
            x[p.at] = static_cast<float>(p.value);
        ASSERT_EQ(build.forward(x.get(), y.get(), spec, work.data()), vpOk);
        const double forwardError = sparseSpectrumError(y.get(), N, impulses, spec->scale);

        // Scaled by 1/sqrt(N) both ways, the round trip gives the input back.
        ASSERT_EQ(build.inverse(y.get(), y.get(), spec, work.data()), vpOk);
        const double roundTrip = static_cast<double>(spec->scale) * spec->scale * static_cast<double>(N);
        double inverseError = 0.0;
        for (std::size_t j = 0; j < N; ++j)
            inverseError = worseError(inverseError, std::abs(y[j] - x[j] * roundTrip));

        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double bound = 1.5e-7 * (order + 2);
        EXPECT_LT(forwardError, bound) << build.name << " order " << order;
        EXPECT_LT(inverseError, bound) << build.name << " order " << order;
        std::printf("%s order %d: forward %.3g, round trip %.3g; %.1f s, peak resident %.2f GiB\n", build.name,
                    order, forwardError, inverseError, seconds, peakResidentGiB());
    }
}

// The steps against the whole transform at the first order with two levels.
// An input that is zero but on z[n t], the subsequence that the top level's
// first row holds after the bit reversal, has the spectrum of that
// subsequence repeated n times: the combination adds exact zeros from the
// other rows.  So the step run alone on the subsequence, given in
// bit-reversed order, gives the whole transform's values bit for bit, scaled
// or not, in both directions.
TEST_P(RealFftLargeExhaustive, StepsAreTheLowerLevelOfTheWholeTransform)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    const FftLargeKernels& kernels = largeKernels(build);
    std::int32_t m = firstLargeOrder(build) - 1;
    while (m - levelShape(build, m).split <= kernels.baseOrder)
        ++m;
    const std::int32_t L = m - levelShape(build, m).split;
    const std::size_t M = std::size_t{1} << m;
    const std::size_t d = std::size_t{1} << L;
    const std::size_t n = M / d;
    const std::size_t V = static_cast<std::size_t>(kernels.splitBlock);

    std::unique_ptr<float[]> z(new float[2 * M]);
    std::unique_ptr<float[]> whole(new float[2 * M]);
    std::memset(z.get(), 0, 8 * M);
    const auto values = randomSignal(2 * d, 19);
    for (std::size_t t = 0; t < d; ++t) {
        z[2 * n * t] = values[2 * t];
        z[2 * n * t + 1] = values[2 * t + 1];
    }
    for (const std::int32_t flag : {vpFftNoScale, vpFftScaleBothBySqrtN}) {
        FftSetup setup(build, m + 1, flag);
        ASSERT_EQ(setup.status, vpOk);
        ASSERT_NE(setup.spec->levelTwiddles[1], nullptr);
        for (const int direction : {0, 1}) {
            kernels.drivers[direction](setup.spec, z.get(), whole.get(), m, setup.work);
            std::vector<float> row(2 * d);
            for (std::size_t t = 0; t < d; ++t) {
                std::size_t r = 0;
                for (std::int32_t bit = 0; bit < L; ++bit)
                    r |= ((t >> bit) & 1) << (L - 1 - bit);
                row[2 * t] = values[2 * r];
                row[2 * t + 1] = values[2 * r + 1];
            }
            kernels.steps[direction](setup.spec, row.data(), L, 1, setup.work);
            // Split blocks of V: V real parts, then V imaginary parts.
            const auto differ = [](float a, float b) {
                return std::bit_cast<std::uint32_t>(a) != std::bit_cast<std::uint32_t>(b);
            };
            std::size_t mismatches = 0;
            for (std::size_t k = 0; k < M; ++k) {
                const std::size_t j = k % d;
                const float* block = row.data() + 2 * (j - j % V);
                mismatches += differ(whole[2 * k], block[j % V]);
                mismatches += differ(whole[2 * k + 1], block[V + j % V]);
            }
            EXPECT_EQ(mismatches, 0u) << build.name << " order " << m + 1 << ", flag " << flag << ", "
                                      << (direction == 0 ? "forward" : "inverse");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, RealFftLargeExhaustive, ::testing::ValuesIn(kFftBuilds), BuildName());

}  // namespace

// Whole transforms of the large orders in every build: the reference DFT at
// the orders where the bit reversal changes method, the closed form of
// impulses at the first order of each level shape, in place against out of
// place across the copy-first switch, and the scale applied exactly once.

#include "real_fft_checks.h"
#include "real_fft_large_order.h"
#include "real_fft_sparse.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class RealFftLargeOrderTransforms : public ::testing::TestWithParam<FftBuild>
{
};

TEST_P(RealFftLargeOrderTransforms, MatchTheReferenceWhereTheBitReversalChangesMethod)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    // AVX: blocked from the first order.  SSE4: plain at the first order
    // (blocked after it, as in the AVX build).  SSE3: a plain permuted copy,
    // then a byte copy permuted in place.  The exhaustive run takes every
    // large order up to 24.
    const std::int32_t first = firstLargeOrder(build);
    checkAgainstReference(build, first, build.kind == FftKind::Sse3 ? first + 1 : first);
}

// The first orders whose one level has radix-8 stages (8, 8, 4) and, in the
// SSE3 build, three radix-4 stages (4, 4, 4); the first shape (4, 4) is the
// first large order above.  Forward and inverse, scaled and unscaled, every
// bin against the closed form (orders 21 to 24, under a second each).
TEST_P(RealFftLargeOrderTransforms, EachLevelShapeMatchesTheClosedFormOfSparseInputs)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    for (const std::int32_t split : {6, 8}) {
        // The first order with one level of that split, if the build has one.
        for (std::int32_t m = firstLargeOrder(build) - 1; m - levelShape(build, m).split <= largeKernels(build).baseOrder;
             ++m) {
            if (levelShape(build, m).split == split) {
                checkSparseTransforms(build, m + 1);
                break;
            }
        }
    }
}

// Out of place from a source at a 4-byte boundary into a destination at
// another, and in place on a third: bit for bit the same, both directions.
TEST_P(RealFftLargeOrderTransforms, InPlaceEqualsOutOfPlace)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    // The orders where the reversal changes method: the AVX and SSE4 builds'
    // blocked reversal gathers from the source up to m = 22 and copies first
    // from m = 23; the SSE3 build permutes a plain copy at m = 17, permutes
    // in place after a byte copy at m = 18 and 19, and copies first when
    // blocked.
    const std::vector<std::int32_t> orders = build.kind == FftKind::Avx    ? std::vector<std::int32_t>{20, 23, 24}
                                             : build.kind == FftKind::Sse4 ? std::vector<std::int32_t>{19, 20, 23, 24}
                                                                           : std::vector<std::int32_t>{18, 19, 21};
    for (std::int32_t order : orders) {
        const std::size_t N = std::size_t{1} << order;
        FftSetup setup(build, order, 8);
        ASSERT_EQ(setup.status, vpOk) << order;
        const auto x = randomSignal(N, 77 + order);
        std::vector<float> srcStore(N + 8), dstStore(N + 8), inPlaceStore(N + 8);
        float* const src = srcStore.data() + 1;
        float* const dst = dstStore.data() + 3;
        float* const inPlace = inPlaceStore.data() + 1;
        for (bool inverse : {false, true}) {
            std::memcpy(src, x.data(), 4 * N);
            std::memcpy(inPlace, x.data(), 4 * N);
            const auto fn = inverse ? build.inverse : build.forward;
            ASSERT_EQ(fn(src, dst, setup.spec, setup.work), vpOk);
            ASSERT_EQ(fn(inPlace, inPlace, setup.spec, setup.work), vpOk);
            EXPECT_EQ(std::memcmp(dst, inPlace, 4 * N), 0) << build.name << " order " << order << " inverse " << inverse;
            EXPECT_EQ(std::memcmp(src, x.data(), 4 * N), 0) << "source changed, order " << order;
        }
    }
}

TEST_P(RealFftLargeOrderTransforms, ScaleIsAppliedExactlyOnce)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    const std::int32_t order = firstLargeOrder(build) + 1;
    const std::size_t N = std::size_t{1} << order;
    const auto x = randomSignal(N, 5);
    FftSetup plain(build, order, vpFftNoScale);
    ASSERT_EQ(plain.status, vpOk);
    const auto forward = transform(build, plain, false, x);
    const auto inverse = transform(build, plain, true, x);
    for (std::int32_t flag : {vpFftScaleForwardByN, vpFftScaleInverseByN, vpFftScaleBothBySqrtN}) {
        FftSetup scaled(build, order, flag);
        ASSERT_EQ(scaled.status, vpOk);
        const double scale = scaled.spec->scale;
        for (bool inv : {false, true}) {
            const bool applies = inv ? scaled.spec->scaleInverse != 0 : scaled.spec->scaleForward != 0;
            const auto& unscaled = inv ? inverse : forward;
            const auto got = transform(build, scaled, inv, x);
            std::vector<double> expected(N);
            for (std::size_t i = 0; i < N; ++i)
                expected[i] = unscaled[i] * (applies ? scale : 1.0);
            EXPECT_LT(relativeError(got.data(), expected), 1e-6) << "flag " << flag << " inverse " << inv;
        }
    }
}

// The complex drivers alone: natural order in and out, the forward one
// against the reference, and the inverse of its result M times the input.
TEST_P(RealFftLargeOrderTransforms, DriversRoundTripToMTimesTheInput)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    const std::int32_t order = firstLargeOrder(build);
    const std::int32_t m = order - 1;
    const std::size_t M = std::size_t{1} << m;
    FftSetup setup(build, order, vpFftNoScale);
    ASSERT_EQ(setup.status, vpOk);
    auto* work = reinterpret_cast<std::uint8_t*>(FftSetup::aligned(setup.work));
    const auto z = randomSignal(2 * M, 11);
    std::vector<float> spectrum(2 * M), back(2 * M);
    const FftLargeKernels& k = largeKernels(build);
    k.drivers[0](setup.spec, z.data(), spectrum.data(), m, work);
    EXPECT_LT(relativeError(spectrum.data(), flatten(referenceDft(toComplex(z.data(), M), -1))), 1.5e-7 * (m + 2));
    k.drivers[1](setup.spec, spectrum.data(), back.data(), m, work);
    std::vector<double> expected(2 * M);
    for (std::size_t i = 0; i < 2 * M; ++i)
        expected[i] = static_cast<double>(M) * z[i];
    EXPECT_LT(relativeError(back.data(), expected), 1.5e-7 * (m + 2));
}

INSTANTIATE_TEST_SUITE_P(Builds, RealFftLargeOrderTransforms, ::testing::ValuesIn(kFftBuilds), BuildName());

}  // namespace

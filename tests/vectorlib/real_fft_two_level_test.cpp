// The first order whose large-order path has two levels, in every build the
// processor runs (order 28 in the AVX build, 27 in the SSE4 build, 26 in the
// SSE3 build): the only orders of the normal run that reach the lower
// level's steps.  Forward and inverse, each scaled and unscaled, on impulses
// that put a nonzero value under every twiddle slot of both levels, every bin
// against the closed form.  The AVX build's order 28 takes 1.8 GiB and about
// 20 s; registered to run alone.

#include "real_fft_sparse.h"

#include <gtest/gtest.h>

namespace {

class RealFftTwoLevelOrder : public ::testing::TestWithParam<FftBuild>
{
};

// The first order whose top level's rows exceed the build's base transform.
std::int32_t firstTwoLevelLargeOrder(const FftBuild& build)
{
    std::int32_t m = firstLargeOrder(build) - 1;
    while (m - levelShape(build, m).split <= largeKernels(build).baseOrder)
        ++m;
    return m + 1;
}

TEST_P(RealFftTwoLevelOrder, MatchesTheClosedFormOfSparseInputs)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    const std::int32_t order = firstTwoLevelLargeOrder(build);
    const std::int32_t expected = build.kind == FftKind::Avx ? 28 : build.kind == FftKind::Sse4 ? 27 : 26;
    ASSERT_EQ(order, expected);
    checkSparseTransforms(build, order);
}

INSTANTIATE_TEST_SUITE_P(Builds, RealFftTwoLevelOrder, ::testing::ValuesIn(kFftBuilds), BuildName());

}  // namespace

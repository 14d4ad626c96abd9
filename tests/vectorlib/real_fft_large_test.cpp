// Real transforms of orders 15 and up against the double-precision
// reference, in every build (about two seconds in all).

#include "real_fft_checks.h"

#include <gtest/gtest.h>

namespace {

class RealFftLargeTransforms : public ::testing::TestWithParam<FftBuild>
{
};

TEST_P(RealFftLargeTransforms, MatchTheReferenceDft)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    checkAgainstReference(build, 15, lastCheckedOrder(build, 29));
}

INSTANTIATE_TEST_SUITE_P(Builds, RealFftLargeTransforms, ::testing::ValuesIn(kFftBuilds), BuildName());

}  // namespace

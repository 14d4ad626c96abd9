// Real transforms from order 15 up to the build's last radix order (the
// large-order path starts after it) against the double-precision reference,
// in every build (about two seconds in all).

#include "real_fft_checks.h"

#include <gtest/gtest.h>

namespace {

class RealFftHighRadixOrders : public ::testing::TestWithParam<FftBuild>
{
};

TEST_P(RealFftHighRadixOrders, MatchTheReferenceDftUpToTheLastRadixOrder)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    checkAgainstReference(build, 15, lastCheckedOrder(build, 29));
}

INSTANTIATE_TEST_SUITE_P(Builds, RealFftHighRadixOrders, ::testing::ValuesIn(kFftBuilds), BuildName());

}  // namespace

// Every complex 16-bit input through the three complex 16-bit roots at scale
// factor 0: the integer kernel, the scaled kernel and its stable twin give
// one result for each.  (Minutes: run under the "exhaustive" label.)

#include "sqrt_complex16_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

class ComplexRoots16Exhaustive : public ::testing::TestWithParam<Sc16RootBuild>
{
};

TEST_P(ComplexRoots16Exhaustive, EveryInputOneResult)
{
    const Sc16RootBuild& b = GetParam();
    if (!processorRuns(b.required))
        GTEST_SKIP() << "processor lacks the build's instructions";
    std::vector<VpComplexS16> src(65536), plain(65536), scaled(65536), stable(65536);
    long differ = 0;
    for (int re = -32768; re <= 32767; ++re) {
        for (int im = 0; im < 65536; ++im)
            src[im] = {static_cast<std::int16_t>(re), static_cast<std::int16_t>(im - 32768)};
        b.plain(src.data(), plain.data(), 65536);
        b.scaled(src.data(), scaled.data(), 65536, 0);
        b.stable(src.data(), stable.data(), 65536, 0);
        for (int im = 0; im < 65536; ++im) {
            const bool same = plain[im].re == scaled[im].re && plain[im].im == scaled[im].im &&
                              stable[im].re == scaled[im].re && stable[im].im == scaled[im].im;
            if (!same && ++differ <= 5)
                ADD_FAILURE() << "(" << re << ", " << im - 32768 << "): integer (" << plain[im].re << ", "
                              << plain[im].im << "), scaled (" << scaled[im].re << ", " << scaled[im].im
                              << "), stable (" << stable[im].re << ", " << stable[im].im << ")";
        }
    }
    EXPECT_EQ(differ, 0);
}

INSTANTIATE_TEST_SUITE_P(Builds, ComplexRoots16Exhaustive, ::testing::ValuesIn(kSc16RootBuilds), BuildName{});

}  // namespace

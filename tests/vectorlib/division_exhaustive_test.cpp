// Every pair of 16-bit dividend and divisor through the 16-bit scaled division
// at scale factor 0, in both SSE builds, against the exactly rounded quotient
// (ties to even, saturated; zero divisors their table values).  At exact ties
// the reciprocal-estimate route may take the other neighbour: such cases are
// counted and printed, any other difference fails.

#include "division_reference.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

class DivisionSweep : public testing::TestWithParam<DivisionBuild>
{
};

TEST_P(DivisionSweep, EverySixteenBitPairAtScaleFactorZero)
{
    const DivisionBuild& b = GetParam();
    if (!processorRuns(b.required))
        GTEST_SKIP() << "processor cannot run the " << b.name << " build";
    // The divisors in a scrambled order so that each meets every position of
    // the blocks; one dividend per call, the array shifted by one element
    // each time so that the heads change too.
    std::vector<std::int16_t> divisors(65536 + 8);
    for (std::size_t k = 0; k < divisors.size(); ++k)
        divisors[k] = static_cast<std::int16_t>(std::uint16_t(k * 40503u));
    std::vector<std::int16_t> dividends(65536 + 8);
    std::vector<std::int16_t> out(65536 + 8);
    std::uint64_t tiesOther = 0;
    std::uint64_t wrong = 0;
    for (std::int32_t x = -32768; x <= 32767; ++x) {
        const std::size_t shift = static_cast<std::size_t>(x & 7);
        std::fill(dividends.begin(), dividends.end(), static_cast<std::int16_t>(x));
        const int result = b.s16(divisors.data() + shift, dividends.data() + shift, out.data() + (7 - shift), 65536, 0);
        if (result == 0)
            ++wrong;
        for (std::size_t k = 0; k < 65536; ++k) {
            const std::int32_t d = divisors[k + shift];
            const std::int32_t got = out[k + 7 - shift];
            std::int32_t want;
            bool tie = false;
            std::int32_t other = 0;
            if (d == 0) {
                want = x > 0 ? 32767 : x < 0 ? -32768 : 0;
            } else {
                std::int32_t q = x / d;
                std::int32_t r = x % d;
                if (r != 0 && ((r < 0) != (d < 0))) {
                    q -= 1;  // floor
                    r += d;
                }
                // x / d = q + r / d with r / d in [0, 1)
                const std::int64_t twice = 2 * std::int64_t(r);
                const std::int64_t ad = d < 0 ? -std::int64_t(d) : d;
                const std::int64_t tw = d < 0 ? -twice : twice;
                want = (tw > ad || (tw == ad && (q & 1) != 0)) ? q + 1 : q;
                tie = tw == ad;
                other = want == q ? q + 1 : q;
                want = want > 32767 ? 32767 : want;
                other = other > 32767 ? 32767 : other;
            }
            if (got == want)
                continue;
            if (tie && got == other) {
                if (++tiesOther <= 10)
                    std::printf("%s: tie %d / %d gave %d (to even: %d)\n", b.name, x, d, got, want);
                continue;
            }
            if (++wrong <= 10)
                ADD_FAILURE() << x << " / " << d << " gives " << got << ", want " << want;
        }
    }
    std::printf("%s: 2^32 pairs, %llu ties rounded away from even, %llu other differences\n", b.name,
                static_cast<unsigned long long>(tiesOther), static_cast<unsigned long long>(wrong));
    EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(Builds, DivisionSweep, testing::ValuesIn(kDivisionBuilds), BuildName{});

}  // namespace

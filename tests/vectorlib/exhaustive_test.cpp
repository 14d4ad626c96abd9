// Long sweeps, run under the CTest label "exhaustive" (kept out of the normal
// run): every positive normal float through the square root, every divisor
// mantissa through the division, and a float clear above 2^29 elements.

#include "build_table.h"

#include "vectorlib/div_sqrt.h"
#include "vectorlib/memory.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct SweepBuild
{
    const char* name;
    VpCpuFeatureMask required;
    VpStatus (*div)(const float*, float*, std::int32_t) noexcept;
    VpStatus (*sqrt)(float*, std::int32_t) noexcept;
    VpStatus (*zeroF32)(float*, std::int32_t) noexcept;
};

void PrintTo(const SweepBuild& build, std::ostream* os)
{
    *os << build.name;
}

const SweepBuild kBuilds[] = {
    {"avx", kAvxBuildNeeds, vpAvx::vpDivInPlaceF32, vpAvx::vpSqrtInPlaceF32, vpAvx::vpZeroF32},
    {"sse41", kSse41BuildNeeds, vpSse41::vpDivInPlaceF32, vpSse41::vpSqrtInPlaceF32, vpSse41::vpZeroF32},
    {"sse3", kSse3BuildNeeds, vpSse3::vpDivInPlaceF32, vpSse3::vpSqrtInPlaceF32, vpSse3::vpZeroF32},
};

class Sweep : public testing::TestWithParam<SweepBuild>
{
protected:
    void SetUp() override
    {
        if (!processorRuns(GetParam().required))
            GTEST_SKIP() << "processor cannot run the " << GetParam().name << " build";
    }
};

// Every positive normal float, in chunks of 2^20: relative error below 2^-21.
TEST_P(Sweep, RootOfEveryPositiveNormalFloat)
{
    constexpr std::uint32_t chunk = 1u << 20;
    std::vector<float> x(chunk);
    double worst = 0;
    for (std::uint32_t first = 0x00800000u; first < 0x7F800000u; first += chunk) {
        for (std::uint32_t k = 0; k < chunk; ++k)
            x[k] = std::bit_cast<float>(first + k);
        ASSERT_EQ(GetParam().sqrt(x.data(), static_cast<std::int32_t>(chunk)), vpOk);
        for (std::uint32_t k = 0; k < chunk; ++k) {
            const double exact = std::sqrt(static_cast<double>(std::bit_cast<float>(first + k)));
            const double error = std::fabs((x[k] - exact) / exact);
            if (error > worst)
                worst = error;
        }
    }
    EXPECT_LT(worst, std::ldexp(1.0, -21));
    std::printf("%s: worst relative error of the root 2^%.3f\n", GetParam().name, std::log2(worst));
}

// Every divisor mantissa (divisors in [1, 2) and [-2, -1), every bit pattern)
// against dividends spread over the normal range: relative error below 2^-22.
TEST_P(Sweep, QuotientForEveryDivisorMantissa)
{
    constexpr std::int32_t n = 1 << 23;
    std::vector<float> d(n);
    std::vector<float> x(n);
    double worst = 0;
    const float dividends[] = {1.0f, 1.9999999f, 1.3333334f, std::ldexp(1.5f, 100), std::ldexp(1.25f, -100)};
    for (const float sign : {1.0f, -1.0f}) {
        for (const float dividend : dividends) {
            for (std::int32_t k = 0; k < n; ++k) {
                d[k] = sign * std::bit_cast<float>(0x3F800000u + static_cast<std::uint32_t>(k));
                x[k] = dividend;
            }
            ASSERT_EQ(GetParam().div(d.data(), x.data(), n), vpOk);
            for (std::int32_t k = 0; k < n; ++k) {
                const double exact = static_cast<double>(dividend) / d[k];
                const double error = std::fabs((x[k] - exact) / exact);
                if (error > worst)
                    worst = error;
            }
        }
    }
    EXPECT_LT(worst, std::ldexp(1.0, -22));
    std::printf("%s: worst relative error of the quotient 2^%.3f\n", GetParam().name, std::log2(worst));
}

// A float clear of 2^29 elements and more covers all of them: its byte count
// does not fit 32 bits.  Needs 2 GiB.
TEST_P(Sweep, FloatClearBeyondTwoToTheTwentyNineElements)
{
    constexpr std::int32_t len = (1 << 29) + 5;
    constexpr std::size_t total = static_cast<std::size_t>(len) + 16;
    std::unique_ptr<float[]> buffer(new (std::nothrow) float[total]);
    if (!buffer)
        GTEST_SKIP() << "no 2 GiB to spare";
    std::memset(buffer.get(), 0xFF, total * sizeof(float));
    float* p = buffer.get() + 1;
    ASSERT_EQ(GetParam().zeroF32(p, len), vpOk);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(buffer[0]), 0xFFFFFFFFu);
    std::size_t nonzero = 0;
    for (std::int32_t k = 0; k < len; ++k)
        nonzero += std::bit_cast<std::uint32_t>(p[k]) != 0;
    EXPECT_EQ(nonzero, 0u);
    for (std::size_t k = static_cast<std::size_t>(len) + 1; k < total; ++k)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(buffer[k]), 0xFFFFFFFFu) << "wrote past the end";
}

INSTANTIATE_TEST_SUITE_P(Builds, Sweep, testing::ValuesIn(kBuilds), BuildName());

}  // namespace

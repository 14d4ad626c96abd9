// Every finite float through each build's sine and cosine: the worst distance
// from the double-precision values, in units in the last place, must stay
// below one.  Ten to fifteen minutes per build and sweep: CTest label
// `exhaustive`.

#include "build_table.h"
#include "sincos_accuracy.h"

#include "vectorlib/sincos.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using SinCosFn = VpStatus (*)(const float*, float*, float*, std::int32_t) noexcept;
using SinCosBuild = BuildEntry<SinCosFn>;

class SinCosSweep : public testing::TestWithParam<SinCosBuild>
{
};

// In arrays of consecutive encodings, so that each group is made of its
// neighbours: the fast path below 10000, the large-argument method above.
TEST_P(SinCosSweep, EveryFiniteFloatWithinOneUnitInTheLastPlace)
{
    if (!processorRuns(GetParam().required))
        GTEST_SKIP() << "processor cannot run the " << GetParam().name << " build";
    constexpr std::uint64_t kChunk = 1u << 16;
    std::vector<float> x(kChunk);
    std::vector<float> s(kChunk);
    std::vector<float> c(kChunk);
    UlpTally tally;
    for (std::uint64_t first = 0; first < (std::uint64_t{1} << 32); first += kChunk) {
        for (std::uint64_t k = 0; k < kChunk; ++k)
            x[k] = std::bit_cast<float>(static_cast<std::uint32_t>(first + k));
        GetParam().fn(x.data(), s.data(), c.data(), static_cast<std::int32_t>(kChunk));
        for (std::uint64_t k = 0; k < kChunk; ++k)
            tally.add(x[k], s[k], c[k]);
    }
    std::printf("[ %s ] every finite float: worst sin %.4f ulp at %a, worst cos %.4f ulp at %a\n", GetParam().name,
                tally.worstSin, tally.worstSinArgument, tally.worstCos, tally.worstCosArgument);
    EXPECT_LT(tally.worst, 1.0);
}

// Every float of magnitude up to 10000 once more, seven to a group with a
// large element, so that the large-argument method computes them.
TEST_P(SinCosSweep, EveryFastPathFloatThroughTheLargeArgumentMethod)
{
    if (!processorRuns(GetParam().required))
        GTEST_SKIP() << "processor cannot run the " << GetParam().name << " build";
    constexpr std::uint32_t kLimitBits = 0x461C4000u;  // 10000.0f
    constexpr std::uint32_t kGroups = 8192;
    std::vector<float> x(8 * kGroups);
    std::vector<float> s(x.size());
    std::vector<float> c(x.size());
    UlpTally tally;
    for (const std::uint32_t sign : {0u, 0x80000000u}) {
        std::uint32_t next = 0;
        while (next <= kLimitBits) {
            std::size_t used = 0;
            for (std::size_t k = 0; k < x.size(); ++k) {
                if (k % 8 == 7 || next > kLimitBits) {
                    x[k] = 1e6f;
                } else {
                    x[k] = std::bit_cast<float>(sign | next++);
                    used = k + 1;
                }
            }
            GetParam().fn(x.data(), s.data(), c.data(), static_cast<std::int32_t>(x.size()));
            for (std::size_t k = 0; k < used; ++k) {
                if (k % 8 != 7)
                    tally.add(x[k], s[k], c[k]);
            }
        }
    }
    std::printf("[ %s ] every float up to 10000 in a large group: worst sin %.4f ulp at %a, worst cos %.4f ulp at %a\n",
                GetParam().name, tally.worstSin, tally.worstSinArgument, tally.worstCos, tally.worstCosArgument);
    EXPECT_LT(tally.worst, 1.0);
}

const SinCosBuild kBuilds[] = {
    {"avx", kAvxBuildNeeds, vpAvx::vpSinCosF32},
    {"sse41", kSse41BuildNeeds, vpSse41::vpSinCosF32},
    {"sse3", kSse3BuildNeeds, vpSse3::vpSinCosF32},
};

INSTANTIATE_TEST_SUITE_P(Builds, SinCosSweep, testing::ValuesIn(kBuilds), BuildName());

}  // namespace

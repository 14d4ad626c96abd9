// Complex 16-bit square roots: the worked values, the integer kernel against
// a long-double model, and the two scaled kernels against each other and the
// model, over sampled inputs and scale factors.  Every input goes through in
// the exhaustive run (sqrt_exhaustive_test.cpp).

#include "build_table.h"
#include "sqrt_complex16_model.h"

#include "vectorlib/sqrt_kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

class ComplexRoots16 : public PerBuildTest<Sc16RootBuild>
{
};

TEST_P(ComplexRoots16, WorkedValues)
{
    const Sc16RootBuild& b = GetParam();
    // For (7, 24) the magnitude is 25 and the parts are sqrt(32 / 2) = 4 and sqrt(18 / 2) = 3;
    // scale factor -8 multiplies them by 256, giving 1024 and 768. At scale factor 1 the roots 3
    // and 5 become 1.5 and 2.5, and both round to the even 2.
    const struct
    {
        VpComplexS16 z;
        int sf;
        VpComplexS16 want;
    } rows[] = {
        {{3, 4}, 0, {2, 1}},           {{-3, 4}, 0, {1, 2}},          {{-3, -4}, 0, {1, -2}},
        {{0, 2}, 0, {1, 1}},           {{0, -2}, 0, {1, -1}},         {{-4, 0}, 0, {0, 2}},
        {{0, 0}, 0, {0, 0}},           {{-32768, -32768}, 0, {82, -199}}, {{32767, 32767}, 0, {199, 82}},
        {{9, 0}, 1, {2, 0}},           {{25, 0}, 1, {2, 0}},          {{7, 24}, -8, {1024, 768}},
        {{1, 0}, -15, {32767, 0}},     {{-1, 0}, -15, {0, 32767}},    {{-32768, 0}, -30, {0, 32767}},
        {{32767, -1}, -24, {32767, -32768}}, {{32767, 32767}, 40, {0, 0}}, {{5, -7}, -2000, {32767, -32768}},
    };
    for (const auto& r : rows) {
        for (int kernel = 0; kernel < 3; ++kernel) {
            // The integer kernel takes no scale factor, so it gets just the rows where that is 0.
            if (kernel == 0 && r.sf != 0)
                continue;
            // No row expects 111, so a result that was never written fails.
            VpComplexS16 out{111, 111};
            if (kernel == 0)
                b.plain(&r.z, &out, 1);
            else if (kernel == 1)
                b.scaled(&r.z, &out, 1, r.sf);
            else
                b.stable(&r.z, &out, 1, r.sf);
            EXPECT_TRUE(out.re == r.want.re && out.im == r.want.im)
                << "kernel " << kernel << " (" << r.z.re << ", " << r.z.im << ") sf " << r.sf << " -> (" << out.re
                << ", " << out.im << ")";
        }
    }
}

// Random inputs plus the extremes, every scale factor from -32 to 20, and
// lengths through heads, groups and tails (in place for the integer kernel).
TEST_P(ComplexRoots16, SampledInputsAgreeWithTheModel)
{
    const Sc16RootBuild& b = GetParam();
    std::mt19937 rng(108);
    std::vector<VpComplexS16> src;
    for (int i = 0; i < 20000; ++i)
        src.push_back({static_cast<std::int16_t>(rng()), static_cast<std::int16_t>(rng() >> (rng() % 16))});
    for (std::int16_t a : {-32768, -32767, -1, 0, 1, 32767})
        for (std::int16_t c : {-32768, -32767, -1, 0, 1, 32767})
            src.push_back({a, c});
    const auto n = static_cast<std::int32_t>(src.size());

    // The kernel overwrites this copy in place; src stays whole as the model's input.
    std::vector<VpComplexS16> plain(src.begin(), src.end());
    plain.insert(plain.begin(), VpComplexS16{});  // offset by one element: a head of three
    b.plain(plain.data() + 1, plain.data() + 1, n);
    EXPECT_EQ(0, countMismatches(src.data(), plain.data() + 1, n, 0)) << "integer kernel";

    std::vector<VpComplexS16> scaled(n), stable(n);
    // At both ends no nonzero part is left between the limits: the largest, about 198.9, over 2^20
    // rounds to 0, and the smallest, about 0.00276, times 2^32 saturates.
    for (int sf = -32; sf <= 20; ++sf) {
        b.scaled(src.data(), scaled.data(), n, sf);
        b.stable(src.data(), stable.data(), n, sf);
        EXPECT_EQ(0, countMismatches(src.data(), scaled.data(), n, sf)) << "scaled, sf " << sf;
        // The scaled results were just held to the model, so equal bytes carry that check over to
        // the stable kernel.
        EXPECT_EQ(0, std::memcmp(scaled.data(), stable.data(), n * sizeof(VpComplexS16))) << "stable, sf " << sf;
    }
}

TEST_P(ComplexRoots16, WritesExactlyTheElementsAtAnyAddress)
{
    const Sc16RootBuild& b = GetParam();
    // At scale factor 0 the root of (3, 4) is (2, 1) in all three kernels, so one known value
    // serves for every written element.
    const std::vector<VpComplexS16> src(40, VpComplexS16{3, 4});
    for (int len : {0, 1, 2, 3, 4, 5, 7, 8, 9, 17}) {
        // Steps of 2 bytes, the size of one part. At offset 2 the 4-byte elements start 2, 6, 10
        // and 14 bytes past a 16-byte boundary, so no element of the array ever falls on one.
        for (int offset = 0; offset < 16; offset += 2) {
            for (int kernel = 0; kernel < 3; ++kernel) {
                // The longest case, 17 elements at offset 14, ends at byte 32 + 14 + 68 = 114 of
                // 192, leaving filler on both sides.
                alignas(64) unsigned char bytes[192];
                std::memset(bytes, 0xA5, sizeof bytes);
                auto* dst = reinterpret_cast<VpComplexS16*>(bytes + 32 + offset);
                if (kernel == 0)
                    b.plain(src.data(), dst, len);
                else if (kernel == 1)
                    b.scaled(src.data(), dst, len, 0);
                else
                    b.stable(src.data(), dst, len, 0);
                for (int i = 0; i < 192; ++i) {
                    const int k = i - 32 - offset;
                    // k counts bytes from the first element. For length 0 every k is outside, so
                    // the whole buffer must be untouched.
                    if (k < 0 || k >= 4 * len) {
                        ASSERT_EQ(bytes[i], 0xA5) << "len " << len << " offset " << offset << " kernel " << kernel;
                    }
                }
                for (int i = 0; i < len; ++i) {
                    VpComplexS16 z;
                    std::memcpy(&z, bytes + 32 + offset + 4 * i, 4);
                    ASSERT_TRUE(z.re == 2 && z.im == 1) << "kernel " << kernel;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, ComplexRoots16, ::testing::ValuesIn(kSc16RootBuilds), BuildName{});

}  // namespace

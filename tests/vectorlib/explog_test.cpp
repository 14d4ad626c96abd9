// Exponential and logarithm of every build: the worked rows, the special
// values, the flags, the chunk layout against the scalar models at every
// offset, and a sampled sweep against double precision.  The full sweep of
// all 2^32 inputs is explog_exhaustive_test.cpp.

#include "explog_models.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

class ExpLnTest : public BuildTest<ExpLnBuild>
{
protected:

    // The parameter is the caller's copy, used as a one-element array, so the in-place result can
    // be returned from it.
    float exp1(float x)
    {
        EXPECT_EQ(GetParam().exp(&x, 1), vpOk);
        return x;
    }

    // One element is below the 32 that lnModel requires for a chunk body, so these rows exercise
    // the plain division, not the paired quotients.
    float ln1(float x, VpStatus expected = vpOk)
    {
        EXPECT_EQ(GetParam().ln(&x, 1), expected) << "ln(" << x << ")";
        return x;
    }
};

TEST_P(ExpLnTest, ChecksPointerBeforeLengthAndWritesNothingOnError)
{
    for (InPlaceFn fn : {GetParam().exp, GetParam().ln}) {
        float x = 2.0f;
        // A null pointer with length 0 breaks both rules at once, so this row fixes which error
        // wins.
        EXPECT_EQ(fn(nullptr, 0), vpErrNullPointer);
        EXPECT_EQ(fn(nullptr, 4), vpErrNullPointer);
        EXPECT_EQ(fn(&x, 0), vpErrLength);
        EXPECT_EQ(fn(&x, -1), vpErrLength);
        EXPECT_EQ(x, 2.0f);
    }
}

TEST_P(ExpLnTest, ExponentialRowsAndSpecialValues)
{
    EXPECT_NEAR(exp1(0.0f), 1.0f, 0x1p-23f);
    // The literal rounds to the float -87.33650207519531, which is the cutoff itself and belongs
    // to the zero side. Comparing bits also rules out -0.
    EXPECT_EQ(bitsOf(exp1(-87.3365f)), 0u);
    EXPECT_EQ(bitsOf(exp1(-100.0f)), 0u);
    EXPECT_EQ(bitsOf(exp1(-kInf)), 0u);
    // Just above the cutoff: k is -126, so the scale is 2^-126 and the result, about 1.0065 times
    // that, is still a normal float.
    const float nearLimit = exp1(-87.33f);
    EXPECT_TRUE(std::isnormal(nearLimit));
    EXPECT_NEAR(nearLimit, 1.1832e-38f, 0.0001e-38f);
    // 87.1f has the bits 0x42ae3333, the last input that is computed rather than saturated.
    EXPECT_NEAR(exp1(87.1f), 6.715e37f, 0.001e37f);
    // Kept as it is: above 87.1 everything saturates, although e^88.5 fits a float.
    for (float x : {87.11f, 88.5f, 1000.0f, kInf})
        EXPECT_EQ(exp1(x), kInf) << x;
    EXPECT_EQ(bitsOf(exp1(fromBits(0x7fc12345u))), 0x7fc00000u);
    EXPECT_EQ(exp1(fromBits(0x7f812345u)), kInf) << "a signalling NaN with the sign bit clear";
    // With the sign bit set the encoding is negative as a signed integer, so neither limit catches
    // this NaN and it passes through the arithmetic; only its being a NaN is checked.
    EXPECT_TRUE(std::isnan(exp1(fromBits(0xffc00001u))));
}

TEST_P(ExpLnTest, ExponentialClearsTheExceptionFlagsAndKeepsTheControlBits)
{
    const unsigned saved = _mm_getcsr();
    // Round to nearest, all exceptions masked, with divide-by-zero, underflow
    // and inexact already raised.
    const unsigned before = 0x1f80u | 0x04u | 0x10u | 0x20u;
    _mm_setcsr(before);
    float x[6] = {100.0f, 1.0f, -200.0f, kNaN, -kInf, 3.0f};
    const VpStatus status = GetParam().exp(x, 6);
    const unsigned after = _mm_getcsr();
    // The caller's control register goes back before the first expectation, so a failing check
    // cannot leave the altered flags to later tests.
    _mm_setcsr(saved);
    EXPECT_EQ(status, vpOk);
    // Divide-by-zero and underflow were raised beforehand, so a zero here shows that the call
    // clears old flags as well as its own.
    EXPECT_EQ(after & 0x1fu, 0u) << "invalid, denormal, divide-by-zero, overflow and underflow";
    EXPECT_EQ(after & ~0x3fu, before & ~0x3fu) << "control bits";
    EXPECT_EQ(after & 0x20u, 0x20u) << "inexact stays as it was";
    EXPECT_EQ(x[0], kInf);
}

TEST_P(ExpLnTest, LogarithmRowsAndSpecialValues)
{
    EXPECT_EQ(bitsOf(ln1(1.0f)), 0u);
    // 2.0 reduces to y = 1 and e = 1, so s is 0 and only 1 * 0.6931472 remains, which makes an
    // exact comparison possible.
    EXPECT_EQ(ln1(2.0f), 0.6931472f);
    EXPECT_EQ(ln1(0.0f, vpWarnLnZero), -kInf);
    // Only the all-zero encoding counts as zero; -0 has its sign bit set and is reported as
    // negative.
    EXPECT_EQ(bitsOf(ln1(-0.0f, vpWarnLnNegative)), 0xffc00000u);
    EXPECT_EQ(bitsOf(ln1(-1.0f, vpWarnLnNegative)), 0xffc00000u);
    EXPECT_EQ(bitsOf(ln1(-kInf, vpWarnLnNegative)), 0xffc00000u);
    // Kept as it is: +inf and the largest float both give 128 ln 2.
    EXPECT_EQ(ln1(kInf), 88.72284f);
    EXPECT_EQ(ln1(std::numeric_limits<float>::max()), 88.72284f);
    // Subnormals are not normalised: the zero exponent field gives e = -127 and y just above 1,
    // hence -127 ln 2 rather than the true -103.28.
    EXPECT_NEAR(ln1(fromBits(1u)), -88.0297f, 0.0001f);
    EXPECT_EQ(bitsOf(ln1(fromBits(0x7fc12345u))), 0x7fc12345u) << "quiet NaN kept with its payload";
    EXPECT_EQ(bitsOf(ln1(fromBits(0xffc12345u), vpWarnLnNegative)), 0xffc00000u);
}

// The warning names the kind of the first offending element, across chunks.
TEST_P(ExpLnTest, LogarithmWarnsForTheFirstOffence)
{
    struct Case
    {
        std::size_t len;
        std::vector<std::pair<std::size_t, float>> set;
        VpStatus expected;
    };
    // Chunks hold 256 elements, so index 300 lies in the second one. With -1 at 5 and 0 at 300,
    // the first chunk's negative is kept and the later zero does not replace it.
    const Case cases[] = {
        {3, {{0, 1.0f}, {1, 0.0f}, {2, -1.0f}}, vpWarnLnZero},
        {2, {{0, -1.0f}, {1, 0.0f}}, vpWarnLnNegative},
        {400, {{5, -1.0f}, {300, 0.0f}}, vpWarnLnNegative},
        {400, {{5, 0.0f}, {300, -1.0f}}, vpWarnLnZero},
        {400, {{299, 0.0f}, {300, -1.0f}}, vpWarnLnZero},
        {40, {{20, -0.0f}, {21, 0.0f}}, vpWarnLnNegative},
        {40, {}, vpOk},
    };
    for (const Case& c : cases) {
        std::vector<float> x(c.len, 3.0f);
        for (const auto& [at, value] : c.set)
            x[at] = value;
        EXPECT_EQ(GetParam().ln(x.data(), static_cast<std::int32_t>(c.len)), c.expected) << "len " << c.len;
        for (const auto& [at, value] : c.set) {
            // Compared by bits because -0.0f == 0.0f; -0 has to reach the sign branch below.
            if (bitsOf(value) == 0u) {
                EXPECT_EQ(x[at], -kInf);
            } else if (std::signbit(value)) {
                EXPECT_EQ(bitsOf(x[at]), 0xffc00000u);
            }
        }
    }
}

// Heads, bodies, tails and chunks at every offset (odd ones too), with special
// values among ordinary ones: the results follow the models bit for bit.
TEST_P(ExpLnTest, ArraysFollowTheModelsAtEveryOffset)
{
    std::mt19937 rng(17);
    // As powers of two these give positive normal logarithm inputs; scaled by 1.2 they reach about
    // ±96 and so cross both limits of the exponential.
    std::uniform_real_distribution<float> exponent(-80.0f, 80.0f);
    std::uniform_int_distribution<int> percent(0, 99);
    const float specials[] = {0.0f, -0.0f, kInf, -kInf, kNaN, -kNaN, fromBits(1u), 1e-30f, 3e30f, 1.0f};
    // The lengths straddle groups of 4 and 8, the 32-element minimum for a body and the
    // 256-element chunk; 600 makes chunks of 256, 256 and 88.
    for (std::size_t len : {1, 2, 3, 4, 5, 7, 8, 9, 31, 32, 33, 40, 256, 257, 600}) {
        std::vector<float> x(len);
        for (float& v : x)
            v = percent(rng) < 8 ? specials[percent(rng) % 10] : std::exp2(exponent(rng));
        std::vector<float> forExp(len);
        for (std::size_t i = 0; i < len; ++i)
            forExp[i] = percent(rng) < 8 ? specials[percent(rng) % 10] : exponent(rng) * 1.2f;
        // Offsets are in bytes. At offset 4 with 32 elements the head is 3, the body 24 and the
        // tail 5; offsets that are not multiples of 4 have no body.
        for (std::size_t offset = 0; offset <= 16; ++offset) {
            PlacedFloats e(forExp, offset);
            ASSERT_EQ(GetParam().exp(e.data(), static_cast<std::int32_t>(len)), vpOk);
            const std::vector<float> gotExp = e.values();
            for (std::size_t i = 0; i < len; ++i)
                ASSERT_TRUE(sameFloat(gotExp[i], expModel(forExp[i])))
                    << "exp(" << forExp[i] << ") len " << len << " offset " << offset << " at " << i;
            EXPECT_TRUE(e.guardsIntact());

            PlacedFloats l(x, offset);
            // The model needs the real address, since alignment decides which elements share a
            // quotient and therefore how they round. The exponential's model takes no address: its
            // results must be the same at every offset.
            const LnModelResult expected = lnModel(x, l.address());
            EXPECT_EQ(GetParam().ln(l.data(), static_cast<std::int32_t>(len)), expected.status)
                << "len " << len << " offset " << offset;
            const std::vector<float> gotLn = l.values();
            for (std::size_t i = 0; i < len; ++i)
                ASSERT_TRUE(sameFloat(gotLn[i], expected.values[i]))
                    << "ln(" << x[i] << ") len " << len << " offset " << offset << " at " << i << ": " << gotLn[i]
                    << " vs " << expected.values[i];
            EXPECT_TRUE(l.guardsIntact());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, ExpLnTest, testing::ValuesIn(kExpLnBuilds), BuildName());

// Every 4099th float: identical in all builds, equal to the models, within
// the error bounds against double precision.
TEST(ExpLnSweep, SampledInputsAgreeAcrossBuildsAndStayWithinBounds)
{
    // The stride is odd, so the low mantissa bits vary from sample to sample; a power of two would
    // keep them fixed. About 1.05 million inputs are run.
    const SweepResult e = sweepExp(4099);
    EXPECT_EQ(e.modelMismatches, 0u);
    EXPECT_EQ(e.buildMismatches, 0u);
    EXPECT_LE(e.worstUlp, kExpUlpBound) << "at exp(" << e.worstInput << ")";
    for (std::size_t offset : {0, 1}) {
        const SweepResult l = sweepLn(4099, offset);
        EXPECT_EQ(l.modelMismatches, 0u);
        EXPECT_EQ(l.buildMismatches, 0u);
        EXPECT_LE(l.worstUlp, offset == 0 ? kLnBodyUlpBound : kLnUlpBound)
            << "at ln(" << l.worstInput << "), offset " << offset;
    }
}

}  // namespace

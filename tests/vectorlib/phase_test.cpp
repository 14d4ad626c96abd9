/*
 * Tests the phase routine, the angle of each complex element, against three yardsticks: a scalar
 * model that must match bit for bit, a table of special values, and std::atan2 within 8 units in
 * the last place. The model uses the running processor's own reciprocal estimate, so its expected
 * bits are computed at run time rather than stored. Successful calls go through PhaseTest::run,
 * which places the arrays at a chosen offset and checks the status and the guard bytes. Argument
 * errors call the routine directly, because run expects vpOk.
 */
#include "build_table.h"
#include "guarded_arena.h"

#include "vectorlib/dispatch.h"
#include "vectorlib/phase.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using PhaseFn = VpStatus (*)(const VpComplexF32*, float*, std::int32_t) noexcept;
using PhaseBuild = BuildEntry<PhaseFn>;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// These four constants are compared by bits, so their last digit matters: kPi has to be the float
// 0x40490FDB.
constexpr float kHalfPi = 1.5707964f;
constexpr float kPi = 3.1415927f;
constexpr float kQuarterPi = 0.7853982f;
constexpr float kThreeQuarterPi = 2.3561945f;

float fromBits(std::uint32_t bits)
{
    return std::bit_cast<float>(bits);
}

// Float equality would take -0 for +0 and would reject two identical NaNs.
bool sameBits(float a, float b)
{
    return bitsOf(a) == bitsOf(b);
}

// ---------------------------------------------------------------------------
// Reference model: the documented steps one element at a time, with this
// processor's reciprocal estimate, and the group rules (exact division for a
// group holding |re| >= 1e36, a NaN or subnormal re, or an overflowing
// quotient; the reflection's estimate skipped when every quotient is <= 1).
// ---------------------------------------------------------------------------

float refined(float x)
{
    // One Newton step squares the relative error of the estimate. For x = 2 and g = 0.499 it gives
    // 0.499 * (2 - 0.998) = 0.499998. An infinite x gives g = 0 and then inf * 0, a NaN, so
    // callers must not pass a quotient that overflowed.
    const float g = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(x)));
    return g * (2.0f - x * g);
}

// The sign is ORed in, so magnitude must come with its sign bit clear; a negative one would stay
// negative whatever im is.
float withSignOf(float magnitude, float im)
{
    return fromBits(bitsOf(magnitude) | (bitsOf(im) & 0x80000000u));
}

// Elements the quotient cannot handle. -0 compares equal to 0 and so counts too, while a zero im
// with a finite non-zero re takes the ordinary path and yields a signed 0 or pi.
bool isSpecial(VpComplexF32 z)
{
    return z.re == 0.0f || !std::isfinite(z.re) || !std::isfinite(z.im);
}

// The order of the tests is the rule of precedence: a NaN re wins over a NaN im, and either wins
// over zeros and infinities, so (0, NaN) gives the NaN and not pi/2.
float specialModel(VpComplexF32 z)
{
    // Clears the sign and keeps the payload: 0xFFC01234 becomes 0x7FC01234.
    const float nanOfIm = fromBits(bitsOf(z.im) & 0x7FFFFFFFu);
    if (std::isnan(z.re))
        return fromBits(bitsOf(z.re) & 0x7FFFFFFFu);
    if (std::isnan(z.im))
        return nanOfIm;
    if (z.re == 0.0f)
        return z.im == 0.0f ? 0.0f : withSignOf(kHalfPi, z.im);
    if (std::isinf(z.re)) {
        if (std::isinf(z.im))
            return withSignOf(z.re > 0 ? kQuarterPi : kThreeQuarterPi, z.im);
        return z.re > 0 ? 0.0f : withSignOf(kPi, z.im);
    }
    // Reached with a finite, non-zero re and an infinite im.
    return withSignOf(kHalfPi, z.im);
}

// Works in groups of four because the choice between estimate and division is made for a whole
// group: one large re can change the last bits of its three neighbours.
std::vector<float> referencePhase(const std::vector<VpComplexF32>& src)
{
    std::vector<float> out(src.size());
    for (std::size_t first = 0; first < src.size(); first += 4) {
        // Padding lanes hold (1, 1), which forces neither division nor overflow, so a short last
        // group is decided by its real elements alone. Five elements leave one real lane and three
        // padded ones.
        VpComplexF32 group[4] = {{1, 1}, {1, 1}, {1, 1}, {1, 1}};
        const std::size_t lanes = std::min<std::size_t>(4, src.size() - first);
        std::copy_n(src.begin() + static_cast<std::ptrdiff_t>(first), lanes, group);

        float a[4];
        float b[4];
        bool exact = false;
        bool subnormal = false;
        // A zero re becomes 1 before the range tests, otherwise it would count as subnormal and
        // switch the group to division. The negated comparison with 1e36 is also true for a NaN.
        for (int k = 0; k < 4; ++k) {
            a[k] = std::fabs(group[k].re);
            b[k] = std::fabs(group[k].im);
            if (a[k] == 0.0f)
                a[k] = 1.0f;
            subnormal = subnormal || a[k] < std::numeric_limits<float>::min();
            exact = exact || !(a[k] < 1e36f);
        }
        // subnormal stays a separate flag because it also changes how reflected quotients are
        // inverted below, which a large re does not.
        exact = exact || subnormal;
        float t[4];
        bool overflow = false;
        for (int k = 0; k < 4; ++k) {
            t[k] = exact ? b[k] / a[k] : b[k] * refined(a[k]);
            // Special elements are left out, since an infinite im makes an infinite quotient
            // without any overflow. The pair (1e-30, 1e30) does count: its quotient of 1e60 is
            // beyond the float range.
            overflow = overflow || (!isSpecial(group[k]) && t[k] == kInf);
        }
        if (overflow && !exact) {
            for (int k = 0; k < 4; ++k)
                t[k] = b[k] / a[k];
        }
        const bool anyAbove1 = std::any_of(t, t + 4, [](float v) { return !(v <= 1.0f); });
        for (std::size_t k = 0; k < lanes; ++k) {
            const VpComplexF32 z = group[k];
            if (isSpecial(z)) {
                out[first + k] = specialModel(z);
                continue;
            }
            // Above 1 the identity atan(t) = pi/2 - atan(1/t) brings the argument back to at most
            // about 1. For (-1, -4), t = 4 and u = 0.25, so the angle is 1.5708 - 0.2450 = 1.3258,
            // then pi - 1.3258 = 1.8158, and the sign of im makes it -1.8158.
            const bool reflect = !(t[k] <= 1.0f);
            float u = t[k];
            // Dividing a by b avoids inverting an infinite t: (1e-30, 1e30) gives u = 0 and an
            // angle of exactly kHalfPi.
            if (anyAbove1 && reflect)
                u = (subnormal || overflow) ? a[k] / b[k] : refined(t[k]);
            const float zz = u * u;
            // Numerator of a rational approximation of atan(u), with d as denominator. At u = 1
            // they are 2.4093 and 3.0676, whose ratio is 0.7854, or pi/4. Regrouping the terms
            // could change the rounding and so the expected bits.
            const float n = (((0.008561189f * zz + 0.28050455f) * zz + 1.120234f) * zz + 1.0f) * u;
            const float d = ((0.04901759f * zz + 0.565031f) * zz + 1.4535671f) * zz + 1.0f;
            const float arctan = n * refined(d);
            float angle = reflect ? kHalfPi - arctan : arctan;
            if (z.re < 0.0f)
                angle = kPi - angle;
            out[first + k] = withSignOf(angle, z.im);
        }
    }
    return out;
}

// frexp returns a fraction in [0.5, 1), so the float spacing is 2^(exponent - 24): for 1.0 the
// exponent is 1 and the spacing 2^-23. The clamp at -125 holds it at 2^-149, the fixed spacing of
// subnormal floats.
double ulpDistance(float result, double exact)
{
    int exponent = 0;
    std::frexp(std::fabs(exact), &exponent);
    const double ulp = std::ldexp(1.0, std::max(exponent, -125) - 24);
    return std::fabs(result - exact) / ulp;
}

class PhaseTest : public testing::TestWithParam<PhaseBuild>
{
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running, so a build's instructions are not
        // executed on a processor that lacks them.
        if (!processorRuns(GetParam().required))
            GTEST_SKIP() << "processor cannot run the " << GetParam().name << " build";
    }

    // Runs the build on src placed `offset` bytes past a 64-byte boundary and
    // its result `offset` bytes past another, checking the guard around it.
    std::vector<float> run(const std::vector<VpComplexF32>& src, std::size_t offset = 0)
    {
        // src must not be empty, because a length of 0 returns vpErrLength and fails the vpOk
        // check below.
        const std::size_t n = src.size();
        Arena in(n * sizeof(VpComplexF32));
        Arena out(n * sizeof(float));
        // Copied as bytes, since an offset such as 3 leaves the elements misaligned.
        std::memcpy(in.at(offset), src.data(), n * sizeof(VpComplexF32));
        float* dst = out.floatsAt(offset);
        EXPECT_EQ(GetParam().fn(reinterpret_cast<const VpComplexF32*>(in.at(offset)), dst,
                                static_cast<std::int32_t>(n)),
                  vpOk);
        EXPECT_TRUE(out.guardIntactOutside(dst, n)) << "wrote outside the destination";
        return readFloats(dst, n);
    }

    float one(VpComplexF32 z) { return run({z})[0]; }
};

TEST_P(PhaseTest, RejectsNullPointersBeforeLengthsAndWritesNothing)
{
    const VpComplexF32 src[2] = {{1, 1}, {2, 2}};
    struct Case
    {
        const VpComplexF32* src;
        bool dstGiven;
        std::int32_t len;
        VpStatus expected;
    } cases[] = {
        {nullptr, true, 0, vpErrNullPointer},
        {src, false, 2, vpErrNullPointer},
        {src, true, 0, vpErrLength},
        {src, true, -1, vpErrLength},
    };
    // The first case breaks both rules at once, a null source and a length of 0, and so fixes
    // which error wins. The -7 values reveal any write made before the rejection.
    for (const Case& c : cases) {
        float dst[2] = {-7, -7};
        EXPECT_EQ(GetParam().fn(c.src, c.dstGiven ? dst : nullptr, c.len), c.expected) << "len " << c.len;
        EXPECT_EQ(dst[0], -7.0f);
        EXPECT_EQ(dst[1], -7.0f);
    }
}

// Signed zeros, infinities and NaNs, each alone and in a group of ordinary
// elements, give the documented values bit for bit.
TEST_P(PhaseTest, SpecialValues)
{
    const float negativeNaN = fromBits(0xFFC00000u);
    const float payloadNaN = fromBits(0xFFC01234u);
    // Three kinds of row differ from std::atan2: (0, -0), (-0, -0) and (inf, -1) expect +0 instead
    // of -0, -pi and -0.
    const struct
    {
        VpComplexF32 z;
        float expected;
    } rows[] = {
        {{1, 0}, 0.0f},
        {{1, -0.0f}, -0.0f},
        {{-1, 0}, kPi},
        {{-1, -0.0f}, -kPi},
        {{0, 1}, kHalfPi},
        {{-0.0f, -1}, -kHalfPi},
        {{-0.0f, 1}, kHalfPi},
        {{0, 0}, 0.0f},
        {{-0.0f, -0.0f}, 0.0f},
        {{0, -0.0f}, 0.0f},
        {{kInf, -1}, 0.0f},
        {{kInf, 1}, 0.0f},
        {{-kInf, -1}, -kPi},
        {{-kInf, 1}, kPi},
        {{kInf, kInf}, kQuarterPi},
        {{kInf, -kInf}, -kQuarterPi},
        {{-kInf, kInf}, kThreeQuarterPi},
        {{-kInf, -kInf}, -kThreeQuarterPi},
        {{5, kInf}, kHalfPi},
        {{-5, -kInf}, -kHalfPi},
        {{0, -kInf}, -kHalfPi},
        {{negativeNaN, 1}, fromBits(0x7FC00000u)},
        {{payloadNaN, kInf}, fromBits(0x7FC01234u)},
        {{1, payloadNaN}, fromBits(0x7FC01234u)},
        {{0, payloadNaN}, fromBits(0x7FC01234u)},
        {{-kInf, payloadNaN}, fromBits(0x7FC01234u)},
        {{kNaN, kNaN}, fromBits(bitsOf(kNaN) & 0x7FFFFFFFu)},
    };
    for (const auto& row : rows) {
        EXPECT_TRUE(sameBits(one(row.z), row.expected))
            << "(" << row.z.re << ", " << row.z.im << ") gave " << one(row.z) << " instead of " << row.expected;
        // The same element in the middle of a group with an infinity and ordinary values.
        const std::vector<float> r = run({{1, 1}, row.z, {kInf, 1}, {-2, 3}, {0.5f, -7}});
        EXPECT_TRUE(sameBits(r[1], row.expected)) << "(" << row.z.re << ", " << row.z.im << ") in a group";
    }
    // A zero re at the head of a full group, which its infinite neighbour switches to exact
    // division.
    EXPECT_TRUE(sameBits(run({{0, 1}, {kInf, 1}, {1, 1}, {1, 1}})[0], kHalfPi));
}

// Equal to the model (and so to the other builds) for every length through
// the padded last group, at several alignments, on data that mixes ordinary
// groups, exact-division groups, reflected quotients and special elements.
TEST_P(PhaseTest, MatchesTheModelAtEveryLengthAndAlignment)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> ordinary(-50.0f, 50.0f);
    std::uniform_int_distribution<int> kind(0, 99);
    const auto draw = [&] {
        const int k = kind(rng);
        if (k < 3)
            return VpComplexF32{2e36f, ordinary(rng)};  // switches its group to exact division
        if (k < 5)
            return VpComplexF32{kNaN, ordinary(rng)};
        if (k < 7)
            return VpComplexF32{0.0f, ordinary(rng)};
        if (k < 9)
            return VpComplexF32{-kInf, ordinary(rng)};
        if (k < 11)
            return VpComplexF32{3e-39f, ordinary(rng)};  // subnormal re
        if (k < 13)
            return VpComplexF32{1e-30f, 1e30f};  // quotient beyond the float range
        return VpComplexF32{ordinary(rng), ordinary(rng)};
    };
    // Starts at 1 because run needs at least one element; 37 ends on a group with one real lane.
    for (std::size_t len = 1; len <= 37; ++len) {
        std::vector<VpComplexF32> src(len);
        std::generate(src.begin(), src.end(), draw);
        const std::vector<float> expected = referencePhase(src);
        for (std::size_t offset : {0, 4, 8, 12, 3}) {
            const std::vector<float> r = run(src, offset);
            for (std::size_t k = 0; k < len; ++k) {
                ASSERT_TRUE(sameBits(r[k], expected[k]))
                    << "len " << len << ", offset " << offset << ", element " << k << " (" << src[k].re << ", "
                    << src[k].im << "): " << r[k] << " instead of " << expected[k];
            }
        }
    }
}

// Within a few units in the last place of atan2 over a grid of magnitudes
// and signs (quotients far from 1, subnormal parts, groups that divide
// exactly) and over random elements.
TEST_P(PhaseTest, CloseToAtan2OverAGrid)
{
    std::vector<float> values;
    // The 90 exponents give 180 values and two more follow, so the grid has 182 * 182 * 4 = 132496
    // points. The lowest ones are subnormal.
    for (int e = -140; e <= 127; e += 3) {
        values.push_back(std::ldexp(1.0f, e));
        values.push_back(std::ldexp(1.37f, e));
    }
    values.push_back(1.0f);
    values.push_back(3e38f);
    std::vector<VpComplexF32> src;
    for (float re : values) {
        for (float im : values) {
            src.push_back({re, im});
            src.push_back({-re, im});
            src.push_back({re, -im});
            // Swapping the parts covers the third quadrant and inverts the quotient. As each pass
            // adds exactly one group of four, quotients on both sides of 1 share a group unless re
            // equals im.
            src.push_back({-im, -re});
        }
    }
    // And random elements over forty binades.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent(-20, 20);
    for (int k = 0; k < 200000; ++k)
        src.push_back({std::ldexp(mantissa(rng), exponent(rng)), std::ldexp(mantissa(rng), exponent(rng))});

    const std::vector<float> r = run(src);
    double worst = 0;
    for (std::size_t k = 0; k < src.size(); ++k) {
        // Computed in double, so its own rounding is negligible beside a float's last place.
        const double exact = std::atan2(static_cast<double>(src[k].im), static_cast<double>(src[k].re));
        const double d = ulpDistance(r[k], exact);
        worst = std::max(worst, d);
        ASSERT_LE(d, 8.0) << "(" << src[k].re << ", " << src[k].im << "): " << r[k] << " instead of " << exact;
    }
    RecordProperty("worst_ulp", std::to_string(worst));
    std::printf("[ %s ] phase: worst %.2f ulp from atan2 over %zu points\n", GetParam().name, worst,
                src.size());
}

TEST_P(PhaseTest, ClearsOnlyTheInvalidAndUnderflowFlags)
{
    const unsigned saved = _mm_getcsr();
    const unsigned invalid = 0x01;
    const unsigned divideByZero = 0x04;
    const unsigned overflow = 0x08;
    const unsigned underflow = 0x10;
    const unsigned precision = 0x20;
    const unsigned flags = 0x3F;

    // Flags the call raises itself (a NaN operand, a quotient that underflows).
    _mm_setcsr(saved & ~flags);
    run({{kNaN, 1}, {1e30f, 1e-30f}, {1, 2}});
    EXPECT_EQ(_mm_getcsr() & (invalid | underflow), 0u);

    // Flags the caller had set before: the two are cleared, the others kept,
    // the control bits untouched.
    const unsigned control = (saved & ~flags) | 0x6000u;  // round toward zero
    // The control word rounds toward zero so that a call resetting the rounding mode would be
    // noticed.
    _mm_setcsr(control | invalid | underflow | overflow | divideByZero);
    run({{1, 2}});
    const unsigned after = _mm_getcsr();
    // Restored before the comparison, so the check runs under the caller's rounding mode.
    _mm_setcsr(saved);
    // The inexact flag is masked out because ordinary rounding may raise it. The denormal flag,
    // 0x02, is not, so raising it would fail the test.
    EXPECT_EQ(after & ~precision, control | overflow | divideByZero);
}

// All five entries are held to the same model. The last two reach the routine through the dispatch
// table and the dispatched name, so those routes must give the same bits as the direct builds.
const PhaseBuild kPhaseBuilds[] = {
    {"avx", kAvxBuildNeeds, vpAvx::vpPhaseFc32},
    {"sse41", kSse41BuildNeeds, vpSse41::vpPhaseFc32},
    {"sse3", kSse3BuildNeeds, vpSse3::vpPhaseFc32},
    {"dispatch_copy", kSse3BuildNeeds, vpPhaseFc32DispatchTable[2]},
    {"dispatched", kSse3BuildNeeds, vpPhaseFc32Dispatched},
};

INSTANTIATE_TEST_SUITE_P(Builds, PhaseTest, testing::ValuesIn(kPhaseBuilds), BuildName());

}  // namespace

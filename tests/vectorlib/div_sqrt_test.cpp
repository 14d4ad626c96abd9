/*
 * Tests in-place division and square root in the AVX, SSE4.1 and SSE3 builds against scalar
 * models. Both kernels start from the processor's approximate reciprocal instructions, so the
 * expected bits depend on the machine and on how elements are grouped; the models therefore run
 * the same estimate here and take the addresses of the arrays under test. Each comparison test
 * copies inputs into a guarded arena, calls one build, checks status and guard bytes, then
 * compares each element with the model. Separate tests bound the error against double precision
 * and check the floating-point control register.
 */
#include "build_table.h"
#include "division_reference.h"
#include "guarded_arena.h"

#include "vectorlib/div_sqrt.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// The two NaNs differ in the top mantissa bit: it is clear in the AVX value and set in the SSE
// one. Since a NaN never equals itself, tests compare these as integers.
constexpr std::uint32_t kAvxZeroDivisorNaN = 0x7FBFFFFFu;
constexpr std::uint32_t kSseZeroDivisorNaN = 0x7FC00000u;

struct DivSqrtBuild
{
    const char* name;
    VpCpuFeatureMask required;
    VpStatus (*div)(const float*, float*, std::int32_t) noexcept;
    VpStatus (*sqrt)(float*, std::int32_t) noexcept;
    // Selects the model: quotients per element or per group, which zero-divisor NaN to expect, and
    // root groups of 32 or 16 elements.
    bool avx;
};

// GoogleTest finds this function by argument-dependent lookup and prints the build's name instead
// of the raw bytes of the struct.
void PrintTo(const DivSqrtBuild& build, std::ostream* os)
{
    *os << build.name;
}

const DivSqrtBuild kBuilds[] = {
    {"avx", kAvxBuildNeeds, vpAvx::vpDivInPlaceF32, vpAvx::vpSqrtInPlaceF32, true},
    {"sse41", kSse41BuildNeeds, vpSse41::vpDivInPlaceF32, vpSse41::vpSqrtInPlaceF32, false},
    {"sse3", kSse3BuildNeeds, vpSse3::vpDivInPlaceF32, vpSse3::vpSqrtInPlaceF32, false},
};

// ---- models written from the documented steps, on this processor's estimates ----

// A model result and whether its exact bits are specified (the zero-divisor
// NaNs are; other NaNs need only be NaN).
struct Expected
{
    float value;
    bool bitsSpecified;
};

// Each element stands alone here. The comparison with 0.0f also catches -0.0, and the infinity
// takes its sign from the dividend alone. A zero or NaN dividend over zero gives the fixed NaN.
Expected avxQuotient(float d, float x)
{
    if (d == 0.0f) {
        if (x != 0.0f && !std::isnan(x))
            return {std::copysign(kInf, x), true};
        return {std::bit_cast<float>(kAvxZeroDivisorNaN), true};
    }
    return {refinedQuotient(d, x), false};
}

Expected exactSseQuotient(float d, float x)
{
    if (d == 0.0f) {
        // A NaN dividend fails both this comparison and the next, so it ends at the same fixed NaN
        // as 0 / 0.
        if (x > 0.0f)
            return {kInf, true};
        if (x < 0.0f)
            return {-kInf, true};
        return {std::bit_cast<float>(kSseZeroDivisorNaN), true};
    }
    // A NaN divisor gets the fixed NaN pattern only inside a group that also holds a zero divisor;
    // elsewhere it goes through the refined reciprocal, where any NaN will do.
    if (std::isnan(d))
        return {std::bit_cast<float>(kSseZeroDivisorNaN), true};
    return {x / d, false};
}

// SSE builds: the groups follow the addresses; a group holding a zero divisor
// is exact lane by lane, any other gets the refined reciprocal.
std::vector<Expected> sseQuotients(const std::vector<float>& d, const std::vector<float>& x, std::uintptr_t dAddr,
                                   std::uintptr_t xAddr, std::uintptr_t dstAddr)
{
    const std::size_t len = d.size();
    std::vector<Expected> out(len);
    std::size_t i = 0;
    // Captures i by reference and moves it forward, so each call models the next n elements. One
    // zero of either sign anywhere in the group switches all n lanes to the exact quotient.
    auto group = [&](std::size_t n) {
        bool zero = false;
        for (std::size_t k = i; k < i + n; ++k)
            zero = zero || d[k] == 0.0f;
        for (std::size_t k = i; k < i + n; ++k)
            out[k] = zero ? exactSseQuotient(d[k], x[k]) : Expected{refinedQuotient(d[k], x[k]), false};
        i += n;
    };
    auto at = [&](std::size_t k) { return dstAddr + 4 * k; };
    // The head needs all three addresses to be multiples of 4. For a destination ending in hex 4
    // and 20 elements, a group of 1 and a group of 2 reach the 16-byte boundary, then come 8, 8
    // and 1. The array must hold at least one element, because the first group is taken without a
    // length check.
    if (((dAddr | xAddr | dstAddr) & 3) == 0) {
        if ((at(i) & 4) != 0)
            group(1);
        if ((at(i) & 8) != 0 && len - i >= 2)
            group(2);
        // The boundary is missed only when fewer than two elements are left after the head, so no
        // group of 8 is lost by this test.
        if ((at(i) & 15) == 0)
            while (len - i >= 8)
                group(8);
        if (len - i >= 4)
            group(4);
    } else {
        // Unaligned arrays have no head and no groups of 8. The same data can therefore have other
        // neighbours beside a zero divisor and give slightly different quotients.
        while (len - i >= 4)
            group(4);
    }
    if (len - i >= 2)
        group(2);
    if (len - i >= 1)
        group(1);
    return out;
}

float rsqrtEstimate(float x)
{
    // RSQRTPS is specified only by an error bound and its bits differ between processor families,
    // so the model executes the instruction instead of using a table.
    return _mm_cvtss_f32(_mm_rsqrt_ps(_mm_set1_ps(x)));
}

// One Newton step: (t * -0.5) * (y t - 3) with y the estimate and t = x y.
float refinedRoot(float x, bool* needsExact)
{
    const float y = rsqrtEstimate(x);
    const float t = x * y;
    // For x = 4 and an estimate of 0.5, t is 2, half is -1 and the result is -1 * (1 - 3) = 2. The
    // multiplications must keep this order, since regrouping them can change the last bit.
    const float half = t * -0.5f;
    // Zeros and subnormals have an infinite estimate, negative numbers and NaN a NaN one, and
    // infinity times its estimate of 0 is NaN. All of them make this product non-finite. The flag
    // is set but never cleared, so a caller can collect it over a whole group and must reset it
    // for the next.
    if (!std::isfinite(half))
        *needsExact = true;
    return half * (y * t - 3.0f);
}

// Head of exact roots until the destination's address bits 2 to 4 (AVX) or 2
// to 3 (SSE) are clear, whole groups of 32 or 16 that keep the estimate unless
// a lane needs the exact root, and an exact tail.
std::vector<float> modelRoots(const std::vector<float>& x, std::uintptr_t dstAddr, bool avx)
{
    const std::size_t len = x.size();
    const std::size_t group = avx ? 32 : 16;
    // Bits 0 and 1 are left out, so the head ends even at addresses that are not multiples of 4.
    // At offset 21 in the AVX build, the elements at 21, 25 and 29 are exact and the groups begin
    // at 33.
    const std::uintptr_t headBits = avx ? 0x1C : 0xC;
    std::vector<float> out(len);
    std::size_t i = 0;
    for (; i < len && ((dstAddr + 4 * i) & headBits) != 0; ++i)
        out[i] = std::sqrt(x[i]);
    for (; len - i >= group; i += group) {
        bool exact = false;
        for (std::size_t k = i; k < i + group; ++k)
            out[k] = refinedRoot(x[k], &exact);
        // A single flagged lane replaces the whole group, including lanes whose estimate was good.
        if (exact)
            for (std::size_t k = i; k < i + group; ++k)
                out[k] = std::sqrt(x[k]);
    }
    for (; i < len; ++i)
        out[i] = std::sqrt(x[i]);
    return out;
}

std::vector<float> mixedValues(std::size_t n, unsigned seed, bool withZeros)
{
    const float specials[] = {0.0f, -0.0f, kNaN, kInf, -kInf, 1e-40f, -2e-39f, 3e38f, 1e-38f, -7.0f};
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> ordinary(0.01f, 100.0f);
    std::uniform_int_distribution<int> pick(0, 99);
    std::vector<float> out(n);
    for (float& v : out) {
        const int k = pick(rng);
        // The draw doubles as the index into the specials, so about one value in ten is special.
        // The two zeros come first in that array, which lets withZeros drop them by excluding
        // draws 0 and 1.
        if (k < 10 && (withZeros || k >= 2))
            v = specials[k];
        else
            v = k % 3 == 0 ? -ordinary(rng) : ordinary(rng);
    }
    return out;
}

class DivSqrtTest : public testing::TestWithParam<DivSqrtBuild>
{
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running, so no unsupported instruction is
        // reached.
        if (!processorRuns(GetParam().required))
            GTEST_SKIP() << "processor cannot run the " << GetParam().name << " build";
    }

    // x is dividend and destination at once, so a test that needs the dividends afterwards must
    // copy them first. Both vectors must have the same length.
    VpStatus divide(const std::vector<float>& d, std::vector<float>& x)
    {
        return GetParam().div(d.data(), x.data(), static_cast<std::int32_t>(x.size()));
    }
};

TEST_P(DivSqrtTest, RejectsNullPointersBeforeLengthsAndWritesNothing)
{
    const DivSqrtBuild& b = GetParam();
    float x[2] = {4, 9};
    const float d[2] = {2, 3};
    EXPECT_EQ(b.div(nullptr, x, 2), vpErrNullPointer);
    EXPECT_EQ(b.div(d, nullptr, 0), vpErrNullPointer);
    EXPECT_EQ(b.div(d, x, 0), vpErrLength);
    EXPECT_EQ(b.sqrt(nullptr, 0), vpErrNullPointer);
    EXPECT_EQ(b.sqrt(x, -1), vpErrLength);
    EXPECT_EQ(x[0], 4.0f);
    EXPECT_EQ(x[1], 9.0f);
}

TEST_P(DivSqrtTest, ZeroDivisorsGiveInfinitiesAndTheBuildsNaN)
{
    const std::uint32_t nan = GetParam().avx ? kAvxZeroDivisorNaN : kSseZeroDivisorNaN;
    std::vector<float> x = {1.0f, -1.0f, 0.0f, kNaN};
    ASSERT_EQ(divide({0.0f, 0.0f, 0.0f, 0.0f}, x), vpWarnDivByZero);
    EXPECT_EQ(bitsOf(x[0]), bitsOf(kInf));
    EXPECT_EQ(bitsOf(x[1]), bitsOf(-kInf));
    EXPECT_EQ(bitsOf(x[2]), nan);
    EXPECT_EQ(bitsOf(x[3]), nan);

    std::vector<float> one = {1.0f};
    EXPECT_EQ(divide({-0.0f}, one), vpWarnDivByZero);
    EXPECT_EQ(one[0], kInf) << "the sign of a zero divisor does not matter";
}

// What the refined reciprocal gives outside the normal range, kept as it is:
// no warning without a zero divisor, NaN for infinite and subnormal divisors,
// 0 for divisors of 2^126 and more.
TEST_P(DivSqrtTest, DivisorsOutsideTheNormalRangeGiveWhatTheFormulaGives)
{
    std::vector<float> x(8, 3.0f);
    const std::vector<float> d = {kInf, -kInf, 1e-40f, kNaN, std::ldexp(1.0f, 126), std::ldexp(1.0f, 127),
                                  -3e38f, 2.0f};
    ASSERT_EQ(divide(d, x), vpOk);
    for (int k : {0, 1, 2, 3})
        EXPECT_TRUE(std::isnan(x[k])) << k << ": " << x[k];
    // The absolute value lets the quotient by -3e38 be a zero of either sign.
    for (int k : {4, 5, 6})
        EXPECT_EQ(std::fabs(x[k]), 0.0f) << k << ": " << x[k];
    // The ordinary divisor in the last lane shows that the special lanes do not disturb their
    // neighbours.
    EXPECT_EQ(x[7], 1.5f);
}

// In the SSE builds a zero divisor makes its whole group exact; in the AVX
// build its neighbours keep their refined quotients.
TEST_P(DivSqrtTest, ZeroDivisorsNeighbours)
{
    // 1/3 and dividends whose refined quotient by 3 differs from the correctly
    // rounded one on this processor.
    std::vector<float> dividends = {1.0f};
    // Dividends for which both methods agree could not show which path was taken, so they are
    // passed over. The 1.0 put in first is not tested this way.
    for (float v = 1.0f; dividends.size() < 7 && v < 1e6f; v += 0.37f)
        if (refinedQuotient(3.0f, v) != v / 3.0f)
            dividends.push_back(v);
    ASSERT_EQ(dividends.size(), 7u) << "this processor's estimate is exact for every dividend tried";

    Arena arena(2 * 64);
    float* x = arena.floatsAt(0);  // 64-byte aligned: one body group of 8
    float* d = arena.floatsAt(64);
    for (bool zeroInGroup : {false, true}) {
        // The arrays are filled again for each pass because the division overwrites its dividends.
        for (int k = 0; k < 7; ++k) {
            x[k] = dividends[k];
            d[k] = 3.0f;
        }
        x[7] = 1.0f;
        d[7] = zeroInGroup ? 0.0f : 3.0f;
        ASSERT_EQ(GetParam().div(d, x, 8), zeroInGroup ? vpWarnDivByZero : vpOk);
        for (int k = 0; k < 7; ++k) {
            const bool exact = zeroInGroup && !GetParam().avx;
            EXPECT_EQ(x[k], exact ? dividends[k] / 3.0f : refinedQuotient(3.0f, dividends[k]))
                << "element " << k << (zeroInGroup ? " beside a zero divisor" : "");
        }
    }
}

TEST_P(DivSqrtTest, DivisionMatchesTheModelAtEveryLengthAndAddress)
{
    const DivSqrtBuild& b = GetParam();
    for (std::size_t len : kernelTestLengths()) {
        const std::vector<float> d0 = mixedValues(len, static_cast<unsigned>(len), true);
        const std::vector<float> x0 = mixedValues(len, 500 + static_cast<unsigned>(len), true);
        // Thirty-two byte offsets cover each position relative to an AVX vector, odd addresses
        // included. Divisor offset 2 breaks the 4-byte alignment by itself and so sends the SSE
        // builds down the route without a head.
        for (std::size_t dstOffset = 0; dstOffset < 32; ++dstOffset) {
            for (std::size_t divOffset : {0, 4, 12, 2}) {
                Arena xArena(len * 4), dArena(len * 4);
                float* x = xArena.floatsAt(dstOffset);
                float* d = dArena.floatsAt(divOffset);
                writeFloats(x, x0);
                writeFloats(d, d0);
                bool zero = false;
                for (float v : d0)
                    zero = zero || v == 0.0f;
                ASSERT_EQ(b.div(d, x, static_cast<std::int32_t>(len)), zero ? vpWarnDivByZero : vpOk);
                ASSERT_TRUE(xArena.guardIntactOutside(x, len));
                std::vector<Expected> want(len);
                if (b.avx) {
                    for (std::size_t k = 0; k < len; ++k)
                        want[k] = avxQuotient(d0[k], x0[k]);
                } else {
                    // The destination address is passed twice because the dividends are
                    // overwritten in place.
                    want = sseQuotients(d0, x0, reinterpret_cast<std::uintptr_t>(d),
                                        reinterpret_cast<std::uintptr_t>(x), reinterpret_cast<std::uintptr_t>(x));
                }
                const std::vector<float> got = readFloats(x, len);
                for (std::size_t k = 0; k < len; ++k) {
                    const bool same = want[k].bitsSpecified ? bitsOf(got[k]) == bitsOf(want[k].value)
                                                            : sameFloat(got[k], want[k].value);
                    ASSERT_TRUE(same) << "len " << len << ", dst offset " << dstOffset << ", divisor offset "
                                      << divOffset << ", element " << k << ": " << x0[k] << " / " << d0[k]
                                      << " gave " << got[k] << " instead of " << want[k].value;
                }
            }
        }
    }
}

// Relative error below 2^-22 where divisor, reciprocal and quotient are normal.
TEST_P(DivSqrtTest, QuotientErrorWithinTheBound)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> mantissa(1.0f, 2.0f);
    // With both exponents within 60 of zero, quotients stay between about 2^-121 and 2^121, so
    // neither they nor the reciprocals leave the normal range, where the bound would not hold.
    std::uniform_int_distribution<int> exponent(-60, 60);
    const std::size_t n = 1 << 18;
    std::vector<float> d(n), x(n), x0;
    for (std::size_t k = 0; k < n; ++k) {
        d[k] = std::ldexp(mantissa(rng), exponent(rng)) * (k % 2 ? -1.0f : 1.0f);
        x[k] = std::ldexp(mantissa(rng), exponent(rng));
    }
    x0 = x;
    ASSERT_EQ(divide(d, x), vpOk);
    double worst = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const double exact = static_cast<double>(x0[k]) / d[k];
        worst = std::max(worst, std::fabs((x[k] - exact) / exact));
    }
    EXPECT_LT(worst, std::ldexp(1.0, -22));
    RecordProperty("worstRelativeErrorLog2", std::to_string(std::log2(worst)));
}

TEST_P(DivSqrtTest, RootsOfSpecialValues)
{
    // Four elements never fill a group, so these roots come from the exact path. The warning is
    // due to -1 alone: -0.0 is not less than zero and keeps its sign, as the single-element call
    // below confirms.
    std::vector<float> v = {4.0f, -1.0f, -0.0f, kInf};
    ASSERT_EQ(GetParam().sqrt(v.data(), 4), vpWarnSqrtNegative);
    EXPECT_EQ(v[0], 2.0f);
    EXPECT_TRUE(std::isnan(v[1]));
    EXPECT_EQ(bitsOf(v[2]), bitsOf(-0.0f));
    EXPECT_EQ(v[3], kInf);

    std::vector<float> negativeZero = {-0.0f};
    EXPECT_EQ(GetParam().sqrt(negativeZero.data(), 1), vpOk);
    std::vector<float> nan = {kNaN};
    EXPECT_EQ(GetParam().sqrt(nan.data(), 1), vpOk);
    EXPECT_TRUE(std::isnan(nan[0]));
}

// Positive normal values whose estimate differs from the exact root.
std::vector<float> valuesWhereTheRootPathShows(std::size_t n)
{
    std::vector<float> out;
    bool unused = false;
    for (float v = 2.0f; out.size() < n && v < 100000.0f; v += 0.73f)
        if (refinedRoot(v, &unused) != std::sqrt(v))
            out.push_back(v);
    return out;
}

// A whole group keeps the estimate only when every lane can; the AVX build's
// group holds 32 elements, the SSE builds' 16.
TEST_P(DivSqrtTest, OneSpecialElementMakesItsWholeRootGroupExact)
{
    const std::vector<float> values = valuesWhereTheRootPathShows(40);
    ASSERT_EQ(values.size(), 40u);
    const std::size_t group = GetParam().avx ? 32 : 16;
    Arena arena(40 * 4);
    float* p = arena.floatsAt(0);
    for (bool subnormal : {false, true}) {
        std::vector<float> x = values;
        if (subnormal)
            x[5] = 1e-40f;
        writeFloats(p, x);
        ASSERT_EQ(GetParam().sqrt(p, 40), vpOk);
        const std::vector<float> got = readFloats(p, 40);
        bool unused = false;
        for (std::size_t k = 0; k < 40; ++k) {
            // In both builds 40 / group * group is 32, so elements 32 to 39 are an exact tail.
            // With a subnormal at index 5, the SSE builds turn elements 0 to 15 exact and keep
            // estimates in 16 to 31, while the AVX build turns all of 0 to 31 exact.
            const bool estimate = k < 40 / group * group && !(subnormal && k / group == 5 / group);
            EXPECT_EQ(got[k], estimate ? refinedRoot(x[k], &unused) : std::sqrt(x[k]))
                << (subnormal ? "with a subnormal, " : "") << "element " << k;
        }
    }
}

TEST_P(DivSqrtTest, RootMatchesTheModelAtEveryLengthAndAddress)
{
    for (std::size_t len : kernelTestLengths()) {
        // Mostly ordinary values so that whole groups take the estimate too.
        std::vector<float> x0 = valuesWhereTheRootPathShows(len);
        const std::vector<float> mixed = mixedValues(len, static_cast<unsigned>(len), true);
        // Replacing one element in 29 leaves some groups of 16 untouched. The AVX groups of 32
        // always hold at least one replacement, but many of those are ordinary positive numbers
        // that still allow the estimate.
        for (std::size_t k = 0; k < len; k += 29)
            x0[k] = mixed[k];
        bool negative = false;
        // Neither -0.0 nor NaN is less than zero, so they do not raise the warning; negative
        // subnormals and -infinity do.
        for (float v : x0)
            negative = negative || v < 0.0f;
        for (std::size_t dstOffset = 0; dstOffset < 32; ++dstOffset) {
            Arena arena(len * 4);
            float* x = arena.floatsAt(dstOffset);
            writeFloats(x, x0);
            ASSERT_EQ(GetParam().sqrt(x, static_cast<std::int32_t>(len)), negative ? vpWarnSqrtNegative : vpOk);
            ASSERT_TRUE(arena.guardIntactOutside(x, len));
            const std::vector<float> want = modelRoots(x0, reinterpret_cast<std::uintptr_t>(x), GetParam().avx);
            const std::vector<float> got = readFloats(x, len);
            for (std::size_t k = 0; k < len; ++k)
                ASSERT_TRUE(sameFloat(got[k], want[k])) << "len " << len << ", offset " << dstOffset << ", element "
                                                        << k << ": sqrt " << x0[k] << " gave " << got[k];
        }
    }
}

// Relative error below 2^-21 for positive normal numbers.
TEST_P(DivSqrtTest, RootErrorWithinTheBound)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> mantissa(1.0f, 4.0f);
    // The values run from 2^-126, the smallest normal float, up to 2^127, so subnormals, which
    // take the exact path, stay out of the measurement.
    std::uniform_int_distribution<int> exponent(-126, 125);
    const std::size_t n = 1 << 18;
    std::vector<float> x(n);
    for (float& v : x)
        v = std::ldexp(mantissa(rng), exponent(rng));
    const std::vector<float> x0 = x;
    ASSERT_EQ(GetParam().sqrt(x.data(), static_cast<std::int32_t>(n)), vpOk);
    double worst = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const double exact = std::sqrt(static_cast<double>(x0[k]));
        worst = std::max(worst, std::fabs((x[k] - exact) / exact));
    }
    EXPECT_LT(worst, std::ldexp(1.0, -21));
    RecordProperty("worstRelativeErrorLog2", std::to_string(std::log2(worst)));
}

// With the invalid-operation exception unmasked, a negative element must not
// trap, and the caller's control word, rounding mode and flags come back
// without the call's invalid flag.
TEST_P(DivSqrtTest, RootLeavesTheCallersFloatingPointControlAsItWas)
{
    std::vector<float> v(64);
    // With a negative number at each seventh position, any group of 16 or 32 contains some, so the
    // handling of invalid operands is exercised in groups as well as in the tail.
    for (std::size_t k = 0; k < v.size(); ++k)
        v[k] = k % 7 == 0 ? -1.0f : static_cast<float>(k + 1);

    const unsigned original = _mm_getcsr();
    const unsigned roundDown = 0x2000;
    const unsigned flushToZero = 0x8000;
    const unsigned invalidMask = 0x0080;
    const unsigned precisionFlag = 0x0020;
    for (const unsigned masks : {0x1F80u, 0x1F80u & ~invalidMask}) {
        // The exception flags start clear, giving 0xBF80 with all exceptions masked and 0xBF00
        // with invalid unmasked. Round-down and flush-to-zero differ from the defaults, so a
        // kernel that resets the register instead of restoring it is noticed.
        const unsigned callers = masks | roundDown | flushToZero;
        _mm_setcsr(callers);
        const VpStatus status = GetParam().sqrt(v.data(), static_cast<std::int32_t>(v.size()));
        const unsigned after = _mm_getcsr();
        // The original control word returns before any expectation runs; otherwise GoogleTest and
        // the checks themselves would work with the unusual rounding and an unmasked exception.
        _mm_setcsr(original);
        EXPECT_EQ(status, vpWarnSqrtNegative);
        // Inexact roots may set the precision flag, so that bit is ignored. Any other difference
        // fails, including a leftover invalid flag.
        EXPECT_EQ(after & ~precisionFlag, callers) << std::hex << "MXCSR " << after << " instead of " << callers;
        for (std::size_t k = 0; k < v.size(); k += 7)
            EXPECT_TRUE(std::isnan(v[k]));
        // The first pass turned the negative elements into NaN, which gives no warning. One fresh
        // -1 makes the second pass, with the exception unmasked, meet a negative operand again.
        v[0] = -1.0f;
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, DivSqrtTest, testing::ValuesIn(kBuilds), BuildName());

}  // namespace

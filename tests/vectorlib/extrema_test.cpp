// Extrema and element-wise maximum of every build against the sequential
// first-occurrence rule, over arrays with ties, NaNs, infinities and signed
// zeros at every start offset.

#include "build_fixture.h"
#include "placed_floats.h"

#include "vectorlib/extrema.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using IndexFn = VpStatus (*)(const float*, std::int32_t, float*, std::int32_t*) noexcept;
using ValueFn = VpStatus (*)(const float*, std::int32_t, float*) noexcept;
using ElementwiseFn = VpStatus (*)(const float*, float*, std::int32_t) noexcept;

// Runs one set of tests over the AVX, SSE4.1 and SSE3 builds of the extremum kernels, each build
// being a row of function pointers that a test gets from GetParam(). ruleData makes the arrays,
// ruleModel finds the expected extreme one element at a time, and sameExtreme compares the two.
// Two tests use hand-written cases for error codes and results, and two sweep lengths and
// placements against a scalar rule. A further build needs a row in kBuilds, and its namespace must
// define all five functions with these signatures.
struct ExtremaBuild : BuildInfo
{
    IndexFn maxIndex;
    IndexFn minIndex;
    ValueFn max;
    ValueFn min;
    ElementwiseFn elementwiseMax;
};

#define EXTREMA_BUILD(ns, name, needs) \
    ExtremaBuild { {name, needs}, ns::vpMaxIndexF32, ns::vpMinIndexF32, ns::vpMaxF32, ns::vpMinF32, ns::vpElementwiseMaxInPlaceF32 }

const ExtremaBuild kBuilds[] = {
    EXTREMA_BUILD(vpAvx, "avx", kAvxBuildNeeds),
    EXTREMA_BUILD(vpSse41, "sse41", kSse41BuildNeeds),
    EXTREMA_BUILD(vpSse3, "sse3", kSse3BuildNeeds),
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Expected
{
    float value;
    std::int32_t index;
};

// The strict comparison gives both halves of the rule. In {1, 5, 3, 5} the largest moves to 5 at
// index 1 and the second 5 is not greater, so index 1 stays. A comparison with NaN is false, so a
// later NaN is passed over while a NaN in x[0] is never replaced. The array must not be empty.
Expected ruleModel(const std::vector<float>& x, bool largest)
{
    Expected e{x[0], 0};
    for (std::size_t i = 1; i < x.size(); ++i) {
        if (largest ? x[i] > e.value : x[i] < e.value)
            e = {x[i], static_cast<std::int32_t>(i)};
    }
    return e;
}

// The sign of a zero result is not fixed; everything else is, bit for bit.
bool sameExtreme(float got, float expected)
{
    // The two zeros compare equal but differ in their sign bit, so sameFloat alone would reject +0
    // against -0. It also accepts any two NaNs, whatever their sign or payload.
    return (expected == 0.0f && got == 0.0f) || sameFloat(got, expected);
}

// Arrays that test the rule: ties among few distinct values, NaNs (sometimes
// first), infinities, signed zeros, rising and falling runs.
std::vector<std::vector<float>> ruleData(std::size_t n, std::uint32_t seed)
{
    // Seeding from the caller's argument gives the same arrays on each run, so a reported length
    // and offset can be reproduced.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> small(-3, 3);
    std::uniform_int_distribution<int> percent(0, 99);
    std::vector<std::vector<float>> out;

    std::vector<float> ties(n), rising(n), falling(n), zeros(n), equal(n, 2.5f);
    for (std::size_t i = 0; i < n; ++i) {
        ties[i] = static_cast<float>(small(rng));
        // Integer division makes runs of three equal values: 0, 0, 0, 1, 1, 1 and so on. With n =
        // 8 the maximum 2 first appears at index 6, near the end, and must not be reported at 7.
        rising[i] = static_cast<float>(i / 3);
        falling[i] = -static_cast<float>(i / 3);
        zeros[i] = percent(rng) < 50 ? 0.0f : -0.0f;
    }
    for (auto* v : {&ties, &rising, &falling}) {
        std::vector<float> withNaN = *v;
        for (float& x : withNaN)
            if (percent(rng) < 7)
                x = percent(rng) < 50 ? kNaN : -kNaN;
        out.push_back(*v);
        out.push_back(withNaN);
    }
    std::vector<float> infinities = ties;
    for (float& x : infinities)
        if (percent(rng) < 10)
            x = percent(rng) < 50 ? kInf : -kInf;
    out.push_back(infinities);
    out.push_back(zeros);
    out.push_back(equal);
    std::vector<float> nanFirst = ties;
    nanFirst[0] = kNaN;
    out.push_back(nanFirst);
    // No element is greater than -inf here, so a maximum search that starts from -inf and waits
    // for something larger would find no index. The rule still demands index 0. The +inf array
    // does the same for the minimum.
    out.push_back(std::vector<float>(n, -kInf));
    out.push_back(std::vector<float>(n, kInf));
    return out;
}

using ExtremaTest = BuildTest<ExtremaBuild>;

TEST_P(ExtremaTest, ChecksPointersBeforeLengthAndWritesNothingOnError)
{
    const ExtremaBuild& b = GetParam();
    const float src[2] = {1, 2};
    float dst[2] = {0, 0};
    // The values -7 are sentinels: no call below may succeed, so both must still be there at the
    // end.
    float value = -7.0f;
    std::int32_t index = -7;
    for (IndexFn fn : {b.maxIndex, b.minIndex}) {
        // Pointer and length are both wrong here, so the returned code shows which check comes
        // first.
        EXPECT_EQ(fn(nullptr, 0, &value, &index), vpErrNullPointer);
        EXPECT_EQ(fn(src, 2, nullptr, &index), vpErrNullPointer);
        EXPECT_EQ(fn(src, 0, &value, &index), vpErrLength);
        // The index pointer is optional. With it null the call still reports the length, not a
        // null pointer.
        EXPECT_EQ(fn(src, -1, &value, nullptr), vpErrLength);
    }
    for (ValueFn fn : {b.max, b.min}) {
        EXPECT_EQ(fn(nullptr, 0, &value), vpErrNullPointer);
        EXPECT_EQ(fn(src, 2, nullptr), vpErrNullPointer);
        EXPECT_EQ(fn(src, 0, &value), vpErrLength);
    }
    EXPECT_EQ(value, -7.0f);
    EXPECT_EQ(index, -7);
    EXPECT_EQ(b.elementwiseMax(nullptr, dst, 0), vpErrNullPointer);
    EXPECT_EQ(b.elementwiseMax(src, nullptr, 2), vpErrNullPointer);
    EXPECT_EQ(b.elementwiseMax(src, dst, 0), vpErrLength);
    EXPECT_EQ(dst[1], 0.0f);
}

TEST_P(ExtremaTest, WorkedRows)
{
    const ExtremaBuild& b = GetParam();
    struct Row
    {
        std::vector<float> x;
        bool largest;
        float value;
        std::int32_t index;
    };
    // Counted in blocks of 2048 from the start, index 3000 lies in the second block and 4500 in
    // the third. The tie must therefore be settled across blocks in favour of the earlier one.
    std::vector<float> twoPeaks(5000, 1.0f);
    twoPeaks[3000] = twoPeaks[4500] = 9.0f;
    const Row rows[] = {
        {{1, 5, 3, 5}, true, 5, 1},
        {{2, -1, -1}, false, -1, 1},
        {std::vector<float>(100, 4.0f), true, 4, 0},
        {std::vector<float>(100, 4.0f), false, 4, 0},
        {twoPeaks, true, 9, 3000},
        {{kNaN, 1, 2}, true, kNaN, 0},
        {{1, kNaN, 2}, true, 2, 2},
        {std::vector<float>(40, -kInf), true, -kInf, 0},
        {std::vector<float>(40, kInf), false, kInf, 0},
    };
    for (const Row& row : rows) {
        float value = 0.0f;
        std::int32_t index = -1;
        const auto n = static_cast<std::int32_t>(row.x.size());
        ASSERT_EQ((row.largest ? b.maxIndex : b.minIndex)(row.x.data(), n, &value, &index), vpOk);
        EXPECT_TRUE(sameFloat(value, row.value)) << value << " vs " << row.value << ", len " << n;
        EXPECT_EQ(index, row.index) << "len " << n;
        // Clearing the value makes the second call prove that it writes its own result; no row
        // expects 0, so a stale value cannot pass.
        value = 0.0f;
        ASSERT_EQ((row.largest ? b.maxIndex : b.minIndex)(row.x.data(), n, &value, nullptr), vpOk);
        EXPECT_TRUE(sameFloat(value, row.value)) << "without index, len " << n;
    }

    // The destination is kept unless the source is strictly greater. 1 > 2, NaN > 0 and 0 > -0 are
    // all false, so dst stays 2, 0, -0, and the bit comparison also fixes the sign of zero.
    float src[] = {1, kNaN, 0};
    float dst[] = {2, 0, -0.0f};
    ASSERT_EQ(b.elementwiseMax(src, dst, 3), vpOk);
    EXPECT_EQ(bitsOf(dst[0]), bitsOf(2.0f));
    EXPECT_EQ(bitsOf(dst[1]), bitsOf(0.0f));
    EXPECT_EQ(bitsOf(dst[2]), bitsOf(-0.0f));
    float three[] = {3};
    float nan[] = {kNaN};
    ASSERT_EQ(b.elementwiseMax(three, nan, 1), vpOk);
    EXPECT_TRUE(std::isnan(nan[0]));
}

// Every path (short, long, blocks of 2048 and their last shorter block) at
// every start offset, for both directions, with and without the index.
TEST_P(ExtremaTest, FollowTheFirstOccurrenceRule)
{
    const ExtremaBuild& b = GetParam();
    // The lengths sit on and beside multiples of 8, 16, 32 and 2048. For example, 4103 is two
    // blocks of 2048 and 7 more, and 6150 is three and 6 more.
    const std::size_t lengths[] = {1, 2, 5, 8, 9, 10, 16, 17, 24, 25, 32, 33, 34, 35, 41, 42, 63, 64, 65,
                                   100, 2047, 2048, 2049, 2056, 2081, 4103, 6150};
    const std::size_t offsets[] = {0, 4, 8, 12, 16, 20, 24, 28, 1, 2, 3};
    for (std::size_t len : lengths) {
        for (const std::vector<float>& x : ruleData(len, static_cast<std::uint32_t>(len))) {
            for (bool largest : {true, false}) {
                // The expectation is computed once per array and direction, outside the offset
                // loop, because placement must not change the result.
                const Expected expected = ruleModel(x, largest);
                for (std::size_t offset : offsets) {
                    PlacedFloats p(x, offset);
                    const auto n = static_cast<std::int32_t>(len);
                    float value = 0.0f;
                    std::int32_t index = -1;
                    ASSERT_EQ((largest ? b.maxIndex : b.minIndex)(p.data(), n, &value, &index), vpOk);
                    EXPECT_TRUE(sameExtreme(value, expected.value) && index == expected.index)
                        << (largest ? "max" : "min") << " len " << len << " offset " << offset << ": " << value
                        << " at " << index << ", expected " << expected.value << " at " << expected.index;
                    float only = 0.0f;
                    ASSERT_EQ((largest ? b.max : b.min)(p.data(), n, &only), vpOk);
                    EXPECT_TRUE(sameExtreme(only, expected.value))
                        << "value only, len " << len << " offset " << offset << ": " << only;
                }
            }
        }
    }
}

TEST_P(ExtremaTest, ElementwiseMaxAtAnyAddresses)
{
    const ExtremaBuild& b = GetParam();
    for (std::size_t len : {1, 2, 3, 4, 5, 7, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100}) {
        const std::vector<std::vector<float>> data = ruleData(len, 7 + static_cast<std::uint32_t>(len));
        // Neighbouring arrays are paired, which puts NaNs sometimes in the destination (ties with
        // their NaN copy) and sometimes in the source (that copy with the rising runs).
        for (std::size_t k = 0; k + 1 < data.size(); ++k) {
            const std::vector<float>& s = data[k];
            const std::vector<float>& d = data[k + 1];
            for (std::size_t srcOffset : {0, 4, 8, 12, 1}) {
                for (std::size_t dstOffset : {0, 4, 8, 12, 2}) {
                    PlacedFloats ps(s, srcOffset);
                    PlacedFloats pd(d, dstOffset);
                    ASSERT_EQ(b.elementwiseMax(ps.data(), pd.data(), static_cast<std::int32_t>(len)), vpOk);
                    const std::vector<float> got = pd.values();
                    for (std::size_t i = 0; i < len; ++i) {
                        // The operand order matters: on a tie or a NaN the destination wins. Where
                        // the rising runs meet the falling ones, s is +0 and d is -0 at the start,
                        // so -0 is expected, and sameFloat checks its sign.
                        const float expected = s[i] > d[i] ? s[i] : d[i];
                        EXPECT_TRUE(sameFloat(got[i], expected))
                            << "len " << len << " offsets " << srcOffset << ", " << dstOffset << " at " << i;
                    }
                    EXPECT_TRUE(pd.guardsIntact());
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, ExtremaTest, testing::ValuesIn(kBuilds), BuildName());

}  // namespace

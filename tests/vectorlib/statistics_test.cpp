// Mean and standard deviation of every build and hint against scalar models
// of their summation orders, bit for bit.

#include "build_fixture.h"
#include "placed_floats.h"

#include "vectorlib/statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using StatFn = VpStatus (*)(const float*, std::int32_t, float*, std::int32_t) noexcept;
using SumFn = double (*)(const float*, std::int32_t, std::int32_t) noexcept;
using BlockFn = VpEvenOddSumsF32 (*)(const float*&, std::int64_t) noexcept;

// One row per build: the public functions, the internal sum and the block kernels behind them. The
// name and CPU needs sit in the BuildInfo base.
struct StatisticsBuild : BuildInfo
{
    // Selects the AVX or the SSE set of models; the two sets add the elements in different orders
    // and so round differently.
    bool avxOrder;
    StatFn mean;
    StatFn stdDev;
    // Gives the double sum before meanF32-style rounding to float, so a difference in summation
    // order shows even where the rounded mean hides it.
    SumFn sumForMean;
    BlockFn blockAligned;
    BlockFn blockUnaligned;
};

// The inner braces initialise the BuildInfo base and the rest follows the field order of
// StatisticsBuild, so a new field must be added at the same place in both.
#define STATISTICS_BUILD(ns, name, needs, avx)                                                          \
    StatisticsBuild                                                                                   \
    {                                                                                                 \
        {name, needs}, avx, ns::vpMeanF32, ns::vpStdDevF32, ns::vpSumForMeanF32, ns::vpSumBlockKernelF32, \
            ns::vpSumBlockKernelUnalignedF32                                                          \
    }

const StatisticsBuild kBuilds[] = {
    STATISTICS_BUILD(vpAvx, "avx", kAvxBuildNeeds, true),
    STATISTICS_BUILD(vpSse41, "sse41", kSse41BuildNeeds, false),
    STATISTICS_BUILD(vpSse3, "sse3", kSse3BuildNeeds, false),
};

// ------------------------------------------------------------------ models
//
// Each model walks the elements as the description of its order says, with
// plain float and double arithmetic.  `squares` selects the sum of x * x
// (formed in float where the partial sums are float, in double otherwise).

struct Walk
{
    const std::vector<float>& x;
    // Used only for alignment arithmetic; the values are read from x, which may sit at another
    // address.
    std::uintptr_t address;  // where the kernel sees x[0]
    bool squares;

    std::size_t n() const { return x.size(); }
    bool aligned(std::size_t i, std::uintptr_t bytes) const { return (address + 4 * i) % bytes == 0; }
    float f(std::size_t i) const { return squares ? x[i] * x[i] : x[i]; }
    double d(std::size_t i) const
    {
        const double v = x[i];
        return squares ? v * v : v;
    }
    // Adds the elements from index `from` one by one in double on top of `start`, which lets a
    // model finish in plain order after a head or a vector part.
    double inOrder(std::size_t from, double start = 0.0) const
    {
        for (std::size_t i = from; i < n(); ++i)
            start += d(i);
        return start;
    }
};

// Order of the AVX build for hint 1. Float partial sums are kept in four groups of eight lanes and
// moved into four doubles after each 8192 elements. For 8261 elements at a 32-byte boundary that
// is one full block, two runs of 32, then 4 and 1.
double avxBlockModel(const Walk& w)
{
    // Steps of 4 bytes from such an address never reach a 32-byte boundary, so the whole sum is
    // done in order in double.
    if (w.address % 4 != 0)
        return w.inOrder(0);
    std::size_t i = 0;
    float head = 0.0f;
    for (; i < w.n() && !w.aligned(i, 32); ++i)
        head += w.f(i);
    // The head, at most seven elements, is summed in float and widened once into lane 0.
    double d[4] = {head, 0.0, 0.0, 0.0};
    auto foldInto = [&](const float (&r)[8]) {
        // Both halves are widened before they are added; adding them in float first would round
        // differently.
        for (int j = 0; j < 4; ++j)
            d[j] += static_cast<double>(r[j]) + static_cast<double>(r[j + 4]);
    };
    // Takes `count` runs of 32 elements and moves the shared index i past them.
    auto runs = [&](float (&a)[4][8], std::size_t count) {
        for (std::size_t r = 0; r < count; ++r, i += 32)
            for (int k = 0; k < 32; ++k)
                a[k / 8][k % 8] += w.f(i + k);
    };
    // Each full block is 256 runs of 32 and starts from zeroed float sums, so the float partial
    // sums do not grow over the whole input.
    while (w.n() - i >= 8192) {
        float a[4][8] = {};
        runs(a, 256);
        float r[8];
        for (int l = 0; l < 8; ++l)
            r[l] = (a[0][l] + a[2][l]) + (a[1][l] + a[3][l]);
        foldInto(r);
    }
    float a[4][8] = {};
    runs(a, (w.n() - i) / 32);
    float f[8];
    float g[8];
    // The two halves stay apart here because a remaining group of 16 adds eight elements to each
    // before they are joined.
    for (int l = 0; l < 8; ++l) {
        f[l] = a[0][l] + a[2][l];
        g[l] = a[1][l] + a[3][l];
    }
    if (w.n() - i >= 16) {
        for (int l = 0; l < 8; ++l) {
            f[l] += w.f(i + l);
            g[l] += w.f(i + 8 + l);
        }
        i += 16;
    }
    float r[8];
    for (int l = 0; l < 8; ++l)
        r[l] = f[l] + g[l];
    // Fewer than 16 elements are left, and the set bits of that count give the widths to take: 13
    // is 8, 4 and 1. The count is fixed before i moves on, and each group starts again at lane 0.
    const std::size_t left = w.n() - i;
    for (std::size_t width : {8, 4, 2, 1}) {
        if ((left & width) != 0) {
            for (std::size_t l = 0; l < width; ++l)
                r[l] += w.f(i + l);
            i += width;
        }
    }
    foldInto(r);
    return (d[0] + d[1]) + (d[2] + d[3]);
}

// Order of the AVX build for the mean with hints other than 1: double sums in two groups of four
// lanes, with the tail added to the finished total.
double avxDoubleMeanModel(const Walk& w)
{
    // Elements before the next 32-byte boundary: at 20 bytes past one, 12 bytes or 3 elements.
    std::size_t h = (32 - w.address % 32) % 32 / 4;
    // Without at least one full group of eight after the head, the sum is done in order.
    if (w.address % 4 != 0 || w.n() < h + 8)
        return w.inOrder(0);
    double l[4] = {};
    for (std::size_t i = 0; i < h; ++i)
        l[0] += w.d(i);
    double m[4] = {};
    std::size_t i = h;
    for (; w.n() - i >= 8; i += 8)
        for (int k = 0; k < 4; ++k) {
            l[k] += w.d(i + k);
            m[k] += w.d(i + 4 + k);
        }
    double t[4];
    for (int k = 0; k < 4; ++k)
        t[k] = l[k] + m[k];
    // Lanes 0 and 2 are joined first, then 1 and 3; the up to seven elements left over are added
    // to that total one at a time, not to lanes.
    return w.inOrder(i, (t[0] + t[2]) + (t[1] + t[3]));
}

// Order of the AVX build for the deviation sums with hints other than 1. It differs from the mean
// order in aligning to 16 bytes, stepping by 16 elements and adding the tail into lanes.
double avxDoubleDeviationModel(const Walk& w)
{
    if (w.address % 4 != 0)
        return w.inOrder(0);
    double a[4][4] = {};
    std::size_t i = 0;
    for (; i < w.n() && !w.aligned(i, 16); ++i)
        a[0][0] += w.d(i);
    for (; w.n() - i >= 16; i += 16)
        for (int k = 0; k < 16; ++k)
            a[k / 4][k % 4] += w.d(i + k);
    double e[4];
    double o[4];
    // Accumulators 0 and 2 are joined, and 1 and 3, so that a remaining group of eight can still
    // add four elements to each half.
    for (int l = 0; l < 4; ++l) {
        e[l] = a[0][l] + a[2][l];
        o[l] = a[1][l] + a[3][l];
    }
    if (w.n() - i >= 8) {
        for (int l = 0; l < 4; ++l) {
            e[l] += w.d(i + l);
            o[l] += w.d(i + 4 + l);
        }
        i += 8;
    }
    double u[4];
    for (int l = 0; l < 4; ++l)
        u[l] = e[l] + o[l];
    const std::size_t left = w.n() - i;
    for (std::size_t width : {4, 2, 1}) {
        if ((left & width) != 0) {
            for (std::size_t l = 0; l < width; ++l)
                u[l] += w.d(i + l);
            i += width;
        }
    }
    // Neighbouring lanes are joined first here, where the mean model pairs lanes 0 and 2.
    return (u[0] + u[1]) + (u[2] + u[3]);
}

// Order of the SSE builds for the mean with hint 1: a double head, then float blocks of up to
// 32768 elements whose even and odd positions feed two doubles.
double sseBlockMeanModel(const Walk& w)
{
    double d0 = 0.0;
    double d1 = 0.0;
    std::size_t i = 0;
    // The division by 4 drops the two low address bits, so the loop also ends for addresses that
    // are no multiple of 4. At 6 mod 16 the quotients run 1, 2, 3, 0, giving a head of three.
    for (; i < w.n() && (w.address + 4 * i) % 16 / 4 != 0; ++i)
        d0 += w.d(i);
    for (;;) {
        const std::size_t count = std::min<std::size_t>(w.n() - i, 32768);
        float a[4][4] = {};
        std::size_t k = 0;
        for (; count - k >= 16; k += 16)
            for (int j = 0; j < 16; ++j)
                a[j / 4][j % 4] += w.f(i + k + j);
        float r[4];
        for (int l = 0; l < 4; ++l)
            r[l] = (a[0][l] + a[2][l]) + (a[1][l] + a[3][l]);
        for (; count - k >= 4; k += 4)
            for (int l = 0; l < 4; ++l)
                r[l] += w.f(i + k + l);
        if (count - k >= 2) {
            r[0] += w.f(i + k);
            r[1] += w.f(i + k + 1);
            k += 2;
        }
        if (count - k >= 1)
            r[0] += w.f(i + k);
        // The pair is added in float and then widened. Lanes 0 and 2 hold the even positions of
        // the block, lanes 1 and 3 the odd ones.
        d0 += static_cast<double>(r[0] + r[2]);
        d1 += static_cast<double>(r[1] + r[3]);
        i += count;
        // A short block ends the walk. If the length after the head is an exact multiple of 32768,
        // one more pass with count 0 adds zeros and ends it.
        if (count < 32768)
            break;
    }
    return d0 + d1;
}

// Order of the SSE builds for the mean with hints other than 1, in double throughout. It needs at
// least one element, because the head step reads x[0] without a length check.
double sseDoubleMeanModel(const Walk& w)
{
    double a[4][2] = {};
    std::size_t i = 0;
    if (w.address % 8 != 0)
        a[0][0] += w.d(i++);
    for (; w.n() - i >= 8; i += 8)
        for (int k = 0; k < 8; ++k)
            a[k / 2][k % 2] += w.d(i + k);
    // The four accumulators become two before the tail, so the tail elements join sums that are
    // already folded.
    for (int l = 0; l < 2; ++l) {
        a[0][l] += a[2][l];
        a[1][l] += a[3][l];
    }
    if (w.n() - i >= 4) {
        for (int k = 0; k < 4; ++k)
            a[k / 2][k % 2] += w.d(i + k);
        i += 4;
    }
    if (w.n() - i >= 2) {
        a[0][0] += w.d(i);
        a[0][1] += w.d(i + 1);
        i += 2;
    }
    if (w.n() - i >= 1)
        a[0][0] += w.d(i);
    return (a[0][0] + a[1][0]) + (a[0][1] + a[1][1]);
}

// Order of the SSE builds for the deviation sums with hint 1: float blocks of up to 1024 elements
// in two groups of four lanes.
double sseBlockDeviationModel(const Walk& w)
{
    double d0 = 0.0;
    double d1 = 0.0;
    std::size_t i = 0;
    for (; i < w.n() && (w.address + 4 * i) % 16 / 4 != 0; ++i)
        d0 += w.d(i);
    // Addresses that cannot reach 16-byte alignment finish in order from the head sum, where the
    // block mean model goes on with blocks. It also returns the head sum if the elements ran out
    // first.
    if (!w.aligned(i, 16))
        return w.inOrder(i, d0);
    for (;;) {
        const std::size_t count = std::min<std::size_t>(w.n() - i, 1024);
        float p[4] = {};
        float q[4] = {};
        std::size_t k = 0;
        for (; count - k >= 8; k += 8)
            for (int l = 0; l < 4; ++l) {
                p[l] += w.f(i + k + l);
                q[l] += w.f(i + k + 4 + l);
            }
        // Fewer than eight elements remain, and they go to p alone. Moving k on by one width
        // leaves the lower bits of the count unchanged, so testing it again is sound.
        for (std::size_t width : {4, 2, 1}) {
            if (((count - k) & width) != 0) {
                for (std::size_t l = 0; l < width; ++l)
                    p[l] += w.f(i + k + l);
                k += width;
            }
        }
        // Each group is summed across its lanes in float before widening, so d0 and d1 hold
        // alternate groups of four, not even and odd positions.
        d0 += static_cast<double>((p[0] + p[1]) + (p[2] + p[3]));
        d1 += static_cast<double>((q[0] + q[1]) + (q[2] + q[3]));
        i += count;
        if (count < 1024)
            break;
    }
    return d0 + d1;
}

// Order of the SSE builds for the deviation sums with hints other than 1: steps of four doubles in
// two pairs, which are joined before the tail.
double sseDoubleDeviationModel(const Walk& w)
{
    double a[2] = {};
    double b[2] = {};
    std::size_t i = 0;
    if (w.address % 8 != 0)
        a[0] += w.d(i++);
    for (; w.n() - i >= 4; i += 4) {
        a[0] += w.d(i);
        a[1] += w.d(i + 1);
        b[0] += w.d(i + 2);
        b[1] += w.d(i + 3);
    }
    a[0] += b[0];
    a[1] += b[1];
    if (w.n() - i >= 2) {
        a[0] += w.d(i);
        a[1] += w.d(i + 1);
        i += 2;
    }
    if (w.n() - i >= 1)
        a[0] += w.d(i);
    return a[0] + a[1];
}

// Hint 1 picks the float block order; other values pick the double order.
double meanSumModel(const std::vector<float>& x, std::uintptr_t address, bool avx, std::int32_t hint)
{
    const Walk w{x, address, false};
    if (avx)
        return hint == 1 ? avxBlockModel(w) : avxDoubleMeanModel(w);
    return hint == 1 ? sseBlockMeanModel(w) : sseDoubleMeanModel(w);
}

float meanModel(const std::vector<float>& x, std::uintptr_t address, bool avx, std::int32_t hint)
{
    // The sum is rounded to float before the division, which is then done in double and rounded
    // again; leaving out the first rounding changes some results.
    const float sum = static_cast<float>(meanSumModel(x, address, avx, hint));
    return static_cast<float>(static_cast<double>(sum) / static_cast<double>(x.size()));
}

float stdDevModel(const std::vector<float>& x, std::uintptr_t address, bool avx, std::int32_t hint)
{
    double s[2];
    // Two walks over the same elements, stored by the bool as index: s[0] is the sum of x and s[1]
    // the sum of x * x.
    for (bool squares : {false, true}) {
        const Walk w{x, address, squares};
        if (avx)
            s[squares] = hint == 1 ? avxBlockModel(w) : avxDoubleDeviationModel(w);
        else
            s[squares] = hint == 1 ? sseBlockDeviationModel(w) : sseDoubleDeviationModel(w);
    }
    const double t = static_cast<double>(x.size());
    // For 1, 2, 3, 4 this is 4 * 30 - 10 * 10 = 20, and 20 / (3 * 4) = 5/3 is the variance. A
    // difference that rounding makes negative, or a NaN, fails the comparison and gives 0.
    const double v = t * s[1] - s[0] * s[0];
    return v > 0.0 ? static_cast<float>(std::sqrt(v / (static_cast<double>(x.size() - 1) * t))) : 0.0f;
}

// Values whose float and double sums both depend on the order of the terms:
// a mean well away from zero and a wide spread of magnitudes.
std::vector<float> mixedValues(std::size_t n, std::uint32_t seed)
{
    return spreadValues(n, seed, -30, 8, 3.0f);
}

using StatisticsTest = BuildTest<StatisticsBuild>;

TEST_P(StatisticsTest, ChecksPointersBeforeLengthAndWritesNothingOnError)
{
    const StatisticsBuild& b = GetParam();
    const float src[2] = {1, 2};
    // A value that no failing call may change; it is compared again after the error cases.
    float out = -7.0f;
    for (StatFn fn : {b.mean, b.stdDev}) {
        // Length 0 is wrong as well, so the null pointer code shows which check comes first.
        EXPECT_EQ(fn(nullptr, 0, &out, 1), vpErrNullPointer);
        EXPECT_EQ(fn(src, 2, nullptr, 1), vpErrNullPointer);
        EXPECT_EQ(fn(src, 0, &out, 0), vpErrLength);
        EXPECT_EQ(fn(src, -5, &out, 1), vpErrLength);
    }
    // The deviation divides by n - 1 and therefore needs two elements, while the mean below
    // accepts one.
    EXPECT_EQ(b.stdDev(src, 1, &out, 1), vpErrLength);
    EXPECT_EQ(out, -7.0f);
    ASSERT_EQ(b.mean(src + 1, 1, &out, 1), vpOk);
    EXPECT_EQ(out, 2.0f);
}

TEST_P(StatisticsTest, WorkedRowsInEveryHint)
{
    const StatisticsBuild& b = GetParam();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float oneToFour[] = {1, 2, 3, 4};
    const float constant[] = {3, 3, 3, 3, 3, 3, 3};
    const float withNaN[] = {1, 2, nan, 4, 5};
    // 2^24 + 1 is exact in double but rounds to 2^24 in float: the mean is
    // 2^24 / 5 rounded, not (2^24 + 1) / 5 rounded.
    const float roundedSum[] = {16777216.0f, 1, 0, 0, 0};
    for (std::int32_t hint : {1, 0, 2}) {
        float mean = 0.0f;
        float deviation = -1.0f;
        ASSERT_EQ(b.mean(oneToFour, 4, &mean, hint), vpOk);
        ASSERT_EQ(b.stdDev(oneToFour, 4, &deviation, hint), vpOk);
        EXPECT_EQ(mean, 2.5f) << "hint " << hint;
        EXPECT_EQ(deviation, static_cast<float>(std::sqrt(5.0 / 3.0))) << "hint " << hint;

        ASSERT_EQ(b.stdDev(constant, 7, &deviation, hint), vpOk);
        // The sums give 7 * 63 - 21 * 21 = 0, and comparing bits demands +0, not -0.
        EXPECT_EQ(bitsOf(deviation), 0u) << "hint " << hint;

        ASSERT_EQ(b.mean(withNaN, 5, &mean, hint), vpOk);
        ASSERT_EQ(b.stdDev(withNaN, 5, &deviation, hint), vpOk);
        EXPECT_TRUE(std::isnan(mean)) << "hint " << hint;
        // A NaN reaches the mean, but in the deviation it fails the greater-than-zero test, so the
        // result is +0.
        EXPECT_EQ(bitsOf(deviation), 0u) << "hint " << hint;

        ASSERT_EQ(b.mean(roundedSum, 5, &mean, hint), vpOk);
        // Floats are 0.25 apart here: 2^24 / 5 = 3355443.2 rounds to 3355443.25, whereas 3355443.4
        // would round to 3355443.5.
        EXPECT_EQ(mean, 3355443.25f) << "hint " << hint;
    }
}

// Lengths around every block size, every start offset within 32 bytes and
// odd ones, both hints: the results follow the model to the bit.
TEST_P(StatisticsTest, SumsFollowTheirOrderForEveryHintAndAddress)
{
    const StatisticsBuild& b = GetParam();
    // The lengths sit around the block sizes of the models: 1024 and 32768 for SSE, 8192 for AVX,
    // and the smaller vector steps. The last is two blocks of 32768 plus 100.
    const std::size_t lengths[] = {1,    2,    3,    5,    7,    8,    9,     15,    16,    17,    31,    32,   33,
                                   47,   48,   63,   64,   100,  1023,  1024,  1025,  1031,  2055,  8191, 8192,
                                   8193, 8223, 8261, 16423, 32767, 32768, 32769, 32790, 65636};
    const std::size_t offsets[] = {0, 4, 8, 12, 16, 20, 24, 28, 1, 2, 6};
    for (std::size_t len : lengths) {
        const std::vector<float> x = mixedValues(len, static_cast<std::uint32_t>(len));
        for (std::size_t offset : offsets) {
            PlacedFloats px(x, offset);
            const auto n = static_cast<std::int32_t>(len);
            for (std::int32_t hint : {1, 0}) {
                float mean = 0.0f;
                ASSERT_EQ(b.mean(px.data(), n, &mean, hint), vpOk);
                const double sum = b.sumForMean(px.data(), n, hint);
                // The model gets the address the kernel sees, since the head length depends on it.
                EXPECT_EQ(sum, meanSumModel(x, px.address(), b.avxOrder, hint))
                    << "len " << len << " offset " << offset << " hint " << hint;
                EXPECT_EQ(bitsOf(mean), bitsOf(meanModel(x, px.address(), b.avxOrder, hint)))
                    << "len " << len << " offset " << offset << " hint " << hint;
                // A single element is a length error for the deviation.
                if (len < 2)
                    continue;
                float deviation = 0.0f;
                ASSERT_EQ(b.stdDev(px.data(), n, &deviation, hint), vpOk);
                EXPECT_EQ(bitsOf(deviation), bitsOf(stdDevModel(x, px.address(), b.avxOrder, hint)))
                    << "len " << len << " offset " << offset << " hint " << hint;
            }
        }
    }
}

TEST_P(StatisticsTest, BlockSumKernelSplitsEvenAndOddPositionsAndAdvances)
{
    const StatisticsBuild& b = GetParam();
    std::vector<float> values(53);
    // The values are small integers, so float sums are exact in whatever order they are added and
    // plain loops can give the expected totals.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(i + 1);
    for (std::int64_t count : {0, 1, 2, 3, 16, 17, 19, 53}) {
        float even = 0.0f;
        float odd = 0.0f;
        for (std::int64_t i = 0; i < count; ++i)
            (i % 2 == 0 ? even : odd) += values[i];
        for (std::size_t offset : {0, 4, 3}) {
            PlacedFloats p(values, offset);
            const float* cursor = p.data();
            // Offset 0 goes to the aligned kernel, 4 and 3 to the unaligned one. The cursor is
            // passed by reference, and the kernel must leave it just past the elements it
            // consumed.
            const VpEvenOddSumsF32 sums = (offset == 0 ? b.blockAligned : b.blockUnaligned)(cursor, count);
            EXPECT_EQ(sums.even, even) << "count " << count << " offset " << offset;
            EXPECT_EQ(sums.odd, odd) << "count " << count << " offset " << offset;
            EXPECT_EQ(cursor, p.data() + count);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, StatisticsTest, testing::ValuesIn(kBuilds), BuildName());

}  // namespace

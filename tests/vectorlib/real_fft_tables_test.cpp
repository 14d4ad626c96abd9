// The tables of the real FFT: the built-in and computed sine tables, the
// bit-reverse tables, the twiddles of the radix passes and the recombination
// tables, against their closed formulas and the layouts of each build.

#include "real_fft_builds.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

namespace {

// Expected values are computed here in integers and long double, then compared with what the table
// makers write. One group of tests runs once per build and reaches the makers through the FftBuild
// parameter; the bit-reverse tests call free functions and need no build. Makers write into memory
// prefilled with -7, so a test can check the contents, the returned end pointer and the floats
// past the last entry. The sine table comes first in each chain: twiddles and recombination
// factors are derived from it, so their tolerances depend on whether it was built in or computed.
constexpr long double kPi = 3.141592653589793238462643383279502884L;

// Nearest floats of the exact sine and cosine of 2 pi t / period (period a
// multiple of 4), reduced to the first quadrant in integers so that the
// axes give exact zeros and ones.
float nearestSin(std::int64_t t, std::int64_t period)
{
    // C++ remainders keep the sign of t, so a negative t needs one more period to land in [0,
    // period).
    t %= period;
    if (t < 0)
        t += period;
    // The angle is pi/2 * (q + r / period), with q the quadrant and r the exact integer remainder.
    // For t = 3, period = 8: quarters = 12, q = 1, r = 4, and the result is quarterSine(8 - 4) =
    // sin(pi/4).
    const std::int64_t quarters = 4 * t;
    const std::int64_t q = quarters / period;
    const std::int64_t r = quarters % period;
    const auto quarterSine = [&](std::int64_t x) {
        return std::sin(kPi / 2 * static_cast<long double>(x) / static_cast<long double>(period));
    };
    // Odd quadrants run backwards, hence period - r. With r = 0 they evaluate sin(pi/2) and give
    // exactly 1. In quadrant 2, r = 0 gives -0.0, which compares equal to 0 but differs in its
    // bits.
    const long double value = (q == 0) ? quarterSine(r)
                              : (q == 1) ? quarterSine(period - r)
                              : (q == 2) ? -quarterSine(r)
                                         : -quarterSine(period - r);
    return static_cast<float>(value);
}
float nearestCos(std::int64_t t, std::int64_t period)
{
    // cos(a) = sin(a + pi/2), and a quarter turn is a whole number of steps only because period is
    // a multiple of 4.
    return nearestSin(t + period / 4, period);
}

// Mirrors the lowest bits of value and drops any above them: 6 (110) over 3 bits gives 3 (011).
// With bits = 0 the result is 0, which the smallest table below relies on.
std::int32_t reverseBits(std::int32_t value, std::int32_t bits)
{
    std::int32_t r = 0;
    for (std::int32_t b = 0; b < bits; ++b)
        r |= ((value >> b) & 1) << (bits - 1 - b);
    return r;
}

// Memory for a table, with guard values around it that must stay untouched.
template <typename T>
class Guarded
{
public:
    // The 8 extra elements absorb the rounding in begin(), which moves a 4-byte element type
    // forward by at most 7. At least 17 guards then still follow the count usable elements.
    explicit Guarded(std::size_t count) : data_(count + 2 * kGuard + 8, T(-7)) {}
    // 32-byte aligned start.
    T* begin()
    {
        auto address = reinterpret_cast<std::uintptr_t>(data_.data() + kGuard);
        address = (address + 31) & ~std::uintptr_t{31};
        return reinterpret_cast<T*>(address);
    }
    // Scans from p to the end of the storage, so p may also point at reserved but unwritten
    // elements inside the table. The tables tested with it hold values within [-1, 1], so a
    // written entry cannot pass for the guard -7.
    bool untouchedFrom(const T* p) const
    {
        const T* end = data_.data() + data_.size();
        for (; p < end; ++p)
            if (!(*p == T(-7)))
                return false;
        return true;
    }

private:
    static constexpr std::size_t kGuard = 16;
    std::vector<T> data_;
};

class RealFftTables : public ::testing::TestWithParam<FftBuild>
{
};

TEST_P(RealFftTables, BuiltinSineTableHoldsTheNearestFloats)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    const float* s = build.builtinSine();
    // A quarter wave of a 1024-step circle, both ends included. Comparing bit patterns instead of
    // floats also rejects a -0.0 at index 0.
    for (int j = 0; j <= 256; ++j)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(s[j]), std::bit_cast<std::uint32_t>(nearestSin(j, 1024))) << j;
    EXPECT_EQ(s[0], 0.0f);
    EXPECT_EQ(s[128], 0.70710677f);
    EXPECT_EQ(s[256], 1.0f);
}

TEST_P(RealFftTables, ComputedSineTableFollowsSinesThenCosines)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    for (std::int32_t order : {11, 12, 15}) {
        // Order 11 gives quarter = 512, so 513 entries are written and the returned end is rounded
        // up to 520, a multiple of 8 floats. The 7 floats between them must keep their guard
        // value.
        const std::int32_t quarter = 1 << (order - 2);
        Guarded<float> memory(quarter + 1 + 8);
        float* s = memory.begin();
        float* end = build.makeSineTable(order, s);
        EXPECT_EQ(end, s + ((quarter + 1 + 7) & ~7)) << order;
        EXPECT_TRUE(memory.untouchedFrom(s + quarter + 1)) << order;
        const double h = 6.283185307179586 / static_cast<double>(1 << order);
        // Exact equality pins the method as well as the accuracy: sine up to the middle, cosine of
        // the complement after it, so the argument stays within pi/4. The last entry is therefore
        // cos(0), exactly 1.
        for (std::int32_t j = 0; j <= quarter; ++j) {
            const float expected = j <= quarter / 2 ? static_cast<float>(std::sin(h * j))
                                                    : static_cast<float>(std::cos(h * (quarter - j)));
            ASSERT_EQ(s[j], expected) << order << " " << j;
            ASSERT_NEAR(s[j], nearestSin(j, std::int64_t{1} << order), 6e-8f) << order << " " << j;
        }
        EXPECT_EQ(s[quarter], 1.0f);
        EXPECT_EQ(s[quarter / 2], static_cast<float>(std::sin(kPi / 4)));
    }
    // The branch for small orders strides through the built-in table.
    float small[16 + 1 + 7];
    // Order 6 needs 64 / 4 + 1 = 17 entries, every 16th of the built-in table (1024 / 64). The
    // array is not aligned on purpose, so only the address of end is checked, and 7 spare floats
    // leave room for the rounding.
    float* end = build.makeSineTable(6, small);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(end) % 32, 0u);
    for (int j = 0; j <= 16; ++j)
        EXPECT_EQ(small[j], build.builtinSine()[j * 16]) << j;
}

TEST_P(RealFftTables, TwiddlesFollowTheBuildsRadixSequence)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    // Radices of the passes after the first, by m.
    const std::map<int, std::vector<int>> radices[] = {
        {{4, {4}}, {5, {8}}, {6, {4, 4}}, {7, {4, 8}}, {8, {4, 4, 4}}, {9, {4, 8, 4}}, {10, {4, 8, 8}},
         {11, {4, 8, 4, 4}}, {12, {4, 4, 4, 4, 4}}, {13, {4, 8, 4, 4, 4}}, {14, {4, 4, 4, 4, 4, 4}},
         {15, {4, 8, 4, 4, 4, 4}}, {16, {4, 4, 4, 4, 4, 4, 4}}, {17, {4, 8, 4, 4, 4, 4, 4}},
         {18, {4, 4, 4, 4, 4, 4, 4, 4}}},
        {{6, {4, 4}}, {7, {4, 8}}, {8, {8, 8}}, {9, {4, 4, 8}}, {10, {4, 8, 8}}, {11, {8, 8, 8}},
         {12, {4, 4, 8, 8}}, {13, {4, 8, 8, 8}}, {14, {8, 8, 8, 8}}, {15, {4, 4, 8, 8, 8}},
         {16, {4, 8, 8, 8, 8}}, {17, {8, 8, 8, 8, 8}}, {18, {4, 4, 8, 8, 8, 8}}},
        {{6, {4, 4}}, {7, {8, 4}}, {8, {4, 4, 4}}, {9, {4, 8, 4}}, {10, {8, 8, 4}}, {11, {8, 8, 8}},
         {12, {4, 8, 8, 4}}, {13, {8, 8, 8, 4}}, {14, {8, 8, 8, 8}}, {15, {4, 8, 8, 8, 4}},
         {16, {4, 8, 8, 8, 8}}, {17, {4, 8, 8, 8, 4, 4}}, {18, {4, 8, 8, 8, 8, 4}}},
    };
    // The kind's numeric value picks the row, so the rows above must stay in the order of the
    // FftKind enumerators.
    for (const auto& [m, passes] : radices[static_cast<int>(build.kind)]) {
        const std::int32_t M = 1 << m;
        // Orders up to 10 are served by the built-in table; from m = 10 on, a table of order m + 1
        // is computed first.
        const std::int32_t sineOrder = m + 1 <= 10 ? 10 : m + 1;
        std::vector<float> sine((1 << (sineOrder - 2)) + 1 + 8);
        const float* table = build.builtinSine();
        if (sineOrder > 10) {
            build.makeSineTable(sineOrder, sine.data());
            table = sine.data();
        }
        Guarded<float> memory(2 * M);
        float* t = memory.begin();
        ASSERT_EQ(build.makeTwiddles(m, table, sineOrder, t), t + 2 * M) << m;
        // 2M - 8 floats are written; the last 8 of the reserved space are not.
        EXPECT_TRUE(memory.untouchedFrom(t + 2 * M - 8)) << m;

        // Factors taken from the built-in table must equal the nearest floats; those from a
        // computed table may be slightly off.
        const float tolerance = sineOrder == 10 ? 0.0f : 1.2e-7f;
        const float* p = t;
        // The pass before the listed ones leaves groups of 4, so the first twiddled pass starts at
        // span 4.
        std::int32_t span = 4;
        for (int radix : passes) {
            // A span of 4 has only four positions, so the AVX build also uses blocks of 4 there
            // and widens to 8 afterwards.
            const int w = (build.kind == FftKind::Avx && span > 4) ? 8 : 4;
            for (std::int32_t p0 = 0; p0 < span; p0 += w)
                for (int k = 1; k < radix; ++k) {
                    // A block holds w cosines, then w negated sines, for one multiple k; the
                    // blocks for k = 1 to radix - 1 follow each other before p0 advances. With
                    // radix 4, span 4, k = 2 and position 3, the angle is 6/16 of a turn.
                    for (int j = 0; j < w; ++j) {
                        const std::int64_t angle = std::int64_t{k} * (p0 + j);
                        ASSERT_NEAR(p[j], nearestCos(angle, radix * span), tolerance) << m << " " << span;
                        ASSERT_NEAR(p[w + j], -nearestSin(angle, radix * span), tolerance) << m << " " << span;
                    }
                    p += 2 * w;
                }
            // A pass takes 2 * (radix - 1) * span floats, which over all passes adds up to 2 * (M
            // - 4). For m = 4 that is 2 * 3 * 4 = 24 = 32 - 8.
            span *= radix;
        }
        EXPECT_EQ(span, M) << m;
        EXPECT_EQ(p, t + 2 * M - 8) << m;
        // The imaginary part at angle 0 is a negative zero.
        EXPECT_TRUE(std::signbit(t[4])) << m;
    }
    float none[1] = {-7.0f};
    // For m = 3 nothing is written and the pointer comes back unchanged, without rounding.
    EXPECT_EQ(build.makeTwiddles(3, build.builtinSine(), 10, none), none);
    EXPECT_EQ(none[0], -7.0f);
}

// Reads entry k (1-based) of a recombination table in the build's layout.
std::pair<float, float> fineEntry(const FftBuild& build, const float* table, std::int32_t k)
{
    // Neighbours are swapped in pairs: k = 1 sits in slot 1 and k = 2 in slot 0.
    const std::int32_t slot = (k % 2 == 1) ? k : k - 2;  // position 0-based: k = 2,1,4,3,...
    if (build.kind == FftKind::Sse3) {
        // SSE3 keeps groups of four first values followed by their four second values. For k = 6,
        // slot = 4, g = 1 and i = 0, so the pair is table[8] and table[12]; the other layout reads
        // table[8] and table[9].
        const std::int32_t g = (k - 1) / 4;
        const std::int32_t i = slot - 4 * g;
        return {table[8 * g + i], table[8 * g + 4 + i]};
    }
    return {table[2 * slot], table[2 * slot + 1]};
}

TEST_P(RealFftTables, RecombinationTablesMatchTheirFormulas)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    for (std::int32_t order = 5; order <= 14; ++order) {
        const std::int32_t N = 1 << order;
        const std::int32_t sineOrder = order <= 10 ? 10 : order;
        std::vector<float> sine((1 << (sineOrder - 2)) + 1 + 8);
        const float* table = build.builtinSine();
        if (sineOrder > 10) {
            build.makeSineTable(sineOrder, sine.data());
            table = sine.data();
        }
        // N / 4 pairs of floats, one for each k from 1 to N / 4.
        Guarded<float> forward(N / 2);
        Guarded<float> inverse(N / 2);
        float* f = forward.begin();
        float* i = inverse.begin();
        ASSERT_EQ(build.makeForwardRecombination(order, table, sineOrder, f), f + N / 2);
        ASSERT_EQ(build.makeInverseRecombination(order, table, sineOrder, i), i + N / 2);
        EXPECT_TRUE(forward.untouchedFrom(f + N / 2));
        EXPECT_TRUE(inverse.untouchedFrom(i + N / 2));
        const float tolerance = sineOrder == 10 ? 0.0f : 6e-8f;
        for (std::int32_t k = 1; k <= N / 4; ++k) {
            const auto [f0, f1] = fineEntry(build, f, k);
            const auto [i0, i1] = fineEntry(build, i, k);
            ASSERT_NEAR(f0, 0.5f * nearestCos(k, N), tolerance / 2) << order << " " << k;
            // The expected value is an unrounded double, so 3e-8 of slack is needed for the float
            // rounding even when tolerance is 0.
            ASSERT_NEAR(f1, 0.5 - 0.5 * static_cast<double>(nearestSin(k, N)), 3e-8 + tolerance) << order << " " << k;
            ASSERT_NEAR(i0, nearestCos(k, N), tolerance) << order << " " << k;
            ASSERT_NEAR(i1, -nearestSin(k, N), tolerance) << order << " " << k;
        }
        // theta = pi/2 at k = N/4.
        EXPECT_EQ(fineEntry(build, f, N / 4), std::make_pair(0.0f, 0.0f));
        EXPECT_EQ(fineEntry(build, i, N / 4), std::make_pair(0.0f, -1.0f));
    }

    // Order 5, raw layout: 0.5 cos and 0.5 (1 - sin) of theta_2, theta_1, ...
    float f5[16];
    // These checks use raw indices, so they hold the layout down independently of fineEntry, which
    // the loops above depend on.
    build.makeForwardRecombination(5, build.builtinSine(), 10, f5);
    const float c2 = 0.5f * nearestCos(2, 32), c1 = 0.5f * nearestCos(1, 32);
    const float s2 = static_cast<float>(0.5 - 0.5 * double(nearestSin(2, 32)));
    const float s1 = static_cast<float>(0.5 - 0.5 * double(nearestSin(1, 32)));
    if (build.kind == FftKind::Sse3) {
        EXPECT_EQ(f5[0], c2);
        EXPECT_EQ(f5[1], c1);
        EXPECT_EQ(f5[4], s2);
        EXPECT_EQ(f5[5], s1);
    } else {
        EXPECT_EQ(f5[0], c2);
        EXPECT_EQ(f5[1], s2);
        EXPECT_EQ(f5[2], c1);
        EXPECT_EQ(f5[3], s1);
    }
}

TEST_P(RealFftTables, LargeOrdersTakeTheTwoLevelRecombination)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    const std::int32_t order = build.firstTwoLevelOrder;
    const std::int32_t N = 1 << order;
    std::vector<float> sine(N / 4 + 1 + 8);
    build.makeSineTable(order, sine.data());
    // Each k from 1 to N / 4 is one fine index in 1..1024 plus 1024 * j with j < coarse, since
    // 1024 * coarse = N / 4. The table thus needs 1024 + coarse pairs instead of N / 4.
    const std::int32_t coarse = N / 4096;
    Guarded<float> forward(2 * (1024 + coarse));
    Guarded<float> inverse(2 * (1024 + coarse));
    float* f = forward.begin();
    float* i = inverse.begin();
    ASSERT_EQ(build.makeForwardRecombination(order, sine.data(), order, f), f + 2 * (1024 + coarse));
    ASSERT_EQ(build.makeInverseRecombination(order, sine.data(), order, i), i + 2 * (1024 + coarse));
    // At these orders both directions hold the same plain cosine and negated sine, 8 bytes a pair,
    // unlike the single-level tables, whose forward values are halved.
    EXPECT_EQ(std::memcmp(f, i, 8 * (1024 + coarse)), 0);
    for (std::int32_t k = 1; k <= 1024; ++k) {
        const auto [c, s] = fineEntry(build, f, k);
        // Fine entries are copied from the sine table, so they must match exactly; the cosine is
        // read from the mirrored index N / 4 - k.
        ASSERT_EQ(c, sine[N / 4 - k]) << k;
        ASSERT_EQ(s, -sine[k]) << k;
    }
    for (std::int32_t j = 0; j < coarse; ++j) {
        // Coarse pairs start at float 2048, after the 1024 fine ones. They are interleaved and in
        // natural order in every build, so fineEntry is not used for them.
        ASSERT_NEAR(f[2048 + 2 * j], nearestCos(1024 * j, N), 1.2e-7f) << j;
        ASSERT_NEAR(f[2048 + 2 * j + 1], -nearestSin(1024 * j, N), 1.2e-7f) << j;
    }
    EXPECT_TRUE(std::signbit(f[2049]));
}

TEST(RealFftBitReverse, PlainTableHoldsDoubledReversalsAndATerminator)
{
    for (std::int32_t m = 2; m <= 12; ++m) {
        const std::int32_t quarter = 1 << (m - 2);
        // The 16 spare elements cover the rounding of end, less than 8, and leave a guard after
        // the terminator.
        std::vector<std::int32_t> memory(quarter + 1 + 16, -7);
        std::int32_t* t = memory.data();
        std::int32_t* end = fftMakeBitReverseTable(m, t);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(end) % 32, 0u);
        EXPECT_GE(end, t + quarter + 1);
        EXPECT_LT(end, t + quarter + 1 + 8);
        for (std::int32_t i = 0; i < quarter; ++i)
            ASSERT_EQ(t[i], 2 * reverseBits(i, m - 2)) << m << " " << i;
        // t[0] is 0 as well, so a zero marks the end only after the first entry.
        EXPECT_EQ(t[quarter], 0) << m;
        EXPECT_EQ(t[quarter + 1], -7) << m;
    }
    std::int32_t t5[9 + 8];
    fftMakeBitReverseTable(5, t5);
    EXPECT_EQ(std::vector<std::int32_t>(t5, t5 + 9), (std::vector<std::int32_t>{0, 8, 4, 12, 2, 10, 6, 14, 0}));
    std::int32_t untouched[1] = {-7};
    EXPECT_EQ(fftMakeBitReverseTable(1, untouched), untouched);
    EXPECT_EQ(untouched[0], -7);
}

TEST(RealFftBitReverse, PairListCoversEveryIndexOnce)
{
    std::vector<std::int32_t> memory(1025 + 16, -7);
    std::int32_t* list = memory.data();
    fftMakeBitReversePairList(12, list);
    std::vector<std::int32_t> expected;
    // Taking only k below its reversal lists each swap once and leaves out indices that are their
    // own reversal. Of 1024 indices, 32 are such palindromes, so 992 remain: 496 pairs of two
    // entries.
    for (std::int32_t k = 1; k < 1024; ++k)
        if (k < reverseBits(k, 10)) {
            expected.push_back(4 * k);
            expected.push_back(4 * reverseBits(k, 10));
        }
    ASSERT_EQ(expected.size(), 992u);
    EXPECT_EQ(std::vector<std::int32_t>(list, list + 992), expected);
    // The zero after the pairs is followed by the 31 nonzero palindromes in falling order, from
    // 1023 down to 48 (0000110000), each times 4, and a closing zero: 992 + 1 + 31 + 1 = 1025
    // entries.
    EXPECT_EQ(list[992], 0);
    EXPECT_EQ(list[993], 4 * 1023);
    EXPECT_EQ(list[1023], 192);
    EXPECT_EQ(list[1024], 0);
    EXPECT_EQ(list[1025], -7);
    // 31 strictly falling values that are all their own reversal can only be the complete set, so
    // no index is missing or repeated.
    for (std::int32_t e = 993; e < 1023; ++e) {
        EXPECT_GT(list[e], list[e + 1]);
        EXPECT_EQ(reverseBits(list[e] / 4, 10), list[e] / 4);
    }

    // The blocked form: block offsets 64 rev(i), then the same pair list.
    std::vector<std::int32_t> blocked(16 + 1025 + 16, -7);
    // The 16 offsets are 64 times the 4-bit reversal of i: i = 1 gives 64 * 8 = 512.
    std::int32_t* end = fftMakeBlockedBitReverseTable(16, 6, blocked.data());
    EXPECT_EQ(std::vector<std::int32_t>(blocked.begin(), blocked.begin() + 16),
              (std::vector<std::int32_t>{0, 512, 256, 768, 128, 640, 384, 896, 64, 576, 320, 832, 192, 704, 448, 960}));
    EXPECT_TRUE(std::equal(list, list + 1025, blocked.begin() + 16));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(end) % 32, 0u);
}

INSTANTIATE_TEST_SUITE_P(Builds, RealFftTables, ::testing::ValuesIn(kFftBuilds), BuildName());

}  // namespace

// Extremum, standard-deviation, sum and scaled-conversion kernels of every
// build that carries them, against scalar models of their walks bit for bit,
// and the 16-bit kernels against int64 arithmetic.

#include "build_fixture.h"
#include "placed_array.h"
#include "reduction_values.h"

#include "vectorlib/sums.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Lengths 1 to 64 give each remainder of the eight-element steps with several step counts; 100 and
// 257 add longer runs.
std::vector<std::size_t> lengths()
{
    std::vector<std::size_t> out;
    for (std::size_t len = 1; len <= 64; ++len)
        out.push_back(len);
    for (std::size_t len : {100, 257})
        out.push_back(len);
    return out;
}

// ------------------------------------------------------------- extrema

using MaxF64Fn = void (*)(const double*, std::int64_t, double*) noexcept;
using MaxS16Fn = void (*)(const std::int16_t*, std::int64_t, std::int16_t*) noexcept;

// Extremum kernels of one build. The table below has an AVX row, which the table of sum kernels
// further down lacks.
struct ExtremaBuild : BuildInfo
{
    MaxF64Fn maxF64, minF64;
    MaxS16Fn maxS16, minS16;
};

const ExtremaBuild kExtremaBuilds[] = {
    {{"avx", kAvxBuildNeeds}, vpAvx::vpMaxKernelF64, vpAvx::vpMinKernelF64, vpAvx::vpMaxKernelS16,
     vpAvx::vpMinKernelS16},
    {{"sse41", kSse41BuildNeeds}, vpSse41::vpMaxKernelF64, vpSse41::vpMinKernelF64, vpSse41::vpMaxKernelS16,
     vpSse41::vpMinKernelS16},
    {{"sse3", kSse3BuildNeeds}, vpSse3::vpMaxKernelF64, vpSse3::vpMinKernelF64, vpSse3::vpMaxKernelS16,
     vpSse3::vpMinKernelS16},
};

// The striped double walk: A0 = a0; element 0 into lane 0 when address bit
// 3 is set; steps of 8 into A0..A3 (A1..A3 starting as `spare`), folded
// op(op(A0, A1), op(A2, A3)); pairs and a single into A0; op(lane 1, lane 0).
template <class Op>
double stripesModel(const std::vector<double>& v, std::uintptr_t address, double a0, bool spareIsA0, Op op)
{
    const std::size_t len = v.size();
    // Only A0 takes the start value; the other rows are zero until a full step of eight needs
    // them.
    double a[4][2] = {{a0, a0}};
    std::size_t i = 0;
    // An address at 8 mod 16 needs one element to reach a 16-byte boundary. Addresses such as 4 or
    // 12 mod 16 are also decided by this bit alone.
    if (address & 8) {
        a[0][0] = op(a[0][0], v[0]);
        i = 1;
    }
    if (len - i >= 8) {
        for (int k = 1; k < 4; ++k)
            for (int l = 0; l < 2; ++l)
                a[k][l] = spareIsA0 ? a[0][l] : 0.0;
        for (; len - i >= 8; i += 8)
            for (int k = 0; k < 8; ++k)
                a[k / 2][k % 2] = op(a[k / 2][k % 2], v[i + k]);
        for (int l = 0; l < 2; ++l)
            a[0][l] = op(op(a[0][l], a[1][l]), op(a[2][l], a[3][l]));
    }
    for (; len - i >= 2; i += 2)
        for (int l = 0; l < 2; ++l)
            a[0][l] = op(a[0][l], v[i + l]);
    if (i < len)
        a[0][0] = op(a[0][0], v[i]);
    // Lane 1 is the first operand. The order matters because the comparison lambdas return their
    // second operand on a tie or a NaN.
    return op(a[0][1], a[0][0]);
}

// A comparison with NaN is false, so the second operand wins: (1, NaN) gives NaN but (NaN, 1)
// gives 1. Equal values, including 0 and -0, give the second operand as well, so swapping operands
// would change the expected results.
const auto kLarger = [](double x, double y) { return x > y ? x : y; };
const auto kSmaller = [](double x, double y) { return x < y ? x : y; };
const auto kAdd = [](double x, double y) { return x + y; };

using ExtremumKernels = BuildTest<ExtremaBuild>;

TEST_P(ExtremumKernels, DoubleExtremaFollowTheStripedWalk)
{
    const ExtremaBuild& b = GetParam();
    const std::vector<double> x = spreadOf<double>(257, 1, 30);
    for (std::size_t len : lengths()) {
        // The first choice, len, places no NaN; the others put it at the start, the middle and the
        // end.
        for (std::size_t nanAt : {len, std::size_t{0}, len / 2, len - 1}) {
            std::vector<double> xs(x.begin(), x.begin() + len);
            if (nanAt < len)
                xs[nanAt] = kNaN;
            for (std::size_t offset : {0, 8, 4, 12, 1}) {
                const PlacedArray<double> p(xs, offset);
                double got = 0.0;
                b.maxF64(p.data(), static_cast<std::int64_t>(len), &got);
                // The model starts from the first element, which is then also compared as part of
                // the walk. That is harmless for numbers but matters when it is NaN.
                ASSERT_TRUE(sameValue(got, stripesModel(xs, p.address(), xs[0], true, kLarger)))
                    << "max len " << len << " offset " << offset << " NaN at " << nanAt;
                b.minF64(p.data(), static_cast<std::int64_t>(len), &got);
                ASSERT_TRUE(sameValue(got, stripesModel(xs, p.address(), xs[0], true, kSmaller)))
                    << "min len " << len << " offset " << offset << " NaN at " << nanAt;
            }
        }
    }
}

TEST_P(ExtremumKernels, NaNAndSignedZeroRows)
{
    const ExtremaBuild& b = GetParam();
    struct Row
    {
        // The expected values follow from the walk. For the maximum of (1, NaN) at offset 0, lane
        // 0 keeps 1, lane 1 becomes NaN, and op(NaN, 1) gives 1. At offset 8 both elements go
        // through lane 0, which ends as NaN, and op(1, NaN) gives NaN.
        MaxF64Fn fn;
        double first, second;
        std::size_t offset;
        double expected;
    };
    const Row rows[] = {
        {b.maxF64, 1.0, kNaN, 0, 1.0},  {b.maxF64, kNaN, 1.0, 0, kNaN}, {b.maxF64, 1.0, kNaN, 8, kNaN},
        {b.maxF64, kNaN, 1.0, 8, 1.0},  {b.minF64, 0.0, -0.0, 0, 0.0},  {b.minF64, -0.0, 0.0, 0, -0.0},
        {b.minF64, 0.0, -0.0, 8, -0.0}, {b.minF64, -0.0, 0.0, 8, 0.0},
    };
    for (const Row& r : rows) {
        const PlacedArray<double> p({r.first, r.second}, r.offset);
        // No row expects 7, so a kernel that writes nothing fails.
        double got = 7.0;
        r.fn(p.data(), 2, &got);
        EXPECT_TRUE(sameValue(got, r.expected)) << r.first << ", " << r.second << " at " << r.offset << ": " << got;
    }
}

TEST_P(ExtremumKernels, Int16ExtremaAtEveryLengthAndOffset)
{
    const ExtremaBuild& b = GetParam();
    const std::vector<std::int16_t> x = randomInt16(257, 2);
    for (std::size_t len : lengths()) {
        const std::vector<std::int16_t> xs(x.begin(), x.begin() + len);
        // Integer extrema do not depend on the order of comparison, so a plain loop is model
        // enough.
        std::int16_t high = xs[0];
        std::int16_t low = xs[0];
        for (std::int16_t v : xs) {
            high = std::max(high, v);
            low = std::min(low, v);
        }
        // Offsets are in bytes, so half of them place the int16 elements at odd distances.
        for (std::size_t offset = 0; offset < 16; ++offset) {
            const PlacedArray<std::int16_t> p(xs, offset);
            std::int16_t got = 0;
            b.maxS16(p.data(), static_cast<std::int64_t>(len), &got);
            ASSERT_EQ(got, high) << "len " << len << " offset " << offset;
            b.minS16(p.data(), static_cast<std::int64_t>(len), &got);
            ASSERT_EQ(got, low) << "len " << len << " offset " << offset;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, ExtremumKernels, testing::ValuesIn(kExtremaBuilds), BuildName{});

// ------------------------------------------------ SSE builds: deviation, sums

struct SumsBuild : BuildInfo
{
    // The types come from vpSse3, so both builds must share these signatures. Argument order
    // varies between kernels: the two 16-bit sums take the result before the length, while the
    // double and complex float sums take the length first.
    decltype(&vpSse3::vpStdDevKernelF64) stdDevF64;
    // The last argument is the scale factor sf; the result is the deviation times 2^-sf, rounded
    // to int32.
    decltype(&vpSse3::vpStdDevKernelS16Scaled) stdDevS16;
    decltype(&vpSse3::vpSumKernelF64) sumF64;
    decltype(&vpSse3::vpSumKernelS16) sumS16;
    decltype(&vpSse3::vpSumKernelSc16) sumSc16;
    decltype(&vpSse3::vpSumKernelFc64) sumFc64;
    decltype(&vpSse3::vpSumBlockKernelFc32) sumBlockFc32;
    // Takes an int64 length, where the block variant above takes int32.
    decltype(&vpSse3::vpSumKernelFc32) sumFc32;
    decltype(&vpSse3::vpConvertKernelF64ToS32Scaled) convert;
    decltype(&vpSse3::vpConvertKernelFc64ToSc32Scaled) convertPair;
};

// Arguments after the base initialiser must stay in the field order of SumsBuild.
#define SUMS_BUILD(ns, name, needs)                                                                           \
    SumsBuild                                                                                                 \
    {                                                                                                         \
        {name, needs}, ns::vpStdDevKernelF64, ns::vpStdDevKernelS16Scaled, ns::vpSumKernelF64,               \
            ns::vpSumKernelS16, ns::vpSumKernelSc16, ns::vpSumKernelFc64, ns::vpSumBlockKernelFc32,           \
            ns::vpSumKernelFc32, ns::vpConvertKernelF64ToS32Scaled, ns::vpConvertKernelFc64ToSc32Scaled       \
    }

const SumsBuild kSumsBuilds[] = {
    SUMS_BUILD(vpSse41, "sse41", kSse41BuildNeeds),
    SUMS_BUILD(vpSse3, "sse3", kSse3BuildNeeds),
};

// Sums P, Q and squares R, T of two lanes, written from the description.
double stdDevModel(const std::vector<double>& v, std::uintptr_t address)
{
    const std::size_t len = v.size();
    double p[2] = {}, q[2] = {}, r[2] = {}, t[2] = {};
    std::size_t i = 0;
    // An element at 8 mod 16 is taken alone into lane 0 of the sums and the squares.
    if (address & 8) {
        p[0] += v[0];
        r[0] += v[0] * v[0];
        i = 1;
    }
    for (; len - i >= 8; i += 8) {
        for (int l = 0; l < 2; ++l) {
            const double a = v[i + l], b = v[i + 2 + l], c = v[i + 4 + l], d = v[i + 6 + l];
            // The sums add their two terms one after the other, but the squares below are added to
            // each other first and then to the total. The two groupings round differently and must
            // be kept as they are.
            p[l] = (p[l] + a) + c;
            q[l] = (q[l] + b) + d;
            // In the eight-element step r takes the squares of a and b and t those of c and d,
            // although p takes a and c. In the four-element step below r and t follow the same
            // elements as p and q.
            r[l] += a * a + b * b;
            t[l] += c * c + d * d;
        }
    }
    if (len - i >= 4) {
        for (int l = 0; l < 2; ++l) {
            p[l] += v[i + l];
            q[l] += v[i + 2 + l];
            r[l] += v[i + l] * v[i + l];
            t[l] += v[i + 2 + l] * v[i + 2 + l];
        }
        i += 4;
    }
    if (len - i >= 2) {
        for (int l = 0; l < 2; ++l) {
            p[l] += v[i + l];
            r[l] += v[i + l] * v[i + l];
        }
        i += 2;
    }
    if (i < len) {
        p[0] += v[i];
        r[0] += v[i] * v[i];
    }
    const double s1 = (p[0] + q[0]) + (p[1] + q[1]);
    const double s2 = (r[0] + t[0]) + (r[1] + t[1]);
    const double n = static_cast<double>(len);
    double num = s2 * n - s1 * s1;
    // Rounding can make the difference negative, and infinite input makes it NaN; both fail the
    // comparison and become 0.
    num = num > 0.0 ? num : 0.0;
    // For one element the divisor is 0 and so is the numerator for finite input, so the result is
    // NaN.
    return std::sqrt(num / (n * (n - 1.0)));
}

// The complex double sum: out of step at 8 mod 16 (pairs straddle two
// elements); four pairs a step into A0..A3 on a 16-byte-aligned stream, one
// pair a step otherwise.
std::pair<double, double> sumFc64Model(const std::vector<double>& v, std::uintptr_t address)
{
    // The first real part is then taken alone, and each following pair is an imaginary part with
    // the next real part. Lane 0 thus collects imaginary parts and lane 1 real ones.
    const bool outOfStep = address % 16 == 8;
    double a[4][2] = {};
    std::size_t i = 0;
    if (outOfStep) {
        a[0][1] += v[0];
        i = 1;
    }
    // Out of step, n complex values leave n - 1 straddling pairs plus the last imaginary part.
    std::size_t pairs = (v.size() - i) / 2;
    // False for addresses that are not a multiple of 8, which take one pair at a time into A0.
    const bool aligned = (address + 8 * i) % 16 == 0;
    if (pairs > 0 && aligned) {
        for (; pairs >= 4; pairs -= 4, i += 8)
            for (int k = 0; k < 8; ++k)
                a[k / 2][k % 2] += v[i + k];
        for (int l = 0; l < 2; ++l)
            a[0][l] = (a[0][l] + a[2][l]) + (a[1][l] + a[3][l]);
    }
    for (; pairs > 0; --pairs, i += 2)
        for (int l = 0; l < 2; ++l)
            a[0][l] += v[i + l];
    if (outOfStep) {
        // The last imaginary part has no partner and joins lane 0; the lanes are then returned in
        // reverse, real part first.
        a[0][0] += v[i];
        return {a[0][1], a[0][0]};
    }
    return {a[0][0], a[0][1]};
}

// The float block sum of the mean, in float: even and odd positions.
std::pair<float, float> blockSumModel(const float* v, std::size_t n)
{
    // Lane l of each accumulator takes positions congruent to l modulo 4, so lanes 0 and 2 hold
    // even positions and lanes 1 and 3 odd ones.
    float acc[4][4] = {};
    std::size_t i = 0;
    for (; n - i >= 16; i += 16)
        for (int k = 0; k < 16; ++k)
            acc[k / 4][k % 4] += v[i + k];
    float r[4];
    // Accumulators 0 and 2 are joined first, then 1 and 3, before the leftover groups of four are
    // added.
    for (int l = 0; l < 4; ++l)
        r[l] = (acc[0][l] + acc[2][l]) + (acc[1][l] + acc[3][l]);
    for (; n - i >= 4; i += 4)
        for (int l = 0; l < 4; ++l)
            r[l] += v[i + l];
    if (n - i >= 2) {
        r[0] += v[i];
        r[1] += v[i + 1];
        i += 2;
    }
    if (n - i >= 1)
        r[0] += v[i];
    return {r[0] + r[2], r[1] + r[3]};
}

std::pair<double, double> sumBlockFc32Model(const std::vector<float>& f, std::uintptr_t address)
{
    double d[2] = {};
    bool swapped = false;
    std::size_t i = 0;
    // The mask keeps address bits 2 and 3, so the loop stops at a 16-byte boundary give or take
    // the two low bits. Adding to d[0] and swapping sends successive floats to alternate lanes.
    // After one head float, a real part, d is {0, re}, so the imaginary part that comes next as
    // even position 0 of the block falls into d[0].
    for (; ((address + 4 * i) & 0xC) != 0; ++i) {
        d[0] += f[i];
        std::swap(d[0], d[1]);
        swapped = !swapped;
        // If the floats run out within the head, their even number means an even number of swaps,
        // so the lanes are already in real, imaginary order.
        if (i + 1 == f.size())
            return {d[0], d[1]};
    }
    for (;;) {
        // Blocks are counted in floats, so 32768 of them are 16384 complex values.
        const std::size_t count = std::min<std::size_t>(f.size() - i, 32768);
        const auto [even, odd] = blockSumModel(f.data() + i, count);
        d[0] += even;
        d[1] += odd;
        i += count;
        if (count < 32768)
            break;
    }
    // An odd head left the lanes exchanged, and this puts the real part back in front.
    if (swapped)
        std::swap(d[0], d[1]);
    return {d[0], d[1]};
}

// The widened sum takes no address: its order depends on the length alone. Each complex value in a
// step of four has its own accumulator, and the terms are added as doubles.
std::pair<double, double> sumFc32Model(const std::vector<float>& f)
{
    const std::size_t len = f.size() / 2;
    double a[4][2] = {};
    std::size_t i = 0;
    for (; len - i >= 4; i += 4)
        for (int k = 0; k < 4; ++k)
            for (int l = 0; l < 2; ++l)
                a[k][l] += static_cast<double>(f[2 * (i + k) + l]);
    // Folded to two accumulators before the tail, so a remaining pair of complex values adds one
    // to each and a last single one goes to the first.
    for (int l = 0; l < 2; ++l) {
        a[0][l] += a[2][l];
        a[1][l] += a[3][l];
    }
    if (len - i >= 2) {
        for (int l = 0; l < 2; ++l) {
            a[0][l] += static_cast<double>(f[2 * i + l]);
            a[1][l] += static_cast<double>(f[2 * i + 2 + l]);
        }
        i += 2;
    }
    if (len - i >= 1)
        for (int l = 0; l < 2; ++l)
            a[0][l] += static_cast<double>(f[2 * i + l]);
    return {a[0][0] + a[1][0], a[0][1] + a[1][1]};
}

using SumKernels = BuildTest<SumsBuild>;

TEST_P(SumKernels, DoubleKernelsFollowTheirWalks)
{
    const SumsBuild& b = GetParam();
    // Twice the longest length, since the complex sum reads two doubles per element.
    const std::vector<double> x = spreadOf<double>(2 * 257, 3, 30);
    for (std::size_t len : lengths()) {
        const std::vector<double> xs(x.begin(), x.begin() + len);
        const std::vector<double> pairs(x.begin(), x.begin() + 2 * len);
        for (std::size_t offset : {0, 8, 4, 12, 1}) {
            const PlacedArray<double> p(xs, offset);
            double got = 0.0;
            b.sumF64(p.data(), static_cast<std::int32_t>(len), &got);
            // Start value 0 and zeroed spare accumulators turn the striped walk of the extrema
            // into a sum.
            ASSERT_TRUE(sameValue(got, stripesModel(xs, p.address(), 0.0, false, kAdd))) << "sum len " << len;
            // Around a large mean the deviation cancels, and the grouping of
            // its sums shows.
            std::vector<double> shifted = xs;
            for (double& v : shifted)
                v += 0x1p31;
            const PlacedArray<double> s(shifted, offset);
            b.stdDevF64(s.data(), static_cast<std::int32_t>(len), &got);
            ASSERT_TRUE(sameValue(got, stdDevModel(shifted, s.address())))
                << "deviation len " << len << " offset " << offset;

            const PlacedArray<double> c(pairs, offset);
            double sum[2] = {};
            b.sumFc64(c.data(), static_cast<std::int32_t>(len), sum);
            const auto [re, im] = sumFc64Model(pairs, c.address());
            ASSERT_TRUE(sameValue(sum[0], re) && sameValue(sum[1], im)) << "complex sum len " << len << " offset " << offset;
        }
    }
}

TEST_P(SumKernels, ComplexFloatSumsFollowTheirWalks)
{
    const SumsBuild& b = GetParam();
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> mantissa(-1, 1);
    std::uniform_int_distribution<int> exponent(-12, 12);
    std::vector<float> f(2 * 70000);
    // Random mantissas times powers of two from 2^-12 to 2^12 make the rounding depend on the
    // order of the additions.
    for (float& x : f)
        x = std::ldexp(mantissa(rng), exponent(rng));
    std::vector<std::size_t> lens = lengths();
    lens.push_back(16384);  // exactly one block of 32768 floats, then an empty one
    // This is 140000 floats: four full blocks of 32768 and a remainder of 8928.
    lens.push_back(70000);
    for (std::size_t len : lens) {
        const std::vector<float> fs(f.begin(), f.begin() + 2 * len);
        for (std::size_t offset : {0, 4, 8, 12, 2}) {
            const PlacedArray<float> p(fs, offset);
            // The kernels take complex elements, so the same floats are viewed as real and
            // imaginary pairs while the models index them singly.
            const auto* src = reinterpret_cast<const VpComplexF32*>(p.data());
            double sum[2] = {};
            b.sumBlockFc32(src, static_cast<std::int32_t>(len), sum);
            const auto [bre, bim] = sumBlockFc32Model(fs, p.address());
            ASSERT_TRUE(sameValue(sum[0], bre) && sameValue(sum[1], bim)) << "block len " << len << " offset " << offset;
            b.sumFc32(src, static_cast<std::int64_t>(len), sum);
            const auto [re, im] = sumFc32Model(fs);
            ASSERT_TRUE(sameValue(sum[0], re) && sameValue(sum[1], im)) << "widened len " << len << " offset " << offset;
        }
    }
}

TEST_P(SumKernels, DeviationRows)
{
    const SumsBuild& b = GetParam();
    double got = 0.0;
    const std::vector<double> four = {1, 2, 3, 4};
    b.stdDevF64(four.data(), 4, &got);
    // Sums 10 and 30 give (30 * 4 - 100) / (4 * 3) = 5/3 under the root.
    EXPECT_DOUBLE_EQ(got, std::sqrt(5.0 / 3.0));
    // An infinite element makes the difference of the sums infinity minus infinity, a NaN, so the
    // deviation comes out as 0 just as for a NaN element.
    for (double special : {kInf, -kInf, kNaN}) {
        const std::vector<double> v = {1, special, 3, 4, 5};
        b.stdDevF64(v.data(), 5, &got);
        EXPECT_EQ(got, 0.0) << special;
    }
    b.stdDevF64(four.data(), 1, &got);
    // The double kernel gives NaN for a single element; the int16 kernel below gives INT32_MAX for
    // the same length.
    EXPECT_TRUE(std::isnan(got));

    std::int32_t r = 0;
    const std::vector<std::int16_t> pair = {0, 4};
    // Sum 4 and squares 16 give sqrt((16 * 2 - 16) / 2) = 2.83, which scale factor 1 halves to
    // 1.41 and rounding turns into 1.
    b.stdDevS16(pair.data(), 2, &r, 1);
    EXPECT_EQ(r, 1);
    // Scaling up by 2^40 takes the same 2.83 far beyond int32, so the result saturates.
    b.stdDevS16(pair.data(), 2, &r, -40);
    EXPECT_EQ(r, 2147483647);
    b.stdDevS16(pair.data(), 1, &r, 0);
    EXPECT_EQ(r, 2147483647);
    // One element more than a 65536-element block, all equal, so the deviation must be exactly 0
    // across the block boundary.
    const std::vector<std::int16_t> lowest(65537, -32768);
    b.stdDevS16(lowest.data(), 65537, &r, 0);
    EXPECT_EQ(r, 0);
}

// Exact 16-bit sums and deviations at every length and offset, and across
// the 65536-element blocks of their 32-bit partial sums.
TEST_P(SumKernels, Int16KernelsAreExact)
{
    const SumsBuild& b = GetParam();
    // Compares one array with int64 sums. A failed ASSERT leaves just this lambda, so later arrays
    // are still checked.
    auto check = [&](const std::vector<std::int16_t>& xs, std::size_t offset) {
        const PlacedArray<std::int16_t> p(xs, offset);
        const std::int32_t len = static_cast<std::int32_t>(xs.size());
        std::int64_t sum = 0;
        // Even the longest input, 131074 squares of 2^30, stays near 2^47 and far inside int64.
        std::int64_t squares = 0;
        std::int64_t parts[2] = {};
        for (std::size_t i = 0; i < xs.size(); ++i) {
            sum += xs[i];
            squares += std::int64_t{xs[i]} * xs[i];
            parts[i % 2] += xs[i];
        }
        double got = 0.0;
        b.sumS16(p.data(), &got, len);
        ASSERT_EQ(got, static_cast<double>(sum)) << "len " << len << " offset " << offset;
        // An odd number of values cannot form complex elements, so the complex sum is checked for
        // even lengths only.
        if (xs.size() % 2 == 0) {
            double complexSum[2] = {};
            b.sumSc16(p.data(), complexSum, len / 2);
            ASSERT_EQ(complexSum[0], static_cast<double>(parts[0])) << "len " << len << " offset " << offset;
            ASSERT_EQ(complexSum[1], static_cast<double>(parts[1])) << "len " << len << " offset " << offset;
        }
        if (len >= 2) {
            const double n = len;
            // The int64 sums are converted first and the arithmetic is done in double, with a
            // negative difference clamped to 0.
            const double num = std::max(0.0, static_cast<double>(squares) * n - double(sum) * double(sum));
            // The factor 0.25 is 2^-2, matching scale factor 2 in the call below. The value is
            // clamped to INT32_MAX before rounding, so the conversion to int32 stays in range.
            const double v = std::min(std::sqrt(num / (n * (n - 1))) * 0.25, 2147483647.0);
            std::int32_t r = 0;
            b.stdDevS16(p.data(), len, &r, 2);
            // nearbyint follows the current rounding mode, by default to nearest with ties to
            // even.
            ASSERT_EQ(r, static_cast<std::int32_t>(std::nearbyint(v))) << "len " << len << " offset " << offset;
        }
    };
    const std::vector<std::int16_t> x = randomInt16(257, 5);
    for (std::size_t len : lengths())
        for (std::size_t offset = 0; offset < 16; ++offset)
            check(std::vector<std::int16_t>(x.begin(), x.begin() + len), offset);
    for (std::size_t offset : {0, 2, 6, 1}) {
        // 65536 times -32768 is -2^31, the lowest int32 value, so a 32-bit partial sum can just
        // hold it. The next two arrays run past a second block; the last has an even length and so
        // also tests the complex sum with 65537 elements.
        check(std::vector<std::int16_t>(65536, -32768), offset);
        check(std::vector<std::int16_t>((1 << 17) + 3, 32767), offset);
        check(std::vector<std::int16_t>(2 * 65537, -32768), offset);
    }
}

TEST_P(SumKernels, ComplexInt16Rows)
{
    const SumsBuild& b = GetParam();
    double sum[2] = {};
    // A single complex value that does not start on a 16-byte boundary must still give its parts
    // in real, imaginary order.
    const PlacedArray<std::int16_t> one({3, -5}, 2);
    b.sumSc16(one.data(), sum, 1);
    EXPECT_EQ(sum[0], 3.0);
    EXPECT_EQ(sum[1], -5.0);
    for (std::size_t offset = 0; offset < 16; ++offset) {
        const PlacedArray<std::int16_t> three({1, 2, 3, 4, 5, 6}, offset);
        b.sumSc16(three.data(), sum, 3);
        // The real parts are 1 + 3 + 5 = 9 and the imaginary parts 2 + 4 + 6 = 12, whatever the
        // start address.
        EXPECT_EQ(sum[0], 9.0) << offset;
        EXPECT_EQ(sum[1], 12.0) << offset;
    }
    // At 8 mod 16 the model has no straddling pair here: the real part is taken by the head and
    // the imaginary part by the final step.
    const PlacedArray<double> pair({1.5, -2.5}, 8);
    b.sumFc64(pair.data(), 1, sum);
    EXPECT_EQ(sum[0], 1.5);
    EXPECT_EQ(sum[1], -2.5);
}

TEST_P(SumKernels, ScaledConversionRows)
{
    const SumsBuild& b = GetParam();
    // Each value is scaled by 2^-scaleFactor, rounded and saturated to int32. 10 at 2 is 2.5, a
    // tie that goes to the even 2; 1 at -31 is 2^31, one too many, and becomes INT32_MAX. NaN is
    // expected as INT32_MIN.
    struct Row
    {
        double value;
        std::int32_t scaleFactor;
        std::int32_t expected;
    };
    const Row rows[] = {
        {2.5, 0, 2},           {3.5, 0, 4},          {-1e300, 0, INT32_MIN}, {kInf, 0, INT32_MAX}, {kNaN, 0, INT32_MIN},
        {10.0, 2, 2},          {1e300, 1023, 0},     {-7.0, 5000, 0},        {1.0, -31, INT32_MAX}, {1e-300, -1024, INT32_MAX},
        {-3.0, -1, -6},        {2147483647.0, 0, INT32_MAX}, {-2147483649.0, 0, INT32_MIN},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(b.convert(&r.value, r.scaleFactor), r.expected) << r.value << " sf " << r.scaleFactor;
        // The second lane carries the negated value, so the two lanes must be converted
        // independently.
        const double pair[2] = {r.value, -r.value};
        std::int32_t out[2] = {};
        b.convertPair(pair, out, r.scaleFactor);
        EXPECT_EQ(out[0], r.expected) << r.value << " sf " << r.scaleFactor;
        // Compared with the single conversion because negating the expected number would not do:
        // -1e300 gives INT32_MIN, while 1e300 gives INT32_MAX and not its negative.
        EXPECT_EQ(out[1], b.convert(&pair[1], r.scaleFactor)) << r.value << " sf " << r.scaleFactor;
    }
    // The current rounding mode decides.
    const int mode = std::fegetround();
    // Rounding to nearest would give 3 for 2.75, so a result of 2 shows that the kernel follows
    // the mode set here.
    std::fesetround(FE_DOWNWARD);
    const double x = 2.75;
    const std::int32_t down = b.convert(&x, 0);
    // The saved mode is restored before the check, so later code does not run with downward
    // rounding even if the check fails.
    std::fesetround(mode);
    EXPECT_EQ(down, 2);
}

INSTANTIATE_TEST_SUITE_P(Builds, SumKernels, testing::ValuesIn(kSumsBuilds), BuildName{});

}  // namespace

// Dot product, L2 norm and packed-spectrum product of every build against
// scalar models of their summation orders, bit for bit.

#include "build_fixture.h"
#include "placed_floats.h"

#include "vectorlib/products.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace {

using DotFn = VpStatus (*)(const float*, const float*, std::int32_t, float*) noexcept;
using NormFn = VpStatus (*)(const float*, std::int32_t, float*) noexcept;
using PackedFn = VpStatus (*)(const float*, float*, std::int32_t) noexcept;

// One build under test. The three entry points share their signatures across builds, so a single
// test body covers them all; sse3Order is the only field that changes what a test expects.
struct ProductsBuild : BuildInfo
{
    bool sse3Order;  // the SSE3 build's order for arrays that are not both aligned
    DotFn dot;
    NormFn norm;
    PackedFn packed;
};

const ProductsBuild kBuilds[] = {
    {{"avx", kAvxBuildNeeds}, false, vpAvx::vpDotProductF32, vpAvx::vpNormL2F32, vpAvx::vpMulPackedSpectrumInPlaceF32},
    {{"sse41", kSse41BuildNeeds}, false, vpSse41::vpDotProductF32, vpSse41::vpNormL2F32,
     vpSse41::vpMulPackedSpectrumInPlaceF32},
    {{"sse3", kSse3BuildNeeds}, true, vpSse3::vpDotProductF32, vpSse3::vpNormL2F32,
     vpSse3::vpMulPackedSpectrumInPlaceF32},
};

bool aligned16(std::uintptr_t address)
{
    return address % 16 == 0;
}

// Four float lanes; a step that feeds fewer lanes leaves the others alone.
using Lanes = float[4];

// The dot product's order, written from its description.  a and b are the
// values; addressA and addressB where the kernel sees them.
float dotModel(const std::vector<float>& a, const std::vector<float>& b, std::uintptr_t addressA,
               std::uintptr_t addressB, bool sse3Order)
{
    // The tests pass lengths of 1 or more; the cast keeps the index arithmetic signed.
    const int len = static_cast<int>(a.size());
    auto p = [&](int i) { return a[i] * b[i]; };
    // Short inputs ignore the addresses and keep just two sums. An odd last value joins the odd
    // sum although its index is even: for length 3 the result is (p1 + p2) + p0.
    if (len <= 15) {
        float even = 0.0f;
        float odd = 0.0f;
        int i = 0;
        for (; i + 1 < len; i += 2) {
            even += p(i);
            odd += p(i + 1);
        }
        if (i < len)
            odd += p(i);
        return odd + even;
    }

    // Four accumulators of four lanes. Which accumulator a product lands in decides the rounding,
    // so each path below must feed them exactly as the kernel does.
    Lanes g[4] = {};
    int i = 0;
    auto runsOf16 = [&] {
        for (; len - i >= 16; i += 16)
            for (int k = 0; k < 16; ++k)
                g[k / 4][k % 4] += p(i + k);
    };
    // First and second array after any exchange of roles.
    std::uintptr_t first = addressA;
    std::uintptr_t second = addressB;
    // Both checks capture by reference, so they follow later changes to i and the exchange of
    // first and second.
    auto secondAligned = [&] { return aligned16(second + 4 * static_cast<std::uintptr_t>(i)); };
    auto firstAligned = [&] { return aligned16(first + 4 * static_cast<std::uintptr_t>(i)); };

    if (aligned16(addressA) && aligned16(addressB)) {
        runsOf16();
    } else if (!sse3Order) {
        // If either address is not a multiple of 4, no block step runs here and the pair loop
        // below takes the whole array into lanes 0 and 1.
        if (addressA % 4 == 0 && addressB % 4 == 0) {
            // At most one array is aligned at this point. Making it the second one leaves the head
            // loop nothing to do.
            if (aligned16(addressA))
                std::swap(first, second);
            // No length bound is needed: the second address is a multiple of 4, so at most 3 of
            // the 16 or more values are used up.
            for (; !secondAligned(); ++i)
                g[0][0] += p(i);
            if (firstAligned()) {
                runsOf16();
            } else {
                for (int k = 0; k < 4; ++k)
                    g[0][k] += p(i + k);
                i += 4;
                // Each step consumes 12 values but runs only while 16 remain. With 20 values at
                // offsets 0 and 4, the roles swap, 4 values go first, one step takes 12, and the
                // last 4 go to the pair loop.
                for (; len - i >= 16; i += 12)
                    for (int k = 0; k < 12; ++k)
                        g[k / 4][k % 4] += p(i + k);
            }
        }
    } else {
        // The head loop can reach a boundary only from a multiple of 4, so an array that has such
        // an address is made the second one.
        if (addressB % 4 != 0 && addressA % 4 == 0)
            std::swap(first, second);
        // The bound on i matters here: if neither address is a multiple of 4, the second never
        // becomes aligned and every product is added singly to lane 0.
        for (; i < len && !secondAligned(); ++i)
            g[0][0] += p(i);
        runsOf16();
    }
    for (; len - i >= 2; i += 2) {
        g[0][0] += p(i);
        g[0][1] += p(i + 1);
    }
    if (i < len)
        g[0][0] += p(i);

    // The accumulators are folded lane by lane first, then the lanes crosswise. Regrouping either
    // sum can change the last bits and break the exact comparison.
    float t[4];
    for (int k = 0; k < 4; ++k)
        t[k] = (g[0][k] + g[1][k]) + (g[2][k] + g[3][k]);
    return (t[1] + t[3]) + (t[0] + t[2]);
}

// The float walk of the norm over the squares.
float sumOfSquaresModel(const std::vector<float>& x, std::uintptr_t address)
{
    const std::size_t len = x.size();
    Lanes a = {};
    Lanes b = {};
    std::size_t i = 0;
    auto sq = [&](std::size_t k) { return x[k] * x[k]; };
    if (address % 4 == 0 && address % 16 != 0) {
        // Number of floats up to the next 16-byte boundary: an address 4 past one gives 3, 8 past
        // gives 2, 12 past gives 1.
        const std::size_t h = (16 - address % 16) / 4;
        // A head that would use up the whole array is skipped, leaving all values to the loops
        // below.
        if (len > h) {
            // A head of 3 puts squares 0 and 1 in lanes 0 and 1, then square 2 in lane 0 again.
            if (h >= 2) {
                a[0] += sq(0);
                a[1] += sq(1);
                i = 2;
            }
            if (h % 2 == 1)
                a[0] += sq(i++);
        }
    }
    for (; len - i >= 8; i += 8)
        for (int k = 0; k < 4; ++k) {
            a[k] += sq(i + k);
            b[k] += sq(i + 4 + k);
        }
    // Fewer than 8 values remain, so each width is used at most once: 7 are taken as 4, 2 and 1,
    // all into the first accumulator.
    for (int width : {4, 2, 1}) {
        if (len - i >= static_cast<std::size_t>(width)) {
            for (int k = 0; k < width; ++k)
                a[k] += sq(i + k);
            i += width;
        }
    }
    float c[4];
    for (int k = 0; k < 4; ++k)
        c[k] = a[k] + b[k];
    return (c[1] + c[3]) + (c[0] + c[2]);
}

// Float 0 is a purely real product, and for even lengths float 1 is too; the rest are complex
// pairs. The destination comes in by value, so the caller's copy stays usable as input for the
// kernel.
std::vector<float> packedProductModel(const std::vector<float>& s, std::vector<float> d)
{
    const std::size_t n = d.size();
    d[0] = d[0] * s[0];
    std::size_t k = 1;
    if (n % 2 == 0) {
        d[1] = d[1] * s[1];
        k = 2;
    }
    for (; k + 1 < n; k += 2) {
        // All four parts are read before either is written, because the imaginary part still needs
        // the old real part.
        const float sr = s[k], si = s[k + 1], dr = d[k], di = d[k + 1];
        d[k] = sr * dr - si * di;
        d[k + 1] = si * dr + sr * di;
    }
    return d;
}

// Values of mixed sign and magnitude, so that the order of a sum shows.
std::vector<float> mixedValues(std::size_t n, std::uint32_t seed)
{
    return spreadValues(n, seed, -6, 6);
}

// 15 and 16 lie on either side of the switch from two sums to four accumulators; the neighbours of
// 16, 32 and 64 leave differing tails after the block steps.
const int kLengths[] = {1, 2, 3, 7, 8, 9, 14, 15, 16, 17, 18, 19, 20, 27, 28, 29, 31, 32, 33, 34, 35, 47, 63, 64, 65, 257};

using ProductsTest = BuildTest<ProductsBuild>;

TEST_P(ProductsTest, ChecksPointersBeforeLengthAndWritesNothingOnError)
{
    const ProductsBuild& b = GetParam();
    float src[4] = {1, 2, 3, 4};
    float dst[4] = {5, 6, 7, 8};
    float out = -7.0f;
    // The null pointer comes with length 0, which is an error as well, so the status shows which
    // check is made first.
    EXPECT_EQ(b.dot(nullptr, src, 0, &out), vpErrNullPointer);
    EXPECT_EQ(b.dot(src, nullptr, 4, &out), vpErrNullPointer);
    EXPECT_EQ(b.dot(src, src, 4, nullptr), vpErrNullPointer);
    EXPECT_EQ(b.dot(src, src, 0, &out), vpErrLength);
    EXPECT_EQ(b.norm(nullptr, 0, &out), vpErrNullPointer);
    EXPECT_EQ(b.norm(src, 4, nullptr), vpErrNullPointer);
    EXPECT_EQ(b.norm(src, -1, &out), vpErrLength);
    // One check covers all the failed calls above, since none of them may have replaced the
    // initial value.
    EXPECT_EQ(out, -7.0f);
    EXPECT_EQ(b.packed(nullptr, dst, 0), vpErrNullPointer);
    EXPECT_EQ(b.packed(src, nullptr, 4), vpErrNullPointer);
    EXPECT_EQ(b.packed(src, dst, 0), vpErrLength);
    EXPECT_EQ(dst[0], 5.0f);
}

TEST_P(ProductsTest, WorkedRows)
{
    const ProductsBuild& b = GetParam();
    float out = 0.0f;
    const float a3[] = {1, 2, 3};
    const float b3[] = {4, 5, 6};
    ASSERT_EQ(b.dot(a3, b3, 3, &out), vpOk);
    EXPECT_EQ(out, 32.0f);
    // A single product, 2 * 6, from different positions in the two arrays.
    ASSERT_EQ(b.dot(a3 + 1, b3 + 2, 1, &out), vpOk);
    EXPECT_EQ(out, 12.0f);

    const float v[] = {3, 4};
    ASSERT_EQ(b.norm(v, 2, &out), vpOk);
    EXPECT_EQ(out, 5.0f);
    const float zero[] = {0};
    ASSERT_EQ(b.norm(zero, 1, &out), vpOk);
    // Comparing bits tells +0 from -0, which an ordinary float comparison treats as equal.
    EXPECT_EQ(bitsOf(out), 0u);

    // DC 2, Nyquist 3, bin 1 = 1 + i, squared in place.
    float spectrum[] = {2, 3, 1, 1};
    ASSERT_EQ(b.packed(spectrum, spectrum, 4), vpOk);
    EXPECT_EQ(std::vector<float>(spectrum, spectrum + 4), (std::vector<float>{4, 9, 0, 2}));
    // Odd length: float 0 real, floats 1-2 one pair.
    const float s3[] = {2, 1, 1};
    float d3[] = {3, 2, 5};
    ASSERT_EQ(b.packed(s3, d3, 3), vpOk);
    EXPECT_EQ(std::vector<float>(d3, d3 + 3), (std::vector<float>{6, 2 - 5, 5 + 2}));
}

// Both orders for arrays that are not both aligned, every head length, and
// odd addresses, against the model.
TEST_P(ProductsTest, DotProductFollowsItsSummationOrder)
{
    const ProductsBuild& build = GetParam();
    // The first four offsets keep float alignment and give every head length; 1 and 6 break it and
    // reach the paths without a usable boundary.
    const std::size_t offsets[] = {0, 4, 8, 12, 1, 6};
    for (int len : kLengths) {
        const std::vector<float> a = mixedValues(len, 11 + len);
        const std::vector<float> b = mixedValues(len, 97 + len);
        for (std::size_t offsetA : offsets) {
            for (std::size_t offsetB : offsets) {
                PlacedFloats pa(a, offsetA);
                PlacedFloats pb(b, offsetB);
                float out = 0.0f;
                ASSERT_EQ(build.dot(pa.data(), pb.data(), len, &out), vpOk);
                // The model gets the real addresses, as its path depends on them, but reads the
                // values from the unshifted vectors.
                const float expected = dotModel(a, b, pa.address(), pb.address(), build.sse3Order);
                EXPECT_EQ(bitsOf(out), bitsOf(expected))
                    << "len " << len << " offsets " << offsetA << ", " << offsetB << ": " << out << " vs " << expected;
            }
        }
    }
}

// With 20 values, the aligned call adds a block of 16 and two pairs, while 4 bytes past a boundary
// it adds 3 singles, a block of 16 and one single. The results may therefore differ by rounding.
TEST_P(ProductsTest, DotProductAtOtherAddressesDiffersOnlyInLastBits)
{
    const std::vector<float> a = mixedValues(20, 5);
    const std::vector<float> b = mixedValues(20, 6);
    PlacedFloats alignedA(a, 0), alignedB(b, 0), shiftedA(a, 4), shiftedB(b, 4);
    float atAligned = 0.0f;
    float atShifted = 0.0f;
    ASSERT_EQ(GetParam().dot(alignedA.data(), alignedB.data(), 20, &atAligned), vpOk);
    ASSERT_EQ(GetParam().dot(shiftedA.data(), shiftedB.data(), 20, &atShifted), vpOk);
    double exact = 0.0;
    double magnitude = 0.0;
    for (int i = 0; i < 20; ++i) {
        // A product of two floats is exact in double, so only the additions can round here.
        exact += static_cast<double>(a[i]) * b[i];
        magnitude += std::fabs(static_cast<double>(a[i]) * b[i]);
    }
    // The tolerance scales with the sum of absolute products, not with the result, which may be
    // small through cancellation.
    EXPECT_NEAR(atAligned, atShifted, 20 * magnitude * 0x1p-24);
    EXPECT_NEAR(atAligned, exact, 20 * magnitude * 0x1p-24);
}

TEST_P(ProductsTest, NormFollowsTheFloatWalk)
{
    const ProductsBuild& build = GetParam();
    for (int len : kLengths) {
        const std::vector<float> x = mixedValues(len, 3 + len);
        for (std::size_t offset : {0, 4, 8, 12, 2, 5}) {
            PlacedFloats px(x, offset);
            float out = 0.0f;
            ASSERT_EQ(build.norm(px.data(), len, &out), vpOk);
            // The root is taken in single precision, as the argument is a float.
            const float expected = std::sqrt(sumOfSquaresModel(x, px.address()));
            EXPECT_EQ(bitsOf(out), bitsOf(expected)) << "len " << len << " offset " << offset;
        }
    }
    // Squares beyond the float range.
    float out = 0.0f;
    // The square of 1e20 is 1e40, above the largest float of about 3.4e38, so the sum becomes
    // infinite; the status is still vpOk.
    const float huge[] = {1e20f, 1.0f};
    ASSERT_EQ(build.norm(huge, 2, &out), vpOk);
    EXPECT_EQ(out, std::numeric_limits<float>::infinity());
}

TEST_P(ProductsTest, PackedProductIsElementwiseAtAnyAddress)
{
    const ProductsBuild& build = GetParam();
    for (int len : {1, 2, 3, 4, 5, 9, 10, 11, 17, 18, 19, 34, 64, 65}) {
        const std::vector<float> s = mixedValues(len, 21 + len);
        const std::vector<float> d = mixedValues(len, 41 + len);
        const std::vector<float> expected = packedProductModel(s, d);
        for (std::size_t offset : {0, 4, 8, 12, 3}) {
            PlacedFloats ps(s, offset);
            // Offset 3 misaligns only the source, while the destination stays at offset 0.
            PlacedFloats pd(d, offset == 3 ? 0 : offset);
            ASSERT_EQ(build.packed(ps.data(), pd.data(), len), vpOk);
            const std::vector<float> got = pd.values();
            for (int k = 0; k < len; ++k)
                EXPECT_EQ(bitsOf(got[k]), bitsOf(expected[k])) << "len " << len << " offset " << offset << " at " << k;
            EXPECT_TRUE(pd.guardsIntact()) << "len " << len;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, ProductsTest, testing::ValuesIn(kBuilds), BuildName());

}  // namespace

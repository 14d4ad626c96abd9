// Dot products of the SSE3 build against scalar models of their partial
// sums bit for bit, the exact 16-bit kernels against int64 arithmetic and the
// rounded kernels' rows.

#include "build_table.h"
#include "placed_array.h"
#include "reduction_values.h"

#include "vectorlib/dot_products.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using namespace vpSse3;

// Skips each test of the suite when the processor lacks what the SSE3 build needs. GTEST_SKIP in
// SetUp keeps the test body from running, so no kernel is called on such a machine.
class DotProducts : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!processorRuns(kSse3BuildNeeds))
            GTEST_SKIP() << "processor cannot run the sse3 build";
    }
};

// ------------------------------------------------------------ models

// Complex (re, im) in double or float.
template <class T>
struct Cx
{
    T re = 0;
    T im = 0;
    Cx& operator+=(Cx o)
    {
        re += o.re;
        im += o.im;
        return *this;
    }
};

template <class T>
Cx<T> operator+(Cx<T> a, Cx<T> b)
{
    return a += b;
}

// The product of two floats needs at most 48 significant bits, so it is exact in double and
// rounding comes from the additions alone. Blocks of six feed pairs to A, B, A, and the tail goes
// to B[0]. With 8 elements: A = {p0+p4, p1+p5}, B = {p2+p6+p7, p3}.
double f32ToF64Model(const std::vector<float>& a, const std::vector<float>& b)
{
    const std::size_t len = a.size();
    double A[2] = {}, B[2] = {};
    auto p = [&](std::size_t i) { return double(a[i]) * double(b[i]); };
    std::size_t i = 0;
    // i never passes len, so the unsigned difference len - i cannot wrap; a test against len - 6
    // would wrap for short inputs.
    for (; len - i >= 6; i += 6)
        for (int l = 0; l < 2; ++l) {
            A[l] += p(i + l);
            B[l] += p(i + 2 + l);
            A[l] += p(i + 4 + l);
        }
    for (; i < len; ++i)
        B[0] += p(i);
    return (A[0] + B[0]) + (A[1] + B[1]);
}

// One leading element goes to A when the float source sits 4 bytes past a multiple of 8, which
// brings the rest to an 8-byte boundary. Blocks of four then alternate between A and B, and what
// remains goes to B. Needs a length of at least 1, since the leading element is taken without a
// length check.
Cx<double> f32Fc32ToFc64Model(const std::vector<float>& a, const std::vector<float>& b, std::uintptr_t address1)
{
    const std::size_t len = a.size();
    auto p = [&](std::size_t i) { return Cx<double>{double(a[i]) * double(b[2 * i]), double(a[i]) * double(b[2 * i + 1])}; };
    Cx<double> A, B;
    std::size_t i = 0;
    if (address1 % 8 == 4)
        A += p(i++);
    for (; len - i >= 4; i += 4) {
        A += p(i);
        B += p(i + 1);
        A += p(i + 2);
        B += p(i + 3);
    }
    for (; i < len; ++i)
        B += p(i);
    return A + B;
}

// Keeps four running sums in element order. S is the stored type, T the one in which products and
// sums are formed, so values are widened before they are multiplied. For (1+2i)(3+4i), A = {3, 4}
// and B = {6, 8} give {3-8, 4+6} = {-5, 10}. No address enters, so a kernel compared with this
// model must give the same bits at each placement.
template <class T, class S>
Cx<T> complexInOrderModel(const std::vector<S>& a, const std::vector<S>& b)
{
    T A[2] = {}, B[2] = {};
    for (std::size_t i = 0; i < a.size() / 2; ++i) {
        const T ar = a[2 * i], ai = a[2 * i + 1], br = b[2 * i], bi = b[2 * i + 1];
        A[0] += ar * br;
        A[1] += ar * bi;
        B[0] += ai * br;
        B[1] += ai * bi;
    }
    // The subtraction happens once, after both sums are complete; subtracting element by element
    // would round differently.
    return {A[0] - B[1], A[1] + B[0]};
}

// Products are formed and summed in float and dealt out to four partial sums. The address of the
// complex source decides whether an element is peeled off first and how long the blocks are. Needs
// a length of at least 1 because of that peeled element.
Cx<float> f32Fc32Model(const std::vector<float>& a, const std::vector<float>& b, std::uintptr_t address1,
                       std::uintptr_t address2)
{
    const std::size_t len = a.size();
    auto p = [&](std::size_t i) { return Cx<float>{a[i] * b[2 * i], a[i] * b[2 * i + 1]}; };
    Cx<float> P[4];
    std::size_t i = 0;
    std::size_t step = 6;
    if (address2 % 16 == 0) {
        step = 12;
    } else if (address2 % 8 == 0) {
        P[0] += p(i++);
        step = address1 % 4 == 0 ? 12 : 6;
    }
    // Each block starts again at P[0], so the block length changes the grouping. Blocks of 12 deal
    // evenly, while blocks of 6 give P[0] and P[1] two elements each and P[2] and P[3] one. With
    // 14 elements in blocks of 6 and no peeling, P[0] collects elements 0, 4, 6, 10 and then the
    // tail, 12 and 13.
    for (; len - i >= step; i += step)
        for (std::size_t j = 0; j < step; ++j)
            P[j % 4] += p(i + j);
    for (; i < len; ++i)
        P[0] += p(i);
    return (P[0] + P[2]) + (P[1] + P[3]);
}

// A sums the products with the real part of x, B those with its imaginary part, each in two lanes
// that alternate by element. The lanes are combined into real and imaginary parts before they are
// added to each other. Needs a length of at least 1, since element 0 may be taken before the loop.
Cx<float> fc32Model(const std::vector<float>& s1, const std::vector<float>& s2, std::uintptr_t address1,
                    std::uintptr_t address2)
{
    const std::size_t len = s1.size() / 2;
    Cx<float> A[2], B[2];
    auto take = [&](int k, const std::vector<float>& x, const std::vector<float>& y, std::size_t i) {
        A[k] += Cx<float>{x[2 * i] * y[2 * i], x[2 * i] * y[2 * i + 1]};
        B[k] += Cx<float>{x[2 * i + 1] * y[2 * i], x[2 * i + 1] * y[2 * i + 1]};
    };
    std::size_t i = 0;
    // Peels one 8-byte element when neither source is on a 16-byte boundary but one is on an
    // 8-byte boundary, which puts that one on a 16-byte boundary. With addresses 8 and 4 mod 16,
    // the rest starts at 0 and 12.
    if (address1 % 16 != 0 && address2 % 16 != 0 && (address1 % 8 == 0 || address2 % 8 == 0)) {
        take(0, s1, s2, 0);
        i = 1;
    }
    // Decided from the addresses after the peeled element. Exchanging x and y makes A.im and B.re
    // trade places; as products and the final addition commute, ordinary values give the same
    // result either way.
    const bool xIsSrc2 = (address1 + 8 * i) % 16 != 0 && (address2 + 8 * i) % 16 == 0;
    // p counts from the first element after the peeled one, not from element 0, so the peeled
    // element and its successor both land in lane 0.
    for (std::size_t p = 0; i < len; ++i, ++p)
        take(static_cast<int>(p % 2), xIsSrc2 ? s2 : s1, xIsSrc2 ? s1 : s2, i);
    float re[2], im[2];
    for (int k = 0; k < 2; ++k) {
        re[k] = A[k].re - B[k].im;
        im[k] = A[k].im + B[k].re;
    }
    return {re[0] + re[1], im[0] + im[1]};
}

// Three groupings, chosen by address: both sources on 16-byte boundaries, at least one on an
// 8-byte boundary, or neither. In the last case the products are added one after another into
// acc[0][0]. Accumulators a path leaves unused stay zero and are still part of the final sum.
double f64Model(const std::vector<double>& a, const std::vector<double>& b, std::uintptr_t address1,
                std::uintptr_t address2)
{
    const std::size_t len = a.size();
    double acc[4][2] = {};
    auto p = [&](std::size_t i) { return a[i] * b[i]; };
    std::size_t i = 0;
    auto aligned = [&](std::uintptr_t address) { return (address + 8 * i) % 16 == 0; };
    // Works on the shared i, so it continues wherever the peeling stopped. With 11 elements from i
    // = 0, elements 0 to 7 fill the eight lanes, 8 and 9 go to acc[0][0] and acc[0][1], and 10 is
    // left for the tail loop.
    auto alignedSteps = [&] {
        for (; len - i >= 8; i += 8)
            for (int k = 0; k < 8; ++k)
                acc[k / 2][k % 2] += p(i + k);
        for (; len - i >= 2; i += 2)
            for (int l = 0; l < 2; ++l)
                acc[0][l] += p(i + l);
    };
    if (aligned(address1) && aligned(address2)) {
        alignedSteps();
    } else if (address1 % 8 == 0 || address2 % 8 == 0) {
        // The second source leads whenever it is on an 8-byte boundary; the first leads only when
        // the second is not.
        const std::uintptr_t lead = address2 % 8 == 0 ? address2 : address1;
        const std::uintptr_t other = address2 % 8 == 0 ? address1 : address2;
        // The lead is a multiple of 8, so this takes at most one element. The test of i against
        // len comes first and ends the loop for a vector of one element.
        for (; i < len && !aligned(lead); ++i)
            acc[0][0] += p(i);
        if (aligned(other)) {
            alignedSteps();
        } else {
            // Only one source is aligned here, and blocks of six use three accumulators, so acc[3]
            // stays zero.
            for (; len - i >= 6; i += 6)
                for (int k = 0; k < 6; ++k)
                    acc[k / 2][k % 2] += p(i + k);
        }
    }
    for (; i < len; ++i)
        acc[0][0] += p(i);
    double s[2];
    for (int l = 0; l < 2; ++l)
        s[l] = (acc[0][l] + acc[1][l]) + (acc[2][l] + acc[3][l]);
    return s[0] + s[1];
}

// A complex double fills 16 bytes, so peeling elements could never change the alignment of the
// second source; its address selects one grouping for the whole vector.
Cx<double> f64Fc64Model(const std::vector<double>& a, const std::vector<double>& b, std::uintptr_t address2)
{
    const std::size_t len = a.size();
    auto p = [&](std::size_t i) { return Cx<double>{a[i] * b[2 * i], a[i] * b[2 * i + 1]}; };
    Cx<double> P[4];
    std::size_t i = 0;
    if (address2 % 16 == 0) {
        for (; len - i >= 4; i += 4)
            for (int k = 0; k < 4; ++k)
                P[k] += p(i + k);
    } else {
        // Seven elements here give P[2] = p0+p2+p3+p5, P[3] = p1+p4 and P[0] = p6, with P[1] still
        // zero.
        for (; len - i >= 3; i += 3) {
            P[2] += p(i);
            P[3] += p(i + 1);
            P[2] += p(i + 2);
        }
    }
    for (; i < len; ++i)
        P[0] += p(i);
    return (P[0] + P[1]) + (P[2] + P[3]);
}

// Starts at 1 because some models take element 0 without checking the length. 257 is one more than
// a multiple of 4, 8 and 16, so a long run in such blocks ends in a tail.
std::vector<std::size_t> lengths()
{
    std::vector<std::size_t> out;
    for (std::size_t len = 1; len <= 64; ++len)
        out.push_back(len);
    out.push_back(257);
    return out;
}

// Byte offsets for the float arrays. The double arrays use twice these values, which keeps them at
// multiples of 8.
const std::size_t kOffsets[] = {0, 4, 8, 12};

// Every floating-point kernel at lengths 1..64 and 257, both sources at
// every 4-byte offset mod 16: values spanning 24 binary orders make every
// change of grouping visible.
TEST_F(DotProducts, FloatingPointKernelsFollowTheirPartialSums)
{
    // Twice the longest length, because the complex kernels read two values per element from the
    // same data.
    const std::vector<float> f1 = spreadOf<float>(2 * 257, 1);
    const std::vector<float> f2 = spreadOf<float>(2 * 257, 2);
    const std::vector<double> d1 = spreadOf<double>(2 * 257, 3);
    const std::vector<double> d2 = spreadOf<double>(2 * 257, 4);
    for (std::size_t len : lengths()) {
        const std::vector<float> a(f1.begin(), f1.begin() + len), b(f2.begin(), f2.begin() + len);
        const std::vector<float> ca(f1.begin(), f1.begin() + 2 * len), cb(f2.begin(), f2.begin() + 2 * len);
        const std::vector<double> x(d1.begin(), d1.begin() + len), y(d2.begin(), d2.begin() + len);
        const std::vector<double> cx(d1.begin(), d1.begin() + 2 * len), cy(d2.begin(), d2.begin() + 2 * len);
        const std::int64_t n = static_cast<std::int64_t>(len);
        for (std::size_t o1 : kOffsets) {
            for (std::size_t o2 : kOffsets) {
                SCOPED_TRACE(testing::Message() << "len " << len << " offsets " << o1 << ", " << o2);
                const PlacedArray<float> pa(a, o1), pb(b, o2), pca(ca, o1), pcb(cb, o2);
                const auto* ca1 = reinterpret_cast<const VpComplexF32*>(pca.data());
                const auto* cb2 = reinterpret_cast<const VpComplexF32*>(pcb.data());
                double d = 0.0;
                double dc[2] = {};
                VpComplexF32 fc{};

                vpDotProductKernelF32ToF64(pa.data(), pb.data(), n, &d);
                ASSERT_TRUE(sameValue(d, f32ToF64Model(a, b))) << "F32ToF64";
                vpDotProductKernelF32Fc32ToFc64(pa.data(), cb2, n, dc);
                // The model receives the address of the placed copy the kernel read, not that of
                // the vector, since the grouping depends on it.
                Cx<double> e = f32Fc32ToFc64Model(a, cb, pa.address());
                ASSERT_TRUE(sameValue(dc[0], e.re) && sameValue(dc[1], e.im)) << "F32Fc32ToFc64";
                vpDotProductKernelFc32ToFc64(ca1, cb2, n, dc);
                e = complexInOrderModel<double>(ca, cb);
                ASSERT_TRUE(sameValue(dc[0], e.re) && sameValue(dc[1], e.im)) << "Fc32ToFc64";
                vpDotProductKernelF32Fc32(pa.data(), cb2, n, &fc);
                Cx<float> f = f32Fc32Model(a, cb, pa.address(), pcb.address());
                ASSERT_TRUE(sameValue(fc.re, f.re) && sameValue(fc.im, f.im)) << "F32Fc32";
                vpDotProductKernelFc32(ca1, cb2, n, &fc);
                f = fc32Model(ca, cb, pca.address(), pcb.address());
                ASSERT_TRUE(sameValue(fc.re, f.re) && sameValue(fc.im, f.im)) << "Fc32";

                const PlacedArray<double> px(x, 2 * o1), py(y, 2 * o2), pcx(cx, 2 * o1), pcy(cy, 2 * o2);
                vpDotProductKernelF64(px.data(), py.data(), n, &d);
                ASSERT_TRUE(sameValue(d, f64Model(x, y, px.address(), py.address()))) << "F64";
                vpDotProductKernelF64Fc64(px.data(), pcy.data(), n, dc);
                e = f64Fc64Model(x, cy, pcy.address());
                ASSERT_TRUE(sameValue(dc[0], e.re) && sameValue(dc[1], e.im)) << "F64Fc64";
                vpDotProductKernelFc64(pcx.data(), pcy.data(), n, dc);
                e = complexInOrderModel<double>(cx, cy);
                ASSERT_TRUE(sameValue(dc[0], e.re) && sameValue(dc[1], e.im)) << "Fc64";
            }
        }
    }
}

TEST_F(DotProducts, FloatingPointRows)
{
    const VpComplexF32 a{1, 2};
    const VpComplexF32 b{3, 4};
    double dc[2] = {};
    vpDotProductKernelFc32ToFc64(&a, &b, 1, dc);
    EXPECT_EQ(dc[0], -5.0);
    EXPECT_EQ(dc[1], 10.0);

    // A float product would lose the low bits of this square, so the result shows that widening
    // comes before the multiplication.
    const float big = 16777215.0f;  // 2^24 - 1: its square needs 48 bits
    double d = 0.0;
    vpDotProductKernelF32ToF64(&big, &big, 1, &d);
    EXPECT_EQ(d, 16777215.0 * 16777215.0);

    // The NaN sits in the middle of an odd length and must still reach the result.
    const std::vector<double> withNaN = {1, std::numeric_limits<double>::quiet_NaN(), 3};
    vpDotProductKernelF64(withNaN.data(), withNaN.data(), 3, &d);
    EXPECT_TRUE(std::isnan(d));
}

// ------------------------------------------------------------ rounded kernels

TEST_F(DotProducts, RoundedKernelsRoundSaturateAndKeepTheCallersMode)
{
    // One product a * b, multiplied by scale and converted to int32.
    struct Row
    {
        std::int32_t a, b;
        double scale;
        std::int32_t expected;
    };
    // 2.5, 3.5 and -2.5 go to the even neighbours 2, 4 and -2 in each rounding mode; rounding down
    // would give 2, 3 and -3. The products of 2^40 and -2^40 saturate at the two ends of int32,
    // and a NaN scale gives the lowest value.
    const Row rows[] = {
        {5, 1, 0.5, 2},
        {7, 1, 0.5, 4},
        {-5, 1, 0.5, -2},
        {1 << 20, 1 << 20, 1.0, 2147483647},
        // Just above the bound: rounding alone would give 2^31, which does
        // not fit.
        {1, 1, 2147483647.5, 2147483647},
        {1, 1, 2147483647.75, 2147483647},
        {-(1 << 20), 1 << 20, 1.0, -2147483647 - 1},
        {3, 1, std::numeric_limits<double>::quiet_NaN(), -2147483647 - 1},
    };
    for (int mode : {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD}) {
        for (const Row& r : rows) {
            // Set again for each row, so a row does not inherit a mode changed by an earlier
            // kernel call.
            std::fesetround(mode);
            std::int32_t out = 0;
            std::int32_t complexOut[2] = {};
            // Equal parts in b and a zero imaginary part in a make the complex results equal the
            // real row: a * b - 0 * b = a * b.
            const std::int32_t complexB[2] = {r.b, r.b};
            const std::int32_t complexA[2] = {r.a, 0};
            const std::int16_t a16 = static_cast<std::int16_t>(r.a);
            vpDotProductKernelS32Scaled(&r.a, &r.b, 1, &out, &r.scale);
            EXPECT_EQ(out, r.expected) << r.a << " mode " << mode;
            vpDotProductKernelS32Sc32Scaled(&r.a, complexB, 1, complexOut, &r.scale);
            EXPECT_EQ(complexOut[0], r.expected) << r.a << " mode " << mode;
            EXPECT_EQ(complexOut[1], r.expected) << r.a << " mode " << mode;
            vpDotProductKernelSc32Scaled(complexA, complexB, 1, complexOut, &r.scale);
            EXPECT_EQ(complexOut[0], r.expected) << r.a << " mode " << mode;
            // 2^20 does not fit in 16 bits and would be cut to 0, so rows with such values skip
            // the int16 kernel.
            if (a16 == r.a) {
                vpDotProductKernelS16S32Scaled(&a16, &r.b, 1, &out, &r.scale);
                EXPECT_EQ(out, r.expected) << r.a << " mode " << mode;
            }
            EXPECT_EQ(std::fegetround(), mode);
        }
    }
    // The rounding mode is thread state that outlives the test, and the nearbyint of the next test
    // depends on it. The loop uses EXPECT rather than ASSERT, so this line is reached even after a
    // failure.
    std::fesetround(FE_TONEAREST);
}

// Integer-valued sums below 2^53 are exact whatever their grouping: the
// rounded kernels at every length and int16 offset give the exact sum.
TEST_F(DotProducts, RoundedKernelsSumExactlyAtEveryLengthAndOffset)
{
    std::mt19937 rng(9);
    std::uniform_int_distribution<std::int32_t> value(-100000, 100000);
    std::vector<std::int32_t> a(2 * 100), b(2 * 100);
    for (auto& v : a)
        v = value(rng);
    for (auto& v : b)
        v = value(rng);
    // The remainder keeps the sign and stays within -32767..32767, so the cast loses nothing:
    // -100000 becomes -1696.
    std::vector<std::int16_t> a16(100);
    for (std::size_t i = 0; i < a16.size(); ++i)
        a16[i] = static_cast<std::int16_t>(a[i] % 32768);
    // A power of two scales without rounding. The largest possible sum, 64 * 2 * 10^10 = 1.28 *
    // 10^12, becomes 1.25 * 10^9, which fits in int32, so saturation cannot hide a wrong sum.
    const double scale = 0x1p-10;
    auto rounded = [&](std::int64_t sum) { return static_cast<std::int32_t>(std::nearbyint(double(sum) * scale)); };
    for (std::size_t len = 1; len <= 64; ++len) {
        std::int64_t real = 0, s16 = 0, cre = 0, cim = 0, rcRe = 0, rcIm = 0;
        for (std::size_t i = 0; i < len; ++i) {
            real += std::int64_t{a[i]} * b[i];
            s16 += std::int64_t{a16[i]} * b[i];
            rcRe += std::int64_t{a[i]} * b[2 * i];
            rcIm += std::int64_t{a[i]} * b[2 * i + 1];
            cre += std::int64_t{a[2 * i]} * b[2 * i] - std::int64_t{a[2 * i + 1]} * b[2 * i + 1];
            cim += std::int64_t{a[2 * i]} * b[2 * i + 1] + std::int64_t{a[2 * i + 1]} * b[2 * i];
        }
        const std::int64_t n = static_cast<std::int64_t>(len);
        std::int32_t out[2] = {};
        vpDotProductKernelS32Scaled(a.data(), b.data(), n, out, &scale);
        ASSERT_EQ(out[0], rounded(real)) << len;
        vpDotProductKernelS32Sc32Scaled(a.data(), b.data(), n, out, &scale);
        ASSERT_EQ(out[0], rounded(rcRe)) << len;
        ASSERT_EQ(out[1], rounded(rcIm)) << len;
        vpDotProductKernelSc32Scaled(a.data(), b.data(), n, out, &scale);
        ASSERT_EQ(out[0], rounded(cre)) << len;
        ASSERT_EQ(out[1], rounded(cim)) << len;
        // Odd offsets are included, so the int16 source need not even be aligned to its own size.
        for (std::size_t offset = 0; offset < 16; ++offset) {
            const PlacedArray<std::int16_t> p(std::vector<std::int16_t>(a16.begin(), a16.begin() + len), offset);
            vpDotProductKernelS16S32Scaled(p.data(), b.data(), n, out, &scale);
            ASSERT_EQ(out[0], rounded(s16)) << len << " offset " << offset;
        }
    }
}

// ------------------------------------------------------------ exact kernels

TEST_F(DotProducts, ExactInt16KernelsAtEveryLengthAndOffset)
{
    std::mt19937 rng(10);
    std::uniform_int_distribution<int> value(-32768, 32767);
    std::vector<std::int16_t> a(2 * 300), b(2 * 300);
    for (auto& v : a)
        v = static_cast<std::int16_t>(value(rng));
    for (auto& v : b)
        v = static_cast<std::int16_t>(value(rng));
    // Runs of -32768, whose pair sums reach 2^31.
    for (std::size_t i = 40; i < 80; ++i)
        a[i] = b[i] = -32768;
    std::vector<std::size_t> lens = lengths();
    lens.push_back(300);
    for (std::size_t len : lens) {
        std::int64_t real = 0, rcRe = 0, rcIm = 0, cre = 0, cim = 0;
        for (std::size_t i = 0; i < len; ++i) {
            real += std::int64_t{a[i]} * b[i];
            rcRe += std::int64_t{a[i]} * b[2 * i];
            rcIm += std::int64_t{a[i]} * b[2 * i + 1];
            cre += std::int64_t{a[2 * i]} * b[2 * i] - std::int64_t{a[2 * i + 1]} * b[2 * i + 1];
            // Widened before multiplying because two products of -32768 by itself add up to 2^31,
            // which would overflow int.
            cim += std::int64_t{a[2 * i]} * b[2 * i + 1] + std::int64_t{a[2 * i + 1]} * b[2 * i];
        }
        const std::vector<std::int16_t> as(a.begin(), a.begin() + len), bs(b.begin(), b.begin() + len);
        const std::vector<std::int16_t> ca(a.begin(), a.begin() + 2 * len), cb(b.begin(), b.begin() + 2 * len);
        const std::int64_t n = static_cast<std::int64_t>(len);
        for (std::size_t o1 = 0; o1 < 16; ++o1) {
            // Offset 1 places the second source at an odd address; the first source takes all
            // sixteen offsets.
            for (std::size_t o2 : {0, 2, 4, 8, 1}) {
                SCOPED_TRACE(testing::Message() << "len " << len << " offsets " << o1 << ", " << o2);
                const PlacedArray<std::int16_t> pa(as, o1), pb(bs, o2), pca(ca, o1), pcb(cb, o2);
                std::int64_t out[2] = {};
                vpDotProductKernelS16ToS64(pa.data(), pb.data(), n, out);
                ASSERT_EQ(out[0], real);
                // The block kernel must give the same sum as the plain one, at lengths that are
                // not whole blocks too.
                vpDotProductBlockKernelS16ToS64(pa.data(), pb.data(), n, out);
                ASSERT_EQ(out[0], real);
                vpDotProductKernelS16Sc16ToSc64(pa.data(), pcb.data(), n, out);
                ASSERT_EQ(out[0], rcRe);
                ASSERT_EQ(out[1], rcIm);
                vpDotProductKernelSc16ToSc64(pca.data(), pcb.data(), n, out);
                ASSERT_EQ(out[0], cre);
                ASSERT_EQ(out[1], cim);
            }
        }
    }
}

TEST_F(DotProducts, ExactInt16Rows)
{
    std::int64_t out[2] = {};
    // 16 products of 2^30 give 2^34, which 32-bit partial sums could not hold.
    const std::vector<std::int16_t> lowest(16, -32768);
    const std::vector<std::int16_t> highest(16, 32767);
    vpDotProductKernelS16ToS64(lowest.data(), lowest.data(), 16, out);
    EXPECT_EQ(out[0], std::int64_t{1} << 34);
    vpDotProductBlockKernelS16ToS64(highest.data(), lowest.data(), 16, out);
    EXPECT_EQ(out[0], 16 * (32767 * std::int64_t{-32768}));

    // (-32768 - 32768i) squared has real part 2^30 - 2^30 = 0 and imaginary part 2^30 + 2^30 =
    // 2^31, just past int32. Four such elements give 2^33.
    const PlacedArray<std::int16_t> one(std::vector<std::int16_t>(2, -32768), 0);
    vpDotProductKernelSc16ToSc64(one.data(), one.data(), 1, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], std::int64_t{1} << 31);
    const PlacedArray<std::int16_t> four(std::vector<std::int16_t>(8, -32768), 0);
    vpDotProductKernelSc16ToSc64(four.data(), four.data(), 4, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], std::int64_t{1} << 33);
}

}  // namespace

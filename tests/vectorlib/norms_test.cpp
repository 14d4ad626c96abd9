// Norms and difference norms of every build against scalar models of their
// walks, bit for bit, and the 16-bit kernels against int64 arithmetic.

#include "build_fixture.h"
#include "placed_array.h"
#include "reduction_values.h"

#include "vectorlib/norms.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

// Kernels return nothing and write their result through the last pointer. Since noexcept is part
// of a function's type, a kernel declared without it cannot be stored here.
template <class T>
using UnaryFn = void (*)(const T*, std::int32_t, T*) noexcept;
template <class T>
using BinaryFn = void (*)(const T*, const T*, std::int32_t, T*) noexcept;
using S16ToS32Fn = void (*)(const std::int16_t*, std::int32_t, std::int32_t*) noexcept;
using S16ToS64Fn = void (*)(const std::int16_t*, std::int32_t, std::int64_t*) noexcept;
using S16DiffFn = void (*)(const std::int16_t*, const std::int16_t*, std::int32_t, std::int64_t*) noexcept;

// Filled by position from NORMS_BUILD. Many neighbours have the same type, for example infF32 and
// l1F32, so swapping two entries would still compile and would test one kernel against the other's
// model. Keep the member order and the macro in step.
struct NormsBuild : BuildInfo
{
    S16ToS32Fn infS16, l1S16;
    S16ToS64Fn l2S16;
    S16DiffFn diffInfS16, diffL1S16, diffL2S16;
    UnaryFn<float> infF32, l1F32;
    BinaryFn<float> diffInfF32, diffL1F32, diffL2F32;
    UnaryFn<double> infF64, l1F64, l2F64;
    BinaryFn<double> diffInfF64, diffL1F64, diffL2F64;
};

// The inner braces fill the BuildInfo base; the kernels follow in the order of the members, each
// taken from the namespace ns.
#define NORMS_BUILD(ns, name, needs)                                                                          \
    NormsBuild                                                                                                \
    {                                                                                                         \
        {name, needs}, ns::vpNormInfKernelS16, ns::vpNormL1KernelS16, ns::vpNormL2SquaredKernelS16,         \
            ns::vpNormDiffInfKernelS16, ns::vpNormDiffL1KernelS16, ns::vpNormDiffL2SquaredKernelS16,          \
            ns::vpNormInfKernelF32, ns::vpNormL1KernelF32, ns::vpNormDiffInfKernelF32,                        \
            ns::vpNormDiffL1KernelF32, ns::vpNormDiffL2SquaredKernelF32, ns::vpNormInfKernelF64,              \
            ns::vpNormL1KernelF64, ns::vpNormL2SquaredKernelF64, ns::vpNormDiffInfKernelF64,                  \
            ns::vpNormDiffL1KernelF64, ns::vpNormDiffL2SquaredKernelF64                                       \
    }

const NormsBuild kBuilds[] = {
    NORMS_BUILD(vpAvx, "avx", kAvxBuildNeeds),
    NORMS_BUILD(vpSse41, "sse41", kSse41BuildNeeds),
    NORMS_BUILD(vpSse3, "sse3", kSse3BuildNeeds),
};

// ------------------------------------------------------------------ models

enum class Kind
{
    // Inf is the largest absolute value, L1 the sum of absolute values, and L2 the sum of squares,
    // with no square root taken.
    Inf,
    L1,
    L2,
};

// The per-element value in the element type.
template <class T>
T elementValue(Kind kind, T x, T y)
{
    // Single-array kernels pass y as zero, which leaves x unchanged. For L2 the difference is
    // rounded to T before it is squared, and the bit-for-bit comparison depends on that.
    const T d = x - y;
    return kind == Kind::L2 ? d * d : std::fabs(d);
}

// The combining operation: a sum, or running > newcomer ? running : newcomer.
template <class T>
T combine(Kind kind, T running, T newcomer)
{
    // The order of the arguments matters for NaN, since a comparison with NaN is false and the
    // newcomer is then taken. A running 3 with a NaN newcomer gives NaN, but a running NaN with
    // newcomer 3 gives 3. std::max would keep the running value in both cases.
    if (kind == Kind::Inf)
        return running > newcomer ? running : newcomer;
    return running + newcomer;
}

// The float walk, written from its description: v holds the element values,
// address is that of the first source.
float floatWalkModel(Kind kind, const std::vector<float>& v, std::uintptr_t address)
{
    const std::uint32_t len = static_cast<std::uint32_t>(v.size());
    float a[4] = {};
    float b[4] = {};
    std::uint32_t i = 0;
    // A step feeding `count` lanes of acc from element i; the others take +0.
    auto feed = [&](float* acc, std::uint32_t count) {
        // The zeros for unfed lanes are not neutral for Inf: a NaN already held in such a lane is
        // replaced by +0.
        for (std::uint32_t k = 0; k < 4; ++k)
            acc[k] = combine(kind, acc[k], k < count ? v[i + k] : 0.0f);
        i += count;
    };
    // Only an element-aligned address gets a head that brings it to a 16-byte boundary; at any
    // other address the walk starts straight with the main loop.
    if (address % 4 == 0 && address % 16 != 0) {
        // Elements up to the boundary: an address of 4 mod 16 gives (16 - 4) / 4 = 3, fed as a
        // pair and then a single.
        const std::uint32_t h = static_cast<std::uint32_t>((16 - address % 16) / 4);
        // Keeps i from passing len. With two elements and h = 3, the unsigned len - i would wrap
        // to a huge number and the loop would read past the end of v.
        if (len > h) {
            if (h >= 2)
                feed(a, 2);
            if (h % 2 == 1)
                feed(a, 1);
        }
    }
    // Each round takes eight elements, four into a and four into b. The grouping decides how a
    // floating-point sum rounds, so the lanes must not be merged before the end.
    while (len - i >= 8) {
        feed(a, 4);
        feed(b, 4);
    }
    // Between 0 and 7 elements remain, and the bits of the count pick the steps: 7 is fed as 4, 2
    // and 1. All go into a, starting from lane 0 each time.
    const std::uint32_t rest = len - i;
    if (rest & 4)
        feed(a, 4);
    if (rest & 2)
        feed(a, 2);
    if (rest & 1)
        feed(a, 1);
    float c[4];
    for (int k = 0; k < 4; ++k)
        c[k] = combine(kind, a[k], b[k]);
    const float d0 = combine(kind, c[0], c[2]);
    const float d1 = combine(kind, c[1], c[3]);
    // d0 comes last as the newcomer, so for Inf a NaN in d0 survives while one in d1 is dropped.
    // Swapping the two would leave sums of ordinary numbers unchanged but alter the NaN results.
    return combine(kind, d1, d0);
}

// The double walk: element 0 alone at 8 mod 16, steps of 4 into A and B, a
// pair and a single into A.
double doubleWalkModel(Kind kind, const std::vector<double>& v, std::uintptr_t address)
{
    const std::uint32_t len = static_cast<std::uint32_t>(v.size());
    double a[2] = {};
    double b[2] = {};
    std::uint32_t i = 0;
    auto feed = [&](double* acc, std::uint32_t count) {
        for (std::uint32_t k = 0; k < 2; ++k)
            acc[k] = combine(kind, acc[k], k < count ? v[i + k] : 0.0);
        i += count;
    };
    // Needs at least one element: with none, i would become 1 and len - i would wrap.
    if (address % 16 == 8)
        feed(a, 1);
    while (len - i >= 4) {
        feed(a, 2);
        feed(b, 2);
    }
    const std::uint32_t rest = len - i;
    if (rest & 2)
        feed(a, 2);
    if (rest & 1)
        feed(a, 1);
    // Lane 1 is the newcomer here, the reverse of the float walk, so a NaN left in lane 1 survives
    // and one in lane 0 is dropped.
    return combine(kind, combine(kind, a[0], b[0]), combine(kind, a[1], b[1]));
}

// A null y stands for a single-array kernel. Otherwise y must have at least as many elements as x.
template <class T>
std::vector<T> elementValues(Kind kind, const std::vector<T>& x, const std::vector<T>* y)
{
    std::vector<T> v(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        v[i] = elementValue(kind, x[i], y != nullptr ? (*y)[i] : T(0));
    return v;
}

// This overload and the next let the templated checks pick the right walk from the element type.
float walkModel(Kind kind, const std::vector<float>& v, std::uintptr_t address)
{
    return floatWalkModel(kind, v, address);
}

double walkModel(Kind kind, const std::vector<double>& v, std::uintptr_t address)
{
    return doubleWalkModel(kind, v, address);
}

// One kernel of a floating-point type: single array (unary) or difference.
template <class T>
struct Kernel
{
    // Exactly one of unary and binary is set; run calls the one that is, and the checks use the
    // same test to decide whether y matters.
    const char* name;
    Kind kind;
    UnaryFn<T> unary;
    BinaryFn<T> binary;

    T run(const T* x, const T* y, std::int32_t len) const
    {
        // No norm is negative, so a kernel that writes nothing leaves a value that cannot match
        // the model.
        T out = T(-12345);
        if (unary != nullptr)
            unary(x, len, &out);
        else
            binary(x, y, len, &out);
        return out;
    }
};

// Five rows against six for double, because the build table holds no single-array L2 kernel for
// float.
std::vector<Kernel<float>> floatKernels(const NormsBuild& b)
{
    return {{"NormInfF32", Kind::Inf, b.infF32, nullptr},
            {"NormL1F32", Kind::L1, b.l1F32, nullptr},
            {"NormDiffInfF32", Kind::Inf, nullptr, b.diffInfF32},
            {"NormDiffL1F32", Kind::L1, nullptr, b.diffL1F32},
            {"NormDiffL2SquaredF32", Kind::L2, nullptr, b.diffL2F32}};
}

std::vector<Kernel<double>> doubleKernels(const NormsBuild& b)
{
    return {{"NormInfF64", Kind::Inf, b.infF64, nullptr},
            {"NormL1F64", Kind::L1, b.l1F64, nullptr},
            {"NormL2SquaredF64", Kind::L2, b.l2F64, nullptr},
            {"NormDiffInfF64", Kind::Inf, nullptr, b.diffInfF64},
            {"NormDiffL1F64", Kind::L1, nullptr, b.diffL1F64},
            {"NormDiffL2SquaredF64", Kind::L2, nullptr, b.diffL2F64}};
}

// Every kernel of type T at lengths 1..64 and a few longer, with the first
// source at every byte offset 0..15 and the second at a few, against the
// model.  The values span 24 binary orders, so any change of grouping shows.
template <class T>
void checkAgainstModel(const std::vector<Kernel<T>>& kernels, const std::vector<T>& x, const std::vector<T>& y)
{
    // Callers must supply at least 257 elements in x and y, the longest length used here.
    std::vector<std::size_t> lengths;
    for (std::size_t len = 1; len <= 64; ++len)
        lengths.push_back(len);
    for (std::size_t len : {100, 257})
        lengths.push_back(len);
    for (const Kernel<T>& k : kernels) {
        for (std::size_t len : lengths) {
            const std::vector<T> xs(x.begin(), x.begin() + len);
            const std::vector<T> ys(y.begin(), y.begin() + len);
            const std::vector<T> v = elementValues(k.kind, xs, k.binary != nullptr ? &ys : nullptr);
            for (std::size_t offset1 = 0; offset1 < 16; ++offset1) {
                const PlacedArray<T> px(xs, offset1);
                // The walk depends on the address of the first source alone, so one expected value
                // serves every offset of the second. A kernel that also adapted to the second
                // address would fail here.
                const T expected = walkModel(k.kind, v, px.address());
                for (std::size_t offset2 : {0, 4, 8, 12, 3}) {
                    // A single-array kernel never reads y, so one pass is enough.
                    if (k.unary != nullptr && offset2 != 0)
                        continue;
                    const PlacedArray<T> py(ys, offset2);
                    const T got = k.run(px.data(), py.data(), static_cast<std::int32_t>(len));
                    ASSERT_TRUE(sameValue(got, expected)) << k.name << " len " << len << " offsets " << offset1 << ", "
                                                     << offset2 << ": " << got << " vs " << expected;
                }
            }
        }
    }
}

// A NaN at every position of arrays up to 33 elements: which NaN survives
// the infinity kernels' walk, and that the sums propagate it.
template <class T>
void checkNaNPositions(const std::vector<Kernel<T>>& kernels)
{
    const T nan = std::numeric_limits<T>::quiet_NaN();
    for (const Kernel<T>& k : kernels) {
        for (std::size_t len : {1, 2, 3, 5, 8, 9, 16, 19, 33}) {
            for (std::size_t pos = 0; pos < len; ++pos) {
                std::vector<T> xs = spreadOf<T>(len, 7);
                const std::vector<T> ys = spreadOf<T>(len, 8);
                xs[pos] = nan;
                const std::vector<T> v = elementValues(k.kind, xs, k.binary != nullptr ? &ys : nullptr);
                // For float these offsets give heads of 0, 3, 2 and 1 elements. For double only
                // offset 8 produces a head.
                for (std::size_t offset : {0, 4, 8, 12}) {
                    const PlacedArray<T> px(xs, offset);
                    const PlacedArray<T> py(ys, 0);
                    const T expected = walkModel(k.kind, v, px.address());
                    const T got = k.run(px.data(), py.data(), static_cast<std::int32_t>(len));
                    ASSERT_TRUE(sameValue(got, expected))
                        << k.name << " len " << len << " NaN at " << pos << " offset " << offset << ": " << got;
                    // Adding to a NaN gives NaN in whatever lane it sits, so sums must report it.
                    // For Inf its fate depends on the position, and only the model can tell.
                    if (k.kind != Kind::Inf) {
                        ASSERT_TRUE(std::isnan(got)) << k.name;
                    }
                }
            }
        }
    }
}

using NormKernels = BuildTest<NormsBuild>;

TEST_P(NormKernels, FloatKernelsFollowTheFloatWalk)
{
    // Different seeds keep the two sources apart; equal ones would make every difference zero and
    // hide errors.
    checkAgainstModel(floatKernels(GetParam()), spreadOf<float>(257, 1), spreadOf<float>(257, 2));
}

TEST_P(NormKernels, DoubleKernelsFollowTheDoubleWalk)
{
    checkAgainstModel(doubleKernels(GetParam()), spreadOf<double>(257, 3), spreadOf<double>(257, 4));
}

TEST_P(NormKernels, NaNSurvivesOnlyWhereTheWalkKeepsIt)
{
    checkNaNPositions(floatKernels(GetParam()));
    checkNaNPositions(doubleKernels(GetParam()));
}

TEST_P(NormKernels, InfinityNormNaNRows)
{
    const NormsBuild& b = GetParam();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    float out = -1.0f;
    b.infF32(&nan, 1, &out);
    // The NaN ends up in a[0], where it is the running value against b[0] = 0, so the zero wins.
    EXPECT_TRUE(sameValue(out, 0.0f));

    // Eight elements at a 16-byte boundary: element 6 reaches b2 last.
    std::vector<float> eight = {1, -9, 3, -4, 5, 6, 7, -8};
    eight[6] = nan;
    // The temporary PlacedArray lives until the end of the full expression, so its pointer stays
    // valid for the call.
    b.infF32(PlacedArray<float>(eight, 0).data(), 8, &out);
    // The NaN is the newcomer at each step: b[2] into c[2], c[2] into d0, and d0 into the result.
    EXPECT_TRUE(std::isnan(out));
    // Element 7 NaN: lanes 1 and 3 are dropped, the largest of 0, 2, 4, 6 wins.
    eight = {1, -9, 3, -4, 5, 6, 7, nan};
    b.infF32(PlacedArray<float>(eight, 0).data(), 8, &out);
    EXPECT_EQ(out, 7.0f);

    double dout = -1.0;
    std::vector<double> four = {1, -2, 3, std::numeric_limits<double>::quiet_NaN()};
    b.infF64(PlacedArray<double>(four, 0).data(), 4, &dout);
    // Element 3 lands in b[1], and lane 1 is the newcomer in the final step.
    EXPECT_TRUE(std::isnan(dout));
    four = {1, -2, std::numeric_limits<double>::quiet_NaN(), -5};
    b.infF64(PlacedArray<double>(four, 0).data(), 4, &dout);
    // Element 2 makes lane 0 NaN, while lane 1 holds max(2, 5) = 5; the last step compares NaN >
    // 5, which is false, and takes 5.
    EXPECT_EQ(dout, 5.0);
}

TEST_P(NormKernels, SumsOfInfinities)
{
    const NormsBuild& b = GetParam();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> x = {1, inf, -3, 4, 5};
    float out = 0.0f;
    b.l1F32(x.data(), 5, &out);
    EXPECT_EQ(out, inf);
    // The array is subtracted from itself, and inf - inf is NaN, which the sum then carries to the
    // end.
    b.diffL1F32(x.data(), x.data(), 5, &out);
    EXPECT_TRUE(std::isnan(out));
}

// ------------------------------------------------------------ 16-bit kernels

std::vector<std::int16_t> randomS16(std::size_t n, std::uint32_t seed)
{
    std::vector<std::int16_t> v = randomInt16(n, seed);
    // The extremes, where the wide forms overflow.
    if (n > 3) {
        // The absolute value of -32768 does not fit in 16 bits. Requiring more than three elements
        // keeps the two planted positions apart: for n = 4 they are 1 and 2.
        v[1] = -32768;
        v[n - 2] = 32767;
    }
    return v;
}

struct S16Expected
{
    std::int32_t inf;
    // Only the low 32 bits of the sum, held unsigned so that wraparound is well defined.
    std::uint32_t l1Low;
    std::int64_t l2, diffInf, diffL1, diffL2;
};

S16Expected exactS16(const std::vector<std::int16_t>& x, const std::vector<std::int16_t>& y)
{
    S16Expected e{};
    std::int64_t l1 = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        // Widened before subtracting: 32767 - (-32768) is 65535, and its square, 4294836225, no
        // longer fits in 32 signed bits.
        const std::int64_t a = x[i];
        const std::int64_t d = a - y[i];
        e.inf = std::max<std::int32_t>(e.inf, static_cast<std::int32_t>(std::abs(a)));
        l1 += std::abs(a);
        e.l2 += a * a;
        e.diffInf = std::max(e.diffInf, std::abs(d));
        e.diffL1 += std::abs(d);
        e.diffL2 += d * d;
    }
    e.l1Low = static_cast<std::uint32_t>(l1);
    return e;
}

void checkS16(const NormsBuild& b, const std::vector<std::int16_t>& xs, const std::vector<std::int16_t>& ys,
              std::size_t offset1, std::size_t offset2)
{
    const PlacedArray<std::int16_t> px(xs, offset1);
    const PlacedArray<std::int16_t> py(ys, offset2);
    const std::int32_t len = static_cast<std::int32_t>(xs.size());
    const S16Expected e = exactS16(xs, ys);
    std::int32_t r32 = -1;
    std::int64_t r64 = -1;
    b.infS16(px.data(), len, &r32);
    ASSERT_EQ(r32, e.inf) << "inf len " << len << " offset " << offset1;
    b.l1S16(px.data(), len, &r32);
    // Compared as unsigned, because the low 32 bits of a large sum may have the sign bit set.
    ASSERT_EQ(static_cast<std::uint32_t>(r32), e.l1Low) << "L1 len " << len << " offset " << offset1;
    b.l2S16(px.data(), len, &r64);
    ASSERT_EQ(r64, e.l2) << "L2 len " << len << " offset " << offset1;
    b.diffInfS16(px.data(), py.data(), len, &r64);
    ASSERT_EQ(r64, e.diffInf) << "diff inf len " << len << " offsets " << offset1 << ", " << offset2;
    b.diffL1S16(px.data(), py.data(), len, &r64);
    ASSERT_EQ(r64, e.diffL1) << "diff L1 len " << len << " offsets " << offset1 << ", " << offset2;
    b.diffL2S16(px.data(), py.data(), len, &r64);
    ASSERT_EQ(r64, e.diffL2) << "diff L2 len " << len << " offsets " << offset1 << ", " << offset2;
}

TEST_P(NormKernels, Int16KernelsAreExactAtEveryLengthAndOffset)
{
    const std::vector<std::int16_t> x = randomS16(300, 5);
    const std::vector<std::int16_t> y = randomS16(300, 6);
    for (std::size_t len = 1; len <= 64; ++len) {
        const std::vector<std::int16_t> xs(x.begin(), x.begin() + len);
        const std::vector<std::int16_t> ys(y.begin(), y.begin() + len);
        // Odd offsets are included, so the kernels also run on arrays that are not aligned to
        // their 16-bit elements.
        for (std::size_t offset1 = 0; offset1 < 16; ++offset1)
            for (std::size_t offset2 : {0, 2, 6, 1})
                checkS16(GetParam(), xs, ys, offset1, offset2);
    }
    // The planted 32767 sits at index 298, so this full-length run is the only one to reach it.
    checkS16(GetParam(), x, y, 2, 0);
}

TEST_P(NormKernels, Int16ExtremeRows)
{
    const NormsBuild& b = GetParam();
    std::int32_t r32 = 0;
    std::int64_t r64 = 0;
    const std::vector<std::int16_t> lowest(16, -32768);
    const std::vector<std::int16_t> highest(16, 32767);
    b.infS16(lowest.data(), 16, &r32);
    EXPECT_EQ(r32, 32768);
    b.l2S16(lowest.data(), 16, &r64);
    // Sixteen squares of 2^30 each make 2^34, beyond a 32-bit total.
    EXPECT_EQ(r64, std::int64_t{1} << 34);
    b.diffInfS16(highest.data(), lowest.data(), 16, &r64);
    EXPECT_EQ(r64, 65535);

    // The L1 sum keeps only its low 32 bits: 131073 * 32768 = 2^32 + 32768.
    const std::vector<std::int16_t> many(131073, -32768);
    b.l1S16(many.data(), 131073, &r32);
    EXPECT_EQ(r32, 32768);
}

TEST_P(NormKernels, DifferenceL1StaysExactBeyondThe32BitPartialSums)
{
    // 300000 differences of 65535 overflow any 32-bit partial sum that is not
    // folded into the total in time.
    const std::vector<std::int16_t> high(300000, 32767);
    const std::vector<std::int16_t> low(300000, -32768);
    for (std::size_t offset : {0, 2, 1}) {
        const PlacedArray<std::int16_t> px(high, offset);
        std::int64_t r = 0;
        GetParam().diffL1S16(px.data(), low.data(), 300000, &r);
        // Spread over four 32-bit lanes, each lane would collect 75000 * 65535 = 4915125000, more
        // than the 4294967295 it can hold. The expected product is formed in 64 bits for the same
        // reason.
        EXPECT_EQ(r, std::int64_t{300000} * 65535) << "offset " << offset;
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, NormKernels, testing::ValuesIn(kBuilds), BuildName{});

}  // namespace

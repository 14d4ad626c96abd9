/*
 * Runs the minimum, complex product, absolute value, scan and fill kernels and compares them with
 * scalar results computed here. Function-pointer tables and a build macro let one test body
 * exercise several instruction-set builds. Most tests sweep lengths and byte offsets, since vector
 * code may take different paths for heads, tails and misaligned data. Inputs are copied into
 * arenas whose guard bytes reveal writes outside the destination. Results are compared by bits
 * where NaN or the sign of zero matters.
 */
#include "kernel_map_check.h"

#include "vectorlib/elementwise_kernels.h"
#include "vectorlib/fill_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Of the thirteen picks, 6 yields a special value and the rest a multiple of 0.75 from -4.5 to
// 3.75. So few distinct values make ties between two vectors common. The same seed gives the same
// vector.
std::vector<float> floatValues(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pick(-6, 6);
    const float specials[] = {kNaNf, -kNaNf, 0.0f, -0.0f, std::numeric_limits<float>::infinity()};
    std::vector<float> out(n);
    for (auto& v : out) {
        const int k = pick(rng);
        v = k == 6 ? specials[rng() % 5] : static_cast<float>(k) * 0.75f;
    }
    return out;
}

using MinFn = void (*)(const float*, float*, std::uint32_t) noexcept;
using MulFn = void (*)(const VpComplexF32*, const VpComplexF32*, VpComplexF32*, std::uint32_t) noexcept;

// One build's kernels together with the processor features they need; the tests check required
// before calling through the pointers.
struct MinMulBuild
{
    const char* name;
    VpCpuFeatureMask required;
    MinFn min;
    MulFn mul;
};

const MinMulBuild kMinMulBuilds[] = {
    {"avx", kAvxBuildNeeds, vpAvx::vpElementwiseMinInPlaceKernelF32, vpAvx::vpMulKernelFc32},
    {"sse41", kSse41BuildNeeds, vpSse41::vpElementwiseMinInPlaceKernelF32, vpSse41::vpMulKernelFc32},
    {"sse3", kSse3BuildNeeds, vpSse3::vpElementwiseMinInPlaceKernelF32, vpSse3::vpMulKernelFc32},
};

TEST(ElementwiseMinimum, KeepsTheSmallerWithTheProcessorsNaNAndZeroRule)
{
    for (const auto& build : kMinMulBuilds) {
        if (!processorRuns(build.required))
            continue;
        SCOPED_TRACE(build.name);
        for (std::uint32_t len = 1; len <= 70; ++len) {
            // Different seeds for source and destination, so the two vectors are not copies of
            // each other.
            const std::vector<float> src = floatValues(len, len), old = floatValues(len, len + 1000);
            for (std::size_t offset = 0; offset < 16; ++offset) {
                Arena dstArena(4 * len + 16), srcArena(4 * len + 16);
                unsigned char* d = dstArena.at(offset);
                // Offset 7 leaves the source unaligned even for a float, while 0 leaves it at the
                // arena's base; the mix also varies the distance between the alignments of source
                // and destination.
                unsigned char* s = srcArena.at(offset % 3 == 0 ? 0 : 7);
                if (len != 0) {
                    std::memcpy(d, old.data(), 4 * len);
                    std::memcpy(s, src.data(), 4 * len);
                }
                build.min(reinterpret_cast<const float*>(s), reinterpret_cast<float*>(d), len);
                ASSERT_TRUE(dstArena.guardIntactOutside(d, 4 * std::size_t(len))) << len << " at " << offset;
                const std::vector<float> got = readFloats(d, len);
                for (std::uint32_t i = 0; i < len; ++i) {
                    // The destination is the second operand and wins whenever the comparison is
                    // false. A NaN in the source therefore leaves the old value, a NaN already in
                    // the destination stays, and 0.0 against -0.0 keeps whichever was there.
                    const float want = src[i] < old[i] ? src[i] : old[i];
                    // Compared by bits because NaN never equals itself and 0.0 == -0.0 would hide
                    // a wrong choice.
                    ASSERT_EQ(bitsOf(got[i]), bitsOf(want)) << len << " at " << offset << ", element " << i;
                }
            }
        }
        // A length of 0 at an address that is not a multiple of 4 touches nothing.
        Arena arena(16);
        build.min(arena.floatsAt(8), arena.floatsAt(1), 0);
        EXPECT_TRUE(arena.guardIntactOutside(arena.at(0), 0));
    }
}

// Rounds each product and then the sum, all in float. A fused multiply-add would round once and
// could differ in the last bit, which the memcmp below would report.
VpComplexF32 product(VpComplexF32 a, VpComplexF32 b)
{
    return {(a.re * b.re) - (a.im * b.im), (a.im * b.re) + (a.re * b.im)};
}

TEST(ComplexProduct, EveryPathGivesTheRoundedProducts)
{
    for (const auto& build : kMinMulBuilds) {
        if (!processorRuns(build.required))
            continue;
        SCOPED_TRACE(build.name);
        VpComplexF32 a1{1, 2}, b1{3, 4}, r1{};
        build.mul(&a1, &b1, &r1, 1);
        EXPECT_EQ(r1.re, -5.0f);
        EXPECT_EQ(r1.im, 10.0f);

        std::mt19937 rng(3);
        std::uniform_real_distribution<float> value(-3.0f, 3.0f);
        for (std::uint32_t len = 0; len <= 40; ++len) {
            std::vector<VpComplexF32> a(len), b(len), want(len);
            for (std::uint32_t i = 0; i < len; ++i) {
                a[i] = {value(rng), value(rng)};
                b[i] = {value(rng), value(rng)};
                // Computed from the vectors before the kernel runs, so an in-place call that
                // overwrites its input cannot disturb the expectation.
                want[i] = product(a[i], b[i]);
            }
            const std::size_t bytes = 8 * std::size_t(len);
            for (std::size_t offset = 0; offset < 16; offset += 4) {
                for (int into = 0; into < 3; ++into) {  // separate, dst = a, dst = b
                    Arena aArena(bytes), bArena(bytes), dArena(bytes + 16);
                    // The first source alternates between offsets 0 and 8 while the second goes
                    // through 0, 4, 8 and 12, which pairs equal and different alignments.
                    unsigned char* pa = aArena.at(offset % 8 == 0 ? 0 : 8);
                    unsigned char* pb = bArena.at(offset);
                    // An empty vector may return a null data pointer, which memcpy must not be
                    // given even for zero bytes.
                    if (len != 0) {
                        std::memcpy(pa, a.data(), bytes);
                        std::memcpy(pb, b.data(), bytes);
                    }
                    unsigned char* pd = into == 1 ? pa : into == 2 ? pb : dArena.at(offset);
                    build.mul(reinterpret_cast<const VpComplexF32*>(pa), reinterpret_cast<const VpComplexF32*>(pb),
                              reinterpret_cast<VpComplexF32*>(pd), len);
                    // The guard of dArena says something about the kernel only when the kernel
                    // writes there; in the in-place cases the destination is one of the sources.
                    if (into == 0) {
                        ASSERT_TRUE(dArena.guardIntactOutside(pd, bytes));
                    }
                    if (len != 0) {
                        ASSERT_EQ(std::memcmp(pd, want.data(), bytes), 0) << len << " at " << offset << ", " << into;
                    }
                }
            }
        }
    }
}

std::vector<std::int16_t> everyS16()
{
    std::vector<std::int16_t> all;
    // The counter is an int because an int16 counter could never exceed 32767 and the loop would
    // not end.
    for (int v = -32768; v <= 32767; ++v)
        all.push_back(static_cast<std::int16_t>(v));
    return all;
}

TEST(AbsoluteValue, SaturatesAndClearsTheSignInEveryPath)
{
    using S16 = std::int16_t;
    using S32 = std::int32_t;
    const auto s16 = VP_MAP_SSE_BUILDS(S16, vpAbsKernelS16(src, dst, len));
    // The magnitude of -32768 does not fit in int16, so the expected result saturates to 32767
    // instead of wrapping back to -32768.
    auto absS16 = [](S16 x) { return x == -32768 ? S16(32767) : S16(x < 0 ? -x : x); };
    const std::vector<S16> all = everyS16();
    checkMapKernel<S16>("abs int16", s16, absS16, all);
    // Runs the complete set of 65536 inputs in one call per build, so each possible value is
    // checked.
    for (const auto& build : s16) {
        std::vector<S16> out(all.size());
        build.run(all.data(), out.data(), std::int32_t(all.size()));
        for (std::size_t i = 0; i < all.size(); ++i)
            ASSERT_EQ(out[i], absS16(all[i])) << build.name;
    }

    // The lowest value saturates to the maximum; its neighbour, lowest + 1, reaches the same
    // maximum by plain negation.
    const std::vector<S32> ints = {std::numeric_limits<S32>::min(), -5, -1, 0, 1, 7,
                                   std::numeric_limits<S32>::max(), -123456789, std::numeric_limits<S32>::min() + 1};
    // The lowest value is tested before the negation because negating it would overflow a signed
    // int, which is undefined.
    checkMapKernel<S32>("abs int32", VP_MAP_SSE_BUILDS(S32, vpAbsKernelS32(src, dst, len)),
                        [](S32 x) { return x == std::numeric_limits<S32>::min() ? std::numeric_limits<S32>::max()
                                                                                 : (x < 0 ? -x : x); },
                        ints);

    const double negNaN = -kNaN;
    const std::vector<double> doubles = {-0.0, -kInf, negNaN, 1.5, -2.25, kInf, 0.0, -1e300};
    // The expectation clears bit 63 and leaves the others alone. A comparison with zero would miss
    // -0.0 and a NaN, since neither is less than zero.
    checkMapKernel<double>("abs double", VP_MAP_SSE_BUILDS(double, vpAbsKernelF64(src, dst, len)),
                           [](double x) { return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) & ~(1ull << 63)); },
                           doubles);
}

// The min, max and find kernels return their answer, while the index kernels write the extreme and
// its position through pointers.
struct ScanBuild
{
    const char* name;
    VpCpuFeatureMask required;
    std::int32_t (*min)(const std::int16_t*, std::int32_t) noexcept;
    std::int32_t (*max)(const std::int16_t*, std::int32_t) noexcept;
    std::int32_t (*find)(const std::int16_t*, std::int32_t) noexcept;
    void (*minIndex)(const double*, std::int32_t, double*, std::int32_t*) noexcept;
    void (*maxIndex)(const double*, std::int32_t, double*, std::int32_t*) noexcept;
};

const ScanBuild kScanBuilds[] = {
    {"sse41", kSse41BuildNeeds, vpSse41::vpMinBlockKernelS16, vpSse41::vpMaxBlockKernelS16,
     vpSse41::vpFindFirstKernelS16, vpSse41::vpMinIndexKernelF64, vpSse41::vpMaxIndexKernelF64},
    {"sse3", kSse3BuildNeeds, vpSse3::vpMinBlockKernelS16, vpSse3::vpMaxBlockKernelS16, vpSse3::vpFindFirstKernelS16,
     vpSse3::vpMinIndexKernelF64, vpSse3::vpMaxIndexKernelF64},
};

TEST(BlockScans, ExtremesAndFirstIndexOf16BitValues)
{
    // The block kernels are called here with 16-byte aligned data and lengths that are multiples
    // of 16.
    alignas(16) std::int16_t data[64];
    std::mt19937 rng(5);
    for (const auto& build : kScanBuilds) {
        SCOPED_TRACE(build.name);
        // With nothing but the lowest value present, a maximum that started from 0 would show up.
        for (auto& v : data)
            v = -32768;
        EXPECT_EQ(build.max(data, 16), -32768);
        // Values run from -40 to -9, then the last slot of the block gets the one positive value,
        // so a scan that stops early misses it.
        for (int i = 0; i < 32; ++i)
            data[i] = static_cast<std::int16_t>(i - 40);
        data[31] = 1234;
        EXPECT_EQ(build.max(data, 32), 1234);
        for (int trial = 0; trial < 200; ++trial) {
            for (auto& v : data)
                v = static_cast<std::int16_t>(rng());
            const std::int32_t len = 16 * static_cast<std::int32_t>(1 + rng() % 4);
            const auto [lo, hi] = std::minmax_element(data, data + len);
            ASSERT_EQ(build.min(data, len), *lo);
            ASSERT_EQ(build.max(data, len), *hi);
            ASSERT_EQ(build.find(data, *lo + 0x70000), lo - data);  // only the low 16 bits count
            ASSERT_EQ(build.find(data, *hi), hi - data);
        }
        for (auto& v : data)
            v = 0;
        // Two matches, the later one written first: the lower index, 3, has to be returned.
        data[9] = 7;
        data[3] = 7;
        EXPECT_EQ(build.find(data, 7), 3);
    }
}

TEST(ExtremeWithIndex, DoublesFollowTheTrackerOrder)
{
    struct Case
    {
        std::vector<double> values;
        std::size_t offset;  // 0 or 8 bytes past a 16-byte boundary
        double min;
        std::int32_t index;
    };
    // Among equal values the first index wins: the 1.0 at index 4 beats the one at 6. With a NaN
    // the outcome depends on placement: {1, 2, 3, NaN} gives NaN at index 3 on a 16-byte boundary,
    // but 1.0 at index 0 when placed 8 bytes past it.
    const Case cases[] = {
        {{2.0, 1.0, 1.0, 3.0}, 0, 1.0, 1},  {{2.0, 1.0, 1.0, 3.0}, 8, 1.0, 1},
        {{1.0, kNaN}, 0, 1.0, 0},           {{0.0, -0.0}, 0, 0.0, 0},
        {{kNaN, 1.0, 2.0}, 0, kNaN, 0},     {{1.0, 2.0, 3.0, kNaN}, 0, kNaN, 3},
        {{1.0, 2.0, 3.0, kNaN}, 8, 1.0, 0}, {{5.0}, 8, 5.0, 0},
        {{3.0, 2.0, 5.0, 2.0, 1.0, 9.0, 1.0}, 8, 1.0, 4},
    };
    for (const auto& build : kScanBuilds) {
        for (const auto& c : cases) {
            Arena arena(8 * c.values.size());
            double* p = reinterpret_cast<double*>(arena.at(c.offset));
            std::memcpy(p, c.values.data(), 8 * c.values.size());
            double value = 0;
            // Starts at -1, which no position can equal, so a kernel that writes no index is
            // noticed.
            std::int32_t index = -1;
            build.minIndex(p, std::int32_t(c.values.size()), &value, &index);
            // Compared by bits so that an expected NaN can match and -0.0 is not taken for 0.0.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(c.min))
                << build.name << " case at " << &c - cases;
            EXPECT_EQ(index, c.index) << build.name << " case at " << &c - cases;
        }
        // Ordinary values: the extreme and its first occurrence, for both.
        std::mt19937 rng(11);
        for (int trial = 0; trial < 300; ++trial) {
            const std::size_t len = 1 + rng() % 40;
            Arena arena(8 * len);
            double* p = reinterpret_cast<double*>(arena.at(8 * (rng() % 2)));
            // Nine distinct values from -4 to 4 in up to 40 slots make repeated extremes common.
            // max_element and min_element both return the first occurrence, the position the
            // kernels must report.
            for (std::size_t i = 0; i < len; ++i)
                p[i] = static_cast<double>(static_cast<int>(rng() % 9) - 4);
            double value;
            std::int32_t index;
            build.maxIndex(p, std::int32_t(len), &value, &index);
            const double* hi = std::max_element(p, p + len);
            ASSERT_EQ(value, *hi);
            ASSERT_EQ(index, hi - p);
            build.minIndex(p, std::int32_t(len), &value, &index);
            const double* lo = std::min_element(p, p + len);
            ASSERT_EQ(value, *lo);
            ASSERT_EQ(index, lo - p);
        }
    }
}

// Every byte of the range holds its element's value, nothing around it moves.
template <class T, class Fill>
void checkFill(Fill fill, std::int32_t value, T element, std::int32_t len, std::size_t offset)
{
    const std::size_t bytes = sizeof(T) * std::size_t(len);
    Arena arena(bytes + 32);
    T* dst = reinterpret_cast<T*>(arena.at(offset));
    // The kernel must also return the destination pointer. ASSERT leaves just this function on
    // failure, so the calling loops go on with the next case.
    ASSERT_EQ(fill(value, dst, len), dst);
    ASSERT_TRUE(arena.guardIntactOutside(arena.at(offset), bytes)) << len << " at " << offset;
    for (std::int32_t i = 0; i < len; ++i) {
        T got;
        // Copied byte by byte because dst may not be aligned for T, for example an int32 at offset
        // 1, where a direct read would be undefined.
        std::memcpy(&got, reinterpret_cast<unsigned char*>(dst) + sizeof(T) * std::size_t(i), sizeof got);
        ASSERT_EQ(got, element) << len << " at " << offset << ", element " << i;
    }
}

TEST(ValueFills, WriteExactlyTheirBytesAtEveryOffset)
{
    if (!processorRuns(kAvxBuildNeeds))
        GTEST_SKIP() << "no AVX";
    // Offsets 0 to 31 cover each position within a 32-byte AVX vector. The wider element types
    // join in only when the byte count is a multiple of their size.
    for (std::int32_t bytes = 1; bytes <= 700; ++bytes) {
        for (std::size_t offset = 0; offset < 32; ++offset) {
            // The value argument is wider than the element and only its low bits count: 0x1ff
            // fills with 0xff, and 0x7ab8c below fills with 0xab8c.
            checkFill<std::uint8_t>(vpAvx::vpFillKernelU8, 0x1ff, 0xff, bytes, offset);
            if (bytes % 2 == 0)
                checkFill<std::int16_t>(vpAvx::vpFillKernelS16, 0x7ab8c, std::int16_t(0xab8c), bytes / 2, offset);
            if (bytes % 4 == 0)
                checkFill<std::int32_t>(vpAvx::vpFillKernelS32, -123456789, -123456789, bytes / 4, offset);
        }
    }
    // Long fills, from exactly 32768 bytes to a little beyond and far beyond. The divisions below
    // round down, so 32768 + 62 bytes become 8207 int32 values, or 32828 bytes.
    for (std::int32_t bytes : {32768, 32768 + 4, 32768 + 62, 32768 + 64, 40000, 100004}) {
        for (std::size_t offset : {0, 1, 2, 4, 8, 20, 31}) {
            checkFill<std::uint8_t>(vpAvx::vpFillKernelU8, 0x5a, 0x5a, bytes, offset);
            checkFill<std::int16_t>(vpAvx::vpFillKernelS16, -2, -2, bytes / 2, offset);
            checkFill<std::int32_t>(vpAvx::vpFillKernelS32, 0x01020304, 0x01020304, bytes / 4, offset);
        }
    }
}

}  // namespace

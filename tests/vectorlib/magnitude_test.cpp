/*
 * Tests the complex float magnitude function in several builds and through the dispatcher, and
 * pins down which of two paths computes an element: a fast reciprocal-root estimate or an exact
 * square root. The choice depends on the squares and on the destination address, so a model takes
 * both and predicts the result to the bit. The fixture skips builds the processor cannot run, and
 * its run() helper places the data in guarded arenas and calls the function. The tests then
 * compare its results with the model or with one path directly.
 */
#include "build_table.h"
#include "guarded_arena.h"

#include "vectorlib/dispatch.h"
#include "vectorlib/magnitude.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using MagnitudeFn = VpStatus (*)(const VpComplexF32*, float*, std::int32_t) noexcept;
using MagnitudeBuild = BuildEntry<MagnitudeFn>;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Smallest normal float, 2^-126, and the threshold between the two paths.
constexpr float kFltMin = std::numeric_limits<float>::min();

// Computed in float on purpose: it may overflow to infinity or fall below the normal range, and
// the path is chosen from that result.
float squared(VpComplexF32 z)
{
    return z.re * z.re + z.im * z.im;
}

float exactRoot(float s)
{
    return std::sqrt(s);
}

// The documented estimate path, step by step, on this processor's estimate.
float estimatedRoot(float s)
{
    // For s = 25, a is near 0.2, t near 5, u near 1, v near -2.5 and w near -2, and the two
    // negatives multiply to 5. Regrouping the steps could change the last bit and break the exact
    // comparisons. For infinite s, a is 0 and t is already NaN.
    const float a = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(s)));
    const float t = s * a;
    const float u = a * t;
    const float v = t * -0.5f;
    const float w = u - 3.0f;
    return v * w;
}

// Model of the path choice: a head of single elements until the destination
// address has bits 2 and 3 clear, then groups of eight and one final group.
std::vector<float> referenceMagnitudes(const std::vector<VpComplexF32>& src, std::uintptr_t dstAddress)
{
    const std::size_t len = src.size();
    std::vector<float> out(len);
    std::size_t i = 0;
    // Only bits 2 and 3 are tested, so an odd address gets a head as well: from an address ending
    // in 5, three steps of 4 lead to one where both bits are clear.
    for (; i < len && ((dstAddress + 4 * i) & 0xC) != 0; ++i) {
        const float s = squared(src[i]);
        // The head accepts a square equal to FLT_MIN for the estimate, whereas a group below does
        // not. The same value can therefore give different bits depending on where it falls. A NaN
        // fails the comparison and takes the exact root.
        out[i] = s >= kFltMin ? estimatedRoot(s) : exactRoot(s);
    }
    while (i < len) {
        // The final group may hold fewer than eight elements and still decides as one.
        const std::size_t end = std::min(i + 8, len);
        bool exact = false;
        // The negated comparison is true for NaN as well as for small squares, so one such element
        // sends the whole group to the exact root. Infinity passes as large and does not.
        for (std::size_t k = i; k < end; ++k)
            exact = exact || !(squared(src[k]) > kFltMin);
        for (std::size_t k = i; k < end; ++k)
            out[k] = exact ? exactRoot(squared(src[k])) : estimatedRoot(squared(src[k]));
        i = end;
    }
    return out;
}

// Copies bytes, since p may have no float alignment.
void writeComplex(unsigned char* p, const std::vector<VpComplexF32>& values)
{
    std::memcpy(p, values.data(), values.size() * sizeof(VpComplexF32));
}

// Ordinary values whose estimate differs from the exact root in the last bits,
// so that a result shows which path computed it.
std::vector<VpComplexF32> valuesWhereThePathShows(std::size_t n)
{
    // Can return fewer than n values if the range up to 1000 runs out first. How many candidates
    // qualify depends on the processor's estimate.
    std::vector<VpComplexF32> out;
    for (float re = 1.0f; out.size() < n && re < 1000.0f; re += 0.37f) {
        const VpComplexF32 z{re, 0.5f * re + 0.1f};
        if (estimatedRoot(squared(z)) != exactRoot(squared(z)))
            out.push_back(z);
    }
    return out;
}

class MagnitudeTest : public testing::TestWithParam<MagnitudeBuild>
{
protected:
    // Skipping here keeps the test body from running, so no unsupported instruction is reached.
    void SetUp() override
    {
        if (!processorRuns(GetParam().required))
            GTEST_SKIP() << "processor cannot run the " << GetParam().name << " build";
    }

    // Runs the build with the source and destination at the given byte offsets
    // from a 64-byte boundary (in separate arenas) and returns the results.
    std::vector<float> run(const std::vector<VpComplexF32>& src, std::size_t srcOffset, std::size_t dstOffset,
                           std::uintptr_t* dstAddress = nullptr)
    {
        Arena in(src.size() * sizeof(VpComplexF32));
        Arena out(src.size() * sizeof(float));
        writeComplex(in.at(srcOffset), src);
        unsigned char* dst = out.at(dstOffset);
        // The model needs the real address, because the length of the head follows from it.
        if (dstAddress != nullptr)
            *dstAddress = reinterpret_cast<std::uintptr_t>(dst);
        const auto len = static_cast<std::int32_t>(src.size());
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_EQ(GetParam().fn(reinterpret_cast<const VpComplexF32*>(in.at(srcOffset)),
                                reinterpret_cast<float*>(dst), len),
                  vpOk);
        EXPECT_TRUE(out.guardIntactOutside(dst, src.size() * sizeof(float))) << "wrote outside the destination";
        return readFloats(dst, src.size());
    }
};

// The first case has both a null source and a zero length and expects the pointer error, which
// fixes the order of the checks. The -7 in the destination would be lost if the function wrote
// before rejecting.
TEST_P(MagnitudeTest, RejectsNullPointersBeforeLengthsAndWritesNothing)
{
    const VpComplexF32 src[4] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}};
    struct Case
    {
        const VpComplexF32* src;
        bool dstGiven;
        std::int32_t len;
        VpStatus expected;
    };
    const Case cases[] = {
        {nullptr, true, 0, vpErrNullPointer},
        {nullptr, true, 4, vpErrNullPointer},
        {src, false, 4, vpErrNullPointer},
        {src, true, 0, vpErrLength},
        {src, true, -3, vpErrLength},
    };
    for (const Case& c : cases) {
        float dst[4] = {-7, -7, -7, -7};
        EXPECT_EQ(GetParam().fn(c.src, c.dstGiven ? dst : nullptr, c.len), c.expected) << "len " << c.len;
        for (float v : dst)
            EXPECT_EQ(v, -7.0f);
    }
}

TEST_P(MagnitudeTest, ThreeFourFiveAndZero)
{
    for (const VpComplexF32 z : {VpComplexF32{3.0f, 4.0f}, VpComplexF32{-3.0f, -4.0f}})
        EXPECT_NEAR(run({z}, 0, 0)[0], 5.0f, 5.0f * std::ldexp(1.0f, -21));
    // Compares bits because -0 == 0 would let a negative zero through.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(run({{0.0f, -0.0f}}, 0, 0)[0]), 0u) << "(0, 0) must give +0";
}

// One value in a group that forces the exact path changes all eight results.
TEST_P(MagnitudeTest, GroupOfEightTakesOnePath)
{
    const std::vector<VpComplexF32> ordinary = valuesWhereThePathShows(8);
    ASSERT_EQ(ordinary.size(), 8u);

    // Offset 0 leaves no head, so the eight elements form exactly one group. This run shows that
    // they take the estimate before a forcing value is put in.
    const std::vector<float> estimated = run(ordinary, 0, 0);
    for (std::size_t k = 0; k < 8; ++k)
        EXPECT_EQ(estimated[k], estimatedRoot(squared(ordinary[k]))) << k;

    // 1e-20 squares to about 1e-40, below FLT_MIN, and 2^-63 squares to exactly 2^-126, the
    // boundary that a group counts as too small.
    const struct
    {
        const char* what;
        VpComplexF32 forcing;
    } cases[] = {
        {"zero", {0.0f, 0.0f}},
        {"NaN part", {kNaN, 1.0f}},
        {"denormal square", {1e-20f, 0.0f}},
        {"square exactly FLT_MIN", {std::ldexp(1.0f, -63), 0.0f}},
    };
    for (const auto& c : cases) {
        std::vector<VpComplexF32> group = ordinary;
        // The other seven values were picked because their two roots differ, so matching the exact
        // root proves that they changed path.
        group[5] = c.forcing;
        const std::vector<float> r = run(group, 0, 0);
        for (std::size_t k = 0; k < 8; ++k)
            EXPECT_TRUE(sameFloat(r[k], exactRoot(squared(group[k])))) << c.what << ", element " << k << ": " << r[k];
    }
}

TEST_P(MagnitudeTest, InfiniteSquareGivesNaNOnTheEstimatePathAndInfinityOnTheExactPath)
{
    const std::vector<VpComplexF32> ordinary = valuesWhereThePathShows(8);
    // -2e19 is finite, but its square, 4e38, exceeds the largest float and becomes infinity.
    for (const VpComplexF32 big : {VpComplexF32{kInf, 0.0f}, VpComplexF32{0.0f, -2e19f}}) {
        std::vector<VpComplexF32> group = ordinary;
        group[2] = big;
        EXPECT_TRUE(std::isnan(run(group, 0, 0)[2]));
        // The zero moves the whole group to the exact path, where the root of infinity is infinity
        // instead of NaN.
        group[6] = {0.0f, 0.0f};
        EXPECT_EQ(run(group, 0, 0)[2], kInf);
    }
}

// A destination 4, 8 or 12 bytes past a 16-byte boundary sends 3, 2 or 1
// elements through the head, which decides element by element.
TEST_P(MagnitudeTest, HeadLengthFollowsTheDestinationAddress)
{
    const struct
    {
        std::size_t dstOffset;
        std::size_t head;
    } cases[] = {{0, 0}, {4, 3}, {8, 2}, {12, 1}, {20, 3}};
    for (const auto& c : cases) {
        // A zero right after the head makes the following group exact.
        std::vector<VpComplexF32> src = valuesWhereThePathShows(c.head + 8);
        // At offset 4 the head is elements 0 to 2 and the zero is element 3, so 3 to 10 go exact
        // while the head keeps its estimates. A head one element too long or too short would show
        // in the bits.
        src[c.head] = {0.0f, 0.0f};
        const std::vector<float> r = run(src, 0, c.dstOffset);
        for (std::size_t k = 0; k < src.size(); ++k) {
            const float s = squared(src[k]);
            const float expected = k < c.head ? estimatedRoot(s) : exactRoot(s);
            EXPECT_EQ(r[k], expected) << "offset " << c.dstOffset << ", element " << k;
        }
    }
}

std::vector<VpComplexF32> mixedValues(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> ordinary(-100.0f, 100.0f);
    // About 10 in 100 values force a group onto the exact path: zeros, NaN parts, denormal parts
    // and squares equal to FLT_MIN. A full group avoids them with a chance of about 0.9^8, or 43
    // percent, so both paths get plenty of use. Infinite parts and overflowing squares do not
    // force it.
    std::uniform_int_distribution<int> kind(0, 99);
    std::vector<VpComplexF32> out(n);
    for (VpComplexF32& z : out) {
        const int k = kind(rng);
        if (k < 4)
            z = {0.0f, -0.0f};
        else if (k < 6)
            z = {kNaN, ordinary(rng)};
        else if (k < 8)
            z = {ordinary(rng), -kInf};
        else if (k < 10)
            z = {3e-39f, 1e-40f};  // denormal parts
        else if (k < 12)
            z = {std::ldexp(1.0f, -63), 0.0f};  // square exactly FLT_MIN
        else if (k < 14)
            z = {2e19f, 1.0f};  // square overflows
        else
            z = {ordinary(rng), ordinary(rng)};
    }
    return out;
}

// Every length through head, body and tail, every destination offset within 16
// bytes (odd ones too) and several source offsets.  Equal to the model in every
// build means the builds agree with each other as well.
TEST_P(MagnitudeTest, MatchesTheModelAtEveryLengthAndAddress)
{
    for (std::size_t len = 1; len <= 40; ++len) {
        // Seeding with the length makes a reported failure repeatable without the rest of the
        // sweep.
        const std::vector<VpComplexF32> src = mixedValues(len, static_cast<unsigned>(len));
        for (std::size_t dstOffset = 0; dstOffset < 16; ++dstOffset) {
            for (std::size_t srcOffset : {0, 4, 8, 3}) {
                std::uintptr_t dstAddress = 0;
                const std::vector<float> r = run(src, srcOffset, dstOffset, &dstAddress);
                // Built from the address actually used, so the model splits head and groups where
                // the function should.
                const std::vector<float> expected = referenceMagnitudes(src, dstAddress);
                for (std::size_t k = 0; k < len; ++k)
                    ASSERT_TRUE(sameFloat(r[k], expected[k]))
                        << "len " << len << ", dst offset " << dstOffset << ", src offset " << srcOffset
                        << ", element " << k << ": " << r[k] << " instead of " << expected[k];
            }
        }
    }
}

TEST_P(MagnitudeTest, InPlaceEqualsSeparateDestinationAtTheSameAlignment)
{
    for (std::size_t len : {1, 7, 8, 15, 16, 17, 33, 200}) {
        const std::vector<VpComplexF32> src = mixedValues(len, 1000 + static_cast<unsigned>(len));
        for (std::size_t offset : {0, 4, 8, 12, 2}) {
            // Source and destination share the offset so that this run has the same head length as
            // the in-place run. With another destination alignment the paths could differ, and so
            // could the bits.
            const std::vector<float> separate = run(src, offset, offset);

            Arena arena(len * sizeof(VpComplexF32));
            unsigned char* p = arena.at(offset);
            writeComplex(p, src);
            // Each result takes 4 bytes and each source element 8, so stores stay behind the reads
            // as long as a group is loaded before it is written.
            ASSERT_EQ(GetParam().fn(reinterpret_cast<const VpComplexF32*>(p), reinterpret_cast<float*>(p),
                                    static_cast<std::int32_t>(len)),
                      vpOk);
            const std::vector<float> inPlace = readFloats(p, len);
            for (std::size_t k = 0; k < len; ++k)
                ASSERT_TRUE(sameFloat(inPlace[k], separate[k])) << "len " << len << ", offset " << offset
                                                                 << ", element " << k;
        }
    }
}

// The last two entries reach the function through the dispatch table and through the dispatched
// entry point, so those are held to the same model as the direct builds.
const MagnitudeBuild kMagnitudeBuilds[] = {
    {"avx", kAvxBuildNeeds, vpAvx::vpMagnitudeFc32},
    {"sse41", kSse41BuildNeeds, vpSse41::vpMagnitudeFc32},
    {"sse3", kSse3BuildNeeds, vpSse3::vpMagnitudeFc32},
    {"dispatch_copy", kSse3BuildNeeds, vpMagnitudeFc32DispatchTable[2]},
    {"dispatched", kSse3BuildNeeds, vpMagnitudeFc32Dispatched},
};

// Runs the whole fixture once per table entry, so a new build needs only a new row.
INSTANTIATE_TEST_SUITE_P(Builds, MagnitudeTest, testing::ValuesIn(kMagnitudeBuilds), BuildName());

}  // namespace

/*
 * Tests two-source addition and subtraction at two levels. The float kernels of the AVX, SSE4.1
 * and SSE3 builds are called directly, one build per test parameter, over many lengths and
 * addresses with guarded destinations. The complex functions are reached through vpDispatchIndex,
 * which picks a slot in per-function tables, and the tests check which member a slot holds and
 * what each index computes. That index is global state, so tests change it through IndexSet, which
 * puts the old value back.
 */
#include "build_fixture.h"
#include "guarded_arena.h"

#include "vectorlib/dispatch.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

using FloatsFn = VpStatus (*)(const float*, const float*, float*, std::int32_t) noexcept;

struct TwoSourceBuild : BuildInfo
{
    FloatsFn add;
    FloatsFn sub;
};

class TwoSourceTest : public BuildTest<TwoSourceBuild>
{};

// The sum or difference of every element, at every length through the single
// path, the head and the steps of eight, at every destination address modulo
// 32 (odd ones included) and with sources aligned or not; nothing outside the
// destination is written.
TEST_P(TwoSourceTest, EveryElementOnceAtAnyAddress)
{
    // A fixed seed gives the same inputs on each run, so a reported length, offset and element can
    // be reproduced.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> value(-1e3f, 1e3f);
    for (const std::size_t len : kernelTestLengths()) {
        std::vector<float> a(len);
        std::vector<float> b(len);
        for (std::size_t i = 0; i < len; ++i) {
            a[i] = value(rng);
            b[i] = value(rng);
        }
        // Offsets 4, 12, 20 and 28 need 7, 5, 3 and 1 floats to reach a 32-byte boundary. From 1,
        // 2 and 7 no whole number of floats reaches one, so a kernel cannot rely on its head to
        // align the destination.
        for (const std::size_t dstOffset : {0, 4, 12, 20, 28, 1, 2, 7}) {
            for (const std::size_t srcOffset : {0, 4}) {
                for (const bool subtract : {false, true}) {
                    Arena in1(len * 4);
                    Arena in2(len * 4);
                    Arena out(len * 4);
                    writeFloats(in1.floatsAt(srcOffset), a);
                    writeFloats(in2.floatsAt(0), b);
                    float* dst = out.floatsAt(dstOffset);
                    const FloatsFn fn = subtract ? GetParam().sub : GetParam().add;
                    ASSERT_EQ(fn(in1.floatsAt(srcOffset), in2.floatsAt(0), dst, static_cast<std::int32_t>(len)),
                              vpOk);
                    ASSERT_TRUE(out.guardIntactOutside(dst, len)) << "len " << len << ", dst offset " << dstOffset;
                    const std::vector<float> r = readFloats(dst, len);
                    for (std::size_t i = 0; i < len; ++i) {
                        // Subtraction takes the first source from the second, so swapping the
                        // arguments changes the sign of the result.
                        const float expected = subtract ? b[i] - a[i] : a[i] + b[i];
                        // Comparing bits also tells 0.0 from -0.0, which == treats as equal. An
                        // exact match is possible because each element is a single correctly
                        // rounded operation.
                        ASSERT_EQ(bitsOf(r[i]), bitsOf(expected))
                            << "len " << len << ", dst offset " << dstOffset << ", element " << i;
                    }
                }
            }
        }
    }
}

// Long enough for the SSE kernel's non-temporal stores (more than 10922 steps
// of eight after the head), with the steps' boundary on either side.
TEST_P(TwoSourceTest, LongArraysAroundTheStreamingThreshold)
{
    // After the head of three, 87386 elements leave 10922 steps and a tail of 7, the last length
    // below the threshold; 87387, one element more, leaves exactly 10923 steps and no tail. 200001
    // gives 24999 steps and a tail of 6.
    for (const std::size_t len : {10922 * 8 + 3 + 7, 10923 * 8 + 3, 200001}) {
        std::vector<float> a(len);
        std::vector<float> b(len);
        for (std::size_t i = 0; i < len; ++i) {
            // Quarters up to 249.75 and whole numbers from -300 to 476 have exact differences in
            // float, so rounding plays no part in the comparison.
            a[i] = static_cast<float>(i % 1000) * 0.25f;
            b[i] = static_cast<float>(i % 777) - 300.0f;
        }
        Arena out(len * 4);
        float* dst = out.floatsAt(4);  // a head of three elements
        ASSERT_EQ(GetParam().sub(a.data(), b.data(), dst, static_cast<std::int32_t>(len)), vpOk);
        ASSERT_TRUE(out.guardIntactOutside(dst, len));
        const std::vector<float> r = readFloats(dst, len);
        for (std::size_t i = 0; i < len; ++i)
            ASSERT_EQ(r[i], b[i] - a[i]) << "len " << len << ", element " << i;
    }
}

TEST_P(TwoSourceTest, RejectsNullPointersThenLengths)
{
    float x[2] = {1, 2};
    float dst[2] = {-7, -7};
    for (const FloatsFn fn : {GetParam().add, GetParam().sub}) {
        // Both the pointer and the length are bad here, and the pointer error must win. The
        // complex entries tested further down use the opposite order.
        EXPECT_EQ(fn(nullptr, x, dst, 0), vpErrNullPointer);
        EXPECT_EQ(fn(x, nullptr, dst, 2), vpErrNullPointer);
        EXPECT_EQ(fn(x, x, nullptr, 2), vpErrNullPointer);
        EXPECT_EQ(fn(x, x, dst, 0), vpErrLength);
        EXPECT_EQ(fn(x, x, dst, -5), vpErrLength);
    }
    EXPECT_EQ(dst[0], -7.0f);
    EXPECT_EQ(dst[1], -7.0f);
}

// The inner braces fill the BuildInfo base, the build's name and required features; the two
// kernels follow in the order add, sub.
const TwoSourceBuild kTwoSourceBuilds[] = {
    {{"avx", kAvxBuildNeeds}, vpAvx::vpAddF32, vpAvx::vpSubF32},
    {{"sse41", kSse41BuildNeeds}, vpSse41::vpAddF32, vpSse41::vpSubF32},
    {{"sse3", kSse3BuildNeeds}, vpSse3::vpAddF32, vpSse3::vpSubF32},
};

INSTANTIATE_TEST_SUITE_P(Builds, TwoSourceTest, testing::ValuesIn(kTwoSourceBuilds), BuildName());

// Sets the dispatch index for one scope and restores it.
class IndexSet
{
public:
    // The initializer reads the old index before the body overwrites it. Nested scopes unwind in
    // reverse order, so each restores the value it found.
    explicit IndexSet(std::int32_t index) : saved_(vpDispatchIndex) { vpDispatchIndex = index; }
    ~IndexSet() { vpDispatchIndex = saved_; }
    // A copy would write the saved index back a second time, possibly after another scope had set
    // a new one.
    IndexSet(const IndexSet&) = delete;
    IndexSet& operator=(const IndexSet&) = delete;

private:
    std::int32_t saved_;
};

TEST(DispatchLayer, IndexStartsAtZeroAndSlotZeroHoldsTheSse3Members)
{
    // Holds at any position in the test order only because the tests that change the index restore
    // it.
    EXPECT_EQ(vpDispatchIndex, 0);
    EXPECT_EQ(vpAddFc32DispatchTable[0], &vpSse3::vpAddFc32);
    EXPECT_EQ(vpSubFc32DispatchTable[0], &vpSse3::vpSubFc32);
    EXPECT_EQ(vpMagnitudeFc32DispatchTable[0], &vpSse3::vpMagnitudeFc32);
    EXPECT_EQ(vpPhaseFc32DispatchTable[0], &vpSse3::vpPhaseFc32);
    EXPECT_EQ(vpPhaseFc32DispatchTable[4], &vpSse41::vpPhaseFc32);
    EXPECT_EQ(vpAddFc32DispatchTable[5], &vpAvx::vpAddFc32);
}

// Every index, in range or not, reaches a member that gives the right results;
// indices outside 0..5 take slot 0 (reading past a table would crash or trip
// the address sanitizer).
TEST(DispatchLayer, EveryIndexReachesAWorkingMember)
{
    const bool avx = processorRuns(kAvxBuildNeeds);
    const VpComplexF32 a[3] = {{1, 2}, {-3, 0.5f}, {3, 4}};
    const VpComplexF32 b[3] = {{5, 7}, {2, 2}, {0, 0}};
    for (const std::int32_t index : {0, 1, 2, 3, 4, 5, 6, -1, 1000, INT_MIN, INT_MAX}) {
        // Slot 5 holds the AVX members, which would raise an illegal instruction on a processor
        // without AVX. Index 6 and the other out-of-range values need no such check, since they
        // land in slot 0.
        if (index == 5 && !avx)
            continue;
        const IndexSet set(index);
        VpComplexF32 sum[3];
        VpComplexF32 difference[3];
        float magnitude[3];
        float phase[3];
        ASSERT_EQ(vpAddFc32Dispatched(a, b, sum, 3), vpOk) << "index " << index;
        ASSERT_EQ(vpSubFc32Dispatched(a, b, difference, 3), vpOk) << "index " << index;
        ASSERT_EQ(vpMagnitudeFc32Dispatched(a, magnitude, 3), vpOk) << "index " << index;
        ASSERT_EQ(vpPhaseFc32Dispatched(a, phase, 3), vpOk) << "index " << index;
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(sum[k].re, a[k].re + b[k].re);
            EXPECT_EQ(sum[k].im, a[k].im + b[k].im);
            EXPECT_EQ(difference[k].re, b[k].re - a[k].re);
            EXPECT_EQ(difference[k].im, b[k].im - a[k].im);
        }
        // Literal values pin the direction of the subtraction independently of the loop above: 5 -
        // 1 = 4 and 7 - 2 = 5.
        EXPECT_EQ(difference[0].re, 4.0f);
        EXPECT_EQ(difference[0].im, 5.0f);
        EXPECT_NEAR(magnitude[2], 5.0f, 5.0f * 1e-6f) << "index " << index;
        float expectedPhase[3];
        // The phase has to match the SSE3 member bit for bit whichever slot is used, while the
        // magnitude is held to a relative tolerance of 1e-6.
        ASSERT_EQ(vpSse3::vpPhaseFc32(a, expectedPhase, 3), vpOk);
        EXPECT_EQ(std::memcmp(phase, expectedPhase, sizeof phase), 0) << "index " << index;
    }
}

// The complex add and subtract test the length before the pointers, and
// reach the float entries with the length doubled in unsigned arithmetic.
TEST(DispatchLayer, ComplexAddAndSubtractStatusOrder)
{
    VpComplexF32 x[1] = {{1, 1}};
    VpComplexF32 dst[1] = {{-7, -7}};
    using Entry = VpStatus (*)(const VpComplexF32*, const VpComplexF32*, VpComplexF32*, std::int32_t) noexcept;
    // The table members are called directly as well as through the dispatched functions, so the
    // status order is checked in each build the processor can run, not just in the slot currently
    // selected.
    std::vector<Entry> entries = {vpAddFc32Dispatched, vpSubFc32Dispatched};
    for (int slot = 0; slot < vpDispatchSlots; ++slot) {
        if (slot < 5 || processorRuns(kAvxBuildNeeds)) {
            entries.push_back(vpAddFc32DispatchTable[slot]);
            entries.push_back(vpSubFc32DispatchTable[slot]);
        }
    }
    // The last two rows have valid pointers and a positive length, so they pass the complex checks
    // and are refused by the float entry, which sees 2^31 or 2^32 - 2 as a negative number.
    // Without that refusal the kernel would run far past the one-element arrays.
    const struct
    {
        const VpComplexF32* src1;
        VpComplexF32* out;
        std::int32_t len;
        VpStatus expected;
    } rows[] = {
        {nullptr, dst, 0, vpErrLength},
        {nullptr, dst, -1, vpErrLength},
        {nullptr, dst, 1, vpErrNullPointer},
        {x, nullptr, 1, vpErrNullPointer},
        {x, dst, 1 << 30, vpErrLength},  // the doubled length wraps to INT_MIN
        {x, dst, INT_MAX, vpErrLength},  // ... and to -2
    };
    for (const Entry entry : entries) {
        for (const auto& row : rows)
            EXPECT_EQ(entry(row.src1, x, row.out, row.len), row.expected) << "len " << row.len;
    }
    EXPECT_EQ(dst[0].re, -7.0f);
}

}  // namespace

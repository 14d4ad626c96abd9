/*
 * Puts three processor-specific builds of one sine and cosine routine through the same
 * parameterised tests, and their flag-raising callbacks through a smaller fixture. Test bodies
 * take the build from GetParam() and mostly call run(), which copies the input into an arena,
 * calls the routine, checks the guards and returns the outputs as vectors. Accuracy is judged by
 * UlpTally, and exact results are mostly compared by bits. The thread's MXCSR is shared state:
 * tests that observe it set it just before the call and read it straight after.
 */
#include "build_table.h"
#include "guarded_arena.h"
#include "sincos_accuracy.h"

#include "vectorlib/sincos.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using SinCosFn = VpStatus (*)(const float*, float*, float*, std::int32_t) noexcept;
using SinCosBuild = BuildEntry<SinCosFn>;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr std::uint32_t kNegativeDefaultNaN = 0xFFC00000u;

// MXCSR bits.
constexpr unsigned kInvalidFlag = 0x01;
constexpr unsigned kDivideByZeroFlag = 0x04;
constexpr unsigned kOverflowFlag = 0x08;
constexpr unsigned kUnderflowFlag = 0x10;
// The six sticky exception flags, bits 0 to 5. Arithmetic sets them but does not clear them, so a
// test clears them before the call it observes.
constexpr unsigned kAllFlags = 0x3F;
constexpr unsigned kDenormalsAreZero = 0x0040;
// Rounding control is the two-bit field 0x6000: 0 is to nearest, 0x2000 down and 0x6000 toward
// zero, so the field must be cleared before a mode is ORed in.
constexpr unsigned kRoundDown = 0x2000;
constexpr unsigned kFlushToZero = 0x8000;

struct Outputs
{
    std::vector<float> sin;
    std::vector<float> cos;
    VpStatus status;
};

class SinCosTest : public testing::TestWithParam<SinCosBuild>
{
protected:
    void SetUp() override
    {
        if (!processorRuns(GetParam().required))
            GTEST_SKIP() << "processor cannot run the " << GetParam().name << " build";
        savedCsr_ = _mm_getcsr();
    }

    void TearDown() override { _mm_setcsr(savedCsr_); }

    // Compares text, not pointers, and depends on the name in kSinCosBuilds: renaming that entry
    // would give the AVX build the SSE expectations.
    bool avxBuild() const { return std::string(GetParam().name) == "avx"; }

    // Runs the build with all three arrays `offset` bytes past a 64-byte
    // boundary, checking the guard around both outputs.
    Outputs run(const std::vector<float>& src, std::size_t offset = 0)
    {
        const std::size_t n = src.size();
        Arena in(n * sizeof(float));
        Arena outSin(n * sizeof(float));
        Arena outCos(n * sizeof(float));
        writeFloats(in.floatsAt(offset), src);
        float* s = outSin.floatsAt(offset);
        float* c = outCos.floatsAt(offset);
        const VpStatus status = GetParam().fn(in.floatsAt(offset), s, c, static_cast<std::int32_t>(n));
        // Fatal assertions need a void function, so a damaged guard is recorded as a failure here
        // and the caller still gets its outputs.
        EXPECT_TRUE(outSin.guardIntactOutside(s, n)) << "wrote outside the sine output";
        EXPECT_TRUE(outCos.guardIntactOutside(c, n)) << "wrote outside the cosine output";
        return {readFloats(s, n), readFloats(c, n), status};
    }

    unsigned savedCsr_ = 0;
};

TEST_P(SinCosTest, ChecksArgumentsInTheBuildsOrderAndWritesNothing)
{
    const float src[2] = {1, 2};
    // No sine or cosine is -7, so an output that still holds it was not written.
    float s[2] = {-7, -7};
    float c[2] = {-7, -7};
    // A zero length together with a null pointer shows the order.
    EXPECT_EQ(GetParam().fn(nullptr, s, c, 0), avxBuild() ? vpErrLength : vpErrNullPointer);
    EXPECT_EQ(GetParam().fn(src, nullptr, c, 2), vpErrNullPointer);
    EXPECT_EQ(GetParam().fn(src, s, nullptr, 2), vpErrNullPointer);
    EXPECT_EQ(GetParam().fn(src, s, c, 0), vpErrLength);
    EXPECT_EQ(GetParam().fn(src, s, c, -5), vpErrLength);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(s[k], -7.0f);
        EXPECT_EQ(c[k], -7.0f);
    }
}

// Each value alone (a remaining element) and filling a group of eight.
TEST_P(SinCosTest, WorkedValues)
{
    // The float nearest pi/2 lies about 4.37e-8 above it, so its cosine is -4.371139e-08 and not
    // zero, while its sine rounds to 1.
    const float halfPi = 1.5707964f;  // 1.5707963705062866
    const struct
    {
        float x;
        float sin;
        float cos;
    } rows[] = {
        {0.0f, 0.0f, 1.0f},
        {-0.0f, avxBuild() ? 0.0f : -0.0f, 1.0f},
        {halfPi, 1.0f, -4.371139e-08f},
        {-halfPi, -1.0f, -4.371139e-08f},
        {1e-30f, 1e-30f, 1.0f},
    };
    for (const auto& row : rows) {
        for (std::size_t n : {1, 8}) {
            const Outputs out = run(std::vector<float>(n, row.x));
            EXPECT_EQ(out.status, vpOk);
            // Bits and not ==, since 0.0f == -0.0f would hide the sign: for -0.0f the AVX build is
            // expected to return +0 and the SSE builds -0.
            EXPECT_EQ(bitsOf(out.sin[0]), bitsOf(row.sin)) << "sin " << row.x << ", length " << n;
            EXPECT_EQ(bitsOf(out.cos[0]), bitsOf(row.cos)) << "cos " << row.x << ", length " << n;
        }
    }
}

// Within one unit in the last place over ordinary and huge arguments, alone,
// in fast groups and in groups taken by the large-argument method.
TEST_P(SinCosTest, WithinOneUnitInTheLastPlace)
{
    const std::vector<float> x = accuracyArguments();
    const Outputs out = run(x);
    EXPECT_EQ(out.status, vpOk);
    UlpTally tally;
    for (std::size_t k = 0; k < x.size(); ++k)
        tally.add(x[k], out.sin[k], out.cos[k]);
    std::printf("[ %s ] sine and cosine: worst %.3f ulp (sin %.9g, cos %.9g) over %zu arguments\n",
                GetParam().name, tally.worst, tally.worstSinArgument, tally.worstCosArgument, x.size());
    EXPECT_LE(tally.worst, 1.0) << "sin worst at " << tally.worstSinArgument << ", cos worst at "
                                << tally.worstCosArgument;

    // The boundaries of the methods, each in a group of its own kind and alone.
    for (float edge : boundaryArguments()) {
        for (float v : {edge, -edge}) {
            for (const std::vector<float>& src : {std::vector<float>{v}, std::vector<float>(8, v),
                                                  std::vector<float>{0.5f, 1, 2, 3, 4, 5, 6, v}}) {
                const Outputs o = run(src);
                UlpTally one;
                one.add(v, o.sin.back(), o.cos.back());
                EXPECT_LE(one.worst, 1.0) << v << " in an array of " << src.size();
            }
        }
    }
}

// A group of eight is computed by one method: a large element hands its small
// neighbours to the large-argument method, whose results are still within one
// unit; no result depends on the arrays' addresses.
TEST_P(SinCosTest, GroupsAndAddresses)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> small(-20.0f, 20.0f);
    std::vector<float> src(8 * 40 + 7);
    for (float& v : src)
        v = small(rng);
    // Every third group gets one large element, in lane g % 8: lanes 0, 3, 6, 1, 4, 7, 2, 5 and so
    // on, so all eight are visited. For g = 3 it is src[27] = 2e9 + 3072, which is exact because
    // floats near 2e9 are 128 apart.
    for (std::size_t g = 0; g < src.size() / 8; g += 3)
        src[8 * g + g % 8] = 2e9f + static_cast<float>(g) * 1024.0f;
    const Outputs aligned = run(src);
    UlpTally tally;
    for (std::size_t k = 0; k < src.size(); ++k)
        tally.add(src[k], aligned.sin[k], aligned.cos[k]);
    EXPECT_LE(tally.worst, 1.0);
    for (std::size_t offset : {4, 8, 12, 20, 1, 3}) {
        const Outputs moved = run(src, offset);
        for (std::size_t k = 0; k < src.size(); ++k) {
            ASSERT_EQ(bitsOf(moved.sin[k]), bitsOf(aligned.sin[k])) << "offset " << offset << ", element " << k;
            ASSERT_EQ(bitsOf(moved.cos[k]), bitsOf(aligned.cos[k])) << "offset " << offset << ", element " << k;
        }
    }

    // The tiny element of a large group is its own reduced argument.
    const Outputs tiny = run({1e6f, 1e-30f, 1, 2, 3, 4, 5, 6});
    // x^3 / 6 is about 1.7e-91 here, far below the spacing of floats near 1e-30, so the sine must
    // equal its argument exactly.
    EXPECT_EQ(tiny.sin[1], 1e-30f);
    EXPECT_EQ(tiny.cos[1], 1.0f);
}

TEST_P(SinCosTest, InfinitiesAndNaNs)
{
    // The first eight form a large group because of 1e6, with the positive infinity among them; 1
    // and the negative infinity are remaining elements.
    std::vector<float> src = {0.25f, -3.0f, 7.5f, kInf, 100.0f, 1e6f, -2.0f, 9.0f, 1.0f, -kInf};
    // With the flags cleared first, a flag seen afterwards was raised during run(); it is read
    // before the comparisons below do arithmetic of their own.
    _mm_setcsr(savedCsr_ & ~kAllFlags);
    const Outputs out = run(src);
    const unsigned flags = _mm_getcsr() & kAllFlags;
    // An infinity gives a warning, not an error: the other elements are still computed, and the
    // loop below holds them to the usual one unit.
    EXPECT_EQ(out.status, vpWarnSinCosInfinite);
    EXPECT_NE(flags & kInvalidFlag, 0u) << "the invalid flag must be raised";
    for (std::size_t k = 0; k < src.size(); ++k) {
        if (std::isinf(src[k])) {
            EXPECT_EQ(bitsOf(out.sin[k]), kNegativeDefaultNaN) << k;
            EXPECT_EQ(bitsOf(out.cos[k]), kNegativeDefaultNaN) << k;
        } else {
            UlpTally one;
            one.add(src[k], out.sin[k], out.cos[k]);
            EXPECT_LE(one.worst, 1.0) << src[k];
        }
    }

    // NaN alone, in a fast group and in a large group: NaN results, no warning.
    for (const std::vector<float>& withNaN : {std::vector<float>{kNaN}, std::vector<float>{1, 2, 3, kNaN, 5, 6, 7, 8},
                                              std::vector<float>{1e6f, 2, 3, kNaN, 5, 6, 7, 8}}) {
        const Outputs o = run(withNaN);
        EXPECT_EQ(o.status, vpOk);
        const std::size_t k = withNaN.size() == 1 ? 0 : 3;
        EXPECT_TRUE(std::isnan(o.sin[k]) && std::isnan(o.cos[k])) << "array of " << withNaN.size();
    }
}

// The SSE builds compute round-to-nearest, unflushed results whatever the
// caller's settings, and hand the control and status register back as it was;
// the AVX build runs in the caller's settings and changes none of them.
TEST_P(SinCosTest, FloatingPointEnvironment)
{
    std::vector<float> src = accuracyArguments();
    // A fixed length puts the three values appended next at indices 4003 to 4005. With 4006
    // elements in all, 500 groups of eight cover the first 4000, so these three are remaining
    // elements.
    src.resize(4003);
    src.push_back(1e-40f);   // subnormal argument
    src.push_back(-3e-39f);
    src.push_back(kInf);     // raises the invalid flag inside the call
    _mm_setcsr(savedCsr_ & ~kAllFlags);
    const Outputs nearest = run(src);

    for (unsigned mode : {kRoundDown | kFlushToZero | kDenormalsAreZero, kRoundDown, kFlushToZero,
                          0x6000u /* toward zero */}) {
        // Clears the flags and the rounding field, then adds the mode: from the usual 0x1F80 the
        // first mode gives 0xBFC8. The overflow flag is set beforehand to show whether a caller's
        // flag survives the call.
        const unsigned entry = (savedCsr_ & ~kAllFlags & ~0x6000u) | mode | kOverflowFlag;
        _mm_setcsr(entry);
        const Outputs other = run(src);
        const unsigned after = _mm_getcsr();
        _mm_setcsr(savedCsr_);
        if (avxBuild()) {
            // Flags are left out because the infinity may leave the invalid flag set in this
            // build. Its results follow the caller's rounding, so they are not compared with the
            // baseline.
            EXPECT_EQ(after & ~kAllFlags, entry & ~kAllFlags) << "mode " << std::hex << mode;
            continue;
        }
        // The whole register must match: the overflow flag set on entry is still there, and the
        // invalid operation on the infinity leaves no trace.
        EXPECT_EQ(after, entry) << "mode " << std::hex << mode;
        for (std::size_t k = 0; k < src.size(); ++k) {
            ASSERT_EQ(bitsOf(other.sin[k]), bitsOf(nearest.sin[k])) << "mode " << std::hex << mode << ", " << src[k];
            ASSERT_EQ(bitsOf(other.cos[k]), bitsOf(nearest.cos[k])) << "mode " << std::hex << mode << ", " << src[k];
        }
    }
}

const SinCosBuild kSinCosBuilds[] = {
    {"avx", kAvxBuildNeeds, vpAvx::vpSinCosF32},
    {"sse41", kSse41BuildNeeds, vpSse41::vpSinCosF32},
    {"sse3", kSse3BuildNeeds, vpSse3::vpSinCosF32},
};

INSTANTIATE_TEST_SUITE_P(Builds, SinCosTest, testing::ValuesIn(kSinCosBuilds), BuildName());

using RaiseFn = void (*)(std::int32_t, std::int32_t, const float*, const float*, float*, float*, const char*) noexcept;

class SinCosCallbackTest : public testing::TestWithParam<BuildEntry<RaiseFn>>
{
};

TEST_P(SinCosCallbackTest, RaisesTheFlagOfItsCode)
{
    if (!processorRuns(GetParam().required))
        GTEST_SKIP() << "processor cannot run the " << GetParam().name << " build";
    const unsigned saved = _mm_getcsr();
    const struct
    {
        std::int32_t code;
        unsigned flag;
    } cases[] = {{12, kOverflowFlag}, {17, kUnderflowFlag}, {18, kDivideByZeroFlag}, {19, kInvalidFlag}, {5, 0}};
    for (const auto& c : cases) {
        // The flags are sticky, so without this the flag of one code would still be set for the
        // next.
        _mm_setcsr(saved & ~kAllFlags);
        GetParam().fn(c.code, 0, nullptr, nullptr, nullptr, nullptr, "");
        // The precision and denormal flags are masked out, since an operation that overflows or
        // underflows is normally inexact as well.
        const unsigned flags = _mm_getcsr() & (kInvalidFlag | kDivideByZeroFlag | kOverflowFlag | kUnderflowFlag);
        EXPECT_EQ(flags, c.flag) << "code " << c.code;
    }
    _mm_setcsr(saved);
}

const BuildEntry<RaiseFn> kCallbackBuilds[] = {
    {"avx", kAvxBuildNeeds, vpAvx::raiseFpException},
    {"sse41", kSse41BuildNeeds, vpSse41::raiseFpException},
    {"sse3", kSse3BuildNeeds, vpSse3::raiseFpException},
};

INSTANTIATE_TEST_SUITE_P(Builds, SinCosCallbackTest, testing::ValuesIn(kCallbackBuilds), BuildName());

}  // namespace

/*
 * Calls the magnitude kernels directly through tables of function pointers, so that one test body
 * covers several builds. Scaled 16-bit results are judged by the exact model, float results are
 * compared bit for bit with an estimate step recomputed on the same processor, double results with
 * std::sqrt, and scaled 32-bit results with tabulated values. The position tests move the arrays
 * through byte offsets inside guarded arenas and expect the values that the model or a one-element
 * call gives. Tests that change the SSE control register put it back before they assert, because
 * the setting stays in force for whatever the thread runs next.
 */
#include "build_table.h"
#include "guarded_arena.h"
#include "scaled_magnitude_model.h"

#include "vectorlib/magnitude_kernels.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using S16 = std::int16_t;
using Sc16Fn = void (*)(const VpComplexS16*, S16*, std::int32_t, std::int32_t) noexcept;
using S16Fn = void (*)(const S16*, const S16*, S16*, std::int32_t, std::int32_t) noexcept;

// One build's pair of scaled 16-bit kernels, interleaved and split, with the processor features
// that must be present before either pointer is called.
struct ScaledBuild
{
    const char* name;
    VpCpuFeatureMask required;
    Sc16Fn sc16;
    S16Fn split;
};

// The adapters carry the SSE3 requirement, so they run wherever the sse3 row does.
const ScaledBuild kScaledBuilds[] = {
    {"avx", kAvxBuildNeeds, vpAvx::vpMagnitudeKernelSc16Scaled, vpAvx::vpMagnitudeKernelS16Scaled},
    {"sse41", kSse41BuildNeeds, vpSse41::vpMagnitudeKernelSc16Scaled, vpSse41::vpMagnitudeKernelS16Scaled},
    {"sse3", kSse3BuildNeeds, vpSse3::vpMagnitudeKernelSc16Scaled, vpSse3::vpMagnitudeKernelS16Scaled},
    {"adapters", kSse3BuildNeeds, vpAdapters::vpMagnitudeKernelSc16Scaled, vpAdapters::vpMagnitudeKernelS16Scaled},
};

// Hand-computed rows check the model first and then the builds, so a mistake in the model cannot
// hide behind kernels that agree with it. The result is sqrt(re^2 + im^2) / 2^k, rounded to
// nearest with ties to even and capped at 32767. At k = 1, 7 gives 3.5 and rounds to 4, while (3,
// 4) gives 2.5 and rounds to 2. At k = -16, (0, 1) gives 65536 and saturates.
TEST(ScaledMagnitudeModel, WorkedValues)
{
    struct Row
    {
        S16 re, im;
        int k;
        S16 want;
    };
    // The corner (-32768, -32768) has the sum 2^31, one more than a signed 32-bit integer holds.
    // Its root is about 46340.95, which gives 1.41 at k = 15, 0.71 at k = 16 and 0.35 at k = 17,
    // so the expected results are 1, 1 and 0.
    const Row rows[] = {
        {3, 4, 0, 5},        {0, 0, 0, 0},          {1, 1, 0, 1},        {2, 2, 0, 3},
        {-32768, 0, 0, 32767}, {32767, 32767, 0, 32767}, {-32768, -32768, 0, 32767},
        {3, 4, 1, 2},        {7, 0, 1, 4},          {3, 0, 1, 2},        {1, 0, 1, 0},
        {3, 4, -1, 10},      {16384, 0, -1, 32767}, {0, 0, -1, 0},
        {-32768, -32768, 15, 1}, {16384, 0, 15, 0}, {-32768, -32768, 16, 1}, {-32768, 0, 16, 0},
        {3, 4, 16, 0},       {-32768, -32768, 17, 0}, {0, 1, -16, 32767}, {0, 0, -16, 0},
    };
    for (const auto& r : rows) {
        const std::uint32_t s = sumOfSquares(r.re, r.im);
        EXPECT_EQ(exactScaledMagnitude(s, r.k), r.want) << r.re << ", " << r.im << " at " << r.k;
        EXPECT_TRUE(isExactScaledMagnitude(s, r.k, r.want)) << r.re << ", " << r.im << " at " << r.k;
        for (const auto& build : kScaledBuilds) {
            if (!processorRuns(build.required))
                continue;
            const VpComplexS16 z{r.re, r.im};
            // No row expects a negative result, so -1 still standing after the first call means
            // that nothing was written.
            S16 out = -1;
            build.sc16(&z, &out, 1, r.k);
            EXPECT_EQ(out, r.want) << build.name << ": " << r.re << ", " << r.im << " at " << r.k;
            // The parts go in exchanged. The sum of squares is symmetric, so the expected value
            // stays the same.
            build.split(&r.im, &r.re, &out, 1, r.k);
            EXPECT_EQ(out, r.want) << build.name << " split: " << r.re << ", " << r.im << " at " << r.k;
        }
    }
}

// Every real part against sampled imaginary parts, and every pair of parts
// from -128 to 127 (where sums of squares fall just beside the rounding
// bounds), at every scale factor from -20 to 20, through both kernels and
// every build.
TEST(ScaledMagnitude, EveryRealPartAtEveryScaleFactorIsExact)
{
    // 1 << 16 lies outside the int16 range and so cannot be mistaken for an imaginary part; it
    // marks the pass that fills the arrays with small pairs.
    const int imaginary[] = {-32768, -1, 0, 181, 32767, /* small pairs */ 1 << 16};
    std::vector<VpComplexS16> src(65536);
    std::vector<S16> re(65536), im(65536), out(65536);
    for (const auto& build : kScaledBuilds) {
        if (!processorRuns(build.required))
            continue;
        for (int row : imaginary) {
            for (int v = 0; v < 65536; ++v) {
                const bool small = row == 1 << 16;
                // In the small pass v counts through a 256 by 256 grid: the low byte gives the
                // real part and the high byte the imaginary one, so 0 is (-128, -128) and 65535 is
                // (127, 127). In the other passes v - 32768 visits each int16 value once.
                re[v] = small ? S16((v & 255) - 128) : S16(v - 32768);
                im[v] = small ? S16((v >> 8) - 128) : S16(row);
                src[v] = {re[v], im[v]};
            }
            // The inputs stay as filled for all 41 factors; both kernels write only to out, which
            // is checked before the next call overwrites it.
            for (int k = -20; k <= 20; ++k) {
                build.sc16(src.data(), out.data(), 65536, k);
                for (int v = 0; v < 65536; ++v)
                    ASSERT_TRUE(isExactScaledMagnitude(sumOfSquares(re[v], im[v]), k, out[v]))
                        << build.name << ": " << re[v] << ", " << im[v] << " at " << k << " gave " << out[v];
                // The imaginary array leads here, so the split kernel sees the sampled constant or
                // the high-byte pattern as its first argument.
                build.split(im.data(), re.data(), out.data(), 65536, k);
                for (int v = 0; v < 65536; ++v)
                    ASSERT_TRUE(isExactScaledMagnitude(sumOfSquares(re[v], im[v]), k, out[v]))
                        << build.name << " split: " << re[v] << ", " << im[v] << " at " << k << " gave " << out[v];
            }
        }
    }
}

// The same exact results under every rounding mode and with flush-to-zero.
TEST(ScaledMagnitude, ExactUnderEveryFloatingPointSetting)
{
    std::vector<VpComplexS16> src(65536);
    std::vector<S16> out(65536);
    // S16(v * 7) keeps the low 16 bits. As 7 is odd, the imaginary part also takes each 16-bit
    // value once, in a different order from the real part.
    for (int v = 0; v < 65536; ++v)
        src[v] = {S16(v - 32768), S16(v * 7)};
    const unsigned saved = _mm_getcsr();
    // Round-to-nearest is left out, being the usual default that the other tests run under.
    for (unsigned mode : {_MM_ROUND_DOWN, _MM_ROUND_UP, _MM_ROUND_TOWARD_ZERO}) {
        for (const auto& build : kScaledBuilds) {
            if (!processorRuns(build.required))
                continue;
            for (int k : {-3, 0, 1, 7}) {
                // 0x6000 covers the two rounding-control bits, which are cleared before the new
                // mode goes in. 0x8040 turns on flush-to-zero and denormals-are-zero together.
                _mm_setcsr((saved & ~0x6000u) | mode | 0x8040u);
                build.sc16(src.data(), out.data(), 65536, k);
                // Restored before the checks, so that the model and the test framework do not
                // compute under the altered setting.
                _mm_setcsr(saved);
                for (int v = 0; v < 65536; ++v)
                    ASSERT_TRUE(isExactScaledMagnitude(sumOfSquares(src[v].re, src[v].im), k, out[v]))
                        << build.name << " mode " << mode << ": " << src[v].re << ", " << src[v].im << " at " << k;
            }
        }
    }
}

// Head, body and tail give the same values whatever the alignment; a
// destination at the address of the source too.
TEST(ScaledMagnitude, ResultsDoNotDependOnPositionOrAddress)
{
    // A fixed seed keeps a failing length and offset reproducible.
    std::mt19937 rng(9);
    for (const auto& build : kScaledBuilds) {
        if (!processorRuns(build.required))
            continue;
        for (std::int32_t len = 1; len <= 40; ++len) {
            std::vector<VpComplexS16> z(len);
            std::vector<S16> want(len);
            for (auto& e : z)
                e = {S16(rng()), S16(rng() >> 4)};
            // Expected values come from the model and not from a first kernel run, so a build that
            // is wrong in the same way at every address still fails.
            for (int i = 0; i < len; ++i)
                want[i] = exactScaledMagnitude(sumOfSquares(z[i].re, z[i].im), 3);
            for (std::size_t offset = 0; offset < 16; ++offset) {
                Arena srcArena(4 * len + 32), reArena(2 * len + 32), imArena(2 * len + 32), dstArena(2 * len + 32);
                auto* s = reinterpret_cast<VpComplexS16*>(srcArena.at(offset));
                std::memcpy(s, z.data(), 4 * len);
                // Source and destination move in opposite directions: offset 4 puts the
                // destination at 11. One of the two is at an odd address each time, so the kernel
                // cannot count on both being aligned to their element size.
                auto* d = reinterpret_cast<S16*>(dstArena.at(15 - offset));
                build.sc16(s, d, len, 3);
                ASSERT_TRUE(dstArena.guardIntactOutside(reinterpret_cast<unsigned char*>(d), 2 * len));
                ASSERT_EQ(std::memcmp(d, want.data(), 2 * len), 0) << build.name << " " << len << " at " << offset;
                // Results are half as wide as the source elements, so they fill only the first 2 *
                // len bytes. A kernel that stored ahead of its own reads would spoil elements
                // still to come. The call destroys the source, which is why the split arrays below
                // are filled from z.
                build.sc16(s, reinterpret_cast<S16*>(s), len, 3);
                ASSERT_EQ(std::memcmp(s, want.data(), 2 * len), 0) << build.name << " in place, " << len;

                auto* r = reinterpret_cast<S16*>(reArena.at(offset));
                // The imaginary array moves at half the pace of the real one, offset 7 giving 3,
                // so the distance between the two alignments changes too.
                auto* i = reinterpret_cast<S16*>(imArena.at(offset / 2));
                for (int n = 0; n < len; ++n) {
                    // Copied bytewise because r and i may be at odd addresses, where a plain int16
                    // store is not allowed.
                    std::memcpy(r + n, &z[n].re, 2);
                    std::memcpy(i + n, &z[n].im, 2);
                }
                build.split(r, i, d, len, 3);
                ASSERT_EQ(std::memcmp(d, want.data(), 2 * len), 0) << build.name << " split " << len << " at " << offset;
                // Overwrites the imaginary input and therefore comes last; the arenas are rebuilt
                // for the next offset.
                build.split(r, i, i, len, 3);
                ASSERT_EQ(std::memcmp(i, want.data(), 2 * len), 0) << build.name << " split into im, " << len;
            }
        }
    }
}

// The estimate path step by step on this processor's estimate.
float estimated(float x, float zeroStandIn, float c)
{
    const float r = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x == 0 ? zeroStandIn : x)));
    const float xr = x * r;
    return xr * ((3.0f - r * xr) * c);
}

// Entry points for the kernels with float, double or 32-bit results. Only sc32 takes a scale
// factor after the length.
struct FloatBuild
{
    const char* name;
    VpCpuFeatureMask required;
    void (*sc16)(const VpComplexS16*, float*, std::int32_t) noexcept;
    void (*split)(const float*, const float*, float*, std::int32_t) noexcept;
    void (*fc64)(const VpComplexF64*, double*, std::int32_t) noexcept;
    void (*f64)(const double*, const double*, double*, std::int32_t) noexcept;
    void (*sc32)(const VpComplexS32*, std::int32_t*, std::int32_t, std::int32_t) noexcept;
};

const FloatBuild kFloatBuilds[] = {
    {"sse41", kSse41BuildNeeds, vpSse41::vpMagnitudeKernelSc16ToF32, vpSse41::vpMagnitudeKernelF32,
     vpSse41::vpMagnitudeKernelFc64, vpSse41::vpMagnitudeKernelF64, vpSse41::vpMagnitudeKernelSc32Scaled},
    {"sse3", kSse3BuildNeeds, vpSse3::vpMagnitudeKernelSc16ToF32, vpSse3::vpMagnitudeKernelF32,
     vpSse3::vpMagnitudeKernelFc64, vpSse3::vpMagnitudeKernelF64, vpSse3::vpMagnitudeKernelSc32Scaled},
    {"adapters", kSse3BuildNeeds, vpAdapters::vpMagnitudeKernelSc16ToF32, vpAdapters::vpMagnitudeKernelF32,
     vpAdapters::vpMagnitudeKernelFc64, vpAdapters::vpMagnitudeKernelF64, vpAdapters::vpMagnitudeKernelSc32Scaled},
};

// Exact bit equality is possible only because the expected value uses this processor's own
// reciprocal estimate, whose low bits differ between processor models.
TEST(FloatMagnitude, SixteenBitAndSplitFloatFollowTheEstimateStep)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    std::mt19937 rng(2);
    for (const auto& build : kFloatBuilds) {
        SCOPED_TRACE(build.name);
        // Every int16 real part with a few imaginary parts, also at odd addresses.
        std::vector<VpComplexS16> z(65536);
        std::vector<float> out(65536);
        for (S16 b : {S16(-32768), S16(0), S16(4), S16(1000)}) {
            for (int v = 0; v < 65536; ++v)
                z[v] = {S16(v - 32768), b};
            // Source and destination start 4 and 12 bytes into their arrays, so they are not
            // aligned alike. Element v lands in out[v + 2], and the last of the 65533 results
            // fills out[65535].
            build.sc16(z.data() + 1, out.data() + 3, 65533);
            for (int v = 1; v < 65534; ++v) {
                // For (-32768, -32768) the sum 2^31 turns negative in the signed conversion, and
                // fabs brings back 2^31. Other pairs have smaller sums, which pass through
                // unchanged.
                const float x = std::fabs(float(std::int32_t(sumOfSquares(z[v].re, b))));
                const float want = estimated(x, 0.5f, 0.5f);
                ASSERT_EQ(bitsOf(out[v + 2]), bitsOf(want)) << z[v].re << ", " << b;
                const double exact = std::sqrt(double(sumOfSquares(z[v].re, b)));
                // The error bound is relative, so for the pair (0, 0) it shrinks to nothing and
                // demands exactly 0.
                ASSERT_LE(std::fabs(want - exact), exact * 0x1p-21);
            }
        }
        // The loop above starts at real part -32767, so this pair gets its own call.
        VpComplexS16 corner{-32768, -32768};
        float m = 0;
        build.sc16(&corner, &m, 1);
        EXPECT_NEAR(m, 46340.95, 0.05);

        struct Row
        {
            float re, im, want;
        };
        // An infinite square, given directly or by 1e30 overflowing, has the estimate 0, and
        // infinity * 0 is NaN. 2^-70 squares to 2^-140, below the normal floats, where the
        // reciprocal estimate treats its input as zero; the row still asks for exactly 2^-70.
        const Row rows[] = {{0, 0, 0},         {-0.0f, -0.0f, 0}, {nan, 1, nan},          {inf, 0, nan},
                            {1e30f, 0, nan},   {0x1p-70f, 0, 0x1p-70f}, {-0x1p-70f, 0x1p-71f, float(std::sqrt(0x1p-140 + 0x1p-142))}};
        for (const auto& r : rows) {
            float got = -1;
            build.split(&r.re, &r.im, &got, 1);
            EXPECT_TRUE(sameFloat(got, r.want)) << r.re << ", " << r.im << " gave " << got;
            // The sign matters for the zero rows, whose result has to be +0 even from negative
            // zeros. The sign of a NaN is left open.
            if (!std::isnan(got)) {
                EXPECT_FALSE(std::signbit(got));
            }
        }
        for (std::int32_t len = 1; len <= 40; ++len) {
            std::vector<float> a(len), b(len), got(len + 1);
            for (int i = 0; i < len; ++i) {
                a[i] = float(int(rng() % 2001) - 1000) * 0.37f;
                b[i] = float(int(rng() % 2001) - 1000) * 0.11f;
            }
            // The destination starts one float into its vector, so the stores do not begin where
            // the vector's memory does.
            build.split(a.data(), b.data(), got.data() + 1, len);
            for (int i = 0; i < len; ++i) {
                const float x = a[i] * a[i] + b[i] * b[i];
                ASSERT_EQ(bitsOf(got[i + 1]), bitsOf(x == 0 ? 0.0f : estimated(x, 3.0f, 0.5f))) << len << ", " << i;
            }
        }
    }
}

// Compares with the plain formula, without rescaling: the squares of 1e200 overflow and give
// infinity, and the square of 1e-200 underflows and gives 0. Results must match std::sqrt in all
// 64 bits, except that one NaN is as good as another.
TEST(DoubleMagnitude, CorrectlyRoundedRoots)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    std::mt19937_64 rng(4);
    for (const auto& build : kFloatBuilds) {
        SCOPED_TRACE(build.name);
        const VpComplexF64 rows[] = {{3, 4}, {1e200, 1e200}, {nan, 1}, {-0.0, 0.0}, {1e-200, 0}, {-2.5, 1e-3}};
        for (std::int32_t len = 1; len <= 12; ++len) {
            std::vector<VpComplexF64> z(len);
            std::vector<double> re(len), im(len), got(len), split(len);
            for (int i = 0; i < len; ++i) {
                // Adding len rotates the special rows, so a given value meets different positions
                // in the vector as the length grows. From the seventh element on the values are
                // random.
                z[i] = i < 6 ? rows[(i + len) % 6] : VpComplexF64{double(rng() % 1000) / 7, -double(rng() % 1000) / 3};
                re[i] = z[i].re;
                im[i] = z[i].im;
            }
            build.fc64(z.data(), got.data(), len);
            build.f64(re.data(), im.data(), split.data(), len);
            for (int i = 0; i < len; ++i) {
                const double want = std::sqrt(z[i].re * z[i].re + z[i].im * z[i].im);
                ASSERT_TRUE(std::memcmp(&got[i], &want, 8) == 0 || (std::isnan(got[i]) && std::isnan(want)));
                ASSERT_TRUE(std::memcmp(&split[i], &want, 8) == 0 || (std::isnan(split[i]) && std::isnan(want)));
            }
        }
        double five;
        const VpComplexF64 z{3, 4};
        build.fc64(&z, &five, 1);
        EXPECT_EQ(five, 5.0);
    }
}

// Results must not depend on the rounding mode at entry, and that mode must be back in place on
// return. At k = 1, 7 gives 3.5 and must round to 4 even when the caller rounds down.
TEST(ScaledMagnitude32, RoundsToNearestInDoubleAndKeepsTheCallersMode)
{
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    struct Row
    {
        VpComplexS32 z;
        std::int32_t k, want;
    };
    // Factors of 1023 and 1024 in either direction straddle the range of a double: 2^1023 is
    // finite and 2^1024 is not. A zero multiplied by an infinite scale would be NaN, yet the
    // expected result is 0, while 1 at k = -1024 saturates.
    const Row rows[] = {
        {{5, 12}, 0, 13},
        {{3, 4}, 1, 2},
        {{kMin, kMin}, 0, 2147483647},
        {{kMin, kMin}, 1, std::int32_t(std::nearbyint(std::sqrt(2.0) * 0x1p30))},
        {{1 << 30, 0}, -1, 2147483647},
        {{7, 0}, 1, 4},
        {{5, 0}, 1, 2},
        {{123456, -654321}, 1024, 0},
        {{0, 0}, -1024, 0},
        {{1, 0}, -1024, 2147483647},
        {{1, 0}, 1023, 0},
        {{0, 0}, -1023, 0},
        {{1, 0}, -1023, 2147483647},
        {{3, 4}, -3, 40},
    };
    for (const auto& build : kFloatBuilds) {
        for (unsigned mode : {_MM_ROUND_NEAREST, _MM_ROUND_TOWARD_ZERO, _MM_ROUND_DOWN}) {
            const unsigned saved = _mm_getcsr();
            _mm_setcsr((saved & ~0x6000u) | mode);
            std::vector<std::int32_t> got(std::size(rows));
            std::vector<VpComplexS32> z;
            for (const auto& r : rows)
                z.push_back(r.z);
            // One call per element, since each row has its own factor.
            for (std::size_t i = 0; i < std::size(rows); ++i)
                build.sc32(&rows[i].z, &got[i], 1, rows[i].k);
            // Read before the restore, or the check would see the test's own value. Only the
            // rounding bits are compared, as arithmetic may raise exception flags in the same
            // register.
            const unsigned after = _mm_getcsr();
            _mm_setcsr(saved);
            EXPECT_EQ(after & 0x6000u, mode) << build.name;
            for (std::size_t i = 0; i < std::size(rows); ++i)
                EXPECT_EQ(got[i], rows[i].want) << build.name << " row " << i << " mode " << mode;
        }
        // A run of lengths: each element as it gives alone.
        std::mt19937 rng(8);
        for (std::int32_t len = 1; len <= 9; ++len) {
            std::vector<VpComplexS32> z(len);
            std::vector<std::int32_t> got(len), alone(len);
            for (auto& e : z)
                e = {std::int32_t(rng()), std::int32_t(rng())};
            // Factor 2 keeps the largest possible magnitude, about 3.04e9, at 759 million after
            // scaling. Nothing saturates, so a misplaced element is not masked by the cap.
            build.sc32(z.data(), got.data(), len, 2);
            for (int i = 0; i < len; ++i)
                build.sc32(&z[i], &alone[i], 1, 2);
            EXPECT_EQ(got, alone);
            // Runs last because the 4-byte results overwrite the first half of the 8-byte sources.
            build.sc32(z.data(), reinterpret_cast<std::int32_t*>(z.data()), len, 2);
            EXPECT_EQ(std::memcmp(z.data(), alone.data(), 4 * len), 0);
        }
    }
}

// The head, body and tail of the float, double and 32-bit kernels at every
// byte offset of their arrays (the split kernels with either array leading),
// and into a source: each element as it comes out alone.
template <class In, class Out, class Run>
void checkWalk(const char* what, const std::vector<In>& re, const std::vector<In>& im, const Run& run)
{
    // Both inputs need at least 40 elements, and Out may not be wider than In, because results are
    // also written over the real array. A failed assertion leaves only this function, so the
    // caller goes on to its next kernel.
    for (std::int32_t len = 1; len <= 40; ++len) {
        std::vector<Out> alone(len);
        for (int i = 0; i < len; ++i)
            run(&re[i], &im[i], &alone[i], 1);
        const std::size_t inBytes = sizeof(In) * len, outBytes = sizeof(Out) * len;
        for (std::size_t offset = 0; offset < 16; ++offset) {
            Arena reArena(inBytes), imArena(inBytes), dstArena(outBytes);
            auto* r = reinterpret_cast<In*>(reArena.at(offset));
            // Since 5 and 16 share no factor, the second array also passes through all 16 offsets,
            // in another order: offset 3 puts it at 15.
            auto* i = reinterpret_cast<In*>(imArena.at((offset * 5) % 16));
            auto* d = reinterpret_cast<Out*>(dstArena.at(15 - offset));
            std::memcpy(r, re.data(), inBytes);
            std::memcpy(i, im.data(), inBytes);
            run(r, i, d, len);
            ASSERT_TRUE(dstArena.guardIntactOutside(reinterpret_cast<unsigned char*>(d), outBytes)) << what;
            ASSERT_EQ(std::memcmp(d, alone.data(), outBytes), 0) << what << " " << len << " at " << offset;
            // Destroys r, so it follows the run into a separate destination.
            run(r, i, reinterpret_cast<Out*>(r), len);
            ASSERT_EQ(std::memcmp(r, alone.data(), outBytes), 0) << what << " into a source, " << len;
        }
    }
}

// The arrays hold 40 elements to match the longest walk. Exact equality with one-element calls
// means that head, body and tail must compute the same bits, with no looser tolerance for
// leftovers.
TEST(FloatMagnitude, ResultsDoNotDependOnPositionOrAddress)
{
    std::mt19937 rng(21);
    std::vector<float> ref(40), imf(40);
    std::vector<double> red(40), imd(40);
    std::vector<VpComplexS16> s16(40);
    std::vector<VpComplexS32> s32(40);
    std::vector<VpComplexF64> f64(40);
    for (int i = 0; i < 40; ++i) {
        ref[i] = float(int(rng() % 2001) - 1000) * 0.37f;
        imf[i] = i % 9 == 0 ? 0.0f : float(int(rng() % 2001) - 1000) * 0.11f;
        // Dividing by 3 and 7 gives doubles that use more digits than a float holds.
        red[i] = double(ref[i]) / 3;
        imd[i] = double(imf[i]) / 7;
        s16[i] = {S16(rng()), S16(rng())};
        s32[i] = {std::int32_t(rng()), std::int32_t(rng())};
        f64[i] = {red[i], imd[i]};
    }
    for (const auto& build : kFloatBuilds) {
        SCOPED_TRACE(build.name);
        checkWalk<float, float>("split float", ref, imf, [&](auto r, auto i, auto d, auto n) { build.split(r, i, d, n); });
        checkWalk<float, float>("split float, exchanged", imf, ref,
                                [&](auto r, auto i, auto d, auto n) { build.split(r, i, d, n); });
        checkWalk<double, double>("split double", red, imd, [&](auto r, auto i, auto d, auto n) { build.f64(r, i, d, n); });
        checkWalk<double, double>("split double, exchanged", imd, red,
                                  [&](auto r, auto i, auto d, auto n) { build.f64(r, i, d, n); });
        // Interleaved kernels have one source, so the vector is passed twice and the lambda
        // ignores the second pointer.
        checkWalk<VpComplexS16, float>("Sc16 to float", s16, s16,
                                       [&](auto z, auto, auto d, auto n) { build.sc16(z, d, n); });
        checkWalk<VpComplexF64, double>("Fc64", f64, f64, [&](auto z, auto, auto d, auto n) { build.fc64(z, d, n); });
        // Factor -1 doubles the magnitudes, so those of 2^30 and more saturate while smaller ones
        // do not.
        checkWalk<VpComplexS32, std::int32_t>("Sc32 scaled", s32, s32,
                                              [&](auto z, auto, auto d, auto n) { build.sc32(z, d, n, -1); });
    }
}

}  // namespace

#include "build_table.h"
#include "guarded_arena.h"

#include "vectorlib/threshold_kernels.h"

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
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

struct Build
{
    const char* name;
    VpCpuFeatureMask required;
    void (*clampSc16)(S16, const VpComplexS16*, VpComplexS16*, std::int32_t, std::int32_t) noexcept;
    void (*belowSc16)(const VpComplexS16*, VpComplexS16*, std::int32_t, S16, const VpComplexS16*) noexcept;
    void (*aboveSc16)(const VpComplexS16*, VpComplexS16*, std::int32_t, S16, const VpComplexS16*) noexcept;
    void (*clampFc32)(const float*, const VpComplexF32*, VpComplexF32*, std::int32_t, std::int32_t) noexcept;
    void (*clampInPlaceFc32)(const float*, VpComplexF32*, std::int32_t, std::int32_t) noexcept;
    void (*belowFc32)(const VpComplexF32*, VpComplexF32*, std::int32_t, const float*, const VpComplexF32*) noexcept;
    void (*aboveFc32)(const VpComplexF32*, VpComplexF32*, std::int32_t, const float*, const VpComplexF32*) noexcept;
    void (*clampFc64)(const double*, const VpComplexF64*, VpComplexF64*, std::int32_t, std::int32_t) noexcept;
    void (*belowFc64)(const VpComplexF64*, VpComplexF64*, std::int32_t, const double*, const VpComplexF64*) noexcept;
    void (*aboveFc64)(const VpComplexF64*, VpComplexF64*, std::int32_t, const double*, const VpComplexF64*) noexcept;
    void (*belowInPlaceFc64)(VpComplexF64*, std::int32_t, const double*, const VpComplexF64*) noexcept;
    void (*aboveInPlaceFc64)(VpComplexF64*, std::int32_t, const double*, const VpComplexF64*) noexcept;
};

#define VP_COMPLEX_THRESHOLD_BUILD(ns, name, needs)                                                          \
    Build                                                                                                    \
    {                                                                                                        \
        name, needs, ns::vpClampKernelSc16, ns::vpThresholdBelowKernelSc16, ns::vpThresholdAboveKernelSc16,  \
            ns::vpClampKernelFc32, ns::vpClampInPlaceKernelFc32, ns::vpThresholdBelowKernelFc32,             \
            ns::vpThresholdAboveKernelFc32, ns::vpClampKernelFc64, ns::vpThresholdBelowKernelFc64,           \
            ns::vpThresholdAboveKernelFc64, ns::vpThresholdBelowInPlaceKernelFc64,                           \
            ns::vpThresholdAboveInPlaceKernelFc64                                                            \
    }

const Build kBuilds[] = {
    VP_COMPLEX_THRESHOLD_BUILD(vpAvx, "avx", kAvxBuildNeeds),
    VP_COMPLEX_THRESHOLD_BUILD(vpSse41, "sse41", kSse41BuildNeeds),
    VP_COMPLEX_THRESHOLD_BUILD(vpSse3, "sse3", kSse3BuildNeeds),
};

VpComplexS16 clampSc16(const Build& b, S16 level, VpComplexS16 z, std::int32_t above)
{
    VpComplexS16 out{};
    b.clampSc16(level, &z, &out, 1, above);
    return out;
}

TEST(ComplexClampSc16, WorkedValues)
{
    struct Row
    {
        S16 level;
        VpComplexS16 z;
        std::int32_t above;
        VpComplexS16 want;
    };
    const Row rows[] = {
        {100, {300, 400}, 1, {60, 80}},        {100, {3, 4}, 0, {60, 80}},
        {100, {-3, 4}, 0, {-60, 80}},          {1000, {-600, 800}, 0, {-600, 800}},
        {1000, {-600, 800}, 1, {-600, 800}},   {5, {1, 1}, 0, {4, 4}},
        {5, {10, 10}, 2, {3, 3}},              {3, {0, 0}, 0, {3, 0}},
        {3, {1, 0}, 0, {3, 0}},                {3, {2, 2}, 0, {3, 3}},
        {-7, {0, 0}, 0, {-7, 0}},              {100, {-32768, -32768}, 1, {-70, -70}},
        {-32768, {1, 0}, 0, {32767, 0}},       {0, {-32768, -32768}, 0, {-32768, -32768}},
        {0, {0, 0}, 0, {0, 0}},                {0, {5, -1}, 1, {0, 0}},
        {5, {3, 4}, 0, {3, 4}},                {5, {3, 4}, 1, {3, 4}},
    };
    for (const auto& b : kBuilds) {
        if (!processorRuns(b.required))
            continue;
        for (const auto& r : rows) {
            const VpComplexS16 got = clampSc16(b, r.level, r.z, r.above);
            EXPECT_EQ(got.re, r.want.re) << b.name << ": level " << r.level << ", (" << r.z.re << ", " << r.z.im << ")";
            EXPECT_EQ(got.im, r.want.im) << b.name << ": level " << r.level << ", (" << r.z.re << ", " << r.z.im << ")";
        }
        const VpComplexS16 corner{-32768, -32768}, value{9, 9};
        for (S16 level : {S16(0), S16(1), S16(30000), S16(-32768)}) {
            VpComplexS16 out{};
            b.belowSc16(&corner, &out, 1, level, &value);
            EXPECT_EQ(out.re, -32768) << "below never replaces the largest square, level " << level;
            b.aboveSc16(&corner, &out, 1, level, &value);
            EXPECT_EQ(out.re, 9) << "above always replaces it, level " << level;
        }
    }
}

// Every kernel of a build over lengths 1 to 40 at byte offsets 0 to 15, also
// into its own source: each element comes out as it does alone, and nothing
// around the destination moves.
template <class C, class Run>
void checkPositionIndependence(const char* what, const std::vector<C>& pool, const Run& run)
{
    for (std::int32_t len = 1; len <= 40; ++len) {
        std::vector<C> in(len), alone(len);
        for (int i = 0; i < len; ++i)
            in[i] = pool[(i * 7 + len) % pool.size()];
        for (int i = 0; i < len; ++i)
            run(&in[i], &alone[i], 1);
        const std::size_t bytes = sizeof(C) * len;
        for (std::size_t offset = 0; offset < 16; ++offset) {
            Arena srcArena(bytes), dstArena(bytes);
            unsigned char* s = srcArena.at(15 - offset);
            unsigned char* d = dstArena.at(offset);
            std::memcpy(s, in.data(), bytes);
            run(reinterpret_cast<const C*>(s), reinterpret_cast<C*>(d), len);
            ASSERT_TRUE(dstArena.guardIntactOutside(d, bytes)) << what << " " << len;
            ASSERT_EQ(std::memcmp(d, alone.data(), bytes), 0) << what << " " << len << " at " << offset;
            run(reinterpret_cast<const C*>(s), reinterpret_cast<C*>(s), len);
            ASSERT_EQ(std::memcmp(s, alone.data(), bytes), 0) << what << " in place " << len;
        }
    }
}

TEST(ComplexThresholds, ResultsDoNotDependOnPosition)
{
    std::mt19937 rng(12);
    std::vector<VpComplexS16> s16;
    std::vector<VpComplexF32> f32;
    std::vector<VpComplexF64> f64;
    for (int i = 0; i < 97; ++i) {
        const S16 re = S16(int(rng() % 400) - 200), im = S16(int(rng() % 400) - 200);
        s16.push_back({re, im});
        f32.push_back({re * 0.25f, im * 0.25f});
        f64.push_back({re * 0.25, im * 0.25});
    }
    s16.push_back({-32768, -32768});
    f32.push_back({kNaNf, 1});
    f64.push_back({1, kNaN});
    f32.push_back({3e30f, -2e30f});
    f64.push_back({1e-300, 1e-301});
    const float lf = 25.0f;
    const double ld = 25.0;
    const VpComplexS16 vs{7, -7};
    const VpComplexF32 vf{7, -7};
    const VpComplexF64 vd{7, -7};
    for (const auto& b : kBuilds) {
        if (!processorRuns(b.required))
            continue;
        SCOPED_TRACE(b.name);
        for (std::int32_t above : {0, 1}) {
            checkPositionIndependence<VpComplexS16>("clamp Sc16", s16, [&](auto s, auto d, auto n) { b.clampSc16(100, s, d, n, above); });
            checkPositionIndependence<VpComplexF32>("clamp Fc32", f32, [&](auto s, auto d, auto n) { b.clampFc32(&lf, s, d, n, above); });
            checkPositionIndependence<VpComplexF32>("clamp Fc32 in place", f32, [&](auto s, auto d, auto n) {
                if (s != d)
                    std::memcpy(d, s, sizeof(*s) * n);
                b.clampInPlaceFc32(&lf, d, n, above);
            });
            checkPositionIndependence<VpComplexF64>("clamp Fc64", f64, [&](auto s, auto d, auto n) { b.clampFc64(&ld, s, d, n, above); });
        }
        checkPositionIndependence<VpComplexS16>("below Sc16", s16, [&](auto s, auto d, auto n) { b.belowSc16(s, d, n, 100, &vs); });
        checkPositionIndependence<VpComplexS16>("above Sc16", s16, [&](auto s, auto d, auto n) { b.aboveSc16(s, d, n, 100, &vs); });
        checkPositionIndependence<VpComplexF32>("below Fc32", f32, [&](auto s, auto d, auto n) { b.belowFc32(s, d, n, &lf, &vf); });
        checkPositionIndependence<VpComplexF32>("above Fc32", f32, [&](auto s, auto d, auto n) { b.aboveFc32(s, d, n, &lf, &vf); });
        checkPositionIndependence<VpComplexF64>("below Fc64", f64, [&](auto s, auto d, auto n) { b.belowFc64(s, d, n, &ld, &vd); });
        checkPositionIndependence<VpComplexF64>("above Fc64", f64, [&](auto s, auto d, auto n) { b.aboveFc64(s, d, n, &ld, &vd); });
        checkPositionIndependence<VpComplexF64>("below Fc64 in place", f64, [&](auto s, auto d, auto n) {
            if (s != d)
                std::memcpy(d, s, sizeof(*s) * n);
            b.belowInPlaceFc64(d, n, &ld, &vd);
        });
        checkPositionIndependence<VpComplexF64>("above Fc64 in place", f64, [&](auto s, auto d, auto n) {
            if (s != d)
                std::memcpy(d, s, sizeof(*s) * n);
            b.aboveInPlaceFc64(d, n, &ld, &vd);
        });
    }
}

TEST(ComplexThresholds, FloatRulesNaNsAndRescaling)
{
    for (const auto& b : kBuilds) {
        if (!processorRuns(b.required))
            continue;
        SCOPED_TRACE(b.name);
        // Upper clamp, level 1, (3, 4): about (0.6, 0.8) by the estimate's step.
        const float one = 1.0f;
        VpComplexF32 z{3, 4}, out{};
        b.clampFc32(&one, &z, &out, 1, 1);
        EXPECT_NEAR(out.re, 0.6f, 1e-5f);
        EXPECT_NEAR(out.im, 0.8f, 1e-5f);
        // above = 2 clamps Fc32 from below, Fc64 from above.
        const float five = 5.0f;
        const VpComplexF32 inside{1, 1};
        b.clampFc32(&five, &inside, &out, 1, 2);
        EXPECT_GT(out.re, 3.5f);
        const double fived = 5.0;
        const VpComplexF64 outsideD{30, 40};
        VpComplexF64 outD{};
        b.clampFc64(&fived, &outsideD, &outD, 1, 2);
        EXPECT_DOUBLE_EQ(outD.re, 3.0);
        EXPECT_DOUBLE_EQ(outD.im, 4.0);
        // m equal to L2 never changes.
        const VpComplexF64 onLevel{3, 4};
        b.clampFc64(&fived, &onLevel, &outD, 1, 0);
        EXPECT_EQ(outD.re, 3.0);
        const VpComplexF64 value{-1, -1};
        b.belowFc64(&onLevel, &outD, 1, &fived, &value);
        EXPECT_EQ(outD.re, 3.0);
        b.aboveFc64(&onLevel, &outD, 1, &fived, &value);
        EXPECT_EQ(outD.re, 3.0);

        // Lower clamp of a zero: Fc32 adds the level to the real part, Fc64 sets it.
        const VpComplexF32 zero{0.0f, -0.0f};
        b.clampFc32(&five, &zero, &out, 1, 0);
        EXPECT_EQ(out.re, 5.0f);
        EXPECT_TRUE(std::signbit(out.im));
        const VpComplexF64 zeroD{-0.0, 0.0};
        b.clampFc64(&fived, &zeroD, &outD, 1, 0);
        EXPECT_EQ(outD.re, 5.0);

        // One NaN rule on every path: the clamps leave a NaN element as it is,
        // as the last single element and inside a run alike.
        std::vector<VpComplexF64> nans(7, VpComplexF64{kNaN, 1.0});
        std::vector<VpComplexF64> got(7);
        for (std::int32_t above : {0, 1}) {
            b.clampFc64(&fived, nans.data(), got.data(), 7, above);
            for (const auto& g : got)
                EXPECT_TRUE(std::isnan(g.re) && g.im == 1.0) << "above " << above;
        }
        std::vector<VpComplexF32> nansF(7, VpComplexF32{1.0f, kNaNf});
        std::vector<VpComplexF32> gotF(7);
        for (std::int32_t above : {0, 1}) {
            b.clampFc32(&five, nansF.data(), gotF.data(), 7, above);
            for (const auto& g : gotF)
                EXPECT_TRUE(g.re == 1.0f && std::isnan(g.im)) << "above " << above;
        }
        // Replace below keeps NaN elements; replace above replaces them.
        b.belowFc64(nans.data(), got.data(), 1, &fived, &value);
        EXPECT_TRUE(std::isnan(got[0].re));
        b.aboveFc64(nans.data(), got.data(), 1, &fived, &value);
        EXPECT_EQ(got[0].re, -1.0);

        // Squares beyond the range: a large finite element is clamped to the
        // level, a tiny nonzero one is raised to it.
        const VpComplexF32 huge{3e30f, 4e30f}, tiny{3e-30f, -4e-30f};
        b.clampFc32(&five, &huge, &out, 1, 1);
        EXPECT_NEAR(out.re, 3.0f, 1e-5f);
        EXPECT_NEAR(out.im, 4.0f, 1e-5f);
        b.clampFc32(&five, &tiny, &out, 1, 0);
        EXPECT_NEAR(out.re, 3.0f, 1e-5f);
        EXPECT_NEAR(out.im, -4.0f, 1e-5f);
        const VpComplexF64 hugeD{3e200, -4e200}, tinyD{-3e-200, 4e-200};
        b.clampFc64(&fived, &hugeD, &outD, 1, 1);
        EXPECT_DOUBLE_EQ(outD.re, 3.0);
        EXPECT_DOUBLE_EQ(outD.im, -4.0);
        b.clampFc64(&fived, &tinyD, &outD, 1, 0);
        EXPECT_DOUBLE_EQ(outD.re, -3.0);
        EXPECT_DOUBLE_EQ(outD.im, 4.0);
        const double big = 1e300;
        b.clampFc64(&big, &tinyD, &outD, 1, 0);
        EXPECT_DOUBLE_EQ(outD.re, -0.6e300);
        b.aboveFc64(&hugeD, &outD, 1, &fived, &value);
        EXPECT_EQ(outD.re, -1.0);
        b.belowFc64(&tinyD, &outD, 1, &fived, &value);
        EXPECT_EQ(outD.re, -1.0);
        b.aboveFc64(&hugeD, &outD, 1, &big, &value);
        EXPECT_EQ(outD.re, 3e200);

        // A pair in which only the first is below: only the first is replaced.
        VpComplexF64 pair[2] = {{1, 1}, {30, 40}};
        b.belowInPlaceFc64(pair, 2, &fived, &value);
        EXPECT_EQ(pair[0].re, -1.0);
        EXPECT_EQ(pair[1].re, 30.0);
    }
}

// ---- the element rules, written out plainly --------------------------------

VpComplexS16 modelClampSc16(VpComplexS16 z, S16 level, bool upper)
{
    const std::int64_t m = std::int64_t{z.re} * z.re + std::int64_t{z.im} * z.im;
    const std::int64_t l2 = std::int64_t{level} * level;
    if (upper ? !(m > l2) : !(m < l2))
        return z;
    if (m == 0)
        return {level, 0};
    const double f = std::sqrt(double(l2) / double(m));
    const double bias = upper ? 1.25e-11 : 0.9999999999582077;
    auto component = [&](S16 c) {
        double y = std::fabs(double(c)) * f + bias;
        std::int64_t r = std::int64_t(y);
        if (r > 32767)
            r = 32767;
        return S16(c < 0 ? -r : r);
    };
    return {component(z.re), component(z.im)};
}

// Fc32: f = (r0 h)(3 - (m r0) r0), r0 the processor's estimate of 1/sqrt(m).
VpComplexF32 modelClampFc32(VpComplexF32 z, float level, bool upper)
{
    const float m = z.re * z.re + z.im * z.im;
    const float l2 = level * level;
    if (std::isnan(m) || (upper ? !(m > l2) : !(m < l2)))
        return z;
    if (z.re == 0 && z.im == 0)
        return {z.re + level, z.im};
    const float r0 = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(m)));
    const float f = (r0 * (0.5f * level)) * (3.0f - (m * r0) * r0);
    return {z.re * f, z.im * f};
}

VpComplexF64 modelClampFc64(VpComplexF64 z, double level, bool upper)
{
    const double m = z.re * z.re + z.im * z.im;
    const double l2 = level * level;
    if (std::isnan(m) || (upper ? !(m > l2) : !(m < l2)))
        return z;
    if (z.re == 0 && z.im == 0)
        return {level, z.im};
    const double f = std::sqrt(l2 / m);
    return {z.re * f, z.im * f};
}

// Replace below where m < L2, above where m > L2 or m is NaN.
template <class C, class T>
C modelReplace(C z, T level, C value, bool above)
{
    const T m = z.re * z.re + z.im * z.im;
    const T l2 = level * level;
    const bool replace = above ? !(m <= l2) : m < l2;
    return replace ? value : z;
}

// Runs of elements around the level (a third inside, a third outside, zeros
// and, for floats, NaN elements among them) through every kernel, lengths to
// 40 and longer, destinations at every 4-byte offset of 16 and in place: each
// result equals the element rule's, bit for bit.
template <class C, class Kernel, class Model>
void checkAgainstModel(const char* what, const std::vector<C>& pool, const Kernel& kernel, const Model& model)
{
    for (std::int32_t len : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 40, 257, 1000}) {
        std::vector<C> in(len), want(len);
        for (int i = 0; i < len; ++i) {
            in[i] = pool[(i * 13 + len) % pool.size()];
            want[i] = model(in[i]);
        }
        const std::size_t bytes = sizeof(C) * len;
        for (std::size_t offset = 0; offset < 16; offset += 4) {
            Arena srcArena(bytes), dstArena(bytes);
            unsigned char* src = srcArena.at(offset);
            unsigned char* dst = dstArena.at(12 - offset);
            std::memcpy(src, in.data(), bytes);
            kernel(reinterpret_cast<const C*>(src), reinterpret_cast<C*>(dst), len);
            ASSERT_EQ(std::memcmp(dst, want.data(), bytes), 0) << what << ", " << len << " at " << offset;
            kernel(reinterpret_cast<const C*>(src), reinterpret_cast<C*>(src), len);
            ASSERT_EQ(std::memcmp(src, want.data(), bytes), 0) << what << " in place, " << len << " at " << offset;
        }
    }
}

template <class C, class T>
std::vector<C> poolAround(T level, bool withNaN, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> angle(0, 6.283185307179586), radius(0.2, 2.0);
    std::vector<C> pool;
    for (int i = 0; i < 300; ++i) {
        const double a = angle(rng), r = radius(rng) * double(level);
        pool.push_back({T(r * std::cos(a)), T(r * std::sin(a))});
        if (i % 37 == 0)
            pool.push_back({T(0), T(0)});
        if (withNaN && i % 53 == 0)
            pool.push_back({T(NAN), T(1)});
    }
    return pool;
}

TEST(ComplexThresholds, EveryKernelFollowsTheElementRule)
{
    const S16 ls = 3000;
    const float lf = 2.5f;
    const double ld = 2.5;
    const std::vector<VpComplexS16> s16 = poolAround<VpComplexS16>(ls, false, 1);
    const std::vector<VpComplexF32> f32 = poolAround<VpComplexF32>(lf, true, 2);
    const std::vector<VpComplexF64> f64 = poolAround<VpComplexF64>(ld, true, 3);
    const VpComplexS16 vs{-5, 6};
    const VpComplexF32 vf{-5, 6};
    const VpComplexF64 vd{-5, 6};
    for (const auto& b : kBuilds) {
        if (!processorRuns(b.required))
            continue;
        SCOPED_TRACE(b.name);
        for (bool upper : {false, true}) {
            checkAgainstModel<VpComplexS16>("clamp Sc16", s16, [&](auto s, auto d, auto n) { b.clampSc16(ls, s, d, n, upper); },
                                            [&](auto z) { return modelClampSc16(z, ls, upper); });
            checkAgainstModel<VpComplexF32>("clamp Fc32", f32, [&](auto s, auto d, auto n) { b.clampFc32(&lf, s, d, n, upper); },
                                            [&](auto z) { return modelClampFc32(z, lf, upper); });
            checkAgainstModel<VpComplexF32>(
                "clamp Fc32 in place", f32,
                [&](auto s, auto d, auto n) {
                    if (s != d)
                        std::memcpy(d, s, sizeof(*s) * n);
                    b.clampInPlaceFc32(&lf, d, n, upper);
                },
                [&](auto z) { return modelClampFc32(z, lf, upper); });
            checkAgainstModel<VpComplexF64>("clamp Fc64", f64, [&](auto s, auto d, auto n) { b.clampFc64(&ld, s, d, n, upper); },
                                            [&](auto z) { return modelClampFc64(z, ld, upper); });
            const auto belowOrAbove = upper ? b.aboveSc16 : b.belowSc16;
            checkAgainstModel<VpComplexS16>(
                "replace Sc16", s16, [&](auto s, auto d, auto n) { belowOrAbove(s, d, n, ls, &vs); },
                [&](VpComplexS16 z) {
                    const std::int64_t m = std::int64_t{z.re} * z.re + std::int64_t{z.im} * z.im;
                    const std::int64_t l2 = std::int64_t{ls} * ls;
                    return (upper ? m > l2 : m < l2) ? vs : z;
                });
            const auto replaceFc32 = upper ? b.aboveFc32 : b.belowFc32;
            checkAgainstModel<VpComplexF32>("replace Fc32", f32, [&](auto s, auto d, auto n) { replaceFc32(s, d, n, &lf, &vf); },
                                            [&](auto z) { return modelReplace(z, lf, vf, upper); });
            const auto replaceFc64 = upper ? b.aboveFc64 : b.belowFc64;
            checkAgainstModel<VpComplexF64>("replace Fc64", f64, [&](auto s, auto d, auto n) { replaceFc64(s, d, n, &ld, &vd); },
                                            [&](auto z) { return modelReplace(z, ld, vd, upper); });
            const auto replaceInPlaceFc64 = upper ? b.aboveInPlaceFc64 : b.belowInPlaceFc64;
            checkAgainstModel<VpComplexF64>(
                "replace Fc64 in place", f64,
                [&](auto s, auto d, auto n) {
                    if (s != d)
                        std::memcpy(d, s, sizeof(*s) * n);
                    replaceInPlaceFc64(d, n, &ld, &vd);
                },
                [&](auto z) { return modelReplace(z, ld, vd, upper); });
        }
    }
}

}  // namespace

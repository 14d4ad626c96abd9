// Square roots of doubles, complex floats and complex doubles: worked values,
// error bounds against long-double models over wide ranges of magnitude (the
// very small and very large included), the exact groups, the floating-point
// environment of the double kernel, and the independence of the complex-
// double elements that share a division.

#include "build_table.h"

#include "vectorlib/sqrt_float_kernels.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ios>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct FloatRootBuild
{
    const char* name;
    VpCpuFeatureMask required;
    decltype(&vpSse3::vpSqrtKernelF64) f64;
    decltype(&vpSse3::vpSqrtKernelFc32) fc32;
    decltype(&vpSse3::vpSqrtKernelFc64) fc64;
    bool signBits;  // the complex-float kernel reads -0 as negative
};

void PrintTo(const FloatRootBuild& build, std::ostream* os)
{
    *os << build.name;
}

const FloatRootBuild kBuilds[] = {
    {"sse41", kSse41BuildNeeds, vpSse41::vpSqrtKernelF64, vpSse41::vpSqrtKernelFc32, vpSse41::vpSqrtKernelFc64, false},
    {"sse3", kSse3BuildNeeds, vpSse3::vpSqrtKernelF64, vpSse3::vpSqrtKernelFc32, vpSse3::vpSqrtKernelFc64, true},
};

// Distance in units in the last place (both finite, same sign); huge when
// they differ in sign or one is NaN.
template <class T>
std::int64_t ulps(T a, T b)
{
    using U = std::conditional_t<sizeof(T) == 8, std::int64_t, std::int32_t>;
    if (a == b)
        return 0;  // +0 and -0 included
    if (std::isnan(a) || std::isnan(b) || std::signbit(a) != std::signbit(b))
        return std::isnan(a) && std::isnan(b) ? 0 : INT64_MAX;
    const auto ia = static_cast<std::int64_t>(std::bit_cast<U>(a));
    const auto ib = static_cast<std::int64_t>(std::bit_cast<U>(b));
    return ia > ib ? ia - ib : ib - ia;
}

// The principal root in long double; signBits: -0 parts count as negative.
template <class T>
void modelComplex(T re, T im, T& outRe, T& outIm, bool signBits = false)
{
    const long double x = static_cast<long double>(re) / 2;
    const long double y = static_cast<long double>(im) / 2;
    const long double big = std::sqrt(std::sqrt(x * x + y * y) + std::fabs(x));
    const long double small = big == 0 ? 0 : std::fabs(y) / big;
    const bool reNegative = signBits ? std::signbit(re) : re < 0;
    const bool imNegative = signBits ? std::signbit(im) : im < 0;
    outRe = static_cast<T>(reNegative ? small : big);
    const long double i = reNegative ? big : small;
    outIm = static_cast<T>(imNegative ? -i : i);
}

class FloatRoots : public PerBuildTest<FloatRootBuild>
{
};

// ---- double ----

TEST_P(FloatRoots, DoubleWorkedValuesAloneAndInGroups)
{
    const FloatRootBuild& b = GetParam();
    const struct
    {
        double x;
        double want;
        bool negative;
    } rows[] = {
        {4.0, 2.0, false},   {0.25, 0.5, false},   {1.0, 1.0, false},  {0.0, 0.0, false},
        {-0.0, -0.0, false}, {-1.0, kNaN, true},   {kNaN, kNaN, false}, {kInf, kInf, false},
        {5e-324, 2.2227587494850775e-162, false},  {2.0, 1.4142135623730951, false},
        {1.7976931348623157e308, 1.3407807929942596e154, false},
    };
    for (const auto& r : rows) {
        // Alone (exact), and in the first lane of a group of ordinary values.
        double one = 7.0;
        EXPECT_EQ(b.f64(&r.x, &one, 1) != 0, r.negative) << r.x;
        EXPECT_EQ(ulps(one, r.want), 0) << r.x << " -> " << one;
        alignas(16) double group[4] = {r.x, 3.0, 5.0, 7.0};
        alignas(16) double out[4];
        EXPECT_EQ(b.f64(group, out, 4) != 0, r.negative) << r.x;
        EXPECT_LE(ulps(out[0], r.want), 2) << r.x << " -> " << out[0];
    }
}

TEST_P(FloatRoots, DoubleWithinTwoUlpsAndExactGroups)
{
    const FloatRootBuild& b = GetParam();
    std::mt19937_64 rng(109);
    const int n = 1 << 16;
    alignas(16) std::vector<double> x(n);
    for (double& v : x)
        v = std::bit_cast<double>((rng() >> 12) | (static_cast<std::uint64_t>(1 + rng() % 2046) << 52));
    std::vector<double> y(n);
    EXPECT_EQ(b.f64(x.data(), y.data(), n), 0);
    int worst = 0;
    int beyondOne = 0;
    for (int i = 0; i < n; ++i) {
        const auto d = static_cast<int>(ulps(y[i], std::sqrt(x[i])));
        worst = std::max(worst, d);
        beyondOne += d > 1;
    }
    EXPECT_LE(worst, 2);
    EXPECT_LT(beyondOne, n / 100);
    RecordProperty("beyondOneUlp", beyondOne);

    // One subnormal in a group of four: the whole group is correctly rounded.
    alignas(16) double group[4] = {2.0, 3.0, 1e-310, 5.0};
    alignas(16) double out[4];
    EXPECT_EQ(b.f64(group, out, 4), 0);
    for (int l = 0; l < 4; ++l)
        EXPECT_EQ(out[l], std::sqrt(group[l]));
}

TEST_P(FloatRoots, DoubleClearsOnlyTheInvalidFlagItRaised)
{
    const FloatRootBuild& b = GetParam();
    const unsigned saved = _mm_getcsr();
    const double x[6] = {4.0, -1.0, 9.0, 16.0, 25.0, 36.0};
    double y[6];
    // Round down, flush to zero, precision flag set; invalid clear.
    const unsigned mode = (saved & ~0x603Fu) | 0x2000u | 0x8000u | 0x20u;
    _mm_setcsr(mode);
    const std::int32_t flag = b.f64(x, y, 6);
    const unsigned after = _mm_getcsr();
    // The invalid flag set beforehand stays.
    _mm_setcsr(mode | 0x1u);
    b.f64(x, y, 6);
    const unsigned afterSet = _mm_getcsr();
    _mm_setcsr(saved);
    EXPECT_NE(flag, 0);
    EXPECT_TRUE(std::isnan(y[1]));
    EXPECT_EQ(after, mode);
    EXPECT_EQ(afterSet, mode | 0x1u);
}

TEST_P(FloatRoots, DoubleWritesExactlyTheElements)
{
    const FloatRootBuild& b = GetParam();
    const std::vector<double> src(40, 16.0);
    for (int len : {0, 1, 2, 3, 4, 5, 7, 8, 9, 17}) {
        for (int offset : {0, 8}) {
            alignas(64) unsigned char bytes[512];
            std::memset(bytes, 0xA5, sizeof bytes);
            b.f64(src.data(), reinterpret_cast<double*>(bytes + 64 + offset), len);
            for (int i = 0; i < 512; ++i) {
                const int k = i - 64 - offset;
                if (k < 0 || k >= 8 * len) {
                    ASSERT_EQ(bytes[i], 0xA5) << "len " << len << " offset " << offset;
                }
            }
            for (int i = 0; i < len; ++i) {
                double v;
                std::memcpy(&v, bytes + 64 + offset + 8 * i, 8);
                ASSERT_EQ(v, 4.0);
            }
        }
    }
}

// ---- complex float ----

TEST_P(FloatRoots, ComplexFloatWorkedValuesAndTheFullRange)
{
    const FloatRootBuild& b = GetParam();
    const struct
    {
        VpComplexF32 z;
        VpComplexF32 want;  // NaN: the model's value
    } rows[] = {
        {{4, 0}, {2, 0}},   {{-4, 0}, {0, 2}},  {{0, 2}, {1, 1}},
        {{0, -2}, {1, -1}}, {{0, 0}, {0, 0}},   {{3e19f, 3e19f}, {NAN, NAN}},
        {{1e-20f, 0}, {NAN, NAN}}, {{1e-30f, 0}, {NAN, NAN}}, {{-1e-41f, 1e-44f}, {NAN, NAN}},
        {{3.4e38f, -3.4e38f}, {NAN, NAN}}, {{-3.4e38f, 1.0f}, {NAN, NAN}},
    };
    for (const auto& r : rows) {
        float wantRe = r.want.re;
        float wantIm = r.want.im;
        if (std::isnan(wantRe))
            modelComplex(r.z.re, r.z.im, wantRe, wantIm, b.signBits);
        // Every lane of a group of ordinary values, the head and the tails.
        for (int lane = 0; lane < 9; ++lane) {
            alignas(16) VpComplexF32 src[9];
            alignas(16) VpComplexF32 dst[9];
            for (auto& z : src)
                z = {2.5f, -1.5f};
            src[lane] = r.z;
            b.fc32(src, dst, 9);
            EXPECT_LE(ulps(dst[lane].re, wantRe), 8) << r.z.re << " " << r.z.im << " lane " << lane;
            EXPECT_LE(ulps(dst[lane].im, wantIm), 8) << r.z.re << " " << r.z.im << " lane " << lane;
        }
    }

    // Magnitudes from the subnormals to the largest floats.
    std::mt19937 rng(1090);
    const int n = 1 << 15;
    std::vector<VpComplexF32> src(n), dst(n);
    for (auto& z : src) {
        const int e1 = static_cast<int>(rng() % 278) - 150;
        const int e2 = rng() % 4 == 0 ? static_cast<int>(rng() % 278) - 150 : e1 + static_cast<int>(rng() % 9) - 4;
        const auto part = [&](int e) {
            return std::ldexp(static_cast<float>(rng() % 1000000) / 500000.0f - 1.0f, std::min(e, 128));
        };
        z = {part(e1), part(e2)};
    }
    b.fc32(src.data(), dst.data(), n);
    std::int64_t worst = 0;
    for (int i = 0; i < n; ++i) {
        float re, im;
        modelComplex(src[i].re, src[i].im, re, im, b.signBits);
        // The smaller part carries the rounding of its quotient: measured
        // against the larger part where it is far below it.
        const float scale = std::max(std::fabs(re), std::fabs(im));
        const auto within = [&](float got, float want) {
            return std::fabs(want) >= scale / 16 ? ulps(got, want)
                                                 : (std::fabs(got - want) <= 8 * std::nextafter(scale, INFINITY) -
                                                                                     8 * scale ? 0 : 99);
        };
        worst = std::max({worst, within(dst[i].re, re), within(dst[i].im, im)});
        if (worst > 8) {
            ADD_FAILURE() << src[i].re << " " << src[i].im << " -> " << dst[i].re << " " << dst[i].im << ", want "
                          << re << " " << im;
            break;
        }
    }
    RecordProperty("worstUlps", static_cast<int>(worst));
}

TEST_P(FloatRoots, ComplexFloatSignsOfZeros)
{
    const FloatRootBuild& b = GetParam();
    const VpComplexF32 src[4] = {{4, -0.0f}, {-0.0f, 0}, {-4, -0.0f}, {-0.0f, -0.0f}};
    VpComplexF32 dst[4];
    b.fc32(src, dst, 4);
    // The roots of +-4 may take the estimate path, whose last bits follow the
    // processor's estimate: within the kernel's few units in the last place
    // (the bound of the worked values above).  The signs are exact: ulps()
    // is huge for opposite signs.
    EXPECT_LE(ulps(dst[0].re, 2.0f), 8) << std::hexfloat << dst[0].re;
    EXPECT_EQ(std::signbit(dst[0].im), b.signBits);
    EXPECT_LE(ulps(dst[2].im, b.signBits ? -2.0f : 2.0f), 8) << std::hexfloat << dst[2].im;
    for (const auto& z : {dst[1], dst[3]})
        EXPECT_TRUE(z.re == 0.0f && z.im == 0.0f);
}

// ---- complex double ----

TEST_P(FloatRoots, ComplexDoubleWithinThreeUlpsAndPartnersUndisturbed)
{
    const FloatRootBuild& b = GetParam();
    const VpComplexF64 specials[] = {
        {1e-30, 0}, {3e38, 3e38}, {kInf, 1.0}, {-kInf, 2.0}, {1.0, kInf}, {kNaN, 1.0}, {0, 0}, {-4, 0}, {0, 2},
        {0, -2}, {1e150, -1e150}, {-1e-150, 1e-150},
    };
    std::mt19937_64 rng(1091);
    // Parts of ordinary size: up to about 2^+-500.
    std::vector<VpComplexF64> src;
    for (const auto& s : specials) {
        // The special element at every position of a group of four, and alone.
        for (int lane = 0; lane < 5; ++lane) {
            for (int k = 0; k < 4; ++k)
                src.push_back(k == lane ? s : VpComplexF64{3.0 + k, -1.0 - k});
        }
    }
    for (int i = 0; i < 4096; ++i) {
        const auto part = [&] { return std::ldexp(static_cast<double>(rng() % 2000001) / 1e6 - 1.0, static_cast<int>(rng() % 1000) - 500); };
        src.push_back({part(), part()});
    }
    const auto n = static_cast<std::int32_t>(src.size());
    std::vector<VpComplexF64> dst(src);
    b.fc64(dst.data(), dst.data(), n);  // in place
    for (std::int32_t i = 0; i < n; ++i) {
        double re, im;
        modelComplex(src[i].re, src[i].im, re, im);
        if (std::isnan(src[i].re)) {
            EXPECT_TRUE(std::isnan(dst[i].re) && std::isnan(dst[i].im)) << i;
            continue;
        }
        const double scale = std::max(std::fabs(re), std::fabs(im));
        const auto within = [&](double got, double want) {
            return std::fabs(want) >= scale / 16 || std::isinf(scale) ? ulps(got, want) <= 3
                                                                      : std::fabs(got - want) <= 4e-16 * scale;
        };
        EXPECT_TRUE(within(dst[i].re, re) && within(dst[i].im, im))
            << i << ": " << src[i].re << " " << src[i].im << " -> " << dst[i].re << " " << dst[i].im << ", want "
            << re << " " << im;
    }
    // The worked values.
    VpComplexF64 z{3e38, 3e38};
    b.fc64(&z, &z, 1);
    EXPECT_NEAR(z.re, 1.90e19, 0.01e19);
    EXPECT_NEAR(z.im, 7.88e18, 0.01e18);
}

INSTANTIATE_TEST_SUITE_P(Builds, FloatRoots, ::testing::ValuesIn(kBuilds), BuildName{});

}  // namespace

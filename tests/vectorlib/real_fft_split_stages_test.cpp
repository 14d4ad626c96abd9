// The radix stages on split arrays (real parts and imaginary parts apart):
// the bits of the interleaved stage of the same build on the same points,
// bit-reversed input in place = natural input, the same bits wherever the
// arrays lie (misaligned, the destination on the source or crossed), and a
// bound against a double-precision DFT where no interleaved stage runs.

#include "guarded_arena.h"
#include "real_fft_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using fftref::BuildKind;

using NaturalFn = void (*)(const float*, float*, std::uint32_t, const float*, const std::int32_t*, float*);
using SplitFn = void (*)(const float*, const float*, float*, float*, std::int32_t, const float*,
                         const std::int32_t*, float*);
using SplitInPlaceFn = void (*)(float*, float*, std::int32_t, const float*, float*);

struct SplitBuild
{
    const char* name;
    VpCpuFeatureMask required;
    BuildKind kind;
    int minM;  // the smallest natural-order size, 2^minM
    NaturalFn live[2];
    SplitFn split[2];
    SplitInPlaceFn inPlace[2];
};

void PrintTo(const SplitBuild& b, std::ostream* os)
{
    *os << b.name;
}

#define SPLIT_BUILD(ns, label, needs, kindValue, smallest)                                         \
    SplitBuild                                                                                    \
    {                                                                                             \
        label, needs, kindValue, smallest, {ns::fftRadixForward, ns::fftRadixInverse},             \
            {ns::fftRadixStageSplitFwd, ns::fftRadixStageSplitInv},                               \
            {ns::fftRadixStageSplitInPlaceFwd, ns::fftRadixStageSplitInPlaceInv}                  \
    }

const SplitBuild kBuilds[] = {
    SPLIT_BUILD(vpAvx, "avx", kAvxBuildNeeds, BuildKind::Avx, 6),
    SPLIT_BUILD(vpSse41, "sse41", kSse41BuildNeeds, BuildKind::Sse4, 3),
    SPLIT_BUILD(vpSse3, "sse3", kSse3BuildNeeds, BuildKind::Sse3, 3),
};

#undef SPLIT_BUILD

constexpr int kLargestM = 18;

using Tables = fftref::StageTables;

// Where the destination arrays of the full form lie.
enum class Dest
{
    Apart,    // arrays of their own, at dstOffset
    Source,   // dstRe = srcRe, dstIm = srcIm
    Crossed,  // dstRe = srcIm, dstIm = srcRe
};

std::vector<float> realParts(const std::vector<float>& x)
{
    std::vector<float> re(x.size() / 2);
    for (std::size_t i = 0; i < re.size(); ++i)
        re[i] = x[2 * i];
    return re;
}

std::vector<float> imagParts(const std::vector<float>& x)
{
    std::vector<float> im(x.size() / 2);
    for (std::size_t i = 0; i < im.size(); ++i)
        im[i] = x[2 * i + 1];
    return im;
}

std::vector<float> interleaved(const std::vector<float>& re, const std::vector<float>& im)
{
    std::vector<float> x(2 * re.size());
    for (std::size_t i = 0; i < re.size(); ++i) {
        x[2 * i] = re[i];
        x[2 * i + 1] = im[i];
    }
    return x;
}

class SplitStages : public testing::TestWithParam<SplitBuild>
{
protected:
    void SetUp() override
    {
        if (!processorRuns(GetParam().required))
            GTEST_SKIP() << "processor cannot run the " << GetParam().name << " build";
    }

    // The full form on the points x (interleaved), returned interleaved.
    static std::vector<float> full(const SplitBuild& b, bool inverse, Tables& t, const std::vector<float>& x,
                                   std::size_t srcOffset = 0, Dest dest = Dest::Apart, std::size_t dstOffset = 0)
    {
        const std::size_t n = t.n;
        fftref::Buffer srcRe(n, srcOffset), srcIm(n, srcOffset);
        srcRe.assign(realParts(x));
        srcIm.assign(imagParts(x));
        fftref::Buffer dstRe(n, dstOffset), dstIm(n, dstOffset);
        float* outRe = dest == Dest::Apart ? dstRe.data() : dest == Dest::Source ? srcRe.data() : srcIm.data();
        float* outIm = dest == Dest::Apart ? dstIm.data() : dest == Dest::Source ? srcIm.data() : srcRe.data();
        b.split[inverse](srcRe.data(), srcIm.data(), outRe, outIm, static_cast<std::int32_t>(n), t.twiddles.data(),
                         t.bitReverse.data(), t.work.data());
        if (dest != Dest::Apart)
            return interleaved(std::vector<float>(outRe, outRe + n), std::vector<float>(outIm, outIm + n));
        EXPECT_EQ(interleaved(srcRe.read(), srcIm.read()), x) << "the source was written";
        return interleaved(dstRe.read(), dstIm.read());
    }

    // The in-place form on the bit-reversed order of x.
    static std::vector<float> inPlace(const SplitBuild& b, bool inverse, Tables& t, const std::vector<float>& x,
                                      std::size_t offset = 0)
    {
        const std::vector<float> permuted = fftref::bitReversedOrder(x);
        fftref::Buffer re(t.n, offset), im(t.n, offset);
        re.assign(realParts(permuted));
        im.assign(imagParts(permuted));
        b.inPlace[inverse](re.data(), im.data(), static_cast<std::int32_t>(t.n), t.twiddles.data(), t.work.data());
        return interleaved(re.read(), im.read());
    }

    // The interleaved stage of the build, out of place.
    static std::vector<float> live(const SplitBuild& b, bool inverse, Tables& t, const std::vector<float>& x)
    {
        fftref::Buffer src(2 * t.n, 0), dst(2 * t.n, 0);
        src.assign(x);
        b.live[inverse](src.data(), dst.data(), static_cast<std::uint32_t>(t.n), t.twiddles.data(),
                        t.bitReverse.data(), t.work.data());
        return dst.read();
    }
};

// From 64 points up, both split forms give the interleaved stage's bits (the
// AVX build's blocked passes from 4096 points on included), in both
// directions.
TEST_P(SplitStages, EqualTheInterleavedStageBitForBit)
{
    const SplitBuild& b = GetParam();
    for (int m = 6; m <= kLargestM; ++m) {
        Tables t(b.kind, m);
        const std::vector<float> x = randomSignal(2 * t.n, 40 + m);
        for (const bool inverse : {false, true}) {
            const std::vector<float> expected = live(b, inverse, t, x);
            EXPECT_EQ(full(b, inverse, t, x), expected) << "full, m " << m << (inverse ? " inverse" : "");
            EXPECT_EQ(inPlace(b, inverse, t, x), expected) << "in place, m " << m << (inverse ? " inverse" : "");
        }
    }
}

// Every size from the smallest (8 points in the SSE builds, with their path of
// their own) within single-precision rounding of the DFT; the in-place form on
// bit-reversed input gives the full form's bits from 64 points on.
TEST_P(SplitStages, MatchDoublePrecisionDft)
{
    const SplitBuild& b = GetParam();
    for (int m = b.minM; m <= 13; ++m) {
        Tables t(b.kind, m);
        const std::vector<float> x = randomSignal(2 * t.n, 90 + m);
        for (const bool inverse : {false, true}) {
            const std::vector<float> got = full(b, inverse, t, x);
            const auto reference = referenceDft(toComplex(x.data(), t.n), inverse ? 1 : -1);
            EXPECT_LT(fftref::relativeError(got, reference), 1.5e-7 * m) << "m " << m << (inverse ? " inverse" : "");
            if (m >= 6) {
                EXPECT_EQ(inPlace(b, inverse, t, x, 4), got) << "in place, m " << m;
            }
        }
    }
}

// Eight points read neither table nor work area (SSE builds): null pointers
// serve, and an impulse at point 1 gives the eighth roots of unity.
TEST_P(SplitStages, EightPointsNeedNoTables)
{
    const SplitBuild& b = GetParam();
    if (b.minM > 3)
        GTEST_SKIP() << "no eight-point form in this build";
    for (const bool inverse : {false, true}) {
        float re[8] = {0, 1, 0, 0, 0, 0, 0, 0};
        float im[8] = {};
        b.split[inverse](re, im, re, im, 8, nullptr, nullptr, nullptr);
        for (int k = 0; k < 8; ++k) {
            EXPECT_NEAR(re[k], std::cos(2 * M_PI * k / 8), 1e-7) << k;
            EXPECT_NEAR(im[k], (inverse ? 1 : -1) * std::sin(2 * M_PI * k / 8), 1e-7) << k;
        }
    }
}

// The full form's bits do not depend on where its arrays lie: 4-byte aligned
// sources or destinations, the destination on the source, or the source arrays
// crossed.
TEST_P(SplitStages, ArrayPlacesDoNotChangeTheBits)
{
    const SplitBuild& b = GetParam();
    for (const int m : {b.minM, 6, 7, 11, 13}) {
        Tables t(b.kind, m);
        const std::vector<float> x = randomSignal(2 * t.n, 7 * m);
        for (const bool inverse : {false, true}) {
            const std::vector<float> expected = full(b, inverse, t, x);
            EXPECT_EQ(full(b, inverse, t, x, 4), expected) << "source at 4 bytes, m " << m;
            EXPECT_EQ(full(b, inverse, t, x, 0, Dest::Apart, 12), expected) << "destination at 12 bytes, m " << m;
            EXPECT_EQ(full(b, inverse, t, x, 8, Dest::Source), expected) << "destination = source, m " << m;
            EXPECT_EQ(full(b, inverse, t, x, 0, Dest::Crossed), expected) << "crossed, m " << m;
        }
    }
}

// Sizes without a form (not a power of two, below the smallest, above 2^18)
// return at once: nothing is read or written, not even the small arrays given.
TEST_P(SplitStages, SizesWithoutAFormTouchNothing)
{
    const SplitBuild& b = GetParam();
    std::vector<std::int32_t> sizes = {0, -64, 1, 4, 48, 96, 1 << 19, 1 << 30};
    if (b.minM > 3)
        sizes.insert(sizes.end(), {8, 16, 32});
    for (const std::int32_t n : sizes) {
        constexpr std::size_t kFloats = 64;
        Arena arena(6 * kFloats * sizeof(float));
        float* p[6];
        for (int i = 0; i < 6; ++i)
            p[i] = arena.floatsAt(i * kFloats * sizeof(float));
        const auto* table = reinterpret_cast<const std::int32_t*>(p[5]);
        for (const bool inverse : {false, true}) {
            b.split[inverse](p[0], p[1], p[2], p[3], n, p[4], table, p[5]);
            if (n != 8 && n != 16 && n != 32)
                b.inPlace[inverse](p[0], p[1], n, p[4], p[5]);
        }
        EXPECT_TRUE(arena.guardIntactOutside(p[0], 0)) << "M " << n;
    }
    // Bit-reversed input below 64 points has no form in any build.
    for (const std::int32_t n : {8, 16, 32}) {
        Arena arena(4 * 64 * sizeof(float));
        b.inPlace[0](arena.floatsAt(0), arena.floatsAt(256), n, arena.floatsAt(512), arena.floatsAt(768));
        EXPECT_TRUE(arena.guardIntactOutside(arena.floatsAt(0), 0)) << "in place, M " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, SplitStages, testing::ValuesIn(kBuilds), BuildName());

// Builds whose plans for a size agree give the same bits: 2^7 and 2^10 in the
// AVX and SSE4.1 builds, 2^8 and 2^9 in the AVX and SSE3 builds, 2^11, 2^14
// and 2^16 in the SSE4.1 and SSE3 builds.
TEST(SplitStagesAcrossBuilds, SamePlanSameBits)
{
    struct Row
    {
        int m;
        int a;
        int b;  // indices into kBuilds
    };
    const Row rows[] = {{7, 0, 1}, {10, 0, 1}, {8, 0, 2}, {9, 0, 2}, {11, 1, 2}, {14, 1, 2}, {16, 1, 2}};
    for (const Row& row : rows) {
        const SplitBuild& a = kBuilds[row.a];
        const SplitBuild& b = kBuilds[row.b];
        if (!processorRuns(a.required) || !processorRuns(b.required))
            continue;
        ASSERT_EQ(fftref::radixSequence(a.kind, row.m), fftref::radixSequence(b.kind, row.m)) << row.m;
        Tables ta(a.kind, row.m), tb(b.kind, row.m);
        const std::vector<float> x = randomSignal(2 * ta.n, row.m);
        std::vector<float> re = realParts(x), im = imagParts(x);
        std::vector<float> outA(2 * ta.n), outB(2 * ta.n);
        const auto n = static_cast<std::int32_t>(ta.n);
        a.split[0](re.data(), im.data(), outA.data(), outA.data() + n, n, ta.twiddles.data(), ta.bitReverse.data(),
                   ta.work.data());
        b.split[0](re.data(), im.data(), outB.data(), outB.data() + n, n, tb.twiddles.data(), tb.bitReverse.data(),
                   tb.work.data());
        EXPECT_EQ(outA, outB) << a.name << " and " << b.name << ", m " << row.m;
    }
}

}  // namespace

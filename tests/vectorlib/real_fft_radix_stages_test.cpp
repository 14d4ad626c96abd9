// The radix stages of every build against a double-precision reference DFT,
// and the relations between their forms: inverse = conjugated forward,
// in place = out of place = misaligned, bit-reversed input = natural input.

#include "real_fft_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using fftref::BuildKind;

using NaturalFn = void (*)(const float*, float*, std::uint32_t, const float*, const std::int32_t*, float*);
using BitReversedFn = void (*)(float*, std::uint32_t, const float*, float*, std::int32_t);

struct StageBuild
{
    const char* name;
    VpCpuFeatureMask required;
    BuildKind kind;
    int minM;
    int maxM;            // natural-order domain
    int minBitReversedM;  // the bit-reversed form's smallest size
    int splitBlock;
    NaturalFn forward;
    NaturalFn inverse;
    BitReversedFn forwardBitReversed;
    BitReversedFn inverseBitReversed;
};

void PrintTo(const StageBuild& b, std::ostream* os)
{
    *os << b.name;
}

const StageBuild kBuilds[] = {
    {"avx", kAvxBuildNeeds, BuildKind::Avx, 7, 18, 12, 8, vpAvx::fftRadixForward, vpAvx::fftRadixInverse,
     vpAvx::fftRadixForwardBitReversed, vpAvx::fftRadixInverseBitReversed},
    {"sse41", kSse41BuildNeeds, BuildKind::Sse4, 6, 17, 6, 4, vpSse41::fftRadixForward, vpSse41::fftRadixInverse,
     vpSse41::fftRadixForwardBitReversed, vpSse41::fftRadixInverseBitReversed},
    {"sse3", kSse3BuildNeeds, BuildKind::Sse3, 6, 15, 6, 4, vpSse3::fftRadixForward, vpSse3::fftRadixInverse,
     vpSse3::fftRadixForwardBitReversed, vpSse3::fftRadixInverseBitReversed},
};

using Tables = fftref::StageTables;

class RadixStages : public testing::TestWithParam<StageBuild>
{
protected:
    void SetUp() override
    {
        if (!processorRuns(GetParam().required))
            GTEST_SKIP() << "processor cannot run the " << GetParam().name << " build";
    }

    // Natural-order transform with src and dst at the given byte offsets
    // (dstOffset < 0: in place at srcOffset).
    std::vector<float> natural(bool inverse, Tables& t, const std::vector<float>& x, std::size_t srcOffset,
                               int dstOffset)
    {
        fftref::Buffer src(2 * t.n, srcOffset);
        src.assign(x);
        const NaturalFn fn = inverse ? GetParam().inverse : GetParam().forward;
        if (dstOffset < 0) {
            fn(src.data(), src.data(), static_cast<std::uint32_t>(t.n), t.twiddles.data(), t.bitReverse.data(),
               t.work.data());
            return src.read();
        }
        fftref::Buffer dst(2 * t.n, static_cast<std::size_t>(dstOffset));
        fn(src.data(), dst.data(), static_cast<std::uint32_t>(t.n), t.twiddles.data(), t.bitReverse.data(),
           t.work.data());
        EXPECT_EQ(src.read(), x) << "the source was written";
        return dst.read();
    }

    std::vector<float> bitReversed(bool inverse, Tables& t, const std::vector<float>& permuted, std::size_t offset,
                                   int interleave)
    {
        fftref::Buffer data(2 * t.n, offset);
        data.assign(permuted);
        (inverse ? GetParam().inverseBitReversed : GetParam().forwardBitReversed)(
            data.data(), static_cast<std::uint32_t>(t.n), t.twiddles.data(), t.work.data(), interleave);
        return data.read();
    }
};

std::vector<float> conjugated(std::vector<float> v)
{
    for (std::size_t i = 1; i < v.size(); i += 2)
        v[i] = -v[i];
    return v;
}

// Every size of the build's domain, both directions, against the reference;
// the worst error is printed for the record.
TEST_P(RadixStages, MatchesReferenceDftAtEverySize)
{
    const StageBuild& b = GetParam();
    for (int m = b.minM; m <= b.maxM; ++m) {
        Tables t(b.kind, m);
        const std::vector<float> x = randomSignal(2 * t.n, 100 + m);
        for (const bool inverse : {false, true}) {
            const std::vector<float> got = natural(inverse, t, x, 0, 0);
            const double err = fftref::relativeError(got, referenceDft(toComplex(x.data(), x.size() / 2), inverse ? 1 : -1));
            std::printf("%s m=%2d %s: max error / rms = %.3g\n", b.name, m, inverse ? "inverse" : "forward", err);
            EXPECT_LT(err, 1.5e-7 * m) << "m " << m << (inverse ? " inverse" : " forward");
        }
    }
}

// Sign convention and exactness on simple inputs: an impulse gives all ones,
// a constant gives n at bin 0, exp(+2 pi i j/n) gives n at bin 1 forward and
// at bin n-1 inverse.
TEST_P(RadixStages, ImpulseConstantAndPureTone)
{
    const StageBuild& b = GetParam();
    const int m = b.minM + 1;
    Tables t(b.kind, m);
    const std::size_t n = t.n;

    std::vector<float> impulse(2 * n, 0.0f);
    impulse[0] = 1.0f;
    std::vector<float> constant(2 * n, 0.0f);
    std::vector<float> tone(2 * n);
    for (std::size_t j = 0; j < n; ++j) {
        constant[2 * j] = 1.0f;
        tone[2 * j] = static_cast<float>(std::cos(2 * M_PI * j / n));
        tone[2 * j + 1] = static_cast<float>(std::sin(2 * M_PI * j / n));
    }
    for (const bool inverse : {false, true}) {
        const std::vector<float> ones = natural(inverse, t, impulse, 0, 0);
        const std::vector<float> dc = natural(inverse, t, constant, 0, 0);
        const std::vector<float> bin = natural(inverse, t, tone, 0, 0);
        const std::size_t peak = inverse ? n - 1 : 1;
        for (std::size_t k = 0; k < n; ++k) {
            EXPECT_EQ(ones[2 * k], 1.0f) << k;
            EXPECT_EQ(ones[2 * k + 1], 0.0f) << k;
            EXPECT_EQ(dc[2 * k], k == 0 ? static_cast<float>(n) : 0.0f) << k;
            EXPECT_NEAR(bin[2 * k], k == peak ? static_cast<float>(n) : 0.0f, 1e-4 * n) << k;
            EXPECT_NEAR(bin[2 * k + 1], 0.0f, 1e-4 * n) << k;
        }
    }
}

// The inverse is the conjugate of the forward transform of the conjugate, bit
// for bit; in place, misaligned source and a destination that cannot serve as
// working buffer give the same bits as the plain call.
TEST_P(RadixStages, BuffersAndDirectionAgreeBitForBit)
{
    const StageBuild& b = GetParam();
    for (int m : {b.minM, 11, 12, 13, b.maxM}) {
        Tables t(b.kind, m);
        const std::vector<float> x = randomSignal(2 * t.n, 7 * m);
        const std::vector<float> forward = natural(false, t, x, 0, 0);
        EXPECT_EQ(natural(true, t, conjugated(x), 0, 0), conjugated(forward)) << "m " << m;
        EXPECT_EQ(natural(false, t, x, 0, -1), forward) << "in place, m " << m;
        EXPECT_EQ(natural(false, t, x, 8, -1), forward) << "in place misaligned, m " << m;
        EXPECT_EQ(natural(false, t, x, 4, 8), forward) << "misaligned src and dst, m " << m;
        EXPECT_EQ(natural(false, t, x, 12, 16), forward) << "dst at 16 bytes, m " << m;
        const std::vector<float> inverse = natural(true, t, x, 0, 0);
        EXPECT_EQ(natural(true, t, x, 0, -1), inverse) << "inverse in place, m " << m;
        EXPECT_EQ(natural(true, t, x, 4, 8), inverse) << "inverse misaligned, m " << m;
    }
}

// The bit-reversed form on permuted input gives the natural form's bits, both
// interleaved and as split blocks, from aligned and misaligned data.
TEST_P(RadixStages, BitReversedInputEqualsNaturalInput)
{
    const StageBuild& b = GetParam();
    const int maxM = std::min(b.maxM + (b.kind == BuildKind::Sse3 ? 1 : 0), 17);
    for (int m = b.minBitReversedM; m <= maxM; ++m) {
        Tables t(b.kind, m);
        const std::vector<float> x = randomSignal(2 * t.n, 3 * m);
        const std::vector<float> permuted = fftref::bitReversedOrder(x);
        for (const bool inverse : {false, true}) {
            const std::vector<float> expected =
                m <= b.maxM ? natural(inverse, t, x, 0, 0) : std::vector<float>{};
            const std::vector<float> interleaved = bitReversed(inverse, t, permuted, 0, 1);
            if (m <= b.maxM)
                EXPECT_EQ(interleaved, expected) << "m " << m;
            else
                EXPECT_LT(fftref::relativeError(interleaved, referenceDft(toComplex(x.data(), x.size() / 2), inverse ? 1 : -1)),
                          1.5e-7 * m);
            EXPECT_EQ(bitReversed(inverse, t, permuted, 8, 1), interleaved) << "misaligned, m " << m;

            // Split blocks: V real parts, then V imaginary parts.
            const std::size_t v = static_cast<std::size_t>(b.splitBlock);
            std::vector<float> split(2 * t.n);
            for (std::size_t c = 0; c < t.n; ++c) {
                split[2 * v * (c / v) + c % v] = interleaved[2 * c];
                split[2 * v * (c / v) + c % v + v] = interleaved[2 * c + 1];
            }
            EXPECT_EQ(bitReversed(inverse, t, permuted, 0, 0), split) << "split, m " << m;
            EXPECT_EQ(bitReversed(inverse, t, permuted, 8, 0), split) << "split misaligned, m " << m;
        }
    }
}

// With the tables the set-up builds (twiddles taken from the sine table by
// symmetry) the stages stay as accurate as with directly computed ones.
TEST_P(RadixStages, RunsOnTheSetUpTables)
{
    const StageBuild& b = GetParam();
    const FftBuild& builders = kFftBuilds[static_cast<int>(b.kind)];
    for (int m = b.minM; m <= b.maxM; m += 3) {
        Tables t(b.kind, m);
        const std::int32_t sineOrder = std::max(m + 1, 10);
        std::vector<float> sine((std::size_t{1} << (sineOrder - 2)) + 9);
        const float* sineTable = builders.builtinSine();
        if (sineOrder > 10) {
            builders.makeSineTable(sineOrder, sine.data());
            sineTable = sine.data();
        }
        builders.makeTwiddles(m, sineTable, sineOrder, t.twiddles.data());
        fftMakeBitReverseTable(m, t.bitReverse.data());
        const std::vector<float> x = randomSignal(2 * t.n, 50 + m);
        for (const bool inverse : {false, true}) {
            const double err = fftref::relativeError(natural(inverse, t, x, 0, 0),
                                                     referenceDft(toComplex(x.data(), x.size() / 2), inverse ? 1 : -1));
            EXPECT_LT(err, 1.5e-7 * m) << "m " << m << (inverse ? " inverse" : " forward");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, RadixStages, testing::ValuesIn(kBuilds), BuildName());

}  // namespace

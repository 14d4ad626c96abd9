// The SSE4.1 build's column stages and final radix-8 pass: two column calls
// and one final pass give the bits of the radix stage on 8L points (the split
// forms those of the split stage); each column alone is the split stage of
// that column; the destination may lie anywhere, the source included; the
// final pass runs in slices that write only their own positions.

#include "guarded_arena.h"
#include "real_fft_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using fftref::BuildKind;

class ColumnStages : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!processorRuns(kSse41BuildNeeds))
            GTEST_SKIP() << "processor cannot run the sse41 build";
    }
};

// The radix tables of the SSE4.1 build for 2^m points, 64-byte aligned.
struct Tables
{
    explicit Tables(int m)
        : n(std::size_t{1} << m),
          values(fftref::radixTwiddles(BuildKind::Sse4, m)),
          twiddles(values.size(), 0),
          bitReverse(fftref::bitReverseTable(m))
    {
        twiddles.assign(values);
    }

    // The last section, radix 8 at span n / 8: the final pass's twiddles.
    const float* lastSection() { return twiddles.data() + values.size() - 14 * (n / 8); }

    std::size_t n;
    std::vector<float> values;
    fftref::Buffer twiddles;
    std::vector<std::int32_t> bitReverse;
};

std::vector<float> partsOf(const std::vector<float>& x, int part)
{
    std::vector<float> out(x.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = x[2 * i + part];
    return out;
}

// Two column calls and a final pass, interleaved and split, equal the stage on
// 8L points and the split stage, bit for bit, in both directions.
TEST_F(ColumnStages, TwoColumnCallsAndTheFinalPassEqualTheStage)
{
    using Column = decltype(&vpSse41::fftColumnStageFwd);
    using ColumnSplit = decltype(&vpSse41::fftColumnStageSplitFwd);
    using Final = decltype(&vpSse41::fftFinalRadix8Fwd);
    using FinalSplit = decltype(&vpSse41::fftFinalRadix8SplitFwd);
    const Column column[] = {vpSse41::fftColumnStageFwd, vpSse41::fftColumnStageInv};
    const ColumnSplit columnSplit[] = {vpSse41::fftColumnStageSplitFwd, vpSse41::fftColumnStageSplitInv};
    const Final final[] = {vpSse41::fftFinalRadix8Fwd, vpSse41::fftFinalRadix8Inv};
    const FinalSplit finalSplit[] = {vpSse41::fftFinalRadix8SplitFwd, vpSse41::fftFinalRadix8SplitInv};
    const decltype(&vpSse41::fftRadixForward) stage[] = {vpSse41::fftRadixForward, vpSse41::fftRadixInverse};
    const decltype(&vpSse41::fftRadixStageSplitFwd) stageSplit[] = {vpSse41::fftRadixStageSplitFwd,
                                                                     vpSse41::fftRadixStageSplitInv};
    for (int eL = 6; eL <= 15; ++eL) {
        Tables small(eL), whole(eL + 3);
        const std::size_t L = small.n, N = whole.n;
        const auto l = static_cast<std::int32_t>(L);
        const std::vector<float> x = randomSignal(2 * N, 60 + eL);
        const std::vector<float> re = partsOf(x, 0), im = partsOf(x, 1);
        fftref::Buffer work(2 * N, 0), y(2 * N, 0);
        for (const int inverse : {0, 1}) {
            std::vector<float> expected(2 * N);
            stage[inverse](x.data(), expected.data(), static_cast<std::uint32_t>(N), whole.twiddles.data(),
                           whole.bitReverse.data(), work.data());
            column[inverse](x.data(), y.data(), l, small.twiddles.data(), small.bitReverse.data(), work.data());
            column[inverse](x.data() + 8, y.data() + 8 * L, l, small.twiddles.data(), small.bitReverse.data(),
                            work.data());
            std::vector<float> got(2 * N);
            final[inverse](y.data(), got.data(), l, l, whole.lastSection());
            EXPECT_EQ(got, expected) << "interleaved, L " << L << (inverse ? " inverse" : "");

            std::vector<float> splitRe(N), splitIm(N);
            stageSplit[inverse](re.data(), im.data(), splitRe.data(), splitIm.data(), static_cast<std::int32_t>(N),
                                whole.twiddles.data(), whole.bitReverse.data(), work.data());
            EXPECT_EQ(splitRe, partsOf(expected, 0)) << "split stage, L " << L;
            columnSplit[inverse](re.data(), im.data(), y.data(), l, small.twiddles.data(), small.bitReverse.data());
            columnSplit[inverse](re.data() + 4, im.data() + 4, y.data() + 8 * L, l, small.twiddles.data(),
                                 small.bitReverse.data());
            std::vector<float> gotRe(N), gotIm(N);
            finalSplit[inverse](y.data(), gotRe.data(), gotIm.data(), l, l, whole.lastSection());
            EXPECT_EQ(gotRe, splitRe) << "split, L " << L << (inverse ? " inverse" : "");
            EXPECT_EQ(gotIm, splitIm) << "split, L " << L << (inverse ? " inverse" : "");
        }
    }
}

// Each column's transform is the split stage of that column alone, in split
// blocks of four; slots 4 to 7 of the rows are not read (NaN there changes
// nothing); a destination that is 4-byte aligned, or the source itself,
// receives the same bits.
TEST_F(ColumnStages, EachColumnIsItsOwnTransformWhereverTheDestinationLies)
{
    for (const int eL : {6, 9, 12}) {
        Tables t(eL);
        const std::size_t L = t.n;
        const auto l = static_cast<std::int32_t>(L);
        std::vector<float> x = randomSignal(16 * L, 5 * eL);
        for (std::size_t m = 0; m < L; ++m)
            for (std::size_t f = 8; f < 16; ++f)
                x[16 * m + f] = std::nanf("");

        std::vector<float> expected(8 * L);
        fftref::Buffer work(8 * L, 0);
        for (std::size_t c = 0; c < 4; ++c) {
            std::vector<float> re(L), im(L), outRe(L), outIm(L);
            for (std::size_t m = 0; m < L; ++m) {
                re[m] = x[16 * m + 2 * c];
                im[m] = x[16 * m + 2 * c + 1];
            }
            vpSse41::fftRadixStageSplitFwd(re.data(), im.data(), outRe.data(), outIm.data(), l, t.twiddles.data(),
                                           t.bitReverse.data(), work.data());
            for (std::size_t k = 0; k < L; ++k) {
                expected[2 * c * L + 8 * (k / 4) + k % 4] = outRe[k];
                expected[2 * c * L + 8 * (k / 4) + k % 4 + 4] = outIm[k];
            }
        }

        for (const std::size_t offset : {0u, 4u}) {
            fftref::Buffer dst(8 * L, offset);
            vpSse41::fftColumnStageFwd(x.data(), dst.data(), l, t.twiddles.data(), t.bitReverse.data(), work.data());
            EXPECT_EQ(dst.read(), expected) << "destination at " << offset << " bytes, L " << L;
        }
        // On the source: the result lands in the first 32L bytes of the rows.
        fftref::Buffer rows(16 * L, 0);
        rows.assign(x);
        vpSse41::fftColumnStageFwd(rows.data(), rows.data(), l, t.twiddles.data(), t.bitReverse.data(),
                                   work.data());
        EXPECT_EQ(std::vector<float>(rows.data(), rows.data() + 8 * L), expected) << "on the source, L " << L;
    }
}

// Slices of the final pass: each writes positions k0 ... k0 + count - 1 of
// every eighth and nothing else; together they give the whole pass.  A count
// beyond L stops at L.
TEST_F(ColumnStages, FinalPassSlicesWriteOnlyTheirPositions)
{
    constexpr std::size_t L = 32;
    constexpr std::size_t kFloats = 16 * L;
    Tables t(8);
    fftref::Buffer y(kFloats, 0);
    y.assign(randomSignal(kFloats, 17));
    std::vector<float> whole(kFloats);
    vpSse41::fftFinalRadix8Fwd(y.data(), whole.data(), L, L, t.lastSection());

    std::vector<float> assembled(kFloats, std::nanf(""));
    for (std::size_t k0 = 0; k0 < L; k0 += 8) {
        Arena arena(kFloats * sizeof(float));
        float* out = arena.floatsAt(0);
        vpSse41::fftFinalRadix8Fwd(y.data() + 2 * k0, out + 2 * k0, L, 8, t.lastSection() + 14 * k0);
        for (std::size_t q = 0; q < 8; ++q) {
            for (std::size_t k = 0; k < L; ++k) {
                const std::size_t p = q * L + k;
                const bool inside = k >= k0 && k < k0 + 8;
                if (inside) {
                    assembled[2 * p] = out[2 * p];
                    assembled[2 * p + 1] = out[2 * p + 1];
                } else {
                    EXPECT_EQ(bitsOf(out[2 * p]), 0xA5A5A5A5u) << "slice " << k0 << " wrote position " << p;
                }
            }
        }
    }
    EXPECT_EQ(assembled, whole);

    Arena arena(kFloats * sizeof(float));
    vpSse41::fftFinalRadix8Fwd(y.data(), arena.floatsAt(0), L, L + 8, t.lastSection());
    EXPECT_EQ(readFloats(arena.floatsAt(0), kFloats), whole);
    EXPECT_TRUE(arena.guardIntactOutside(arena.floatsAt(0), kFloats));
}

// Column lengths without a form (below 64, not a power of two, above 2^18)
// return at once and touch nothing.
TEST_F(ColumnStages, LengthsWithoutAFormTouchNothing)
{
    for (const std::int32_t L : {0, 16, 32, 96, 1 << 19}) {
        Arena arena(4 * 256 * sizeof(float));
        float* p = arena.floatsAt(0);
        const auto* table = reinterpret_cast<const std::int32_t*>(p + 768);
        vpSse41::fftColumnStageFwd(p, p + 256, L, p + 512, table, p + 768);
        vpSse41::fftColumnStageSplitInv(p, p + 128, p + 256, L, p + 512, table);
        EXPECT_TRUE(arena.guardIntactOutside(p, 0)) << "L " << L;
    }
}

}  // namespace

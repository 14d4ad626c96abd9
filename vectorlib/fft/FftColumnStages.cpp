// The SSE4.1 build's second way through its radix stages: a transform of
// N = 8L points in two phases.  The input is seen as L rows of eight points;
// its eight columns x(8m + c) are the decimated sub-sequences.  A column stage
// transforms four columns (those at its source pointer) into L-point
// sub-transforms, written one after another in split blocks of four; a final
// radix-8 pass combines the eight sub-transforms into the result, interleaved
// or in split arrays, and may run in slices of positions.
//
// Both phases are the radix engine's (FftRadixEngine.h): a column stage is the
// engine's first pass run on four columns at once, then, column by column,
// the later passes of the build's plan for L points; the final pass is the
// engine's radix-8 pass on sub-transforms laid out in natural order of their
// residue.  So two column calls and one final pass give, bit for bit, the
// stage on 8L points, whose plan ends with a radix-8 pass.

#include "FftRadixEngine.h"

#include <cstddef>
#include <cstdint>

namespace VP_NS {
namespace {

// Rows of eight interleaved points (64 bytes): rows r ... r+3 of the four
// columns at src, one column per result, the rows as lanes.
struct InterleavedRowsLoad
{
    static constexpr int columns = 4;
    using Lanes = InOrderLanes;
    const float* src;

    void operator()(std::size_t row, __m128 (&re)[4], __m128 (&im)[4]) const
    {
        #pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            const float* p = src + 16 * (row + i);
            Vec4::deinterleave(_mm_loadu_ps(p), _mm_loadu_ps(p + 4), re[i], im[i]);
        }
        Vec4::transpose4(re[0], re[1], re[2], re[3]);
        Vec4::transpose4(im[0], im[1], im[2], im[3]);
    }
};

// The same from two arrays of rows of eight floats (32 bytes).
struct SplitRowsLoad
{
    static constexpr int columns = 4;
    using Lanes = InOrderLanes;
    const float* srcRe;
    const float* srcIm;

    void operator()(std::size_t row, __m128 (&re)[4], __m128 (&im)[4]) const
    {
        #pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            re[i] = _mm_loadu_ps(srcRe + 8 * (row + i));
            im[i] = _mm_loadu_ps(srcIm + 8 * (row + i));
        }
        Vec4::transpose4(re[0], re[1], re[2], re[3]);
        Vec4::transpose4(im[0], im[1], im[2], im[3]);
    }
};

// The column lengths the column stages transform: powers of two from 64 to
// 2^18, the largest tables the library makes.  Any other length returns at
// once and touches nothing.
bool columnLengthRuns(std::int32_t L)
{
    return L >= 64 && L <= (std::int32_t{1} << 18) && (L & (L - 1)) == 0;
}

// The first pass of all four columns into area (column c at 2cL floats), then
// the later passes column by column, the last of them into dst.
template <bool Inverse, class RowsLoad>
void columnStage(const RowsLoad& load, float* dst, std::int32_t L, const float* twiddles,
                 const std::int32_t* bitRevTable, float* area)
{
    const auto n = static_cast<std::size_t>(L);
    const NaturalFirstPass<Vec4, RowsLoad> first{load, bitRevTable, n, 2 * n};
    first.template run<Inverse>(area);
    const Plan plan = makePlan(n, twiddles);
    for (std::size_t c = 0; c < 4; ++c)
        runPassesFrom<Inverse>(plan, 0, area + 2 * c * n, n, SplitStore<Vec4>{dst + 2 * c * n});
}

// dst is the intermediate area when it is 16-byte aligned and not the source.
// A call with dst = src works in work and still delivers its result into dst:
// the first pass has read every row before the last passes write.
template <bool Inverse>
void columnStageInterleaved(const float* src, float* dst, std::int32_t L, const float* twiddles,
                            const std::int32_t* bitRevTable, float* work)
{
    if (!columnLengthRuns(L))
        return;
    float* area = (dst != src && alignedTo(dst, 16)) ? dst : work;
    columnStage<Inverse>(InterleavedRowsLoad{src}, dst, L, twiddles, bitRevTable, area);
}

template <bool Inverse>
void columnStageSplit(const float* srcRe, const float* srcIm, float* dst, std::int32_t L, const float* twiddles,
                      const std::int32_t* bitRevTable)
{
    if (!columnLengthRuns(L))
        return;
    columnStage<Inverse>(SplitRowsLoad{srcRe, srcIm}, dst, L, twiddles, bitRevTable, dst);
}

// The positions k < count of each eighth, in whole groups of four; a count
// beyond L stops at L, and L must be a power of two of at least 4.
template <bool Inverse, class Store>
void finalRadix8(const float* src, std::int32_t L, std::int32_t count, const float* twiddles, const Store& store)
{
    if (L < 4 || (L & (L - 1)) != 0 || count < 4)
        return;
    const auto positions = static_cast<std::size_t>(count < L ? count : L) / 4 * 4;
    const auto n = static_cast<std::size_t>(L);
    radixPass<Vec4, Inverse, 8, SubTransforms::Natural>(src, 8 * n, n, positions, twiddles, store);
}

}  // namespace

void fftColumnStageFwd(const float* src, float* dst, std::int32_t L, const float* twiddles,
                       const std::int32_t* bitRevTable, float* work)
{
    columnStageInterleaved<false>(src, dst, L, twiddles, bitRevTable, work);
}

void fftColumnStageInv(const float* src, float* dst, std::int32_t L, const float* twiddles,
                       const std::int32_t* bitRevTable, float* work)
{
    columnStageInterleaved<true>(src, dst, L, twiddles, bitRevTable, work);
}

void fftColumnStageSplitFwd(const float* srcRe, const float* srcIm, float* dst, std::int32_t L,
                            const float* twiddles, const std::int32_t* bitRevTable)
{
    columnStageSplit<false>(srcRe, srcIm, dst, L, twiddles, bitRevTable);
}

void fftColumnStageSplitInv(const float* srcRe, const float* srcIm, float* dst, std::int32_t L,
                            const float* twiddles, const std::int32_t* bitRevTable)
{
    columnStageSplit<true>(srcRe, srcIm, dst, L, twiddles, bitRevTable);
}

void fftFinalRadix8Fwd(const float* src, float* dst, std::int32_t L, std::int32_t count, const float* twiddles)
{
    finalRadix8<false>(src, L, count, twiddles, InterleavedStore<Vec4>{dst});
}

void fftFinalRadix8Inv(const float* src, float* dst, std::int32_t L, std::int32_t count, const float* twiddles)
{
    finalRadix8<true>(src, L, count, twiddles, InterleavedStore<Vec4>{dst});
}

void fftFinalRadix8SplitFwd(const float* src, float* dstRe, float* dstIm, std::int32_t L, std::int32_t count,
                            const float* twiddles)
{
    finalRadix8<false>(src, L, count, twiddles, SplitArraysStore<Vec4>{dstRe, dstIm});
}

void fftFinalRadix8SplitInv(const float* src, float* dstRe, float* dstIm, std::int32_t L, std::int32_t count,
                            const float* twiddles)
{
    finalRadix8<true>(src, L, count, twiddles, SplitArraysStore<Vec4>{dstRe, dstIm});
}

}  // namespace VP_NS

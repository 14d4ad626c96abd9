// The radix stages of the complex FFT inside the real transform, compiled once
// per build, in two families on one engine (FftRadixEngine.h):
//   - the live stages on interleaved pairs, natural-order input with the bit
//     reversal folded into the first pass, or bit-reversed input;
//   - their twins on split arrays (the real parts and the imaginary parts of
//     the points in two arrays), which give the same bits: they differ only in
//     the loads of the first pass and the stores of the last.

#include "FftRadixEngine.h"

#include <cstddef>
#include <cstdint>

namespace VP_NS {
namespace {

template <bool Inverse>
void radixNatural(const float* src, float* dst, std::uint32_t n, const float* twiddles,
                  const std::int32_t* bitReverseTable, float* work)
{
    UpperHalvesCleared clearUpperHalves;
    float* buf = (src != dst && alignedTo(dst, kFftWorkAlignment)) ? dst : work;
    const NaturalFirstPass<WideVec, InterleavedQuarterLoad<WideVec>> first{InterleavedQuarterLoad<WideVec>{src},
                                                                         bitReverseTable, n};
    runStages<Inverse, false>(
        n, twiddles, buf, [&](float* w) { first.template run<Inverse>(w); },
        [](float*, std::size_t, std::size_t) {}, InterleavedStore<WideVec>{dst});
}

template <bool Inverse>
void radixBitReversed(float* data, std::uint32_t n, const float* twiddles, float* work, std::int32_t interleave)
{
    UpperHalvesCleared clearUpperHalves;
    float* buf = alignedTo(data, kFftWorkAlignment) ? data : work;
    const AdjacentFirstPass<InterleavedRunLoad> first{InterleavedRunLoad{data}};
    const auto firstBlock = [&](float* w, std::size_t from, std::size_t to) {
        first.template run<Inverse>(w, from, to);
    };
    const auto unused = [](float*) {};
    if (interleave == 1)
        runStages<Inverse, true>(n, twiddles, buf, unused, firstBlock, InterleavedStore<WideVec>{data});
    else
        runStages<Inverse, true>(n, twiddles, buf, unused, firstBlock, SplitStore<WideVec>{data});
}

// One float as a register of one lane, so that the butterflies of the engine
// also serve the eight-point transform.
struct ScalarLane
{
    using Type = float;
    static constexpr int width = 1;
    static float add(float a, float b) { return a + b; }
    static float sub(float a, float b) { return a - b; }
    static float mul(float a, float b) { return a * b; }
    static float broadcast(float value) { return value; }
};

// Eight points straight from the source arrays to the destination arrays (the
// SSE builds): the two blocks of the first pass (z_r, z_(r+2), z_(r+4),
// z_(r+6) for r = 0, 1), then one radix-2 stage whose twiddles are built in.
// Every input is read before any output is written.
template <bool Inverse>
void splitEightPoints(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm)
{
    using A = Arith<ScalarLane, Inverse>;
    constexpr int slotPoint[4] = {0, 4, 2, 6};  // slots in weight order 0, 2, 1, 3
    float re[2][4], im[2][4];
    for (int r = 0; r < 2; ++r) {
        for (int s = 0; s < 4; ++s) {
            re[r][s] = srcRe[r + slotPoint[s]];
            im[r][s] = srcIm[r + slotPoint[s]];
        }
        A::radix4(re[r], im[r]);
    }
    // cos(2 pi k / 8) and -sin(2 pi k / 8), with the radix-8 butterflies' sqrt(1/2).
    const float cosines[4] = {1.0f, kSqrtHalf, 0.0f, -kSqrtHalf};
    const float sines[4] = {0.0f, -kSqrtHalf, -1.0f, -kSqrtHalf};
    float outRe[8], outIm[8];
    for (int k = 0; k < 4; ++k) {
        float pr = re[1][k], pi = im[1][k];
        A::twiddle(pr, pi, cosines[k], sines[k]);
        outRe[k] = re[0][k] + pr;
        outIm[k] = im[0][k] + pi;
        outRe[k + 4] = re[0][k] - pr;
        outIm[k + 4] = im[0][k] - pi;
    }
    for (int k = 0; k < 8; ++k) {
        dstRe[k] = outRe[k];
        dstIm[k] = outIm[k];
    }
}

// The sizes the split twins transform: powers of two from kFftSplitSmallest
// (natural-order input) or kFftSplitSmallestBitReversed up to 2^18.  Any other
// size returns at once and touches nothing.
bool splitSizeRuns(std::int32_t n, bool bitReversedInput)
{
    const std::int32_t smallest = bitReversedInput ? kFftSplitSmallestBitReversed : kFftSplitSmallest;
    return n >= smallest && n <= kFftSplitLargest && (n & (n - 1)) == 0;
}

template <bool Inverse>
void radixSplitNatural(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm, std::int32_t n,
                       const float* twiddles, const std::int32_t* bitReverseTable, float* work)
{
    UpperHalvesCleared clearUpperHalves;
    if (!splitSizeRuns(n, false))
        return;
    if (!kFftAvx && n == 8) {
        splitEightPoints<Inverse>(srcRe, srcIm, dstRe, dstIm);
        return;
    }
    const auto count = static_cast<std::size_t>(n);
    const NaturalFirstPass<WideVec, SplitQuarterLoad<WideVec>> first{SplitQuarterLoad<WideVec>{srcRe, srcIm},
                                                                   bitReverseTable, count};
    runStages<Inverse, false>(
        count, twiddles, work, [&](float* w) { first.template run<Inverse>(w); },
        [](float*, std::size_t, std::size_t) {}, SplitArraysStore<WideVec>{dstRe, dstIm});
}

template <bool Inverse>
void radixSplitBitReversed(float* re, float* im, std::int32_t n, const float* twiddles, float* work)
{
    UpperHalvesCleared clearUpperHalves;
    if (!splitSizeRuns(n, true))
        return;
    const AdjacentFirstPass<SplitRunLoad> first{SplitRunLoad{re, im}};
    const auto firstBlock = [&](float* w, std::size_t from, std::size_t to) {
        first.template run<Inverse>(w, from, to);
    };
    runStages<Inverse, true>(static_cast<std::size_t>(n), twiddles, work, [](float*) {}, firstBlock,
                             SplitArraysStore<WideVec>{re, im});
}

}  // namespace

void fftRadixForward(const float* src, float* dst, std::uint32_t n, const float* twiddles,
                     const std::int32_t* bitReverseTable, float* work)
{
    radixNatural<false>(src, dst, n, twiddles, bitReverseTable, work);
}

void fftRadixInverse(const float* src, float* dst, std::uint32_t n, const float* twiddles,
                     const std::int32_t* bitReverseTable, float* work)
{
    radixNatural<true>(src, dst, n, twiddles, bitReverseTable, work);
}

void fftRadixForwardBitReversed(float* data, std::uint32_t n, const float* twiddles, float* work,
                                std::int32_t interleave)
{
    radixBitReversed<false>(data, n, twiddles, work, interleave);
}

void fftRadixInverseBitReversed(float* data, std::uint32_t n, const float* twiddles, float* work,
                                std::int32_t interleave)
{
    radixBitReversed<true>(data, n, twiddles, work, interleave);
}

void fftRadixStageSplitFwd(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm, std::int32_t M,
                           const float* twiddles, const std::int32_t* bitRevTable, float* work)
{
    radixSplitNatural<false>(srcRe, srcIm, dstRe, dstIm, M, twiddles, bitRevTable, work);
}

void fftRadixStageSplitInv(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm, std::int32_t M,
                           const float* twiddles, const std::int32_t* bitRevTable, float* work)
{
    radixSplitNatural<true>(srcRe, srcIm, dstRe, dstIm, M, twiddles, bitRevTable, work);
}

void fftRadixStageSplitInPlaceFwd(float* re, float* im, std::int32_t M, const float* twiddles, float* work)
{
    radixSplitBitReversed<false>(re, im, M, twiddles, work);
}

void fftRadixStageSplitInPlaceInv(float* re, float* im, std::int32_t M, const float* twiddles, float* work)
{
    radixSplitBitReversed<true>(re, im, M, twiddles, work);
}

}  // namespace VP_NS

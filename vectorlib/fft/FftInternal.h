#pragma once

// Internal routines of the real FFT, declared in every build's namespace.  They
// check nothing and report nothing: the entry points (real_fft.h) guarantee
// sizes, alignment and tables.  Notation: n = order, N = 2^n, M = N/2 = 2^m.

#include "vectorlib/builds.h"
#include "vectorlib/real_fft.h"
#include "vectorlib/types.h"

#include <cstdint>

// Codelets: straight-line transforms of one fixed size, plain or scaled.
using FftPlainCodelet = void (*)(const float* src, float* dst);
using FftScaledCodelet = void (*)(const float* src, float* dst, float scale);

// A direction's codelet table.  Entries, in memory order: real codelets of
// orders 0 ... 5 (plain), the same scaled, complex codelets of 2^0 ...
// 2^(K-1) points (plain), the same scaled.
template <int K>
struct FftCodeletTableLayout
{
    FftPlainCodelet realPlain[6];
    FftScaledCodelet realScaled[6];
    FftPlainCodelet complexPlain[K];
    FftScaledCodelet complexScaled[K];
};

// Integer tables, the same in every build (FftBitReverseTables.cpp).
//
// Plain bit-reverse table of order m (m >= 2): M/4 + 1 entries, T[i] =
// 2*rev(i) over m - 2 bits, then a terminating 0.  For m < 2 nothing is written
// and `at` is returned as it is; otherwise the end, rounded up to 32 bytes.
std::int32_t* fftMakeBitReverseTable(std::int32_t m, std::int32_t* at);
// Blocked form: 2^(m - 2*blockOrder) block offsets rev(i)*2^blockOrder, then
// the pair list of a (2*blockOrder - 2)-bit reversal.
std::int32_t* fftMakeBlockedBitReverseTable(std::int32_t m, std::int32_t blockOrder, std::int32_t* at);
// Pair list of a (bits2 - 2)-bit reversal: 4k, 4rev(k) for every k < rev(k),
// then 0, then the nonzero self-reversed 4k from the last slot downwards,
// then a final 0 (2^(bits2-2) + 1 slots).
std::int32_t* fftMakeBitReversePairList(std::int32_t bits2, std::int32_t* at);

#define FFT_DECLARE_BUILD_INTERNALS(complexCodelets)                                               \
    using FftCodeletTable = FftCodeletTableLayout<complexCodelets>;                                \
    /* The codelet tables of the two directions (read-only data of this build). */                 \
    const FftCodeletTable& fftForwardCodeletTable();                                               \
    const FftCodeletTable& fftInverseCodeletTable();                                               \
                                                                                                   \
    /* The built-in sine table of order 10: 257 floats sin(2 pi j / 1024). */                      \
    const float* fftBuiltinSineTable();                                                            \
                                                                                                   \
    /* Table builders; each returns the end of what it wrote rounded up to 32 bytes. */            \
    float* fftMakeSineTable(std::int32_t order, float* at);                                        \
    float* fftMakeTwiddles(std::int32_t m, const float* sineTable, std::int32_t sineOrder,         \
                           float* at);                                                             \
    float* fftMakeForwardRecombinationTable(std::int32_t order, const float* sineTable,            \
                                            std::int32_t sineOrder, float* at);                    \
    float* fftMakeInverseRecombinationTable(std::int32_t order, const float* sineTable,            \
                                            std::int32_t sineOrder, float* at);                    \
                                                                                                   \
    /* Radix stages of the complex transform of n = 2^m points (m >= 6). */                        \
    void fftRadixForward(const float* src, float* dst, std::uint32_t n, const float* twiddles,     \
                         const std::int32_t* bitReverseTable, float* work);                        \
    void fftRadixInverse(const float* src, float* dst, std::uint32_t n, const float* twiddles,     \
                         const std::int32_t* bitReverseTable, float* work);                        \
    void fftRadixForwardBitReversed(float* data, std::uint32_t n, const float* twiddles,           \
                                    float* work, std::int32_t interleave);                         \
    void fftRadixInverseBitReversed(float* data, std::uint32_t n, const float* twiddles,           \
                                    float* work, std::int32_t interleave);                         \
                                                                                                   \
    /* The same stages on split arrays (real parts, imaginary parts), bit for bit:               \
       natural order in and out, or bit-reversed input transformed in place. */                    \
    void fftRadixStageSplitFwd(const float* srcRe, const float* srcIm, float* dstRe,               \
                               float* dstIm, std::int32_t M, const float* twiddles,                \
                               const std::int32_t* bitRevTable, float* work);                      \
    void fftRadixStageSplitInv(const float* srcRe, const float* srcIm, float* dstRe,               \
                               float* dstIm, std::int32_t M, const float* twiddles,                \
                               const std::int32_t* bitRevTable, float* work);                      \
    void fftRadixStageSplitInPlaceFwd(float* re, float* im, std::int32_t M,                        \
                                      const float* twiddles, float* work);                         \
    void fftRadixStageSplitInPlaceInv(float* re, float* im, std::int32_t M,                        \
                                      const float* twiddles, float* work);                         \
                                                                                                   \
    /* Recombination between the M-point complex transform and the real spectrum. */              \
    void fftRealPostProcess(float* data, std::int32_t M, const float* table);                      \
    void fftRealPreProcess(const float* src, float* dst, std::int32_t M, const float* table);      \
                                                                                                   \
    /* Bit-reverse permutations of n interleaved complex values. */                                \
    void fftBitReversePermuteInPlace(float* data, std::uint32_t n, const std::int32_t* table);     \
    void fftBitReversePermuteCopy(const float* src, float* dst, std::uint32_t n,                   \
                                  const std::int32_t* table);                                      \
    void fftBitReversePermutePairs(float* data, std::uint32_t n, const std::int32_t* pairList);    \
                                                                                                   \
    /* The same permutations of count elements of 4, 8 and 16 bytes: the block forms from the     \
       group table (entry j = 8 rev(j) over log2(count) - 4 bits; count a power of two >= 8),     \
       the pair forms from the swap table (the pair list above). */                               \
    void fftBitReverseInPlaceF32(float* data, std::int64_t count, const std::int32_t* table);     \
    void fftBitReverseF32(const float* src, float* dst, std::int64_t count,                        \
                          const std::int32_t* table);                                              \
    void fftBitReverseInPlaceF64(double* data, std::int64_t count, const std::int32_t* table);    \
    void fftBitReverseF64(const double* src, double* dst, std::int64_t count,                      \
                          const std::int32_t* table);                                              \
    void fftBitReverseInPlaceFc64(VpComplexF64* data, std::int64_t count,                          \
                                  const std::int32_t* table);                                      \
    void fftBitReverseFc64(const VpComplexF64* src, VpComplexF64* dst, std::int64_t count,         \
                           const std::int32_t* table);                                             \
    void fftBitReverseSwapInPlaceS32(std::int32_t* data, std::int64_t count,                       \
                                     const std::int32_t* table);                                   \
    void fftBitReverseSwapInPlaceF32(float* data, std::int64_t count, const std::int32_t* table); \
    void fftBitReverseSwapS32(const std::int32_t* src, std::int32_t* dst, std::int64_t count,      \
                              const std::int32_t* table);                                          \
    void fftBitReverseSwapInPlaceSc32(VpComplexS32* data, std::int64_t count,                      \
                                      const std::int32_t* table);                                  \
    void fftBitReverseSwapSc32(const VpComplexS32* src, VpComplexS32* dst, std::int64_t count,     \
                               const std::int32_t* table);                                         \
    void fftBitReverseSwapInPlaceF64(double* data, std::int64_t count, const std::int32_t* table);\
    void fftBitReverseSwapInPlaceFc64(VpComplexF64* data, std::int64_t count,                      \
                                      const std::int32_t* table);

namespace vpAvx {
FFT_DECLARE_BUILD_INTERNALS(7)
}
namespace vpSse41 {
FFT_DECLARE_BUILD_INTERNALS(6)

// A transform of 8L points in two phases (this build only).  Column stages:
// the four columns of L rows of eight points at src (interleaved rows of 64
// bytes, or split rows of 32 bytes per array) into four L-point transforms at
// dst, one after another in split blocks of four.  Final radix-8 pass: the
// eight sub-transforms at src (the same layout) into positions k < count of
// each eighth of the result, with the last twiddle section of the table for
// 8L points.
void fftColumnStageFwd(const float* src, float* dst, std::int32_t L, const float* twiddles,
                       const std::int32_t* bitRevTable, float* work);
void fftColumnStageInv(const float* src, float* dst, std::int32_t L, const float* twiddles,
                       const std::int32_t* bitRevTable, float* work);
void fftColumnStageSplitFwd(const float* srcRe, const float* srcIm, float* dst, std::int32_t L,
                            const float* twiddles, const std::int32_t* bitRevTable);
void fftColumnStageSplitInv(const float* srcRe, const float* srcIm, float* dst, std::int32_t L,
                            const float* twiddles, const std::int32_t* bitRevTable);
void fftFinalRadix8Fwd(const float* src, float* dst, std::int32_t L, std::int32_t count, const float* twiddles);
void fftFinalRadix8Inv(const float* src, float* dst, std::int32_t L, std::int32_t count, const float* twiddles);
void fftFinalRadix8SplitFwd(const float* src, float* dstRe, float* dstIm, std::int32_t L, std::int32_t count,
                            const float* twiddles);
void fftFinalRadix8SplitInv(const float* src, float* dstRe, float* dstIm, std::int32_t L, std::int32_t count,
                            const float* twiddles);
}
namespace vpSse3 {
FFT_DECLARE_BUILD_INTERNALS(6)
}

// Blocked copies between two strided rows and contiguous memory (the SSE
// builds): per pass, steps of 8 floats from each row (width rounded up to
// whole steps) as rowA[0..3], rowB[0..3], rowA[4..7], rowB[4..7]; the rows
// advance by strideFloats per pass.  The split form is the inverse.
#define FFT_DECLARE_ROW_PAIR_COPIES                                                                \
    void fftBlockMergeRowPair(const float* rowA, const float* rowB, float* dst,                    \
                              std::int64_t strideFloats, std::int32_t rows, std::int32_t width);   \
    void fftBlockSplitRowPair(float* rowA, float* rowB, const float* src,                          \
                              std::int64_t strideFloats, std::int32_t rows, std::int32_t width);
namespace vpSse41 {
FFT_DECLARE_ROW_PAIR_COPIES
}
namespace vpSse3 {
FFT_DECLARE_ROW_PAIR_COPIES
}
#undef FFT_DECLARE_ROW_PAIR_COPIES

#undef FFT_DECLARE_BUILD_INTERNALS

#pragma once

// What distinguishes the three builds of the real FFT: the orders at which the
// transforms change path, the radix of each pass, the run width of the twiddle
// tables and the layout of the recombination tables.  Everything per build is
// decided here, once; the FFT sources read these constants through
// `if constexpr` and plain conditions.  Included by build sources only, after
// build_config.h.

#include "build_traits.h"
#include "vec.h"

#include <cstdint>

namespace VP_NS {

enum class FftBuildKind
{
    Avx,
    Sse4,
    Sse3,
};

inline constexpr FftBuildKind kFftBuild = BuildTraits::avx     ? FftBuildKind::Avx
                                          : BuildTraits::sse41 ? FftBuildKind::Sse4
                                                               : FftBuildKind::Sse3;

inline constexpr bool kFftAvx = kFftBuild == FftBuildKind::Avx;

// Paths by real order: 0 ... 4 real codelets, then complex codelets up to
// kFftLastCodeletOrder, the radix stages up to kFftLastRadixOrder, and the
// large-order path above.
inline constexpr std::int32_t kFftLastRealCodeletOrder = 4;
inline constexpr std::int32_t kFftLastCodeletOrder = kFftAvx ? 7 : 6;
inline constexpr std::int32_t kFftLastRadixOrder =
    kFftAvx ? 19 : (kFftBuild == FftBuildKind::Sse4 ? 18 : 17);

// Complex codelets in each direction's codelet table: 2^0 ... 2^(count-1) points.
inline constexpr std::int32_t kFftComplexCodelets = kFftLastCodeletOrder;

// From this order on the recombination tables take the two-level form (1024
// fine entries and N/4096 coarse ones) instead of N/4 entries.
inline constexpr std::int32_t kFftFirstTwoLevelOrder = kFftBuild == FftBuildKind::Sse4 ? 21 : 19;

// The SSE3 build stores the fine recombination entries in groups of four
// (four first components, then four second components); the others in pairs.
inline constexpr bool kFftGroupedRecombination = kFftBuild == FftBuildKind::Sse3;

// Twiddles of a pass come in runs of this many butterfly positions: 4 in the
// SSE builds, and in the AVX build 4 for the pass at span 4 and 8 after it.
constexpr std::int32_t fftTwiddleRunWidth(std::int32_t span)
{
    return (kFftAvx && span > 4) ? 8 : 4;
}

// Radix (4 or 8) of the pass that follows the first radix-4 pass of a complex
// transform of 2^m points, when `bitsDone` = log2(span) bits are done.  The
// twiddle table and the radix stages follow the same sequence.
constexpr std::int32_t fftPassRadix(std::int32_t m, std::int32_t bitsDone)
{
    const std::int32_t left = m - bitsDone;
    if constexpr (kFftBuild == FftBuildKind::Avx) {
        const bool eight = left == 3 || (left > 4 && bitsDone >= 3 && m <= 11) ||
                           (bitsDone == 4 && (m & 1) != 0);
        return eight ? 8 : 4;
    } else if constexpr (kFftBuild == FftBuildKind::Sse4) {
        return left % 3 == 0 ? 8 : 4;
    } else {
        if (bitsDone == 2)
            return (left == 3 || m == 7 || m == 10 || m == 11 || m == 13 || m == 14) ? 8 : 4;
        return (left == 3 || left > 4) ? 8 : 4;
    }
}

// The radix stages work on split blocks of this many complex values (V real
// parts, then V imaginary parts) from the build's widest pass on; a
// destination aligned to kFftSplitBlock floats can serve as working buffer.
inline constexpr int kFftSplitBlock = kFftAvx ? 8 : 4;
inline constexpr std::uintptr_t kFftWorkAlignment = kFftSplitBlock * sizeof(float);

// The AVX build runs the early radix passes of transforms above this many
// complex values block by block, on blocks of this size (16 KiB), so that a
// block stays in the first-level cache.
inline constexpr bool kFftCacheBlocking = kFftAvx;
inline constexpr std::uint32_t kFftCacheBlockValues = 2048;

// Sizes the split-array twins of the radix stages transform (powers of two):
// natural-order input from 64 points in the AVX build (its first pass and
// span-4 pass need them) and from 8 points in the SSE builds (eight points
// take a path of their own); bit-reversed input from 64 points (its first pass
// takes units of 32 values); both up to 2^18, the largest tables the library
// makes.
inline constexpr std::int32_t kFftSplitSmallest = kFftAvx ? 64 : 8;
inline constexpr std::int32_t kFftSplitSmallestBitReversed = 64;
inline constexpr std::int32_t kFftSplitLargest = std::int32_t{1} << 18;

// Where a scaled complex codelet of 2^k points applies its scale: to each
// input component on loading, to each output component after the last
// butterfly, or inside each second-stage 4-point butterfly.  The direction
// does not change it.
enum class FftScalePlace
{
    Input,
    Output,
    SecondStage,
};

constexpr FftScalePlace fftComplexCodeletScalePlace(std::int32_t k)
{
    if constexpr (kFftAvx)
        return k == 4 ? FftScalePlace::Output : FftScalePlace::Input;
    else
        return k == 4 ? FftScalePlace::SecondStage : FftScalePlace::Output;
}

// The large-order path (real orders above kFftLastRadixOrder): the complex
// transform of 2^m points splits into levels of order L, each 2^s rows of
// 2^(L-s) points combined one column block of 2^b values at a time.  Rows
// longer than kFftLargeBaseOrder are levels again; the others are base
// transforms of the radix kernel for bit-reversed input.
inline constexpr std::int32_t kFftLargeBaseOrder = kFftLastRadixOrder - 1;

struct FftLevelShape
{
    std::int32_t split;       // s: log2 of the rows
    std::int32_t blockOrder;  // b: log2 of the values of one column block
};

// The shape of a level of order L (0 <= L <= 30); split 0 below the path.
constexpr FftLevelShape fftLargeLevel(std::int32_t L)
{
    if (L <= kFftLargeBaseOrder)
        return {0, 0};
    if constexpr (kFftBuild == FftBuildKind::Avx)
        return L <= 22 ? FftLevelShape{4, 10} : FftLevelShape{8, 14};
    else if constexpr (kFftBuild == FftBuildKind::Sse4)
        return L <= 19 ? FftLevelShape{4, 10} : FftLevelShape{8, 14};
    else
        return L == 17   ? FftLevelShape{4, 9}
               : L <= 20 ? FftLevelShape{4, 10}
               : L == 21 ? FftLevelShape{6, 13}
                         : FftLevelShape{8, 15};
}

// The combination stages of a level with s rows bits: radix 4 when 2, 4 or 6
// bits are left, else radix 8 (4, 4 for s = 4; 4, 4, 4 for s = 6; 8, 8, 4 for
// s = 8).  The last stage is always radix 4.
constexpr std::int32_t fftLevelStageRadix(std::int32_t bitsLeft)
{
    return (bitsLeft == 2 || bitsLeft == 4 || bitsLeft == 6) ? 4 : 8;
}

// The bit reversal of 2^m values moves 64 x 64 blocks from this m on, and
// uses the plain table below it.
inline constexpr std::int32_t kFftFirstBlockedReversal = kFftBuild == FftBuildKind::Sse3 ? 20 : 19;

// Out of place, the blocked reversal copies the source to the destination
// first (in pieces of kFftReversalCopyBytes) from this m on, and otherwise
// gathers straight from the source.  The plain reversal of the SSE3 build
// likewise copies first from m = 18.
inline constexpr std::int32_t kFftFirstCopiedReversal = kFftBuild == FftBuildKind::Sse3 ? 0 : 23;
inline constexpr std::int32_t kFftReversalCopyBytes = kFftBuild == FftBuildKind::Sse3 ? 8388608 : 67108864;
inline constexpr std::int32_t kFftFirstCopiedPlainReversal = kFftBuild == FftBuildKind::Sse3 ? 18 : 31;

// The build's register of complex values for the codelets: four complex
// values in 256 bits (AVX build) or two in 128 bits.  Unaligned 256-bit
// accesses go through loaduByHalves and storeuByHalves.
using FftVec = Vec<kFftAvx ? 8 : 4>;

}  // namespace VP_NS

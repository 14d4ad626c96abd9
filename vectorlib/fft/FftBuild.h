#pragma once

// What distinguishes the three builds of the real FFT: the orders at which the
// transforms change path, the radix of each pass, the run width of the twiddle
// tables and the layout of the recombination tables.  Everything per build is
// decided here, once; the FFT sources read these constants through
// `if constexpr` and plain conditions.  Included by build sources only, after
// build_config.h.

#include "build_config.h"

#include <cstdint>

namespace VP_NS {

enum class FftBuildKind
{
    Avx,
    Sse4,
    Sse3,
};

#if defined(VP_BUILD_AVX)
inline constexpr FftBuildKind kFftBuild = FftBuildKind::Avx;
#elif defined(VP_BUILD_SSE41)
inline constexpr FftBuildKind kFftBuild = FftBuildKind::Sse4;
#else
inline constexpr FftBuildKind kFftBuild = FftBuildKind::Sse3;
#endif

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
            return (m == 7 || m == 10 || m == 11 || m == 13 || m == 14) ? 8 : 4;
        return (left == 3 || left > 4) ? 8 : 4;
    }
}

}  // namespace VP_NS

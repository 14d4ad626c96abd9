// Column blocks of the large-order path: rows of complex values at a stride
// into a contiguous block buffer and back, the way back optionally turning
// split blocks into interleaved pairs.  Compiled once per build; the steps
// are whole registers of the build (16 values per gather step and 8 per
// scatter step in the AVX build, 8 values a step in the SSE builds).
//
// Every offset is computed in 64 bits: at the largest orders the rows span
// more than 2^31 bytes.

#include "FftBuild.h"

#include "FftLarge.h"
#include "FftVectors.h"

#include <cstddef>

namespace VP_NS {
namespace {

using Wide = fft::WideVec;

// Complex values moved by one step of a row.
constexpr std::size_t kGatherStep = kFftAvx ? 16 : 8;
constexpr std::size_t kScatterStep = 8;

// Copies `values` complex values (a multiple of `Step`) as they are.
template <std::size_t Step>
[[gnu::always_inline]] inline void copyValues(const float* from, float* to, std::size_t values)
{
    constexpr std::size_t floatsPerStep = 2 * Step;
    for (std::size_t f = 0; f < 2 * values; f += floatsPerStep) {
        #pragma GCC unroll 8
        for (std::size_t v = 0; v < floatsPerStep; v += Wide::width)
            Wide::storeu(to + f + v, Wide::loadu(from + f + v));
    }
}

}  // namespace

void fftBlockGather(const float* rows, float* block, std::int32_t stride, std::int32_t rowCount,
                    std::int32_t colCount)
{
    if (rowCount <= 0 || colCount <= 0)
        return;
    UpperHalvesCleared clearUpperHalves;
    const std::size_t cols = static_cast<std::size_t>(colCount);
    const std::size_t rowFloats = 2 * static_cast<std::size_t>(stride);
    for (std::size_t r = 0; r < static_cast<std::size_t>(rowCount); ++r)
        copyValues<kGatherStep>(rows + r * rowFloats, block + 2 * r * cols, cols);
}

void fftBlockScatter(float* rows, const float* block, std::int32_t stride, std::int32_t rowCount,
                     std::int32_t colCount, std::int32_t interleave)
{
    if (rowCount <= 0 || colCount <= 0)
        return;
    UpperHalvesCleared clearUpperHalves;
    const std::size_t cols = static_cast<std::size_t>(colCount);
    const std::size_t rowFloats = 2 * static_cast<std::size_t>(stride);
    // The AVX build takes any nonzero value as set, the SSE builds only 1.
    const bool pairs = kFftAvx ? interleave != 0 : interleave == 1;
    for (std::size_t r = 0; r < static_cast<std::size_t>(rowCount); ++r) {
        const float* from = block + 2 * r * cols;
        float* to = rows + r * rowFloats;
        if (!pairs) {
            copyValues<kScatterStep>(from, to, cols);
            continue;
        }
        // Each split block of V values: V real parts, then V imaginary parts.
        for (std::size_t f = 0; f < 2 * cols; f += 2 * Wide::width)
            Wide::storeInterleaved(to + f, Wide::loadu(from + f), Wide::loadu(from + f + Wide::width));
    }
}

}  // namespace VP_NS

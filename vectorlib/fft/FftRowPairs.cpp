// Blocked copies between two strided rows of floats and one contiguous buffer
// (the SSE builds), the two-row relatives of the large-order path's block
// moves: per step, eight floats of each row, interleaved in runs of four.

#include "build_config.h"

#include "FftInternal.h"

#include <cstdint>

namespace VP_NS {
namespace {

// Steps of 8 floats per row and pass: width rounded up; none for width < 1.
std::int32_t rowSteps(std::int32_t width)
{
    return width > 0 ? (width - 1) / 8 + 1 : 0;
}

}  // namespace

void fftBlockMergeRowPair(const float* rowA, const float* rowB, float* dst, std::int64_t strideFloats,
                          std::int32_t rows, std::int32_t width)
{
    const std::int32_t steps = rowSteps(width);
    for (std::int32_t r = 0; r < rows; ++r, rowA += strideFloats, rowB += strideFloats) {
        for (std::int32_t s = 0; s < steps; ++s, dst += 16) {
            const __m128 a0 = _mm_loadu_ps(rowA + 8 * s);
            const __m128 a1 = _mm_loadu_ps(rowA + 8 * s + 4);
            const __m128 b0 = _mm_loadu_ps(rowB + 8 * s);
            const __m128 b1 = _mm_loadu_ps(rowB + 8 * s + 4);
            _mm_storeu_ps(dst, a0);
            _mm_storeu_ps(dst + 4, b0);
            _mm_storeu_ps(dst + 8, a1);
            _mm_storeu_ps(dst + 12, b1);
        }
    }
}

void fftBlockSplitRowPair(float* rowA, float* rowB, const float* src, std::int64_t strideFloats,
                          std::int32_t rows, std::int32_t width)
{
    const std::int32_t steps = rowSteps(width);
    for (std::int32_t r = 0; r < rows; ++r, rowA += strideFloats, rowB += strideFloats) {
        for (std::int32_t s = 0; s < steps; ++s, src += 16) {
            const __m128 a0 = _mm_loadu_ps(src);
            const __m128 b0 = _mm_loadu_ps(src + 4);
            const __m128 a1 = _mm_loadu_ps(src + 8);
            const __m128 b1 = _mm_loadu_ps(src + 12);
            _mm_storeu_ps(rowA + 8 * s, a0);
            _mm_storeu_ps(rowA + 8 * s + 4, a1);
            _mm_storeu_ps(rowB + 8 * s, b0);
            _mm_storeu_ps(rowB + 8 * s + 4, b1);
        }
    }
}

}  // namespace VP_NS

#pragma once

// Internal routines of the real FFT's large-order path, declared in every
// build's namespace: the plan that set-up writes into the spec, the moves of
// column blocks between the data and a block buffer, the butterfly passes on
// such blocks and the two drivers.  Like every internal routine they check
// nothing; the entry points guarantee orders, sizes and tables.

#include "FftInternal.h"

#include <cstdint>

#define FFT_DECLARE_LARGE_ORDER_INTERNALS                                                          \
    /* The plan's share of the three sizes for the complex order m. */                             \
    void fftRealLargeSizes(std::int32_t m, std::int32_t* pSpecBytes, std::int32_t* pInitBytes,     \
                           std::int32_t* pWorkBytes);                                              \
    /* Writes the plan at `tables` (spec + 136); returns the end of the top level's twiddles. */   \
    std::uint8_t* fftPlanLargeOrder(VpRealFftSpec* spec, std::int32_t m, const float* sineTable,   \
                                    std::int32_t sineOrder, std::uint8_t* tables);                 \
    std::uint8_t* fftMakeLevelTwiddles(VpRealFftSpec* spec, std::int32_t L,                        \
                                       const float* sineTable, std::int32_t sineOrder,             \
                                       std::int32_t depth, std::uint8_t* at);                      \
                                                                                                   \
    /* Rectangles of complex values: rowCount rows of colCount values, stride values apart. */     \
    void fftBlockGather(const float* rows, float* block, std::int32_t stride,                      \
                        std::int32_t rowCount, std::int32_t colCount);                             \
    void fftBlockScatter(float* rows, const float* block, std::int32_t stride,                     \
                         std::int32_t rowCount, std::int32_t colCount, std::int32_t interleave);   \
                                                                                                   \
    /* Butterfly passes on m groups of R rows of o split-block values. */                          \
    void fftBlockPassRadix8Forward(float* block, std::int32_t o, std::int32_t m,                   \
                                   const float* twiddles);                                         \
    void fftBlockPassRadix8Inverse(float* block, std::int32_t o, std::int32_t m,                   \
                                   const float* twiddles);                                         \
    void fftBlockPassRadix4Forward(float* block, std::int32_t o, std::int32_t m,                   \
                                   const float* twiddles);                                         \
    void fftBlockPassRadix4Inverse(float* block, std::int32_t o, std::int32_t m,                   \
                                   const float* twiddles);                                         \
                                                                                                   \
    /* The complex transform of 2^m values, natural order in and out, scaled by the spec's flags. */ \
    void fftRealForwardLarge(const VpRealFftSpec* spec, const float* src, float* dst,              \
                             std::int32_t m, std::uint8_t* work);                                  \
    void fftRealInverseLarge(const VpRealFftSpec* spec, const float* src, float* dst,              \
                             std::int32_t m, std::uint8_t* work);                                  \
    /* One level of order L at a depth below the top (the drivers call them with depth 1): the    \
       2^L values at data, bit-reversed interleaved pairs in, in place to natural order in split   \
       blocks. */                                                                                  \
    void fftRealForwardLargeStep(const VpRealFftSpec* spec, float* data, std::int32_t L,           \
                                 std::int32_t depth, std::uint8_t* work);                          \
    void fftRealInverseLargeStep(const VpRealFftSpec* spec, float* data, std::int32_t L,           \
                                 std::int32_t depth, std::uint8_t* work);

namespace vpAvx {
FFT_DECLARE_LARGE_ORDER_INTERNALS
}
namespace vpSse41 {
FFT_DECLARE_LARGE_ORDER_INTERNALS
}
namespace vpSse3 {
FFT_DECLARE_LARGE_ORDER_INTERNALS
}

#undef FFT_DECLARE_LARGE_ORDER_INTERNALS

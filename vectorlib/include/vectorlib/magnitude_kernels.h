#pragma once

// Magnitude kernels for other element types: dst[i] = sqrt(re^2 + im^2).
// Unchecked: len >= 1 and valid arrays; dst may start at the address of a
// source (results are never wider than the source element), no other overlap.
//
//   Sc16Scaled, S16Scaled  min(round(sqrt(s) 2^-scaleFactor), 32767) with
//                          s = re^2 + im^2, exact for every element and every
//                          scale factor (rounding to nearest, ties to even),
//                          whatever the floating-point settings
//   Sc16ToF32, F32         a float from the reciprocal-square-root estimate and
//                          one Newton step, within 2^-21 relative; the bits
//                          follow the processor's estimate.  F32: a zero gives
//                          +0, NaN or an infinite part or an overflowing sum
//                          gives NaN, a nonzero sum below 2^-126 its correctly
//                          rounded root.  Sc16ToF32 converts s to float in the
//                          caller's rounding mode.
//   Fc64, F64              IEEE double: squares, sum, correctly rounded root
//   Sc32Scaled             computed in double: round(min(d 2^-scaleFactor,
//                          2147483647)), round to nearest even forced for the
//                          call's duration; the caller's rounding control comes
//                          back, status flags raised meanwhile stay set
//
// The split forms take the real and imaginary parts as two arrays.

#include "vectorlib/builds.h"

// Every build carries the two scaled 16-bit kernels, the SSE builds the other
// five as well, and the copies beside the dispatch adapters (vpAdapters) all
// seven, as the SSE3 build's code.
#define VP_MAGNITUDE_KERNELS_SCALED_16                                                                   \
    void vpMagnitudeKernelSc16Scaled(const VpComplexS16* src, std::int16_t* dst, std::int32_t len,     \
                                     std::int32_t scaleFactor) noexcept;                                 \
    void vpMagnitudeKernelS16Scaled(const std::int16_t* re, const std::int16_t* im, std::int16_t* dst, \
                                    std::int32_t len, std::int32_t scaleFactor) noexcept;

#define VP_MAGNITUDE_KERNELS_SSE                                                                            \
    void vpMagnitudeKernelSc16ToF32(const VpComplexS16* src, float* dst, std::int32_t len) noexcept;       \
    void vpMagnitudeKernelF32(const float* re, const float* im, float* dst, std::int32_t len) noexcept;    \
    void vpMagnitudeKernelFc64(const VpComplexF64* src, double* dst, std::int32_t len) noexcept;           \
    void vpMagnitudeKernelF64(const double* re, const double* im, double* dst, std::int32_t len) noexcept; \
    void vpMagnitudeKernelSc32Scaled(const VpComplexS32* src, std::int32_t* dst, std::int32_t len,        \
                                     std::int32_t scaleFactor) noexcept;

VP_DECLARE_IN_BUILDS(VP_MAGNITUDE_KERNELS_SCALED_16)
VP_DECLARE_IN_SSE41_SSE3(VP_MAGNITUDE_KERNELS_SSE)
VP_DECLARE_IN_ADAPTER_COPIES(VP_MAGNITUDE_KERNELS_SCALED_16 VP_MAGNITUDE_KERNELS_SSE)

#undef VP_MAGNITUDE_KERNELS_SCALED_16
#undef VP_MAGNITUDE_KERNELS_SSE

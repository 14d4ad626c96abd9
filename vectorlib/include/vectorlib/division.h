#pragma once

// Unchecked division kernels of the SSE4.1 and SSE3 builds.  They test no
// pointer and no length (len >= 1 is the caller's promise); a destination may
// be the very array of a source of its element type.  Kernels that return an
// int return 0 when no divisor was zero and a non-zero value otherwise.
//
// Scaled integer results are the exact quotient times 2^-scaleFactor, rounded
// by the calling thread's rounding mode and saturated to the destination type,
// for every scale factor.  The single-precision routes of the 16- and 8-bit
// array kernels rest on the processor's reciprocal estimate and may round an
// exact tie either way; every other integer route is exact.
//
// Zero divisors of the scaled integer kernels give the largest value of the
// destination's sign for a non-zero dividend and 0 for a zero dividend
// (0 + 0i for a complex one).  The array-by-value kernels give the same for a
// zero value, and report nothing.
//
// Float kernels: vpDivScalarByVectorKernelF32 uses the refined reciprocal
// (within about two units in the last place) in groups of four without a zero
// divisor and exact quotients lane by lane in groups with one; a zero divisor
// gives +-infinity by the value's sign, NaN for a zero or NaN value.
// vpDivKernelF64 lets one division serve eight quotients (a few units in the
// last place of a double) and falls back to IEEE division where the divisors'
// product is zero, subnormal, infinite or NaN; a zero divisor gives +-infinity
// with the dividend's sign, NaN for a zero or NaN dividend.  The complex
// kernels give NaN + NaN i where the divisor's squared magnitude is 0 (a zero
// divisor, or one whose squares underflow) and report it.

#include "vectorlib/builds.h"

VP_DECLARE_IN_SSE41_SSE3(
    int vpDivKernelS16Scaled(const std::int16_t* divisor, const std::int16_t* dividend, std::int16_t* dst,
                             std::int32_t len, std::int32_t scaleFactor) noexcept;
    int vpDivKernelS32Scaled(const std::int32_t* divisor, const std::int32_t* dividend, std::int32_t* dst,
                             std::int32_t len, std::int32_t scaleFactor) noexcept;
    int vpDivKernelU8Scaled(const std::uint8_t* divisor, const std::uint8_t* dividend, std::uint8_t* dst,
                            std::int32_t len, std::int32_t scaleFactor) noexcept;
    int vpDivKernelS32ByS16Scaled(const std::int16_t* divisor, const std::int32_t* dividend, std::int16_t* dst,
                                  std::int32_t len, std::int32_t scaleFactor) noexcept;

    // Complex 16-bit: a divisor 0 + 0i gives 0 + 0i and a result of 1.
    int vpDivKernelSc16Scaled(const VpComplexS16* divisor, const VpComplexS16* dividend, VpComplexS16* dst, std::int32_t len,
                              std::int32_t scaleFactor) noexcept;
    // dst = src / value.
    void vpDivScalarKernelSc16Scaled(const VpComplexS16* src, VpComplexS16 value, VpComplexS16* dst, std::int32_t len,
                                     std::int32_t scaleFactor) noexcept;

    // dst[i] = src[i] / value * 2^-scaleFactor as the rounding of the
    // single-precision product src[i] * (2^-scaleFactor / value).
    void vpDivScalarKernelS16Scaled(const std::int16_t* src, std::int16_t value, std::int16_t* dst,
                                    std::int32_t len, std::int32_t scaleFactor) noexcept;
    void vpDivScalarKernelU8Scaled(const std::uint8_t* src, std::uint8_t value, std::uint8_t* dst,
                                   std::int32_t len, std::int32_t scaleFactor) noexcept;
    // dst[i] = value / divisor[i], exactly rounded; a zero divisor gives 65535.
    int vpDivScalarByVectorKernelU16(const std::uint16_t* divisor, std::uint16_t value, std::uint16_t* dst,
                                     std::int32_t len) noexcept;

    // dst[i] = *pValue / divisor[i]
    int vpDivScalarByVectorKernelF32(const float* divisor, const float* pValue, float* dst,
                                     std::int32_t len) noexcept;
    int vpDivKernelF64(const double* divisor, const double* dividend, double* dst, std::int32_t len) noexcept;
    int vpDivKernelFc32(const VpComplexF32* divisor, const VpComplexF32* dividend, VpComplexF32* dst, std::int32_t len) noexcept;
    int vpDivKernelFc64(const VpComplexF64* divisor, const VpComplexF64* dividend, VpComplexF64* dst, std::int32_t len) noexcept;
)

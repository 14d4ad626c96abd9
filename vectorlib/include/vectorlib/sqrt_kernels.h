#pragma once

// Square-root kernels for integer and complex element types, carried by the
// SSE4.1 and SSE3 builds only.  Kernels check no argument; a length of zero
// or less reads and writes nothing.  A destination may be the very array of
// its source where the element types agree.
//
// Scaled integer roots: dst[i] = sqrt(src[i]) * 2^-scaleFactor, rounded to
// the nearest integer (an exact half to the even neighbour) and saturated to
// 32767 (uint16 results: 65535), for every scale factor.  A negative element
// gives 0; the signed kernels then return non-zero (vpWarnSqrtNegative for a
// wrapping entry), else 0.  The root comes from the reciprocal-square-root
// estimate, refined once, truncated and corrected by one integer comparison,
// so no result depends on the processor's estimate or rounding mode.
//
// Complex 16-bit roots (principal root; an imaginary part of 0 counts as
// positive, so -4 + 0i -> 0 + 2i): real part sqrt((|z| + re) / 2), imaginary
// part sqrt((|z| - re) / 2) negated where im < 0, each times 2^-scaleFactor,
// converted in the current rounding mode and saturated to int16.
//   vpSqrtKernelSc16              integers and single precision, no scale
//   vpSqrtKernelSc16Scaled        double precision, both parts from |z| +- re;
//                                 a part at or above 2^31 gives 32767
//   vpSqrtKernelSc16ScaledStable  double precision, the larger part first and
//                                 the smaller one by a division; the same
//                                 results as the Scaled kernel

#include "vectorlib/builds.h"

VP_DECLARE_IN_SSE41_SSE3(
    std::int32_t vpSqrtKernelS16Scaled(const std::int16_t* src, std::int16_t* dst, std::int32_t len,
                                       std::int32_t scaleFactor) noexcept;
    void vpSqrtKernelU16Scaled(const std::uint16_t* src, std::uint16_t* dst, std::int32_t len,
                               std::int32_t scaleFactor) noexcept;
    std::int32_t vpSqrtKernelS32ToS16Scaled(const std::int32_t* src, std::int16_t* dst, std::int32_t len,
                                            std::int32_t scaleFactor) noexcept;
    std::int32_t vpSqrtKernelS64ToS16Scaled(const std::int64_t* src, std::int16_t* dst, std::int32_t len,
                                            std::int32_t scaleFactor) noexcept;

    void vpSqrtKernelSc16(const VpComplexS16* src, VpComplexS16* dst, std::int32_t len) noexcept;
    void vpSqrtKernelSc16Scaled(const VpComplexS16* src, VpComplexS16* dst, std::int32_t len,
                                std::int32_t scaleFactor) noexcept;
    void vpSqrtKernelSc16ScaledStable(const VpComplexS16* src, VpComplexS16* dst, std::int32_t len,
                                      std::int32_t scaleFactor) noexcept;
)

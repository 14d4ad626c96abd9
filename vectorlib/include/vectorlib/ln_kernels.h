#pragma once

// Natural-logarithm kernels: no argument checks, no VpStatus.  Each returns 0,
// or the code of the first zero (2) or negative (4) input in array order
// (callers reporting a VpStatus map them to vpWarnLnZero and
// vpWarnLnNegative).  Every element is written.  Lengths are at least 1.
//
// Single precision and scaled integers (the algorithm of vpLnInPlaceF32):
// x = 2^k m, s = (m - 1) / (m + 1), ln x = P(s^2) s + float(k) ln 2.  From 32
// elements, when the kernel's arrays are suitably aligned, a head of groups of
// four reaches 16-byte alignment and the rest runs in blocks of eight whose
// two groups share one division, which can round an element's result
// differently in the last place from the groups of four.  A scaled result is
// round(ln x * 2^-scaleFactor) in the current SSE rounding mode, clamped to
// +-2147483520 first and saturated to int16 for 16-bit results; a zero or
// negative integer gives the most negative value of the destination type.
// vpLnKernelF32: +0 gives -inf (code 2), a set sign bit gives 0xFFC00000
// (code 4), +inf and positive NaNs are copied, subnormals are read as
// ln(2^-127 (1 + f 2^-23)).  The out-of-place kernels keep half of their
// working values in the destination between two passes, so their source and
// destination must not overlap (the in-place kernels are for in-place work).
// The scratch must be 16-byte aligned and hold 4 len bytes (vpLnKernelF32),
// 32 + 4 len bytes (the other out-of-place kernels) or 32 + 8 len bytes (the
// in-place kernels).
//
// Double precision: a 65-row table of reciprocals r_j and of -ln r_j in two
// parts reduces x = 2^k m to m r_j = 1 + u, |u| < 0.008, and a degree-7
// polynomial finishes; about 1 ulp from the exact result, except that k times
// the shortfall of the two-part ln 2 (3.3e-16) is in every result with k != 0.
// Sign set -> NaN 0xFFF8000000000000 (code 4), upper word 0 (+0 and the
// subnormals below 2^-1042) -> -inf (code 2), +inf -> +inf, positive NaNs ->
// 0x7FF8000000000000; other subnormals are read as ln(2^-1023 (1 + f 2^-52)).
// vpLnKernelF64ToF32 rounds the double result to single in the current SSE
// rounding mode.  No scratch; vpLnKernelF64 may write over its source.

#include "vectorlib/builds.h"

VP_DECLARE_IN_BUILDS(
    // *multiplier = 2^-scaleFactor for scaleFactor in -127..126, from the
    // bits 0x3F800000 - (scaleFactor << 23) (wrapping outside that range).
    void vpScaleMultiplierF32(std::int32_t scaleFactor, float* multiplier) noexcept;

    std::int32_t vpLnKernelS32Scaled(const std::int32_t* src, std::int32_t* dst, std::int64_t len,
                                     const float* multiplier, void* scratch) noexcept;
    std::int32_t vpLnInPlaceKernelS32Scaled(std::int32_t* srcDst, std::int64_t len, const float* multiplier,
                                            void* scratch) noexcept;
    std::int32_t vpLnKernelS32ToS16Scaled(const std::int32_t* src, std::int16_t* dst, std::int64_t len,
                                          std::int32_t scaleFactor, void* scratch) noexcept;
    std::int32_t vpLnKernelS16Scaled(const std::int16_t* src, std::int16_t* dst, std::int64_t len,
                                     std::int32_t scaleFactor, void* scratch) noexcept;
    std::int32_t vpLnInPlaceKernelS16Scaled(std::int16_t* srcDst, std::int64_t len, std::int32_t scaleFactor,
                                            void* scratch) noexcept;

    std::int32_t vpLnKernelF64(const double* src, double* dst, std::int64_t len) noexcept;
    std::int32_t vpLnKernelF64ToF32(const double* src, float* dst, std::int64_t len) noexcept;
)

// The AVX build has no out-of-place float kernel.
namespace vpSse41 {
std::int32_t vpLnKernelF32(const float* src, float* dst, std::int64_t len, void* scratch) noexcept;
}
namespace vpSse3 {
std::int32_t vpLnKernelF32(const float* src, float* dst, std::int64_t len, void* scratch) noexcept;
}

#pragma once

// Threshold and clamp kernels for int16, int32, float and double arrays.
//
// Unchecked kernels: the caller passes valid arrays of len >= 1 elements; dst
// may be the very array src but must not overlap it otherwise.  Float and
// double levels and values are read once through their pointers.
//
// Float and double comparisons follow the processor's minimum and maximum with
// the element first and the level second: a NaN element, or a zero against a
// zero of either sign, gives the level.
//
//   clamp (level, ..., above)   the flag selects the upper clamp: any nonzero
//                               value for int16 and double, only 1 for float
//   lower / upper clamp         max(x, level) / min(x, level)
//   replace below               x < level -> value (a NaN element too)
//   replace above               x > level -> value (a NaN element stays)
//   two-sided replace           x < levelBelow -> valueBelow (NaN too),
//                               x > levelAbove -> valueAbove, else x;
//                               levelBelow <= levelAbove
//   magnitude floor             integers: x >= 0 -> max(x, level), x < 0 ->
//                               min(x, -level); floats: the sign of x on
//                               max(|x|, level) (a NaN gives the level)
//   symmetric clamp             max(min(x, level), 0 - level)
// The magnitude floor and the symmetric clamp take a level >= 0.

#include "vectorlib/builds.h"

#define VP_DECLARE_THRESHOLD_KERNELS_ALL                                                                              \
    void vpClampKernelS16(std::int16_t level, const std::int16_t* src, std::int16_t* dst, std::int32_t len,            \
                          std::int32_t above) noexcept;                                                                \
    void vpClampKernelF64(const double* level, const double* src, double* dst, std::int32_t len,                      \
                          std::int32_t above) noexcept;                                                                \
    void vpClampInPlaceKernelF64(const double* level, double* srcDst, std::int32_t len, std::int32_t above) noexcept; \
    void vpClampBelowKernelS32(const std::int32_t* src, std::int32_t* dst, std::int32_t len,                          \
                               std::int32_t level) noexcept;                                                           \
    void vpClampBelowInPlaceKernelS32(std::int32_t* srcDst, std::int32_t len, std::int32_t level) noexcept;           \
    void vpClampAboveKernelS32(const std::int32_t* src, std::int32_t* dst, std::int32_t len,                          \
                               std::int32_t level) noexcept;                                                           \
    void vpClampAboveInPlaceKernelS32(std::int32_t* srcDst, std::int32_t len, std::int32_t level) noexcept;           \
    void vpThresholdBelowKernelS16(const std::int16_t* src, std::int16_t* dst, std::int32_t len, std::int16_t level,  \
                                   std::int16_t value) noexcept;                                                       \
    void vpThresholdAboveKernelS16(const std::int16_t* src, std::int16_t* dst, std::int32_t len, std::int16_t level,  \
                                   std::int16_t value) noexcept;                                                       \
    void vpThresholdBelowKernelF64(const double* src, double* dst, std::int32_t len, const double* level,             \
                                   const double* value) noexcept;                                                      \
    void vpThresholdAboveKernelF64(const double* src, double* dst, std::int32_t len, const double* level,             \
                                   const double* value) noexcept;                                                      \
    void vpThresholdBelowInPlaceKernelF64(double* srcDst, std::int32_t len, const double* level,                      \
                                          const double* value) noexcept;                                               \
    void vpThresholdAboveInPlaceKernelF64(double* srcDst, std::int32_t len, const double* level,                      \
                                          const double* value) noexcept;                                               \
    void vpThresholdBelowAboveInPlaceKernelF32(float* srcDst, std::int32_t len, const float* levelBelow,              \
                                               const float* valueBelow, const float* levelAbove,                      \
                                               const float* valueAbove) noexcept;                                      \
    void vpThresholdBelowAboveKernelF32(const float* src, float* dst, std::int32_t len, const float* levelBelow,      \
                                        const float* valueBelow, const float* levelAbove,                             \
                                        const float* valueAbove) noexcept;                                             \
    void vpThresholdBelowAboveInPlaceKernelF64(double* srcDst, std::int32_t len, const double* levelBelow,            \
                                               const double* valueBelow, const double* levelAbove,                    \
                                               const double* valueAbove) noexcept;                                     \
    void vpThresholdBelowAboveKernelF64(const double* src, double* dst, std::int32_t len, const double* levelBelow,   \
                                        const double* valueBelow, const double* levelAbove,                           \
                                        const double* valueAbove) noexcept;                                            \
    void vpThresholdBelowAboveInPlaceKernelS16(std::int16_t* srcDst, std::int32_t len, std::int16_t levelBelow,       \
                                               std::int16_t valueBelow, std::int16_t levelAbove,                      \
                                               std::int16_t valueAbove) noexcept;                                      \
    void vpThresholdBelowAboveKernelS16(const std::int16_t* src, std::int16_t* dst, std::int32_t len,                 \
                                        std::int16_t levelBelow, std::int16_t valueBelow, std::int16_t levelAbove,    \
                                        std::int16_t valueAbove) noexcept;                                             \
    void vpThresholdBelowAboveInPlaceKernelS32(std::int32_t* srcDst, std::int32_t len, std::int32_t levelBelow,       \
                                               std::int32_t valueBelow, std::int32_t levelAbove,                      \
                                               std::int32_t valueAbove) noexcept;                                      \
    void vpThresholdBelowAboveKernelS32(const std::int32_t* src, std::int32_t* dst, std::int32_t len,                 \
                                        std::int32_t levelBelow, std::int32_t valueBelow, std::int32_t levelAbove,    \
                                        std::int32_t valueAbove) noexcept;                                             \
    void vpClampBelowAbsKernelS16(const std::int16_t* src, std::int16_t* dst, std::int32_t len,                       \
                                  std::int16_t level) noexcept;                                                        \
    void vpClampBelowAbsKernelS32(const std::int32_t* src, std::int32_t* dst, std::int32_t len,                       \
                                  std::int32_t level) noexcept;                                                        \
    void vpClampBelowAbsKernelF32(const float* src, float* dst, std::int32_t len, const float* level) noexcept;       \
    void vpClampBelowAbsKernelF64(const double* src, double* dst, std::int32_t len, const double* level) noexcept;    \
    void vpClampAboveAbsKernelS16(const std::int16_t* src, std::int16_t* dst, std::int32_t len,                       \
                                  std::int16_t level) noexcept;                                                        \
    void vpClampAboveAbsKernelS32(const std::int32_t* src, std::int32_t* dst, std::int32_t len,                       \
                                  std::int32_t level) noexcept;

VP_DECLARE_IN_BUILDS(VP_DECLARE_THRESHOLD_KERNELS_ALL)

VP_DECLARE_IN_SSE41_SSE3(
    void vpClampKernelF32(const float* level, const float* src, float* dst, std::int32_t len,
                          std::int32_t above) noexcept;
    void vpClampInPlaceKernelF32(const float* level, float* srcDst, std::int32_t len, std::int32_t above) noexcept;
    void vpClampAboveAbsKernelF32(const float* src, float* dst, std::int32_t len, const float* level) noexcept;
    void vpClampAboveAbsKernelF64(const double* src, double* dst, std::int32_t len, const double* level) noexcept;
)

// Complex magnitude thresholds: m = re*re + im*im of each element is compared
// with the squared level (Sc16: exact integers; Fc32: float; Fc64: double); an
// element with m equal to it never changes, and an unchanged element is
// delivered bit for bit.  The clamps scale an element beyond the level by
// sqrt(level^2 / m) (the upper clamp where m > level^2, the lower where
// m < level^2; an element with m = 0 becomes (level, 0) in the lower clamp,
// for Fc32 and Fc64 with its imaginary part kept).  The replace kernels put
// *value in place of an element with m < level^2 (below) or m > level^2
// (above).  Where above is a flag, Sc16 and Fc64 clamp from above for any
// nonzero value, Fc32 only for 1.
//
// Float and double elements with a NaN squared magnitude: both clamps and
// replace below leave them as they are; replace above replaces them (an
// element stays only where m <= level^2 holds).  Squares beyond the
// format's range are rescaled first, so a large finite element is clamped to
// the level like any other and a tiny nonzero one is not taken for zero.
//
// Sc16 clamps round each scaled component away from the level's far side: the
// upper clamp truncates (with a bias of 1.25e-11 for products just short of an
// integer), the lower clamp rounds up (products within about 4.2e-11 above an
// integer stay); results saturate at 32767 in magnitude, the sign kept.
VP_DECLARE_IN_BUILDS(
    void vpClampKernelSc16(std::int16_t level, const VpComplexS16* src, VpComplexS16* dst, std::int32_t len,
                           std::int32_t above) noexcept;
    void vpClampKernelFc32(const float* level, const VpComplexF32* src, VpComplexF32* dst, std::int32_t len,
                           std::int32_t above) noexcept;
    void vpClampInPlaceKernelFc32(const float* level, VpComplexF32* srcDst, std::int32_t len,
                                  std::int32_t above) noexcept;
    void vpClampKernelFc64(const double* level, const VpComplexF64* src, VpComplexF64* dst, std::int32_t len,
                           std::int32_t above) noexcept;
    void vpThresholdBelowKernelSc16(const VpComplexS16* src, VpComplexS16* dst, std::int32_t len, std::int16_t level,
                                    const VpComplexS16* value) noexcept;
    void vpThresholdAboveKernelSc16(const VpComplexS16* src, VpComplexS16* dst, std::int32_t len, std::int16_t level,
                                    const VpComplexS16* value) noexcept;
    void vpThresholdBelowKernelFc32(const VpComplexF32* src, VpComplexF32* dst, std::int32_t len, const float* level,
                                    const VpComplexF32* value) noexcept;
    void vpThresholdAboveKernelFc32(const VpComplexF32* src, VpComplexF32* dst, std::int32_t len, const float* level,
                                    const VpComplexF32* value) noexcept;
    void vpThresholdBelowKernelFc64(const VpComplexF64* src, VpComplexF64* dst, std::int32_t len,
                                    const double* level, const VpComplexF64* value) noexcept;
    void vpThresholdAboveKernelFc64(const VpComplexF64* src, VpComplexF64* dst, std::int32_t len,
                                    const double* level, const VpComplexF64* value) noexcept;
    void vpThresholdBelowInPlaceKernelFc64(VpComplexF64* srcDst, std::int32_t len, const double* level,
                                           const VpComplexF64* value) noexcept;
    void vpThresholdAboveInPlaceKernelFc64(VpComplexF64* srcDst, std::int32_t len, const double* level,
                                           const VpComplexF64* value) noexcept;
)

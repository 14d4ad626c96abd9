#pragma once

// Element-wise arithmetic and thresholds on float arrays.  Each element's
// result is the IEEE single-precision result of its operation under the
// caller's floating-point environment, the same in every build and whatever
// the arrays' addresses.  In-place operations may be given their source array
// as srcDst too.
//
// Errors: a null array -> vpErrNullPointer, then len <= 0 -> vpErrLength;
// nothing is written on an error.  Shortcuts after the checks: adding a zero
// (+0 or -0) and multiplying by 1 leave the array as it is (so -0.0 stays
// -0.0 and NaN payloads stay); multiplying by a zero clears the array to +0.0
// through vpZeroF32, NaNs and infinities included.
//
// Thresholds use ordered comparisons: below keeps x only when level <= x (a
// NaN element or a NaN level gives value); above replaces x only when
// x > level (a NaN element stays, a NaN level changes nothing).

#include "vectorlib/builds.h"

VP_DECLARE_IN_BUILDS(
    VpStatus vpThresholdBelowInPlaceF32(float* srcDst, std::int32_t len, float level, float value) noexcept;
    VpStatus vpThresholdAboveInPlaceF32(float* srcDst, std::int32_t len, float level, float value) noexcept;
    VpStatus vpMulScalarInPlaceF32(float value, float* srcDst, std::int32_t len) noexcept;
    // Clears the sign bit: -0.0 -> +0.0, NaN payloads kept.
    VpStatus vpAbsInPlaceF32(float* srcDst, std::int32_t len) noexcept;
)

// The SSE3 build has none of these: its callers use the SSE4.1 build's, whose
// code for them needs nothing beyond SSE2.
VP_DECLARE_IN_AVX_SSE41(
    VpStatus vpAddScalarInPlaceF32(float value, float* srcDst, std::int32_t len) noexcept;
    // srcDst[i] = src[i] + srcDst[i]
    VpStatus vpAddInPlaceF32(const float* src, float* srcDst, std::int32_t len) noexcept;
    // srcDst[i] = srcDst[i] - src[i]
    VpStatus vpSubInPlaceF32(const float* src, float* srcDst, std::int32_t len) noexcept;
    // srcDst[i] = src[i] * srcDst[i]
    VpStatus vpMulInPlaceF32(const float* src, float* srcDst, std::int32_t len) noexcept;
    // srcDst[i] = (src1[i] * src2[i]) + srcDst[i], the product rounded first
    // (never a fused multiply-add).
    VpStatus vpAddProductF32(const float* src1, const float* src2, float* srcDst, std::int32_t len) noexcept;
)

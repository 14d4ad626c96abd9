#pragma once

// Largest and smallest element with the index of its first occurrence, the
// value-only forms, and the element-wise maximum.
//
// Every build and path gives what this sequential rule gives (the minimum
// reads smaller for greater): cur = src[0], idx = 0; for i = 1 to len - 1, if
// src[i] > cur (ordered, strict) then cur = src[i], idx = i.  So the index is
// that of the first element equal to the result (-0 and +0 compare equal), a
// NaN after element 0 never counts, and a NaN in element 0 is the result with
// index 0.  Which zero is written when both signs tie for the extreme is not
// fixed.
//
// vpMaxIndexF32 / vpMinIndexF32 take pIndex as optional: when it is null they
// run vpMaxF32 / vpMinF32 and return their status.
//
// vpElementwiseMaxInPlaceF32: srcDst[i] = src[i] where src[i] > srcDst[i]
// (ordered, strict), so a NaN in either keeps srcDst[i], and of two equal
// values (+0 and -0 too) srcDst[i] keeps its own.
//
// Errors: null src or value pointer (srcDst) -> vpErrNullPointer; len <= 0 ->
// vpErrLength; nothing is written on an error.

#include "vectorlib/builds.h"

VP_DECLARE_IN_BUILDS(
    VpStatus vpMaxIndexF32(const float* src, std::int32_t len, float* pMax, std::int32_t* pIndex) noexcept;
    VpStatus vpMinIndexF32(const float* src, std::int32_t len, float* pMin, std::int32_t* pIndex) noexcept;
    VpStatus vpMaxF32(const float* src, std::int32_t len, float* pMax) noexcept;
    VpStatus vpMinF32(const float* src, std::int32_t len, float* pMin) noexcept;
    VpStatus vpElementwiseMaxInPlaceF32(const float* src, float* srcDst, std::int32_t len) noexcept;
)

#pragma once

// Division and square root in place, fast in their vector bodies.
//
// vpDivInPlaceF32: srcDst[i] = srcDst[i] / divisor[i], from the processor's
// reciprocal estimate refined by one Newton step (r = rcp(d); e = 1 - d r;
// q0 = x r; q = q0 + (q0 e + q0) e): within about two units in the last
// place when d, 1/d and the quotient are normal.  Beyond that the formula
// gives what it gives: an infinite or subnormal divisor NaN, a divisor of
// about 2^126 or more 0.  A zero divisor (either sign) returns
// vpWarnDivByZero with every result written:
//   AVX build   +-infinity with the dividend's sign, or the NaN 0x7FBFFFFF
//               for a zero or NaN dividend; other lanes keep their estimate.
//   SSE builds  the group of 8 (4, 2, 1 in heads and tails) holding it is
//               computed exactly lane by lane: +infinity for a dividend
//               above 0, -infinity below 0, the NaN 0x7FC00000 otherwise; a
//               NaN divisor gives 0x7FC00000 there too.
// The division leaves MXCSR alone.
//
// vpSqrtInPlaceF32: the reciprocal-square-root estimate refined by one Newton
// step, x y (3 - x y^2) / 2, for whole body groups (32 elements in the AVX
// build, 16 in the SSE builds) of positive normal numbers; any other group,
// and every element outside the body, gets the exact root.  A negative
// element gives NaN and vpWarnSqrtNegative; -0.0 stays -0.0.  Exceptions are
// masked for the call; the caller's MXCSR comes back with no invalid or
// divide-by-zero flag from the call.
//
// Errors: null pointers -> vpErrNullPointer, then len <= 0 -> vpErrLength.

#include "vectorlib/builds.h"

VP_DECLARE_IN_BUILDS(
    VpStatus vpDivInPlaceF32(const float* divisor, float* srcDst, std::int32_t len) noexcept;
    VpStatus vpSqrtInPlaceF32(float* srcDst, std::int32_t len) noexcept;
)

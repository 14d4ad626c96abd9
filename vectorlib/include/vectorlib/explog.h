#pragma once

// Natural exponential and natural logarithm of float arrays, in place.  The
// three builds run the same single-precision code with the same constants in
// the same order, so their results agree bit for bit on one processor.
//
// vpExpInPlaceF32: x = k ln 2 + r with k = x log2(e) rounded to an integer
// (through 1.5 * 2^23) and r reduced by a two-part ln 2; e^r by the [3/3]
// Pade form N / D with the reciprocal of D from the processor's estimate and
// one Newton step, so the last bits may differ between processor models.
// x <= -87.3365 (-inf included) gives +0, so no result is subnormal; every x
// above 87.1 (+inf included) gives +inf although e^x may be representable; a
// quiet NaN with the sign bit clear gives 0x7fc00000, any other NaN with the
// sign bit clear +inf, a NaN with the sign bit set a NaN.  Afterwards the
// invalid, denormal, divide-by-zero, overflow and underflow flags of the
// caller's MXCSR are clear (also those set before the call).  No warnings.
//
// vpLnInPlaceF32: x = 2^e y with y in [sqrt(2)/2, sqrt(2)), s = (y - 1) /
// (y + 1), ln x = s P(s^2) + e ln 2.  Chunks of 256 elements; within a chunk
// the 16-byte aligned body forms the quotients of eight elements with one
// division, which may round an element's result differently in the last place
// from the head and tail.  +0 gives -inf (warning vpWarnLnZero), a set sign
// bit (-0, negatives, -inf, negative NaNs) gives 0xffc00000 (vpWarnLnNegative),
// a quiet NaN with the sign bit clear is kept, +inf gives 88.72284 and
// subnormals are read as ln(2^-127 + x/2).  The warning names the kind of the
// first such element in array order; all results are written.
//
// Errors: null srcDst -> vpErrNullPointer; len <= 0 -> vpErrLength.

#include "vectorlib/builds.h"

VP_DECLARE_IN_BUILDS(
    VpStatus vpExpInPlaceF32(float* srcDst, std::int32_t len) noexcept;
    VpStatus vpLnInPlaceF32(float* srcDst, std::int32_t len) noexcept;

    // dst[i] = exp(src[i]) for n >= 1 elements (dst may be src), then the
    // flag clearing above.
    void vpExpKernelF32(const float* src, float* dst, std::int32_t n) noexcept;
)

#pragma once

// Phase of interleaved complex floats: dst[k] = atan2(im, re), in [-pi, pi].
//
// Groups of four elements: the arctangent of u = min(t, 1/t), t = |im|/|re|,
// from a rational function of degree 7 over 6, then reflection (pi/2 - A for
// t > 1), the half-plane (pi - angle for re < 0) and the sign of im.  The
// quotients and the division by the denominator use the processor's
// reciprocal estimate refined by one Newton-Raphson step, so the last bits
// may differ between processor models; a group holding an element with
// |re| >= 1e36 or a NaN re divides exactly, so an element's last bit can
// depend on its neighbours.  Where the estimates fail, in a group holding a
// subnormal |re| or a quotient |im|/|re| beyond the float range, the quotient
// and its reflection are exact divisions, so these elements too get a correct
// angle.  Zeros, infinities and NaNs are settled element by
// element (a NaN result is the NaN operand with its sign cleared).  The three
// builds run the same 128-bit code and agree bit for bit.
//
// The invalid-operation and underflow flags of the SSE control and status
// register are cleared on return when either is set.
//
// Errors: null src or dst -> vpErrNullPointer, len <= 0 -> vpErrLength;
// nothing is written on an error.  No warnings.

#include "vectorlib/builds.h"

VP_DECLARE_IN_BUILDS(
    VpStatus vpPhaseFc32(const VpComplexF32* src, float* dst, std::int32_t len) noexcept;

    // The kernel behind vpPhaseFc32: no argument checks; n >= 0 elements.
    void vpPhaseKernelFc32(const VpComplexF32* src, float* dst, std::int32_t n) noexcept;

    // The same kernel on separate arrays of real and imaginary parts:
    // dst[i] = atan2(im[i], re[i]) for n >= 0 elements, with the same results
    // and flag clearing as the interleaved form.
    void vpPhaseKernelF32(const float* re, const float* im, float* dst, std::int64_t n) noexcept;
)

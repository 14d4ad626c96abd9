#pragma once

// Magnitude of interleaved complex floats: dst[k] = sqrt(re^2 + im^2).
//
// The squared magnitude is two rounded products and one rounded sum.  The root
// comes from the processor's reciprocal-square-root estimate refined by one
// Newton-Raphson step, except where the estimate would fail: a head element
// (one processed alone until the destination is 16-byte aligned) whose square
// is below FLT_MIN or NaN, and a group of eight (or the final group of 1 to 7)
// in which any square is at most FLT_MIN or NaN, take the correctly rounded
// square root.  A result can therefore depend, in its last bits, on its
// neighbours and on the destination's address; it does not depend on the build.
//
// dst may be src itself reinterpreted as floats (the results then fill the
// first half of the array).  Errors: null src or dst -> vpErrNullPointer,
// len <= 0 -> vpErrLength; nothing is written on an error.

#include "vectorlib/builds.h"

VP_DECLARE_IN_BUILDS(
    VpStatus vpMagnitudeFc32(const VpComplexF32* src, float* dst, std::int32_t len) noexcept;

    // The kernel behind vpMagnitudeFc32: no argument checks; len >= 1.
    void vpMagnitudeKernelFc32(const VpComplexF32* src, float* dst, std::int32_t len) noexcept;
)

// The library's own entry point for callers that must not depend on a kernel
// level, through the processor-class table of vectorlib/dispatch.h: with the
// index at its initial 0 it runs the SSE3 build (whose results equal the other
// builds'), so it needs a processor with SSE3.  It makes no processor test.
VpStatus vpMagnitudeFc32Dispatched(const VpComplexF32* src, float* dst, std::int32_t len) noexcept;

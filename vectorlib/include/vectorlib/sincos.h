#pragma once

// Sine and cosine of a float array in one pass: dstSin[i] = sin(src[i]),
// dstCos[i] = cos(src[i]), each within one unit in the last place.
//
// Elements are taken in groups of eight, the last len % 8 one at a time.  A
// group whose elements are all at most 10000 in magnitude takes the fast path:
// reduction and polynomials in double precision, one rounding to float.  Any
// other group is computed whole by the large-argument method, which reduces
// exactly enough for every finite float; an element's last bit may therefore
// depend on its neighbours.
//
// The builds differ in the last place:
//   AVX build       reduces by multiples of pi, one odd polynomial for both
//                   functions; large groups by an eight-lane single-precision
//                   method with a 256-step table; NaN stays on the fast path;
//                   runs in the caller's floating-point environment; sin(-0)
//                   is +0; checks the length before the pointers.
//   SSE4.1, SSE3    reduce by multiples of pi/2 with separate sine and cosine
//                   polynomials; large, infinite and NaN elements one by one in
//                   double precision with a 64-step table; run with round to
//                   nearest and no flushing (the control and status register is
//                   restored on return, flags included, when the caller's
//                   settings differed); sin(-0) is -0.
//
// NaN gives NaN in both outputs.  +-infinity gives 0xffc00000 in both, raises
// the invalid-operation flag through raiseFpException and makes the call
// return vpWarnSinCosInfinite after writing every result.
//
// Errors write nothing: null pointer -> vpErrNullPointer, len <= 0 ->
// vpErrLength (the AVX build tests the length first).

#include "vectorlib/builds.h"

VP_DECLARE_IN_BUILDS(
    VpStatus vpSinCosF32(const float* src, float* dstSin, float* dstCos, std::int32_t len) noexcept;

    // Raises one IEEE exception flag of the calling thread by a double
    // operation whose result is discarded: 12 overflow, 17 underflow,
    // 18 divide-by-zero, 19 invalid operation; other codes do nothing.  The
    // other arguments describe the element that failed and are not used.
    void raiseFpException(std::int32_t code, std::int32_t index, const float* src1, const float* src2,
                          float* dst1, float* dst2, const char* name) noexcept;
)

// The large-argument methods behind vpSinCosF32 (each build keeps its own).
namespace vpAvx {
// An infinite or NaN element: NaN gives x * x, an infinity 0xffc00000 and 19.
std::int32_t sinCosSpecialValueAvx(const float* x, float* sinOut, float* cosOut) noexcept;
}

// Element index of src, any value, into dstSin[index] and dstCos[index]; 19
// into *status for an infinite element.  sinCosReduceLarge, for |x| >= 2^17:
// x - m pi/4 (m even) as reduced[0] + reduced[1], returning (m / 2) mod 4,
// both with the sign of x.
namespace vpSse41 {
void sinCosSpecialValue(std::int32_t index, const float* src, float* dstSin, float* dstCos,
                        std::int32_t* status) noexcept;
std::int32_t sinCosReduceLarge(double x, double* reduced) noexcept;
}
namespace vpSse3 {
void sinCosSpecialValue(std::int32_t index, const float* src, float* dstSin, float* dstCos,
                        std::int32_t* status) noexcept;
std::int32_t sinCosReduceLarge(double x, double* reduced) noexcept;
}

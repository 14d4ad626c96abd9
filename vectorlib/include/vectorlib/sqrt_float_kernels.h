#pragma once

// Square-root kernels for doubles and complex floats and doubles, carried by
// the SSE4.1 and SSE3 builds only.  No argument is checked; a length of zero
// or less reads and writes nothing; src may equal dst.
//
// vpSqrtKernelF64: dst[i] = sqrt(src[i]).  Groups of four positive normal
// finite numbers take the single-precision reciprocal-square-root estimate
// and three Newton steps (within 2 units in the last place, most within 1);
// a group holding anything else (zero, negative, subnormal, NaN, +infinity),
// the head element and the last three elements take exact roots.  Returns
// non-zero when an element was below zero (it gives NaN; a wrapping entry
// reports vpWarnSqrtNegative).  An invalid-operation flag that the kernel
// raised in MXCSR is cleared again; nothing else in MXCSR changes.
//
// vpSqrtKernelFc32 / vpSqrtKernelFc64: the principal root, from halved parts
// x = re / 2, y = im / 2: big = sqrt(|x| + |z| / 2), small = |y| / big; the
// real part is big where re is not negative and small otherwise, the
// imaginary part has the other one, negated where im < 0.  0 + 0i gives 0.
//   Fc32: the estimate path (refined reciprocal-square-root estimates, no
//   division) serves elements whose (re^2 + im^2) / 4 is a normal float,
//   within a few units in the last place; other elements (very small or very
//   large, zero, NaN) are computed in double precision and rounded once.  The
//   SSE4.1 build decides element by element in groups of four, treating -0
//   as not negative; the SSE3 build computes a whole group of eight in double
//   precision when one of its elements needs it, and reads signs from the
//   sign bits (-0 counts as negative).
//   Fc64: exact double roots, one division shared by the elements two
//   positions apart in each group of four (within 3 units in the last place);
//   where the product of their roots is not a normal double each element
//   divides on its own, so that an infinite, tiny or huge element never
//   disturbs its partner.

#include "vectorlib/builds.h"

VP_DECLARE_IN_SSE41_SSE3(
    std::int32_t vpSqrtKernelF64(const double* src, double* dst, std::int32_t len) noexcept;
    void vpSqrtKernelFc32(const VpComplexF32* src, VpComplexF32* dst, std::int32_t len) noexcept;
    void vpSqrtKernelFc64(const VpComplexF64* src, VpComplexF64* dst, std::int32_t len) noexcept;
)

#pragma once

// Dot product, L2 norm and the product of two packed real spectra.
//
// The sums run in single precision over several independent partial sums
// whose order is fixed; it depends on the arrays' addresses (the elements
// before a 16-byte boundary are summed apart), so the same values at other
// addresses may give results that differ in the last bits.
//
// vpDotProductF32: below 16 elements, products at even and odd positions in
// two sums E and O, result O + E (an odd last product goes to O).  From 16
// elements, four registers G0..G3 of four lanes take 16 products a step when
// both arrays are 16-byte aligned; the last products go into G0 in pairs and
// a single; result (T1 + T3) + (T0 + T2) with T = (G0 + G1) + (G2 + G3).
// Arrays that are not both aligned take single products into lane 0 of G0
// until the second (after an exchange of roles) is aligned; from there the
// AVX and SSE4.1 builds run steps of 12 products and the SSE3 build steps of
// 16, so they may differ in the last bits.
//
// vpNormL2F32: the square root of the float walk of the squares (see
// src/builds/reduce.h): identical in all builds.
//
// vpMulPackedSpectrumInPlaceF32: srcDst = src x srcDst on the packed layout
// (DC, Nyquist when lenFloats is even, then re/im pairs); each complex product
// is two rounded products and one rounded sum per part.  src may be srcDst.
//
// Errors: a null pointer -> vpErrNullPointer; len <= 0 -> vpErrLength.

#include "vectorlib/builds.h"

VP_DECLARE_IN_BUILDS(
    VpStatus vpDotProductF32(const float* src1, const float* src2, std::int32_t len, float* pDot) noexcept;
    VpStatus vpNormL2F32(const float* src, std::int32_t len, float* pNorm) noexcept;
    VpStatus vpMulPackedSpectrumInPlaceF32(const float* src, float* srcDst, std::int32_t lenFloats) noexcept;
)

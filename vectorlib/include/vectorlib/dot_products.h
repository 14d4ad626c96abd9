#pragma once

// Dot products beside the float one of products.h: float, double and complex
// products summed in float or double, 32-bit integer products rounded and
// saturated to int32 after a multiplier, and exact 64-bit products of 16-bit
// integers.  The SSE3 build carries them.
//
// Floating-point kernels: float sources summed in double are widened first
// (their products are exact).  Each kernel splits its products over fixed
// partial sums, some chosen by the addresses of the sources, which decides
// the rounding of the result:
//   F32ToF64        A, B of two lanes; steps of 6 (A, B, A); the rest singly
//                   into lane 0 of B; (A + B) lanes added.
//   F32Fc32ToFc64   complex A, B; element 0 into A when src1 is 4 mod 8;
//                   steps of 4 (A, B, A, B); the rest into B; A + B.
//   Fc32ToFc64, Fc64  A = sum (a.re b.re, a.re b.im), B = sum (a.im b.re,
//                   a.im b.im) in order; (A0 - B1, A1 + B0).
//   F32Fc32         float complex P0..P3; steps of 12 (j into P(j mod 4))
//                   when src2 is 16-byte aligned, or 8 mod 16 (element 0 into
//                   P0 first) with src1 a multiple of 4; else steps of 6 (P0,
//                   P1, P2, P3, P0, P1); the rest into P0; (P0 + P2) + (P1 + P3).
//   Fc32            float partials 0 and 1 by element parity, after a head
//                   element when neither source is 16-byte aligned and one is
//                   a multiple of 8; the roles of the sources follow the one
//                   that is then aligned.
//   F64             A..D of two lanes; aligned steps of 8 when both sources
//                   are (or become) 16-byte aligned, else steps of 6 (A, B, C)
//                   after singles up to the leading source's boundary; the
//                   rest singly into lane 0 of A; ((A + B) + (C + D)) lanes.
//   F64Fc64         complex A..D; steps of 4 (j into the j-th) when src2 is
//                   16-byte aligned, else steps of 3 (C, D, C); the rest into
//                   A; (A + B) + (C + D).
// Complex double data (Fc64) is passed as interleaved doubles.
//
// Unchecked kernels: the caller guarantees valid arrays and len >= 1.  The
// sum is the plain sum of products (no conjugation); complex data is
// interleaved, real part first (Sc16 as pairs of int16, Sc32 as pairs of
// int32, Sc64 as pairs of int64), and a complex result is stored re, im.
//
// Rounded kernels (Scaled): the elements are converted to double, multiplied
// and summed in double in fixed partial sums, the sum (each part) is
// multiplied by *pScale and converted to int32 with round-to-nearest-even,
// which they force for their own duration (restoring the caller's MXCSR): above
// 2147483647 gives 2147483647, below -2147483648 and NaN give -2147483648.
//
// Exact kernels (ToS64, ToSc64): pair sums of two 16-bit products in 32-bit
// lanes widened to 64 bits; the results are exact for any len below 2^32.

#include "vectorlib/builds.h"

namespace vpSse3 {

// Floating-point kernels, in double (ToF64, ToFc64, F64) or in float.
void vpDotProductKernelF32ToF64(const float* src1, const float* src2, std::int64_t len, double* pDot) noexcept;
void vpDotProductKernelF32Fc32ToFc64(const float* src1, const VpComplexF32* src2, std::int64_t len,
                                     double* pDot) noexcept;
void vpDotProductKernelFc32ToFc64(const VpComplexF32* src1, const VpComplexF32* src2, std::int64_t len,
                                  double* pDot) noexcept;
void vpDotProductKernelF32Fc32(const float* src1, const VpComplexF32* src2, std::int64_t len,
                               VpComplexF32* pDot) noexcept;
void vpDotProductKernelFc32(const VpComplexF32* src1, const VpComplexF32* src2, std::int64_t len,
                            VpComplexF32* pDot) noexcept;
void vpDotProductKernelF64(const double* src1, const double* src2, std::int64_t len, double* pDot) noexcept;
void vpDotProductKernelF64Fc64(const double* src1, const double* src2, std::int64_t len, double* pDot) noexcept;
void vpDotProductKernelFc64(const double* src1, const double* src2, std::int64_t len, double* pDot) noexcept;

void vpDotProductKernelS32Scaled(const std::int32_t* src1, const std::int32_t* src2, std::int64_t len,
                                 std::int32_t* pDot, const double* pScale) noexcept;
void vpDotProductKernelS32Sc32Scaled(const std::int32_t* src1, const std::int32_t* src2, std::int64_t len,
                                     std::int32_t* pDot, const double* pScale) noexcept;
void vpDotProductKernelSc32Scaled(const std::int32_t* src1, const std::int32_t* src2, std::int64_t len,
                                  std::int32_t* pDot, const double* pScale) noexcept;
void vpDotProductKernelS16S32Scaled(const std::int16_t* src1, const std::int32_t* src2, std::int64_t len,
                                    std::int32_t* pDot, const double* pScale) noexcept;

void vpDotProductKernelS16ToS64(const std::int16_t* src1, const std::int16_t* src2, std::int64_t len,
                                std::int64_t* pDot) noexcept;
void vpDotProductBlockKernelS16ToS64(const std::int16_t* src1, const std::int16_t* src2, std::int64_t len,
                                     std::int64_t* pDot) noexcept;
void vpDotProductKernelS16Sc16ToSc64(const std::int16_t* src1, const std::int16_t* src2, std::int64_t len,
                                     std::int64_t* pDot) noexcept;
void vpDotProductKernelSc16ToSc64(const std::int16_t* src1, const std::int16_t* src2, std::int64_t len,
                                  std::int64_t* pDot) noexcept;

}  // namespace vpSse3

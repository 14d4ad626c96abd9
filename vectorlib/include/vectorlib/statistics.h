#pragma once

// Mean and sample standard deviation (divisor n - 1) of float arrays.
//
// hint 1 asks for fast sums: single-precision partial sums over blocks, the
// block results added in double.  Any other hint sums in double throughout.
// The order of the terms is fixed per build and hint, and the head before the
// first aligned address is summed apart, so the last bits of a result depend
// on the build, the hint and the source's address:
//
//   build        hint 1: mean                    hint 1: deviation        other hints
//   AVX          32 float lanes, blocks of 8192  the same, squares in     double; mean 8 lanes after a
//                after a 32-byte head in float,  float                    32-byte head; deviation 16
//                4 double lanes                                           lanes after a 16-byte head
//   SSE4.1, SSE3 16 float lanes, blocks of       8 lanes, blocks of 1024, double; mean 8 lanes after an
//                32768, head in double, 2        squares in float, head   8-byte head; deviation 4
//                double lanes                    in double                lanes after an 8-byte head
//
// The mean rounds its sum to float before dividing by the length in double.
// The deviation is sqrt((n S2 - S1^2) / ((n - 1) n)) in double from the sums
// S1 of x and S2 of x^2, and 0 whenever n S2 - S1^2 is not above zero, so an
// array holding a NaN gives 0.  A float partial sum or square may overflow to
// infinity where a double one would not.
//
// Errors: null src or result pointer -> vpErrNullPointer; len <= 0 (for the
// deviation len < 2) -> vpErrLength.  No warnings.

#include "vectorlib/builds.h"

// The sums of the floats at even and at odd positions from a block's start.
struct VpEvenOddSumsF32
{
    float even;
    float odd;
};

VP_DECLARE_IN_BUILDS(
    VpStatus vpMeanF32(const float* src, std::int32_t len, float* pMean, std::int32_t hint) noexcept;
    VpStatus vpStdDevF32(const float* src, std::int32_t len, float* pStdDev, std::int32_t hint) noexcept;

    // The sum behind the mean: hint 1 the build's block summation, other hints
    // its double summation.  No checks (len >= 1).
    double vpSumForMeanF32(const float* src, std::int32_t len, std::int32_t hint) noexcept;

    // The SSE builds' float block sum of count floats (0 allowed): four
    // registers of four lanes take 16 floats a step, fold (A0 + A2) + (A1 + A3),
    // then groups of 4, a pair and a single; src is left past the block.  The
    // first entry loads aligned (src at a multiple of 16 bytes), the second
    // unaligned.
    VpEvenOddSumsF32 vpSumBlockKernelF32(const float*& src, std::int64_t count) noexcept;
    VpEvenOddSumsF32 vpSumBlockKernelUnalignedF32(const float*& src, std::int64_t count) noexcept;
)

#pragma once

// Extremum, standard-deviation and sum kernels for doubles, 16-bit integers
// and complex data, and the scaled conversions of doubles to int32.
//
// Unchecked kernels: the caller guarantees valid arrays and len >= 1 (the
// extremum kernels read src[0] whatever len is).  Complex data is
// interleaved, real part first: Sc16 as pairs of int16, Fc64 as pairs of
// doubles, Fc32 as VpComplexF32; a complex sum is stored as two doubles (real,
// imaginary), a complex conversion as two int32.
//
// Orders (they fix the rounding and which NaN or signed zero survives):
//   vpMaxKernelF64, vpMinKernelF64, vpSumKernelF64   the striped double walk
//       of src/builds/reduce.h (doubleStripes); the extrema combine with
//       running > new ? running : new (running < new for the minimum), so a
//       NaN on either side gives the newcomer.
//   vpStdDevKernelF64   sums P, Q and squares R, T of two lanes each, steps of
//       8; sqrt(max(n S2 - S1^2, 0) / (n (n - 1))): 0 for data holding a NaN
//       or an infinity, NaN for len 1.
//   vpSumBlockKernelFc32   float block sums of 32768 floats (the mean's block
//       sum, vpSumBlockKernelF32) added in double; vpSumKernelFc32 widens
//       every element to double.
// The 16-bit kernels are exact.  vpStdDevKernelS16Scaled and the conversions
// scale by 2^-scaleFactor (the double with biased exponent
// clamp(1023 - scaleFactor, 0, 2047)), saturate to int32 (NaN gives
// 2147483647 for the deviation, -2147483648 for the conversions) and round in
// the current rounding mode.
//
// The extremum kernels exist in every build, the others in the SSE builds
// only; every copy runs the same 128-bit code.

#include "vectorlib/builds.h"

VP_DECLARE_IN_BUILDS(
    void vpMaxKernelF64(const double* src, std::int64_t len, double* pMax) noexcept;
    void vpMinKernelF64(const double* src, std::int64_t len, double* pMin) noexcept;
    void vpMaxKernelS16(const std::int16_t* src, std::int64_t len, std::int16_t* pMax) noexcept;
    void vpMinKernelS16(const std::int16_t* src, std::int64_t len, std::int16_t* pMin) noexcept;
)

VP_DECLARE_IN_SSE41_SSE3(
    void vpStdDevKernelF64(const double* src, std::int32_t len, double* pStdDev) noexcept;
    void vpStdDevKernelS16Scaled(const std::int16_t* src, std::int32_t len, std::int32_t* pStdDev,
                                 std::int32_t scaleFactor) noexcept;

    void vpSumKernelF64(const double* src, std::int32_t len, double* pSum) noexcept;
    void vpSumKernelS16(const std::int16_t* src, double* pSum, std::int32_t len) noexcept;
    void vpSumKernelSc16(const std::int16_t* src, double* pSum, std::int64_t len) noexcept;
    void vpSumKernelFc64(const double* src, std::int32_t len, double* pSum) noexcept;
    void vpSumBlockKernelFc32(const VpComplexF32* src, std::int32_t len, double* pSum) noexcept;
    void vpSumKernelFc32(const VpComplexF32* src, std::int64_t len, double* pSum) noexcept;
    std::int32_t vpConvertKernelF64ToS32Scaled(const double* src, std::int32_t scaleFactor) noexcept;
    void vpConvertKernelFc64ToSc32Scaled(const double* src, std::int32_t* dst, std::int32_t scaleFactor) noexcept;
)

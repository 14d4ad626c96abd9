#pragma once

// Norms of one array and of the difference src1 - src2 of two arrays: the
// infinity norm (largest magnitude), the L1 norm (sum of magnitudes) and the
// squared L2 norm (sum of squares), for int16, float and double data.
//
// Unchecked kernels: the caller guarantees valid arrays and len >= 1 (len is
// taken as an unsigned 32-bit count).  The result goes through the last
// pointer.  All builds run the same 128-bit code and give identical results.
//
// Float and double kernels sum (or take maxima) in the element type along
// the walks of src/builds/reduce.h (floatWalk, doubleWalk), decided by the
// address of the (first) source, so results may differ in the last bits from
// a left-to-right sum.  The infinity kernels combine with
// op(x, y) = x > y ? x : y, so a NaN is kept only when it is the last value to
// reach the lane that the final combination keeps (the float walk's lane b2,
// the double walk's lane b1); every other NaN is dropped.
//
// 16-bit kernels are exact, with two stated exceptions:
//   vpNormInfKernelS16   0..32768 (-32768 gives 32768)
//   vpNormL1KernelS16    the low 32 bits of the sum: it wraps beyond 2^32
//   the others           exact 64-bit results (vpNormDiffL1KernelS16 folds its
//                        32-bit partial sums into 64 bits every 65536
//                        elements, so it never wraps)

#include "vectorlib/builds.h"

VP_DECLARE_IN_BUILDS(
    void vpNormInfKernelS16(const std::int16_t* src, std::int32_t len, std::int32_t* pNorm) noexcept;
    void vpNormL1KernelS16(const std::int16_t* src, std::int32_t len, std::int32_t* pNorm) noexcept;
    void vpNormL2SquaredKernelS16(const std::int16_t* src, std::int32_t len, std::int64_t* pSumSq) noexcept;
    void vpNormDiffInfKernelS16(const std::int16_t* src1, const std::int16_t* src2, std::int32_t len,
                                std::int64_t* pNorm) noexcept;
    void vpNormDiffL1KernelS16(const std::int16_t* src1, const std::int16_t* src2, std::int32_t len,
                               std::int64_t* pNorm) noexcept;
    void vpNormDiffL2SquaredKernelS16(const std::int16_t* src1, const std::int16_t* src2, std::int32_t len,
                                      std::int64_t* pSumSq) noexcept;

    void vpNormInfKernelF32(const float* src, std::int32_t len, float* pNorm) noexcept;
    void vpNormL1KernelF32(const float* src, std::int32_t len, float* pNorm) noexcept;
    void vpNormDiffInfKernelF32(const float* src1, const float* src2, std::int32_t len, float* pNorm) noexcept;
    void vpNormDiffL1KernelF32(const float* src1, const float* src2, std::int32_t len, float* pNorm) noexcept;
    void vpNormDiffL2SquaredKernelF32(const float* src1, const float* src2, std::int32_t len,
                                      float* pSumSq) noexcept;

    void vpNormInfKernelF64(const double* src, std::int32_t len, double* pNorm) noexcept;
    void vpNormL1KernelF64(const double* src, std::int32_t len, double* pNorm) noexcept;
    void vpNormL2SquaredKernelF64(const double* src, std::int32_t len, double* pSumSq) noexcept;
    void vpNormDiffInfKernelF64(const double* src1, const double* src2, std::int32_t len, double* pNorm) noexcept;
    void vpNormDiffL1KernelF64(const double* src1, const double* src2, std::int32_t len, double* pNorm) noexcept;
    void vpNormDiffL2SquaredKernelF64(const double* src1, const double* src2, std::int32_t len,
                                      double* pSumSq) noexcept;
)

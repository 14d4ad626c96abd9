#pragma once

// Unchecked element-wise kernels: minimum, complex product, absolute values,
// extreme scans and value search.  Callers pass valid arrays; a destination
// may be the very array of a source of its type, never partly overlap it.

#include "vectorlib/builds.h"

VP_DECLARE_IN_BUILDS(
    // srcDst[i] = src[i] if src[i] < srcDst[i], else srcDst[i] (a NaN on
    // either side, or zeros of either sign, keep srcDst[i]).  A length of 0
    // writes nothing.
    void vpElementwiseMinInPlaceKernelF32(const float* src, float* srcDst, std::uint32_t len) noexcept;
    // dst[i] = a[i] * b[i]: re = a.re b.re - a.im b.im, im = a.im b.re +
    // a.re b.im, each product rounded, no fused multiply-add.  dst may be a or
    // b; a length of 0 writes nothing.
    void vpMulKernelFc32(const VpComplexF32* a, const VpComplexF32* b, VpComplexF32* dst,
                         std::uint32_t len) noexcept;
)

VP_DECLARE_IN_SSE41_SSE3(
    // dst[i] = |src[i]|: doubles lose their sign bit (NaN payloads kept);
    // integers saturate, the most negative value giving the largest.
    void vpAbsKernelF64(const double* src, double* dst, std::int32_t len) noexcept;
    void vpAbsKernelS16(const std::int16_t* src, std::int16_t* dst, std::int32_t len) noexcept;
    void vpAbsKernelS32(const std::int32_t* src, std::int32_t* dst, std::int32_t len) noexcept;

    // Minimum or maximum of len elements, sign-extended.  src is 16-byte
    // aligned and len a positive multiple of 16; exactly len elements are read.
    std::int32_t vpMinBlockKernelS16(const std::int16_t* src, std::int32_t len) noexcept;
    std::int32_t vpMaxBlockKernelS16(const std::int16_t* src, std::int32_t len) noexcept;

    // The index of the first element equal to the low 16 bits of value.  A
    // sentinel search: there is no length, it reads 16 elements a step from
    // the 16-byte aligned src until it meets the value, so the caller
    // guarantees that the value occurs (typically the extreme a block scan
    // just returned for the same array) and that the whole 16-element block
    // holding it is readable.
    std::int32_t vpFindFirstKernelS16(const std::int16_t* src, std::int32_t value) noexcept;

    // Minimum or maximum of len >= 1 doubles at an 8-byte aligned src, and the
    // index of the first element with the same 64 bits.  Elements are combined
    // by the processor's minimum (maximum) with the running value first, over
    // two two-lane trackers: a NaN survives only where it is the last element
    // fed into the second tracker's upper lane (or element 0 with fewer than
    // four elements after the alignment step); every other NaN is passed over.
    void vpMinIndexKernelF64(const double* src, std::int32_t len, double* pMin, std::int32_t* pIndex) noexcept;
    void vpMaxIndexKernelF64(const double* src, std::int32_t len, double* pMax, std::int32_t* pIndex) noexcept;
)

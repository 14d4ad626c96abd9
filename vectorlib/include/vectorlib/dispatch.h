#pragma once

// The library's processor-class dispatch layer: four entries that jump
// through tables of six members, selected by vpDispatchIndex.  Slot 5 holds
// the AVX build's member, slot 4 the SSE4.1 build's, slots 0 and 1 the SSE3
// build's (for add and subtract: slot 5 the AVX-encoded form, the others the
// SSE form), slots 2 and 3 separately built copies with the slot-0 contract
// and results.  Nothing in the library writes the index, so every dispatched
// call runs slot 0; an index outside 0..5 also selects slot 0.
//
// vpAddF32 / vpSubF32: dst[i] = src1[i] + src2[i], respectively
// src2[i] - src1[i].  Errors: a null array -> vpErrNullPointer, then len <= 0
// -> vpErrLength.  The SSE builds run vpAddKernelF32 / vpSubKernelF32: fewer
// than 11 elements one by one; otherwise a head to 16-byte alignment of dst
// (none when dst is not a multiple of 4 bytes) and steps of eight, with
// non-temporal stores when more than 10922 steps remain.  The AVX build
// (128-bit VEX code) steps by eight after a head to 32-byte alignment.
//
// vpAddFc32 / vpSubFc32: the same on complex arrays, as float arrays of 2 len
// elements.  len <= 0 -> vpErrLength before the pointers are tested; from
// 2^30 elements the doubled length is not positive and the float entry
// returns vpErrLength after its pointer tests.

#include "vectorlib/builds.h"
#include "vectorlib/magnitude.h"
#include "vectorlib/phase.h"

VP_DECLARE_IN_BUILDS(
    VpStatus vpAddF32(const float* src1, const float* src2, float* dst, std::int32_t len) noexcept;
    VpStatus vpSubF32(const float* src1, const float* src2, float* dst, std::int32_t len) noexcept;
    // The SSE kernels, no argument checks; len >= 1.
    void vpAddKernelF32(const float* src1, const float* src2, float* dst, std::int32_t len) noexcept;
    void vpSubKernelF32(const float* src1, const float* src2, float* dst, std::int32_t len) noexcept;

    VpStatus vpAddFc32(const VpComplexF32* src1, const VpComplexF32* src2, VpComplexF32* dst,
                       std::int32_t len) noexcept;
    VpStatus vpSubFc32(const VpComplexF32* src1, const VpComplexF32* src2, VpComplexF32* dst,
                       std::int32_t len) noexcept;
)

using VpAddSubFc32Fn = VpStatus (*)(const VpComplexF32*, const VpComplexF32*, VpComplexF32*, std::int32_t) noexcept;
using VpUnaryFc32Fn = VpStatus (*)(const VpComplexF32*, float*, std::int32_t) noexcept;

inline constexpr int vpDispatchSlots = 6;

// Zero at program start; the library never writes it.
extern std::int32_t vpDispatchIndex;

extern const VpAddSubFc32Fn vpAddFc32DispatchTable[vpDispatchSlots];
extern const VpAddSubFc32Fn vpSubFc32DispatchTable[vpDispatchSlots];
extern const VpUnaryFc32Fn vpMagnitudeFc32DispatchTable[vpDispatchSlots];
extern const VpUnaryFc32Fn vpPhaseFc32DispatchTable[vpDispatchSlots];

VpStatus vpAddFc32Dispatched(const VpComplexF32* src1, const VpComplexF32* src2, VpComplexF32* dst,
                             std::int32_t len) noexcept;
VpStatus vpSubFc32Dispatched(const VpComplexF32* src1, const VpComplexF32* src2, VpComplexF32* dst,
                             std::int32_t len) noexcept;
VpStatus vpPhaseFc32Dispatched(const VpComplexF32* src, float* dst, std::int32_t len) noexcept;

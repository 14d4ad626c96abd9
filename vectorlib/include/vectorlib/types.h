#pragma once

// Shared types and status codes of the vector primitives.
//
// Every primitive returns a VpStatus: 0 is success, a negative value an error
// (nothing was written), a positive value a warning (all results were written).
// Checks run in a fixed order: required pointers first (vpErrNullPointer), then
// the length (vpErrLength), then any shortcut of the operation.

#include <cstdint>

using VpStatus = std::int32_t;

constexpr VpStatus vpOk = 0;
constexpr VpStatus vpErrLength = -6;
constexpr VpStatus vpErrNullPointer = -8;
constexpr VpStatus vpErrNoMemory = -9;
constexpr VpStatus vpErrFftOrder = -15;
constexpr VpStatus vpErrFftFlag = -16;
constexpr VpStatus vpErrSpecId = -17;
constexpr VpStatus vpWarnSqrtNegative = 3;
constexpr VpStatus vpWarnDivByZero = 6;
constexpr VpStatus vpWarnLnZero = 7;
constexpr VpStatus vpWarnLnNegative = 8;
constexpr VpStatus vpWarnSinCosInfinite = 19;
constexpr VpStatus vpWarnNoCpuid = 36;
constexpr VpStatus vpWarnNoCacheSize = 37;

// Interleaved complex float: real part, then imaginary part. Operations on it
// carry Fc32 in their names and count complex elements.
struct VpComplexF32
{
    float re;
    float im;
};
static_assert(sizeof(VpComplexF32) == 8, "VpComplexF32 must be two packed floats");

// Interleaved complex 16-bit integer and complex double, real part first.
struct VpComplexS16
{
    std::int16_t re;
    std::int16_t im;
};
static_assert(sizeof(VpComplexS16) == 4, "VpComplexS16 must be two packed int16");

struct VpComplexF64
{
    double re;
    double im;
};
static_assert(sizeof(VpComplexF64) == 16, "VpComplexF64 must be two packed doubles");

// Processor feature mask (see cpu_features.h for the bits).
using VpCpuFeatureMask = std::uint64_t;

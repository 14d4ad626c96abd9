#pragma once

// Real-input FFT of N = 2^order single-precision samples, order 0 to 29, in the
// three processor builds (vpAvx, vpSse41, vpSse3).  Each build has its own
// four entry points, kernels and tables; a spec made by one build's
// vpRealFftInit is used only with the same build's transforms.
//
//   vpRealFftGetSize  bytes of spec, init and work memory an order needs
//                     (each size that is not zero includes 32 bytes of slack,
//                     so the buffers may have any alignment);
//   vpRealFftInit     builds the spec record and its tables inside specMem;
//                     initBuf is scratch for orders 11 and more only;
//   vpRealFftForward  N samples -> VpPackedSpectrum (N floats);
//   vpRealFftInverse  VpPackedSpectrum -> N samples.
//
// Packed spectrum: [X0, X(N/2), Re X1, Im X1, ..., Re X(N/2-1), Im X(N/2-1)],
// X[k] = sum x[n] exp(-2 pi i k n / N).  The inverse computes the
// unnormalised inverse DFT of the Hermitian extension.  Scaling is chosen once
// by the flag (VpRealFftFlag).  src may equal dst; partly overlapping buffers
// are not supported.  work may be null (the transform then allocates what it
// needs for the call) or a buffer of the reported size at any alignment.
//
// Statuses: vpOk; vpErrNullPointer (-8); vpErrNoMemory (-9); vpErrFftOrder
// (-15); vpErrFftFlag (-16); vpErrSpecId (-17).  Checks run in a fixed order
// and the first failing one decides.

#include "vectorlib/builds.h"

#include <cstddef>
#include <cstdint>

// Which directions are scaled, and by what.
enum VpRealFftFlag : std::int32_t
{
    vpFftScaleForwardByN = 1,   // forward result times 1/N
    vpFftScaleInverseByN = 2,   // inverse result times 1/N (forward-then-inverse is the identity)
    vpFftScaleBothBySqrtN = 4,  // each direction times 1/sqrt(N)
    vpFftNoScale = 8,           // both unnormalised
};

// The value of `id` in a spec that vpRealFftInit completed.
constexpr std::int32_t vpRealFftSpecId = 6;

// The spec record: a 136-byte header at the first 32-byte boundary of the
// caller's spec memory, followed by its tables.  Its pointers point into that
// same memory, so a spec cannot be copied or moved.
struct VpRealFftSpec
{
    std::int32_t id;            // vpRealFftSpecId once set up
    std::int32_t order;
    std::int32_t scaleForward;  // nonzero: the forward result is multiplied by scale
    std::int32_t scaleInverse;  // nonzero: the inverse result is multiplied by scale
    float scale;                // 1/N or 1/sqrt(N); 0 when nothing is scaled
    std::int32_t hint;          // stored, never read
    std::int32_t workBytes;     // work memory a transform needs (without slack)
    std::int32_t reserved28;
    std::uint8_t reserved32[8];
    const std::int32_t* bitReverseTable;
    const float* twiddles;
    const float* twiddles2;
    const float* twiddles2b;
    const float* forwardRecombination;
    const float* inverseRecombination;
    std::uint8_t reserved88[24];
    const float* levelTwiddles[3];
};

static_assert(sizeof(VpRealFftSpec) == 136);
static_assert(offsetof(VpRealFftSpec, id) == 0);
static_assert(offsetof(VpRealFftSpec, order) == 4);
static_assert(offsetof(VpRealFftSpec, scaleForward) == 8);
static_assert(offsetof(VpRealFftSpec, scaleInverse) == 12);
static_assert(offsetof(VpRealFftSpec, scale) == 16);
static_assert(offsetof(VpRealFftSpec, hint) == 20);
static_assert(offsetof(VpRealFftSpec, workBytes) == 24);
static_assert(offsetof(VpRealFftSpec, reserved28) == 28);
static_assert(offsetof(VpRealFftSpec, reserved32) == 32);
static_assert(offsetof(VpRealFftSpec, bitReverseTable) == 40);
static_assert(offsetof(VpRealFftSpec, twiddles) == 48);
static_assert(offsetof(VpRealFftSpec, twiddles2) == 56);
static_assert(offsetof(VpRealFftSpec, twiddles2b) == 64);
static_assert(offsetof(VpRealFftSpec, forwardRecombination) == 72);
static_assert(offsetof(VpRealFftSpec, inverseRecombination) == 80);
static_assert(offsetof(VpRealFftSpec, reserved88) == 88);
static_assert(offsetof(VpRealFftSpec, levelTwiddles) == 112);

VP_DECLARE_IN_BUILDS(
    VpStatus vpRealFftGetSize(std::int32_t order, std::int32_t flag, std::int32_t hint,
                              std::int32_t* pSpecBytes, std::int32_t* pInitBytes,
                              std::int32_t* pWorkBytes) noexcept;
    VpStatus vpRealFftInit(VpRealFftSpec** ppSpec, std::int32_t order, std::int32_t flag,
                           std::int32_t hint, std::uint8_t* specMem, std::uint8_t* initBuf) noexcept;
    VpStatus vpRealFftForward(const float* src, float* dst, const VpRealFftSpec* spec,
                              std::uint8_t* work) noexcept;
    VpStatus vpRealFftInverse(const float* src, float* dst, const VpRealFftSpec* spec,
                              std::uint8_t* work) noexcept;
)

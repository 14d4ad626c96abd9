#pragma once

// Internal kernels of the real FFT, one member per build (vpAvx, vpSse41,
// vpSse3).  They check nothing and return nothing: the entry points validate
// their arguments and pass tables built for the same order and build.
//
// Complex arrays are interleaved (re, im) floats.  A split block of V values
// holds their V real parts followed by their V imaginary parts; V is 8 in the
// AVX build and 4 in the SSE builds.

#include "vectorlib/builds.h"

#include <cstddef>
#include <cstdint>

VP_DECLARE_IN_BUILDS(
    // Radix-4/8 decimation-in-time stages on n = 2^m complex values.
    //
    // fftRadixForward / fftRadixInverse: src in natural order (any 4-byte
    // alignment; only read unless it is dst), X in natural order to dst; the
    // forward transform uses exp(-2 pi i jk/n), the inverse exp(+2 pi i jk/n);
    // neither scales.  work holds 8n bytes, 32-byte aligned, and is used when
    // dst is src or is not aligned to the build's vector width.
    void fftRadixForward(const float* src, float* dst, std::uint32_t n, const float* twiddles,
                         const std::int32_t* bitReverseTable, float* work) noexcept;
    void fftRadixInverse(const float* src, float* dst, std::uint32_t n, const float* twiddles,
                         const std::int32_t* bitReverseTable, float* work) noexcept;

    // The same transforms of data already in bit-reversed order, in place;
    // the result is interleaved when interleave is 1 and in split blocks
    // otherwise.  The AVX build needs n >= 4096.
    void fftRadixForwardBitReversed(float* data, std::uint32_t n, const float* twiddles, float* work,
                                    std::int32_t interleave) noexcept;
    void fftRadixInverseBitReversed(float* data, std::uint32_t n, const float* twiddles, float* work,
                                    std::int32_t interleave) noexcept;

    // Recombination between the M-point complex transform and the real
    // spectrum of N = 2M points, pairs 1 ... M-1 (M >= 16): forward in place,
    // inverse from src to dst (src may be dst).
    void fftRealPostProcess(float* data, std::int32_t M, const float* table) noexcept;
    void fftRealPreProcess(const float* src, float* dst, std::int32_t M, const float* table) noexcept;

    // Bit-reverse permutations of n complex values: value e of the result is
    // value rev(e) of the input.  The block forms take n = 8 or n >= 16 and the
    // radix stages' bit-reverse table; the pair form takes a pair list.
    void fftBitReversePermuteInPlace(float* data, std::size_t n, const std::int32_t* table) noexcept;
    void fftBitReversePermuteCopy(const float* src, float* dst, std::size_t n,
                                  const std::int32_t* table) noexcept;
    void fftBitReversePermutePairs(float* data, std::size_t n, const std::int32_t* pairList) noexcept;
)

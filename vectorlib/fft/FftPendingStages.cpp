// Placeholders for the radix stages, the recombination and the bit-reverse
// permutations, so that the entry points link before those kernels are in.
// They do nothing: transforms of order 5 and more give no valid result while
// this file is part of the build.  Remove it when the kernels arrive.

#include "FftBuild.h"

#include "FftInternal.h"

namespace VP_NS {

void fftRadixForward(const float*, float*, std::uint32_t, const float*, const std::int32_t*, float*) {}
void fftRadixInverse(const float*, float*, std::uint32_t, const float*, const std::int32_t*, float*) {}
void fftRadixForwardBitReversed(float*, std::uint32_t, const float*, float*, std::int32_t) {}
void fftRadixInverseBitReversed(float*, std::uint32_t, const float*, float*, std::int32_t) {}
void fftRealPostProcess(float*, std::int32_t, const float*) {}
void fftRealPreProcess(const float*, float*, std::int32_t, const float*) {}
void fftBitReversePermuteInPlace(float*, std::uint32_t, const std::int32_t*) {}
void fftBitReversePermuteCopy(const float*, float*, std::uint32_t, const std::int32_t*) {}

}  // namespace VP_NS

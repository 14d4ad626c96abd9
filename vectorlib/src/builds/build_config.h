#pragma once

// Included first by every source that is compiled once per processor build.
// Selects the build's namespace (VP_NS) and refuses to compile when the
// instruction-set flags do not match the build.
//
// Everything a build source defines must live in VP_NS or in an anonymous
// namespace: an inline function or template defined outside it would be
// emitted with the same name by every build, and the linker could keep the AVX
// copy for all callers.  For the same reason a build source uses intrinsics and
// compiler built-ins rather than inline library functions (std::sqrt, <cmath>,
// <algorithm>, ...).

#if defined(VP_BUILD_AVX)
#define VP_NS vpAvx
#if !defined(__AVX__)
#error "the AVX build must be compiled with -mavx"
#endif
#elif defined(VP_BUILD_SSE41)
#define VP_NS vpSse41
#if !defined(__SSE4_1__) || !defined(__SSSE3__) || defined(__SSE4_2__) || defined(__AVX__)
#error "the SSE4.1 build must be compiled with -mssse3 -msse4.1 and nothing beyond"
#endif
#elif defined(VP_BUILD_SSE3)
// The copies beside the dispatch adapters are the SSE3 build's code under a
// namespace of their own (vectorlib_add_adapter_copies).
#if defined(VP_BUILD_ADAPTER_COPIES)
#define VP_NS vpAdapters
#else
#define VP_NS vpSse3
#endif
#if !defined(__SSE3__) || defined(__SSSE3__) || defined(__AVX__)
#error "the SSE3 build must be compiled with -msse3 and nothing beyond"
#endif
#else
#error "build sources are compiled only through vectorlib_add_builds"
#endif

#if defined(__AVX2__) || defined(__FMA__) || defined(__AVX512F__) || defined(__FMA4__)
#error "no build may use AVX2, FMA or AVX-512"
#endif

#include <immintrin.h>

namespace VP_NS {

// Clears the upper halves of the vector registers before an AVX-build routine
// returns, so that SSE code running afterwards pays no transition penalty.
// Nothing in the SSE builds.
struct UpperHalvesCleared
{
    UpperHalvesCleared() = default;
    UpperHalvesCleared(const UpperHalvesCleared&) = delete;
    UpperHalvesCleared& operator=(const UpperHalvesCleared&) = delete;
    ~UpperHalvesCleared()
    {
#if defined(VP_BUILD_AVX)
        _mm256_zeroupper();
#endif
    }
};

}  // namespace VP_NS

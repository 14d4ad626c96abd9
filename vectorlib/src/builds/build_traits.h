#pragma once

// What the build being compiled may use, as constants that kernels test with
// `if constexpr` instead of scattering preprocessor tests through their code.
// This header and build_config.h are the only places that look at the build's
// defines.
//
//   BuildTraits::avx            256-bit AVX registers and instructions
//   BuildTraits::sse41          SSSE3 and SSE4.1 instructions
//   BuildTraits::sse3           SSE3 instructions (every build)
//   BuildTraits::floatsPerVector floats in the build's widest register (8 or 4)
//   BuildTraits::vectorBytes    bytes in that register (32 or 16)
//   BuildTraits::alignment      the natural alignment of the build's vector
//                               stores, in bytes (equal to vectorBytes)

#include "build_config.h"

#include <cstddef>

namespace VP_NS {

enum class BuildId
{
    Avx,
    Sse41,
    Sse3,
};

struct BuildTraits
{
#if defined(VP_BUILD_AVX)
    static constexpr BuildId id = BuildId::Avx;
#elif defined(VP_BUILD_SSE41)
    static constexpr BuildId id = BuildId::Sse41;
#else
    static constexpr BuildId id = BuildId::Sse3;
#endif

    static constexpr bool avx = id == BuildId::Avx;
    static constexpr bool sse41 = id != BuildId::Sse3;
    static constexpr bool sse3 = true;

    static constexpr int floatsPerVector = avx ? 8 : 4;
    static constexpr std::size_t vectorBytes = sizeof(float) * floatsPerVector;
    static constexpr std::size_t alignment = vectorBytes;
};

}  // namespace VP_NS

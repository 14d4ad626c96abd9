#pragma once

// The vector primitives exist in three processor builds with the same names
// and signatures, one namespace each:
//
//   vpAvx    AVX on 128- and 256-bit registers (no AVX2, FMA, AVX-512)
//   vpSse41  SSE to SSSE3 and SSE4.1 on 128-bit registers
//   vpSse3   SSE, SSE2 and SSE3 on 128-bit registers
//
// Nothing in the library picks a build at run time; callers bind one build per
// processor level.  A family header declares its entry points once and lets
// these macros repeat the declarations in every build's namespace.

#include "vectorlib/types.h"

#define VP_DECLARE_IN_BUILDS(...)      \
    namespace vpAvx { __VA_ARGS__ }    \
    namespace vpSse41 { __VA_ARGS__ }  \
    namespace vpSse3 { __VA_ARGS__ }

// For the operations that the SSE3 build lacks (its callers use the SSE4.1
// build's forms, which need nothing beyond SSE2).
#define VP_DECLARE_IN_AVX_SSE41(...)   \
    namespace vpAvx { __VA_ARGS__ }    \
    namespace vpSse41 { __VA_ARGS__ }

// The copies that stand beside the dispatch layer's adapters: the SSE3
// build's code compiled once more, in a namespace of their own.  Nothing calls
// them; they give the SSE3 build's results.
#define VP_DECLARE_IN_ADAPTER_COPIES(...) \
    namespace vpAdapters { __VA_ARGS__ }

// For the kernels that only the two SSE builds carry.
#define VP_DECLARE_IN_SSE41_SSE3(...)  \
    namespace vpSse41 { __VA_ARGS__ }  \
    namespace vpSse3 { __VA_ARGS__ }

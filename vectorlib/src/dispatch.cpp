// Entry points of the library as a whole, compiled for baseline x86-64.

#include "vectorlib/magnitude.h"

VpStatus vpMagnitudeFc32Dispatched(const VpComplexF32* src, float* dst, std::int32_t len) noexcept
{
    // The three builds give identical magnitudes, so one build serves every
    // processor level; the SSE3 build runs on all of them.
    return vpSse3::vpMagnitudeFc32(src, dst, len);
}

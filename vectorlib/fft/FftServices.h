#pragma once

// The vector primitives the real FFT uses, in the build's namespace: the work
// buffer's allocation when the caller passes none, and the in-place scaling
// after the radix stages.

#include "vectorlib/types.h"

#include <cstdint>

namespace VP_NS {

void* vpMalloc(std::int32_t nBytes);
void vpFree(void* p);
VpStatus vpMulScalarInPlaceF32(float value, float* srcDst, std::int32_t len);

}  // namespace VP_NS

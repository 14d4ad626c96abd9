// Placeholders for the vector primitives the real FFT calls (allocation of a
// work buffer, in-place scaling), so that the entry points link before those
// primitives are in.  The allocation always fails and the scaling does
// nothing.  Remove this file when the primitives arrive.

#include "FftBuild.h"

#include "FftServices.h"

namespace VP_NS {

void* vpMalloc(std::int32_t)
{
    return nullptr;
}

void vpFree(void*) {}

VpStatus vpMulScalarInPlaceF32(float, float*, std::int32_t)
{
    return vpOk;
}

}  // namespace VP_NS

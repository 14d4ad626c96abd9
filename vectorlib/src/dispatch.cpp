// Entry points of the library as a whole, compiled for baseline x86-64: the
// processor-class dispatch layer.

#include "vectorlib/dispatch.h"

#include <cstdint>

std::int32_t vpDispatchIndex = 0;

namespace {

// The copies in slots 2 and 3: functions of their own with the contract and
// results of the slot-0 members.
VpStatus subFc32Copy(const VpComplexF32* src1, const VpComplexF32* src2, VpComplexF32* dst,
                     std::int32_t len) noexcept
{
    if (len <= 0)
        return vpErrLength;
    return vpSse3::vpSubF32(reinterpret_cast<const float*>(src1), reinterpret_cast<const float*>(src2),
                            reinterpret_cast<float*>(dst), static_cast<std::int32_t>(2u * static_cast<std::uint32_t>(len)));
}

// Checks the arguments as vpMagnitudeFc32 and vpPhaseFc32 do, then runs the
// SSE3 build's kernel.
template <void (*Kernel)(const VpComplexF32*, float*, std::int32_t) noexcept>
VpStatus checkedCopy(const VpComplexF32* src, float* dst, std::int32_t len) noexcept
{
    if (src == nullptr || dst == nullptr)
        return vpErrNullPointer;
    if (len <= 0)
        return vpErrLength;
    Kernel(src, dst, len);
    return vpOk;
}

constexpr VpUnaryFc32Fn magnitudeFc32Copy = checkedCopy<vpSse3::vpMagnitudeKernelFc32>;
constexpr VpUnaryFc32Fn phaseFc32Copy = checkedCopy<vpSse3::vpPhaseKernelFc32>;

// The slot of the index, or slot 0 for an index outside the table.
template <class Fn>
Fn selected(const Fn (&table)[vpDispatchSlots])
{
    const auto index = static_cast<std::uint32_t>(vpDispatchIndex);
    return table[index < vpDispatchSlots ? index : 0];
}

}  // namespace

const VpAddSubFc32Fn vpAddFc32DispatchTable[vpDispatchSlots] = {
    vpSse3::vpAddFc32, vpSse3::vpAddFc32, vpSse3::vpAddFc32,
    vpSse3::vpAddFc32, vpSse3::vpAddFc32, vpAvx::vpAddFc32,
};

const VpAddSubFc32Fn vpSubFc32DispatchTable[vpDispatchSlots] = {
    vpSse3::vpSubFc32, vpSse3::vpSubFc32, subFc32Copy, subFc32Copy, vpSse3::vpSubFc32, vpAvx::vpSubFc32,
};

const VpUnaryFc32Fn vpMagnitudeFc32DispatchTable[vpDispatchSlots] = {
    vpSse3::vpMagnitudeFc32, vpSse3::vpMagnitudeFc32, magnitudeFc32Copy,
    magnitudeFc32Copy,       vpSse41::vpMagnitudeFc32, vpAvx::vpMagnitudeFc32,
};

const VpUnaryFc32Fn vpPhaseFc32DispatchTable[vpDispatchSlots] = {
    vpSse3::vpPhaseFc32, vpSse3::vpPhaseFc32,  phaseFc32Copy,
    phaseFc32Copy,       vpSse41::vpPhaseFc32, vpAvx::vpPhaseFc32,
};

VpStatus vpAddFc32Dispatched(const VpComplexF32* src1, const VpComplexF32* src2, VpComplexF32* dst,
                             std::int32_t len) noexcept
{
    return selected(vpAddFc32DispatchTable)(src1, src2, dst, len);
}

VpStatus vpSubFc32Dispatched(const VpComplexF32* src1, const VpComplexF32* src2, VpComplexF32* dst,
                             std::int32_t len) noexcept
{
    return selected(vpSubFc32DispatchTable)(src1, src2, dst, len);
}

VpStatus vpMagnitudeFc32Dispatched(const VpComplexF32* src, float* dst, std::int32_t len) noexcept
{
    return selected(vpMagnitudeFc32DispatchTable)(src, dst, len);
}

VpStatus vpPhaseFc32Dispatched(const VpComplexF32* src, float* dst, std::int32_t len) noexcept
{
    return selected(vpPhaseFc32DispatchTable)(src, dst, len);
}

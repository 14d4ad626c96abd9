// Out-of-place single-precision and scaled-integer logarithms, compiled once
// per processor build on the shared logarithm of ln_core.h.  All builds run
// the same 128-bit SSE2 code, so their results agree bit for bit.

#include "build_config.h"
#include "ln_core.h"

#include "vectorlib/ln_kernels.h"

#include <cstdint>

namespace VP_NS {
namespace {

using lncore::Flagged;
using lncore::LnKernel;
using lncore::Parking;
using shape::address;

// True when both addresses leave the same remainder modulo 16. Two arrays stepped by the same
// number of bytes then reach a 16-byte boundary together: offsets 8 and 8 give true, offsets 4 and
// 8 give 4 ^ 8 = 12 and so false.
bool sameOffset(const void* a, const void* b)
{
    return ((address(a) ^ address(b)) & 15) == 0;
}

// Writes the scaled kernels' constants into the first 32 bytes of the
// scratch (four copies of the multiplier, four of multiplier x ln 2), loads
// them into the kernel and returns where the working values start.
template <class Kernel>
unsigned char* constantsInScratch(Kernel& kernel, float multiplier, void* scratch)
{
    auto* bytes = static_cast<unsigned char*>(scratch);
    const __m128 mult = _mm_set1_ps(multiplier);
    // The aligned stores and loads require scratch to be 16-byte aligned; the returned pointer, 32
    // bytes on, keeps that alignment.
    _mm_store_ps(reinterpret_cast<float*>(bytes), mult);
    _mm_store_ps(reinterpret_cast<float*>(bytes + 16), _mm_mul_ps(mult, _mm_set1_ps(lncore::kLn2)));
    kernel.mult = _mm_load_ps(reinterpret_cast<const float*>(bytes));
    kernel.multLn2 = _mm_load_ps(reinterpret_cast<const float*>(bytes + 16));
    return bytes + 32;
}

}  // namespace

// Gives the value the two S32 kernels take through their multiplier pointer; the kernels with
// 16-bit results derive it from scaleFactor themselves.
void vpScaleMultiplierF32(std::int32_t scaleFactor, float* multiplier) noexcept
{
    *multiplier = lncore::scaleMultiplier(scaleFactor);
}

#if !defined(VP_BUILD_AVX)

std::int32_t vpLnKernelF32(const float* src, float* dst, std::int64_t len, void* scratch) noexcept
{
    // No scaling here, so no constants are written and the whole scratch goes to the run.
    LnKernel<float, float, Flagged::Float> kernel{src, dst};
    // Testing dst alone for 4-byte alignment is enough, since sameOffset gives src the same low
    // bits. Both at offset 8 reach a boundary after two floats; both at offset 6 never would.
    return kernel.run<Parking::QuotientsInDestination>(len, sameOffset(src, dst) && shape::isAligned(dst, 4), dst,
                                                       static_cast<unsigned char*>(scratch));
}

#endif

std::int32_t vpLnKernelS32Scaled(const std::int32_t* src, std::int32_t* dst, std::int64_t len,
                                 const float* multiplier, void* scratch) noexcept
{
    UpperHalvesCleared clearUpperHalves;
    LnKernel<std::int32_t, std::int32_t, Flagged::Integer> kernel{src, dst};
    // Must precede run, as it sets the kernel's mult and multLn2; run gets only the scratch after
    // those 32 bytes.
    unsigned char* work = constantsInScratch(kernel, *multiplier, scratch);
    return kernel.run<Parking::QuotientsInDestination>(len, sameOffset(src, dst) && shape::isAligned(dst, 4), dst,
                                                       work);
}

std::int32_t vpLnInPlaceKernelS32Scaled(std::int32_t* srcDst, std::int64_t len, const float* multiplier,
                                        void* scratch) noexcept
{
    UpperHalvesCleared clearUpperHalves;
    LnKernel<std::int32_t, std::int32_t, Flagged::Integer> kernel{srcDst, srcDst};
    unsigned char* work = constantsInScratch(kernel, *multiplier, scratch);
    // Source and destination are one array, so sameOffset would be trivially true, and working
    // values go to scratch instead of over the inputs.
    return kernel.run<Parking::Scratch>(len, shape::isAligned(srcDst, 4), srcDst, work);
}

std::int32_t vpLnKernelS32ToS16Scaled(const std::int32_t* src, std::int16_t* dst, std::int64_t len,
                                      std::int32_t scaleFactor, void* scratch) noexcept
{
    UpperHalvesCleared clearUpperHalves;
    LnKernel<std::int32_t, std::int16_t, Flagged::Integer> kernel{src, dst};
    unsigned char* work = constantsInScratch(kernel, lncore::scaleMultiplier(scaleFactor), scratch);
    // Four elements advance src by 16 bytes but dst by only 8, so a shared offset would not last;
    // src alone decides the flag and is the array passed to run.
    return kernel.run<Parking::ExponentsInDestination>(len, shape::isAligned(src, 4), src, work);
}

std::int32_t vpLnKernelS16Scaled(const std::int16_t* src, std::int16_t* dst, std::int64_t len,
                                 std::int32_t scaleFactor, void* scratch) noexcept
{
    UpperHalvesCleared clearUpperHalves;
    LnKernel<std::int16_t, std::int16_t, Flagged::Integer> kernel{src, dst};
    unsigned char* work = constantsInScratch(kernel, lncore::scaleMultiplier(scaleFactor), scratch);
    // Elements are 2 bytes, so both arrays at offset 6 reach a boundary after five.
    return kernel.run<Parking::ExponentsInDestination>(
        len, shape::isAligned(src, 2) && shape::isAligned(dst, 2) && sameOffset(src, dst), dst, work);
}

std::int32_t vpLnInPlaceKernelS16Scaled(std::int16_t* srcDst, std::int64_t len, std::int32_t scaleFactor,
                                        void* scratch) noexcept
{
    UpperHalvesCleared clearUpperHalves;
    LnKernel<std::int16_t, std::int16_t, Flagged::Integer> kernel{srcDst, srcDst};
    unsigned char* work = constantsInScratch(kernel, lncore::scaleMultiplier(scaleFactor), scratch);
    // Parks in scratch for the same reason as the 32-bit in-place kernel, with 2-byte alignment
    // sufficient here.
    return kernel.run<Parking::Scratch>(len, shape::isAligned(srcDst, 2), srcDst, work);
}

}  // namespace VP_NS

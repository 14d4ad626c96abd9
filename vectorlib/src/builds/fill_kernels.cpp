// Value fills, carried by the AVX build only: the clears' store plan with the
// element's pattern in place of zero.

#include "build_traits.h"
#include "store_plan.h"

#include "vectorlib/fill_kernels.h"

namespace VP_NS {

#if defined(VP_BUILD_AVX)

namespace {

// Element by element when dst is not a multiple of the element size (it never
// gets aligned); the store plan otherwise.
template <class T>
T* fillElements(T value, T* dst, std::int32_t len, __m256 pattern)
{
    UpperHalvesCleared clearUpperHalves;
    if (len <= 0)
        return dst;
    if ((reinterpret_cast<std::uintptr_t>(dst) & (sizeof(T) - 1)) != 0) {
        for (std::int32_t i = 0; i < len; ++i)
            __builtin_memcpy(dst + i, &value, sizeof value);
        return dst;
    }
    storePlan::fill<sizeof(T)>(reinterpret_cast<unsigned char*>(dst), std::int64_t{len} * std::int64_t{sizeof(T)},
                               pattern);
    return dst;
}

}  // namespace

std::int32_t* vpFillKernelS32(std::int32_t value, std::int32_t* dst, std::int32_t len) noexcept
{
    return fillElements(value, dst, len, _mm256_castsi256_ps(_mm256_set1_epi32(value)));
}

std::int16_t* vpFillKernelS16(std::int32_t value, std::int16_t* dst, std::int32_t len) noexcept
{
    const auto element = static_cast<std::int16_t>(value);
    return fillElements(element, dst, len, _mm256_castsi256_ps(_mm256_set1_epi16(element)));
}

std::uint8_t* vpFillKernelU8(std::int32_t value, std::uint8_t* dst, std::int32_t len) noexcept
{
    const auto element = static_cast<std::uint8_t>(value);
    return fillElements(element, dst, len, _mm256_castsi256_ps(_mm256_set1_epi8(static_cast<char>(element))));
}

#endif

}  // namespace VP_NS

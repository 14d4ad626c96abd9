#pragma once

// Value fills of the AVX build: dst[i] = value (its low 16 or 8 bits for the
// narrower elements) for len >= 1 elements, with the store plan of the clears
// (vpZeroBytesNoStream); exactly 4 len, 2 len or len bytes are written.  A
// 32-bit fill at an address that is not a multiple of 4, or a 16-bit fill at
// an odd one, stores element by element.  Each returns dst.

#include "vectorlib/builds.h"

namespace vpAvx {
std::int32_t* vpFillKernelS32(std::int32_t value, std::int32_t* dst, std::int32_t len) noexcept;
std::int16_t* vpFillKernelS16(std::int32_t value, std::int16_t* dst, std::int32_t len) noexcept;
std::uint8_t* vpFillKernelU8(std::int32_t value, std::uint8_t* dst, std::int32_t len) noexcept;
}  // namespace vpAvx

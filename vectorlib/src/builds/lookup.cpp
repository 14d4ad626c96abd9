// Byte table look-up: single bytes until the destination is 4-byte aligned,
// then groups of four (all four read before any is written, so src may be
// dst), then two bytes and one.

#include "build_config.h"

#include "vectorlib/lookup.h"

#include <cstdint>

namespace VP_NS {

void vpLookupKernelU8(const std::uint8_t* src, std::uint8_t* dst, std::int32_t len,
                      const std::uint8_t* table) noexcept
{
    std::int32_t i = 0;
    for (; i < len && (reinterpret_cast<std::uintptr_t>(dst + i) & 3) != 0; ++i)
        dst[i] = table[src[i]];
    for (; len - i >= 4; i += 4) {
        const std::uint8_t a = table[src[i]];
        const std::uint8_t b = table[src[i + 1]];
        const std::uint8_t c = table[src[i + 2]];
        const std::uint8_t d = table[src[i + 3]];
        const std::uint32_t word = a | (b << 8) | (c << 16) | (static_cast<std::uint32_t>(d) << 24);
        __builtin_memcpy(dst + i, &word, 4);
    }
    if (len - i >= 2) {
        const std::uint8_t a = table[src[i]];
        const std::uint8_t b = table[src[i + 1]];
        dst[i] = a;
        dst[i + 1] = b;
        i += 2;
    }
    if (i < len)
        dst[i] = table[src[i]];
}

}  // namespace VP_NS

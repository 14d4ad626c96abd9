#pragma once

// Byte table look-up, carried by the SSE4.1 and SSE3 builds only (general-
// purpose instructions): dst[i] = table[src[i]] for i < len.  No argument is
// checked; a length of zero or less does nothing.  src may equal dst.

#include "vectorlib/builds.h"

VP_DECLARE_IN_SSE41_SSE3(
    void vpLookupKernelU8(const std::uint8_t* src, std::uint8_t* dst, std::int32_t len,
                          const std::uint8_t* table) noexcept;
)

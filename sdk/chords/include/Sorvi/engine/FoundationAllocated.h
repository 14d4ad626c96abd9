#pragma once

#include "foundation/AlignedAllocator.h"

#include <cstddef>

namespace tavrin {

// Base for engine objects whose memory comes from the foundation allocator
// (alignment 8), so that a plain `delete` of them returns it there as well.
struct FoundationAllocated
{
    static void* operator new(std::size_t bytes) { return allocateAligned(bytes, 8); }
    static void operator delete(void* block) noexcept { freeAlignedNoThrow(block); }
};

} // namespace tavrin

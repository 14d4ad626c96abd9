// vpMalloc and vpFree: one copy for all builds.

#include "vectorlib/memory.h"

#include <cstdint>
#include <cstdlib>

VpAllocatorHooks vpAllocatorHooks = {&std::malloc, &std::calloc, &std::realloc, &std::free};

namespace {
// Room for the raw address and for rounding up to 32 bytes.
constexpr std::size_t kBookkeeping = 40;
}  // namespace

void* vpMalloc(std::int32_t nBytes) noexcept
{
    if (nBytes <= 0)
        return nullptr;
    // In size_t, so that a size near the int32 limit plus the bookkeeping
    // cannot wrap to a small request.
    const std::size_t request = static_cast<std::size_t>(nBytes) + kBookkeeping;
    void* raw = vpAllocatorHooks.allocate(request);
    if (raw == nullptr)
        return nullptr;
    // 8 to 39 bytes below p; the 8 just below it hold raw.
    const std::uintptr_t p = (reinterpret_cast<std::uintptr_t>(raw) + 39) & ~std::uintptr_t{31};
    void** slot = reinterpret_cast<void**>(p) - 1;
    *slot = raw;
    return reinterpret_cast<void*>(p);
}

void vpFree(void* p) noexcept
{
    if (p == nullptr)
        return;
    vpAllocatorHooks.release(*(static_cast<void**>(p) - 1));
}

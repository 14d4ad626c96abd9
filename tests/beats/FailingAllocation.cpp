#include "FailingAllocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> failThreshold{0}; // 0: disarmed
}

void failNextAllocationOfAtLeast(std::size_t minBytes)
{
    failThreshold = minBytes;
}

void disarmAllocationFailure()
{
    failThreshold = 0;
}

void* operator new(std::size_t bytes)
{
    std::size_t threshold = failThreshold.load();
    if (threshold != 0 && bytes >= threshold && failThreshold.compare_exchange_strong(threshold, 0))
        throw std::bad_alloc();
    if (void* p = std::malloc(bytes == 0 ? 1 : bytes))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

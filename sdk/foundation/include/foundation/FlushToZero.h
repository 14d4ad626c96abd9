#pragma once

#include <cstdint>

namespace tavrin {

// For its lifetime, the calling thread computes in SSE's default
// environment (round to nearest, every exception masked) with subnormals
// flushed: results too small for a normal float become zero, and subnormal
// operands read as zero (where the processor offers that). Long products of
// probabilities drift down into the subnormal range, and several processors
// take a slow assist on every such operand or result.
//
// The caller's control bits come back on destruction, however the scope is
// left; the status flags are then the caller's together with those raised
// inside, as feupdateenv leaves them. The state is per thread.
class ScopedFlushToZero
{
public:
    ScopedFlushToZero() noexcept;
    ~ScopedFlushToZero();
    ScopedFlushToZero(const ScopedFlushToZero&) = delete;
    ScopedFlushToZero& operator=(const ScopedFlushToZero&) = delete;

    // MXCSR inside the scope, status flags aside.
    static std::uint32_t controlInside() noexcept;

private:
    std::uint32_t caller;
};

} // namespace tavrin

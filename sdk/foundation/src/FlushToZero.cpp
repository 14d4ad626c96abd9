#include "foundation/FlushToZero.h"

#include "vectorlib/processor.h"

namespace tavrin {

namespace {

constexpr std::uint32_t kStatusFlags = 0x3F;        // invalid, denormal, divide-by-zero, overflow, underflow, precision
constexpr std::uint32_t kFlushToZero = 0x8000;
constexpr std::uint32_t kDenormalsAreZero = 0x0040; // not on every processor: setting it there would fault

} // namespace

std::uint32_t ScopedFlushToZero::controlInside() noexcept
{
    static const std::uint32_t control =
        vpMxcsrDefault | kFlushToZero | (vpIsDazSupported() != 0 ? kDenormalsAreZero : 0);
    return control;
}

ScopedFlushToZero::ScopedFlushToZero() noexcept : caller(vpGetMxcsr())
{
    vpSetMxcsr(controlInside() | (caller & kStatusFlags));
}

ScopedFlushToZero::~ScopedFlushToZero()
{
    vpSetMxcsr(caller | (vpGetMxcsr() & kStatusFlags));
}

} // namespace tavrin

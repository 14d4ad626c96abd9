#pragma once

// Rounds sizes and addresses up to the 32-byte boundary that every table,
// spec and work buffer of the real FFT starts on.

#include <cstdint>

// Internal linkage: build sources include this, and nothing they define may
// be visible outside their build.
namespace {
namespace fftAlign {

constexpr std::int64_t align32(std::int64_t bytes)
{
    return (bytes + 31) & ~std::int64_t{31};
}

template <typename T>
T* align32(T* p)
{
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    return reinterpret_cast<T*>((address + 31) & ~std::uintptr_t{31});
}

}  // namespace fftAlign
}  // namespace

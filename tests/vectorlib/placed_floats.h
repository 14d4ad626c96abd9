#pragma once

// Float arrays placed at a chosen byte offset from a 64-byte boundary (any
// offset, odd ones included), with guard bytes around them, for comparing a
// kernel's results at several addresses and catching stray writes.

#include "guarded_arena.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

class PlacedFloats
{
public:
    // 64 guard bytes at least on either side of the array.
    PlacedFloats(const std::vector<float>& values, std::size_t offset)
        : arena_(values.size() * sizeof(float) + offset + 128),
          first_(arena_.at(64 + offset)),
          count_(values.size())
    {
        if (!values.empty())
            std::memcpy(first_, values.data(), count_ * sizeof(float));
    }

    PlacedFloats(const PlacedFloats&) = delete;
    PlacedFloats& operator=(const PlacedFloats&) = delete;

    // The array's address; not a valid float* for dereferencing when the
    // offset is not a multiple of 4, only for passing to the kernels.
    float* data() { return reinterpret_cast<float*>(first_); }
    std::uintptr_t address() const { return reinterpret_cast<std::uintptr_t>(first_); }
    std::size_t size() const { return count_; }

    std::vector<float> values() const { return readFloats(first_, count_); }

    // Every byte outside the array still holds the guard pattern.
    bool guardsIntact() const { return arena_.guardIntactOutside(first_, count_ * sizeof(float)); }

private:
    Arena arena_;
    unsigned char* first_;
    std::size_t count_;
};

// offset + m 2^e with m uniform in (-1, 1) and e uniform in [lowExponent,
// highExponent]: values whose sums depend on the order of their terms.
inline std::vector<float> spreadValues(std::size_t n, std::uint32_t seed, int lowExponent, int highExponent,
                                       float offset = 0.0f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent(lowExponent, highExponent);
    std::vector<float> v(n);
    for (float& x : v)
        x = offset + std::ldexp(mantissa(rng), exponent(rng));
    return v;
}

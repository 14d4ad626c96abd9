#pragma once

// Byte storage for kernel tests: arrays placed at any offset from a 64-byte
// boundary, every byte around them holding a guard pattern that must survive.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class Arena
{
public:
    static constexpr unsigned char kGuard = 0xA5;

    explicit Arena(std::size_t bytes) : storage_(bytes + 128, kGuard) {}

    unsigned char* at(std::size_t offset)
    {
        const auto base = reinterpret_cast<std::uintptr_t>(storage_.data());
        return storage_.data() + ((64 - base % 64) % 64) + offset;
    }

    float* floatsAt(std::size_t offset) { return reinterpret_cast<float*>(at(offset)); }

    // True if every byte outside [first, first + bytes) still holds the guard.
    bool guardIntactOutside(const unsigned char* first, std::size_t bytes) const
    {
        for (const unsigned char& b : storage_) {
            const bool inside = &b >= first && &b < first + bytes;
            if (!inside && b != kGuard)
                return false;
        }
        return true;
    }

    bool guardIntactOutside(const float* first, std::size_t count) const
    {
        return guardIntactOutside(reinterpret_cast<const unsigned char*>(first), count * sizeof(float));
    }

private:
    std::vector<unsigned char> storage_;
};

inline void writeFloats(float* p, const std::vector<float>& values)
{
    std::memcpy(p, values.data(), values.size() * sizeof(float));
}

inline std::vector<float> readFloats(const void* p, std::size_t n)
{
    std::vector<float> out(n);
    std::memcpy(out.data(), p, n * sizeof(float));
    return out;
}

inline std::uint32_t bitsOf(float f)
{
    return std::bit_cast<std::uint32_t>(f);
}

// Equal bit patterns, or both NaN.
inline bool sameFloat(float a, float b)
{
    return (std::isnan(a) && std::isnan(b)) || bitsOf(a) == bitsOf(b);
}

// Lengths through the heads, bodies and tails of the kernels: every length to
// 40, then around the larger steps.
inline std::vector<std::size_t> kernelTestLengths()
{
    std::vector<std::size_t> lengths;
    for (std::size_t len = 1; len <= 40; ++len)
        lengths.push_back(len);
    for (std::size_t len : {63, 64, 65, 100, 257, 1031})
        lengths.push_back(len);
    return lengths;
}

#pragma once

// Arrays of any element type placed at a chosen byte offset from a 64-byte
// boundary (odd offsets included), for running a kernel on the same values
// at several addresses.  The reductions only read their sources.

#include "guarded_arena.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

template <class T>
class PlacedArray
{
public:
    PlacedArray(const std::vector<T>& values, std::size_t offset)
        : arena_(values.size() * sizeof(T) + offset + 128), first_(arena_.at(64 + offset))
    {
        if (!values.empty())
            std::memcpy(first_, values.data(), values.size() * sizeof(T));
    }

    PlacedArray(const PlacedArray&) = delete;
    PlacedArray& operator=(const PlacedArray&) = delete;

    // Not dereferenceable as T* at offsets that break T's alignment; only for
    // passing to the kernels.
    const T* data() const { return reinterpret_cast<const T*>(first_); }
    std::uintptr_t address() const { return reinterpret_cast<std::uintptr_t>(first_); }

private:
    Arena arena_;
    unsigned char* first_;
};

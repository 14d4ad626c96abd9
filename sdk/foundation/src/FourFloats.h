#pragma once

// Four floats as one value of the compiler's generic vectors: baseline SSE2
// on x86-64, each lane one IEEE operation, so a loop over them gives exactly
// the values of the same loop one element at a time. Loads and stores are
// unaligned.

#include <cstring>

namespace fourfloats {

using Float4 = float __attribute__((vector_size(16)));
using Int4 = int __attribute__((vector_size(16)));

inline Float4 load4(const float* p)
{
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(float* p, Float4 v) { std::memcpy(p, &v, sizeof v); }

inline Float4 splat4(float value) { return Float4{value, value, value, value}; }

} // namespace fourfloats

// Entry points of the AVX2/FMA file. Kept free of library headers so that the
// file compiled with -mavx2 -mfma instantiates no shared inline code.
#pragma once

#include <cstddef>

namespace fdeep::internal::avx2 {

// Width of a packed column panel: B (k x n) is stored as ceil(n / 16) panels,
// each k rows of 16 floats, columns past n zero.
inline constexpr std::size_t panel = 16;

// c[m x n] (row stride ldc) = a[m x k] (row stride lda) * B.
void matmul(std::size_t m, const float* a, std::size_t lda, std::size_t k, std::size_t n, const float* packed,
            float* c, std::size_t ldc);

}  // namespace fdeep::internal::avx2

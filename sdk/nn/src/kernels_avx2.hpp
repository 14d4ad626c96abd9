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

namespace fdeep::internal::avx2 {

// gates[q] = z[q] + sum over j < u (in order) of h[j] * rec[j * stride + q], q < n.
// Reads whole registers: rec must stay readable kRecurrentPadding floats past
// the last element used.
inline constexpr std::size_t kRecurrentPadding = 32;
void recurrent_preactivation(const float* z, const float* h, std::size_t u, const float* rec, std::size_t stride,
                             std::size_t n, float* gates);

// In place, about 2 ulp relative (sigmoid) and 2e-7 absolute (tanh).
void sigmoid(float* x, std::size_t n);
void tanh(float* x, std::size_t n);

}  // namespace fdeep::internal::avx2

// Matrix-product kernels behind the layers. One kernel set is chosen per
// loaded model from the processor's features; weights are packed for it once.
#pragma once

#include "kernels_avx2.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace fdeep::internal {

enum class kernel_level { generic, avx2_fma };

// Floats a kernel may read (and ignore) past the end of a recurrent matrix.
inline constexpr std::size_t kRecurrentPadding = avx2::kRecurrentPadding;

// A weight matrix B (k rows, n columns) in the layout its kernel set wants.
struct packed_matrix {
    std::size_t k = 0;
    std::size_t n = 0;
    std::vector<float> data;
};

struct kernel_set {
    kernel_level level;
    const char* name;
    packed_matrix (*pack)(const float* b, std::size_t k, std::size_t n);
    // c[m x n] (row stride ldc) = a[m x k] (row stride lda) * b. Rows of a may
    // overlap (lda < k), which is how a valid convolution reads its windows.
    void (*matmul)(std::size_t m, const float* a, std::size_t lda, const packed_matrix& b, float* c,
                   std::size_t ldc);
    // One recurrent step's gate inputs: gates[q] = z[q] + sum over j < u, in
    // order, of h[j] * rec[j * stride + q], for q < n (u >= 1). rec must stay
    // readable kRecurrentPadding floats past the last element used.
    void (*recurrent_preactivation)(const float* z, const float* h, std::size_t u, const float* rec,
                                    std::size_t stride, std::size_t n, float* gates);
    void (*sigmoid)(float* x, std::size_t n);
    void (*tanh)(float* x, std::size_t n);
};

// The best level this processor runs, or the one forced by force_kernel_level.
const kernel_set& active_kernels();
bool kernel_level_supported(kernel_level level);
// Tests and benchmarks pin a level; models loaded afterwards use it.
// Throws fdeep::error when the processor cannot run the level.
void force_kernel_level(kernel_level level);
void clear_forced_kernel_level();

}  // namespace fdeep::internal

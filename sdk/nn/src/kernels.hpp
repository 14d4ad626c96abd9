// Matrix-product kernels behind the layers. One kernel set is chosen per
// loaded model from the processor's features; weights are packed for it once.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace fdeep::internal {

enum class kernel_level { generic, avx2_fma };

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
};

// The best level this processor runs, or the one forced by force_kernel_level.
const kernel_set& active_kernels();
bool kernel_level_supported(kernel_level level);
// Tests and benchmarks pin a level; models loaded afterwards use it.
// Throws fdeep::error when the processor cannot run the level.
void force_kernel_level(kernel_level level);
void clear_forced_kernel_level();

}  // namespace fdeep::internal

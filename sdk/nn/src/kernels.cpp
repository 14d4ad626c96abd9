/*
 * Provides two interchangeable kernel sets, one built on Eigen and plain loops, the other
 * forwarding to the AVX2/FMA functions, and picks between them at run time. active_kernels returns
 * the level held in the atomic g_forced if there is one, otherwise the best level the processor
 * supports. The two sets lay out a packed_matrix differently, so a matrix must be multiplied by
 * the matmul of the set whose pack built it.
 */
#include "kernels.hpp"

#include "kernels_avx2.hpp"

#include <fdeep/fdeep.hpp>

#include <Eigen/Core>

#include <atomic>

namespace fdeep::internal {
namespace {

using RowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using StridedConst = Eigen::Map<const RowMajor, 0, Eigen::OuterStride<>>;
using Strided = Eigen::Map<RowMajor, 0, Eigen::OuterStride<>>;

packed_matrix pack_row_major(const float* b, std::size_t k, std::size_t n)
{
    packed_matrix out;
    out.k = k;
    out.n = n;
    out.data.assign(b, b + k * n);
    return out;
}

void matmul_generic(std::size_t m, const float* a, std::size_t lda, const packed_matrix& b, float* c,
                    std::size_t ldc)
{
    if (m == 0 || b.n == 0)
        return;
    const auto rows = static_cast<Eigen::Index>(m);
    const auto k = static_cast<Eigen::Index>(b.k);
    const auto n = static_cast<Eigen::Index>(b.n);
    StridedConst lhs(a, rows, k, Eigen::OuterStride<>(static_cast<Eigen::Index>(lda)));
    Eigen::Map<const RowMajor> rhs(b.data.data(), k, n);
    Strided out(c, rows, n, Eigen::OuterStride<>(static_cast<Eigen::Index>(ldc)));
    // noalias makes Eigen write straight into c without a temporary, so c must not overlap a or b.
    out.noalias() = lhs * rhs;
}

void recurrent_preactivation_generic(const float* z, const float* h, std::size_t u, const float* rec,
                                     std::size_t stride, std::size_t n, float* gates)
{
    // The j = 0 term is folded into the first store, so gates need not be cleared beforehand.
    for (std::size_t q = 0; q < n; ++q)
        gates[q] = z[q] + h[0] * rec[q];
    for (std::size_t j = 1; j < u; ++j) {
        const float hj = h[j];
        const float* row = rec + j * stride;
        for (std::size_t q = 0; q < n; ++q)
            gates[q] += hj * row[q];
    }
}

void sigmoid_generic(float* x, std::size_t n)
{
    Eigen::Map<Eigen::ArrayXf> v(x, static_cast<Eigen::Index>(n));
    v = v.logistic();
}

void tanh_generic(float* x, std::size_t n)
{
    Eigen::Map<Eigen::ArrayXf> v(x, static_cast<Eigen::Index>(n));
    v = v.tanh();
}

// Cuts b into column panels of width w and stores each panel's k rows one after another. With w =
// 16 and n = 20 there are two panels, and column 17 of row r lands at (k + r) * 16 + 1.
packed_matrix pack_panels(const float* b, std::size_t k, std::size_t n)
{
    constexpr std::size_t w = avx2::panel;
    const std::size_t panels = (n + w - 1) / w;
    packed_matrix out;
    out.k = k;
    out.n = n;
    // The zero fill supplies the unused columns of the last panel, which the copy loop skips.
    out.data.assign(panels * k * w, 0.0f);
    for (std::size_t p = 0; p < panels; ++p)
        for (std::size_t r = 0; r < k; ++r)
            for (std::size_t j = 0; j < w && p * w + j < n; ++j)
                out.data[(p * k + r) * w + j] = b[r * n + p * w + j];
    return out;
}

void matmul_avx2(std::size_t m, const float* a, std::size_t lda, const packed_matrix& b, float* c,
                 std::size_t ldc)
{
    if (m == 0 || b.n == 0)
        return;
    avx2::matmul(m, a, lda, b.k, b.n, b.data.data(), c, ldc);
}

constexpr kernel_set kGeneric{kernel_level::generic, "generic",           pack_row_major, matmul_generic,
                              recurrent_preactivation_generic, sigmoid_generic, tanh_generic};
constexpr kernel_set kAvx2{kernel_level::avx2_fma,          "avx2-fma",  pack_panels,
                           matmul_avx2,                     avx2::recurrent_preactivation, avx2::sigmoid,
                           avx2::tanh};

// Minus one means that no level is forced; the enum values start at 0.
std::atomic<int> g_forced{-1};

const kernel_set& kernels_for(kernel_level level)
{
    return level == kernel_level::avx2_fma ? kAvx2 : kGeneric;
}

}  // namespace

bool kernel_level_supported(kernel_level level)
{
    if (level == kernel_level::generic)
        return true;
    // The static makes the processor probe run once, with thread-safe initialisation.
    static const bool avx2 = [] {
        __builtin_cpu_init();
        // libgcc also checks that the operating system saves the YMM state.
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return avx2;
}

const kernel_set& active_kernels()
{
    const int forced = g_forced.load();
    if (forced >= 0)
        return kernels_for(static_cast<kernel_level>(forced));
    return kernel_level_supported(kernel_level::avx2_fma) ? kAvx2 : kGeneric;
}

void force_kernel_level(kernel_level level)
{
    // Checked before the store, so a refused level leaves the previous setting in place.
    if (!kernel_level_supported(level))
        throw error("fdeep: this processor cannot run the requested kernel level");
    g_forced.store(static_cast<int>(level));
}

void clear_forced_kernel_level() { g_forced.store(-1); }

}  // namespace fdeep::internal

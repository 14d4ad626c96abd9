// The beat decoder's sweeps, written once on the compiler's vector types and
// compiled for 128-bit registers in the decoder itself and for 256-bit ones in
// an object of their own built for AVX, which runs only where the installed
// kernel level says the processor and system have it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexRUNGSweeps {
// Internal linkage on purpose: the decoder's object and the AVX object each
// keep their own copies of these templates, compiled for their own
// instruction set, and the linker can never merge the two.
namespace {

// W floats or W int32 in one register; the operations below are the
// compiler's own on such vectors, so one source serves 128-bit and 256-bit
// registers.
// (Specialisations: the compiler drops vector attributes on alias templates.)
template <int W>
struct Lanes;
template <>
struct Lanes<4>
{
    typedef float Floats __attribute__((vector_size(16)));
    typedef std::int32_t Ints __attribute__((vector_size(16)));
};
template <>
struct Lanes<8>
{
    typedef float Floats __attribute__((vector_size(32)));
    typedef std::int32_t Ints __attribute__((vector_size(32)));
};

// By reference: vectors passed by value would take the processor's calling
// convention, which differs between the register widths.
template <class V>
[[gnu::always_inline]] inline V& load(V& v, const void* p)
{
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

template <class V>
[[gnu::always_inline]] inline void store(void* p, const V& v)
{
    __builtin_memcpy(p, &v, sizeof v);
}

// The search of R registers of W states side by side over one predecessor
// list: per state the largest of the products g[j] * w (its weight of
// predecessor j, at columns[j * width]) and the first j holding it, the rule
// of KernelTable::maxWithIndex at the processor-specific levels (a later
// product replaces the best only when strictly larger, so NaN never does; a
// NaN first product stays).
template <int W, int R>
[[gnu::always_inline]] inline void searchColumns(const float* g, const float* columns, int length, int width,
                                                 float* best, int* at)
{
    using F = typename Lanes<W>::Floats;
    using I = typename Lanes<W>::Ints;
    F m[R];
    I index[R];
    F w;
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
        m[r] = g[0] * load(w, columns + W * r);
        index[r] = I{};
    }
    for (int j = 1; j < length; ++j) {
        const float* c = columns + static_cast<std::ptrdiff_t>(j) * width;
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) {
            const F p = g[j] * load(w, c + W * r);
            const I larger = p > m[r];
            m[r] = larger ? p : m[r];
            index[r] = larger ? j : index[r];
        }
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
        store(best + W * r, m[r]);
        store(at + W * r, index[r]);
    }
}

// dst[k] = src[k] * a * b, in that order, for k < n; two registers of W a
// step.
template <int W>
[[gnu::always_inline]] inline void scaleTwice(const float* src, float* dst, int n, float a, float b)
{
    using F = typename Lanes<W>::Floats;
    F v;
    int k = 0;
    for (; k + 2 * W <= n; k += 2 * W) {
        const F x = load(v, src + k) * a;
        const F y = load(v, src + k + W) * a;
        store(dst + k, x * b);
        store(dst + k + W, y * b);
    }
    for (; k < n; ++k)
        dst[k] = src[k] * a * b;
}

// The sweeps in 128-bit registers, K groups of 8 states at a time.
template <int K>
void searchColumnsSse(const float* g, const float* columns, int length, int width, float* best, int* at)
{
    searchColumns<4, 2 * K>(g, columns, length, width, best, at);
}

inline void scaleTwiceSse(const float* src, float* dst, int n, float a, float b)
{
    scaleTwice<4>(src, dst, n, a, b);
}

} // namespace
} // namespace vexRUNGSweeps

// The same sweeps in 256-bit registers (BeatDecoderSweepsAvx.cpp, compiled
// for AVX; instantiated for K = 1 to 4).
namespace vexRUNGAvx {
template <int K>
void searchColumns(const float* g, const float* columns, int length, int width, float* best, int* at);
void scaleTwice(const float* src, float* dst, int n, float a, float b);
} // namespace vexRUNGAvx

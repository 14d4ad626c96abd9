/*
 * Times three vector kernels of the kernel table on buffers that fit in the caches and on larger
 * ones. Each benchmark allocates a pair of buffers for its size argument, runs the kernel in the
 * timed loop and reports the throughput in items.
 */
#include "foundation/AlignedAllocator.h"
#include "foundation/KernelTable.h"

#include <benchmark/benchmark.h>

namespace {

// Owns two float arrays of n elements, released with the matching freeFloats. They are filled with
// small positive values, 0.5 to 16.5 in a and 1 to 5 in b.
struct Buffers
{
    explicit Buffers(int n) : n(n), a(allocateFloats(n)), b(allocateFloats(n))
    {
        for (int i = 0; i < n; ++i) {
            a[i] = 0.5f + static_cast<float>(i % 17);
            b[i] = 1.0f + static_cast<float>(i % 5);
        }
    }
    ~Buffers()
    {
        freeFloats(a);
        freeFloats(b);
    }
    int n;
    float* a;
    float* b;
};

void BM_Multiply(benchmark::State& state)
{
    Buffers buf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        KernelTable::multiply(buf.a, buf.b, buf.n);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * buf.n);
}

void BM_DotProduct(benchmark::State& state)
{
    Buffers buf(static_cast<int>(state.range(0)));
    float out = 0;
    for (auto _ : state) {
        KernelTable::dotProduct(buf.a, buf.b, &out, buf.n);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * buf.n);
}

void BM_PackedMagnitude(benchmark::State& state)
{
    Buffers buf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        KernelTable::packedMagnitude(buf.b, buf.a, buf.n / 2);
        benchmark::ClobberMemory();
    }
    // Counts half the buffer length, as passed to the kernel: 512 items per pass for 1024 floats.
    state.SetItemsProcessed(state.iterations() * buf.n / 2);
}

} // namespace

BENCHMARK(BM_Multiply)->Arg(1024)->Arg(65536);
BENCHMARK(BM_DotProduct)->Arg(1024)->Arg(65536);
BENCHMARK(BM_PackedMagnitude)->Arg(1024)->Arg(4096);

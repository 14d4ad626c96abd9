// Sine, cosine and phase of every build beside the plain loops over the
// platform's sinf/cosf and atan2f that a caller would otherwise write.

#include "vectorlib/cpu_features.h"
#include "vectorlib/phase.h"
#include "vectorlib/sincos.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using SinCosFn = VpStatus (*)(const float*, float*, float*, std::int32_t) noexcept;
using PhaseFn = VpStatus (*)(const VpComplexF32*, float*, std::int32_t) noexcept;

constexpr VpCpuFeatureMask kAvx = vpFeatureAvxUsable;
constexpr VpCpuFeatureMask kSse41 = vpFeatureSsse3 | vpFeatureSse41;
constexpr VpCpuFeatureMask kSse3 = vpFeatureSse3;

// Passes only if the query succeeds and all required bits are set; otherwise the benchmark reports
// a skip and its kernel is not called.
bool runs(VpCpuFeatureMask required)
{
    std::uint64_t mask = 0;
    return vpGetCpuFeatures(&mask, nullptr) == vpOk && (mask & required) == required;
}

// range 0: arguments within +-pi (the analysis's use); 1: within +-10000 (the
// fast path's whole range); 2: magnitudes up to 1e30 (the large-argument methods).
std::vector<float> arguments(std::int64_t n, std::int64_t range)
{
    // The generator is created afresh with a fixed seed, so within one program the same n and
    // range give the kernels and the platform loop the same arguments.
    std::mt19937 rng(1);
    std::vector<float> x(n);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (float& v : x) {
        // In the last case the exponent is drawn from 0 to 99, so magnitudes are spread over many
        // powers of two instead of clustering near the top. The largest factor, 2 to the power 99,
        // is about 6.3e29.
        if (range == 0)
            v = 3.14159f * unit(rng);
        else if (range == 1)
            v = 10000.0f * unit(rng);
        else
            v = std::ldexp(unit(rng), static_cast<int>(rng() % 100));
    }
    return x;
}

// The first benchmark argument is the element count and the second selects the argument range.
// Inputs are generated before timing starts, so the random generator does not enter the result.
void sinCos(benchmark::State& state, SinCosFn fn, VpCpuFeatureMask required)
{
    if (!runs(required)) {
        state.SkipWithError("processor lacks this build");
        return;
    }
    const std::int64_t n = state.range(0);
    const std::vector<float> x = arguments(n, state.range(1));
    std::vector<float> s(n), c(n);
    for (auto _ : state) {
        fn(x.data(), s.data(), c.data(), static_cast<std::int32_t>(n));
        // Both output arrays are sunk, since the sines and cosines are separate results and either
        // could otherwise look unused.
        benchmark::DoNotOptimize(s.data());
        benchmark::DoNotOptimize(c.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// Makes two library calls per element, one for the sine and one for the cosine, on the same
// arguments that sinCos receives. An item is one argument, not one call, in both rates.
void sinCosPlatformLoop(benchmark::State& state)
{
    const std::int64_t n = state.range(0);
    const std::vector<float> x = arguments(n, state.range(1));
    std::vector<float> s(n), c(n);
    for (auto _ : state) {
        for (std::int64_t i = 0; i < n; ++i) {
            s[i] = sinf(x[i]);
            c[i] = cosf(x[i]);
        }
        benchmark::DoNotOptimize(s.data());
        benchmark::DoNotOptimize(c.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// Independent normal components with equal spread make the direction uniform around the circle, so
// the phases cover all four quadrants. The fixed seed gives phase and phasePlatformLoop identical
// data.
std::vector<VpComplexF32> spectrum(std::int64_t n)
{
    std::mt19937 rng(2);
    std::normal_distribution<float> gauss;
    std::vector<VpComplexF32> z(n);
    for (VpComplexF32& v : z)
        v = {gauss(rng), gauss(rng)};
    return z;
}

void phase(benchmark::State& state, PhaseFn fn, VpCpuFeatureMask required)
{
    if (!runs(required)) {
        state.SkipWithError("processor lacks this build");
        return;
    }
    const std::int64_t n = state.range(0);
    const std::vector<VpComplexF32> z = spectrum(n);
    std::vector<float> dst(n);
    for (auto _ : state) {
        fn(z.data(), dst.data(), static_cast<std::int32_t>(n));
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void phasePlatformLoop(benchmark::State& state)
{
    const std::int64_t n = state.range(0);
    const std::vector<VpComplexF32> z = spectrum(n);
    std::vector<float> dst(n);
    for (auto _ : state) {
        // atan2f takes the imaginary part first. For re = -1 and im = 1 the result is 3π/4, about
        // 2.36; swapped arguments would give -π/4.
        for (std::int64_t i = 0; i < n; ++i)
            dst[i] = atan2f(z[i].im, z[i].re);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// 1025 elements (a 2048-point spectrum) and three argument ranges.
#define SINCOS_ARGS ->Args({1025, 0})->Args({1025, 1})->Args({1025, 2})

// The plain loop below uses the same argument list, so each range has its own baseline. Results
// from different ranges answer different questions and should not be averaged.
BENCHMARK_CAPTURE(sinCos, avx, vpAvx::vpSinCosF32, kAvx) SINCOS_ARGS;
BENCHMARK_CAPTURE(sinCos, sse41, vpSse41::vpSinCosF32, kSse41) SINCOS_ARGS;
BENCHMARK_CAPTURE(sinCos, sse3, vpSse3::vpSinCosF32, kSse3) SINCOS_ARGS;
BENCHMARK(sinCosPlatformLoop) SINCOS_ARGS;

BENCHMARK_CAPTURE(phase, avx, vpAvx::vpPhaseFc32, kAvx)->Arg(1025);
BENCHMARK_CAPTURE(phase, sse41, vpSse41::vpPhaseFc32, kSse41)->Arg(1025);
BENCHMARK_CAPTURE(phase, sse3, vpSse3::vpPhaseFc32, kSse3)->Arg(1025);
BENCHMARK(phasePlatformLoop)->Arg(1025);

}  // namespace

/*
 * Times the magnitude of complex float arrays in the AVX, SSE4.1 and SSE3 builds beside a plain
 * square-root loop. All contenders read the same generated spectrum and report elements per
 * second, and a build the processor cannot run is skipped with a message.
 */
#include "vectorlib/cpu_features.h"
#include "vectorlib/magnitude.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

using MagnitudeFn = VpStatus (*)(const VpComplexF32*, float*, std::int32_t) noexcept;

bool runs(VpCpuFeatureMask required)
{
    std::uint64_t mask = 0;
    return vpGetCpuFeatures(&mask, nullptr) == vpOk && (mask & required) == required;
}

// The real parts lie between 0.5 and 2.5 and the imaginary parts between -1 and 1, so the sum of
// squares stays between 0.25 and 7.25, with no zero, overflow or denormal to distort the timing.
std::vector<VpComplexF32> testSpectrum(std::int32_t n)
{
    std::vector<VpComplexF32> src(n);
    for (std::int32_t i = 0; i < n; ++i)
        src[i] = {std::sin(0.1f * i) + 1.5f, std::cos(0.3f * i)};
    return src;
}

void magnitude(benchmark::State& state, MagnitudeFn fn, VpCpuFeatureMask required)
{
    if (!runs(required)) {
        state.SkipWithError("processor lacks this build");
        return;
    }
    const auto n = static_cast<std::int32_t>(state.range(0));
    const std::vector<VpComplexF32> src = testSpectrum(n);
    std::vector<float> dst(n);
    for (auto _ : state) {
        fn(src.data(), dst.data(), n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The plain loop a caller would write without the library.
void magnitudeScalarLoop(benchmark::State& state)
{
    const auto n = static_cast<std::int32_t>(state.range(0));
    const std::vector<VpComplexF32> src = testSpectrum(n);
    std::vector<float> dst(n);
    for (auto _ : state) {
        for (std::int32_t i = 0; i < n; ++i)
            dst[i] = std::sqrt(src[i].re * src[i].re + src[i].im * src[i].im);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// 1025 is 8 * 128 + 1, so whole groups of four or eight floats leave one element over; 65536
// leaves none.
BENCHMARK_CAPTURE(magnitude, avx, vpAvx::vpMagnitudeFc32, vpFeatureAvxUsable)->Arg(1025)->Arg(65536);
BENCHMARK_CAPTURE(magnitude, sse41, vpSse41::vpMagnitudeFc32, vpFeatureSsse3 | vpFeatureSse41)->Arg(1025)->Arg(65536);
BENCHMARK_CAPTURE(magnitude, sse3, vpSse3::vpMagnitudeFc32, vpFeatureSse3)->Arg(1025)->Arg(65536);
BENCHMARK(magnitudeScalarLoop)->Arg(1025)->Arg(65536);

}  // namespace

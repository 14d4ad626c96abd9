// Integer, double and complex-float square-root kernels beside the plain
// loops a caller would write without them.

#include "vectorlib/cpu_features.h"
#include "vectorlib/sqrt_float_kernels.h"
#include "vectorlib/sqrt_kernels.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace {

// Fixed element count for all benchmarks here, which leaves the benchmark argument free to carry
// the scale factor. It is also the factor in each items-processed figure.
constexpr std::int32_t kLen = 4096;

bool runs(VpCpuFeatureMask required)
{
    std::uint64_t mask = 0;
    return vpGetCpuFeatures(&mask, nullptr) == vpOk && (mask & required) == required;
}

// The mask keeps values in 0 to 32767, so no root of a negative number is requested. For i = 5 the
// product 39595 becomes 6827. Because 7919 is odd, the 4096 values are all distinct, and the
// largest product, about 32.4 million, fits in 32 bits.
std::vector<std::int16_t> int16Sources()
{
    std::vector<std::int16_t> src(kLen);
    for (std::int32_t i = 0; i < kLen; ++i)
        src[i] = static_cast<std::int16_t>((i * 7919) & 0x7FFF);
    return src;
}

// The function type is taken from the SSE3 kernel, so a kernel of another build can be passed only
// if its signature matches.
void rootS16(benchmark::State& state, decltype(&vpSse3::vpSqrtKernelS16Scaled) fn, VpCpuFeatureMask required)
{
    if (!runs(required)) {
        state.SkipWithError("processor lacks this build");
        return;
    }
    const auto sf = static_cast<std::int32_t>(state.range(0));
    const std::vector<std::int16_t> src = int16Sources();
    std::vector<std::int16_t> dst(kLen);
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn(src.data(), dst.data(), kLen, sf));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kLen);
}

// sqrt in double, scaled, rounded to nearest even and saturated.
void rootS16ScalarLoop(benchmark::State& state)
{
    const auto sf = static_cast<int>(state.range(0));
    const std::vector<std::int16_t> src = int16Sources();
    std::vector<std::int16_t> dst(kLen);
    for (auto _ : state) {
        for (std::int32_t i = 0; i < kLen; ++i) {
            // The root is multiplied by 2 to the power -sf before rounding. For 32767 the root is
            // about 181.02, giving 181 for sf = 0, 1448 for sf = -3 and 45 for sf = 2. A source of
            // 100 with sf = 2 gives 2.5, which rounds to 2 in the default rounding mode.
            const double r = std::nearbyint(std::ldexp(std::sqrt(static_cast<double>(src[i])), -sf));
            // Only the upper bound needs a test because the sources are never negative. The
            // registered factors stay below it; sf = -8 would reach it, with 181.02 * 256 being
            // about 46341.
            dst[i] = static_cast<std::int16_t>(r > 32767.0 ? 32767.0 : r);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kLen);
}

void rootF64(benchmark::State& state, decltype(&vpSse3::vpSqrtKernelF64) fn, VpCpuFeatureMask required)
{
    if (!runs(required)) {
        state.SkipWithError("processor lacks this build");
        return;
    }
    // Inputs run from 1 to about 1516, all positive. rootF64ScalarLoop builds the same sequence,
    // so the two must change together.
    std::vector<double> src(kLen);
    for (std::int32_t i = 0; i < kLen; ++i)
        src[i] = 1.0 + 0.37 * i;
    std::vector<double> dst(kLen);
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn(src.data(), dst.data(), kLen));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kLen);
}

void rootF64ScalarLoop(benchmark::State& state)
{
    std::vector<double> src(kLen);
    for (std::int32_t i = 0; i < kLen; ++i)
        src[i] = 1.0 + 0.37 * i;
    std::vector<double> dst(kLen);
    for (auto _ : state) {
        for (std::int32_t i = 0; i < kLen; ++i)
            dst[i] = std::sqrt(src[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kLen);
}

// The real part spans ±3 and the imaginary part -0.75 to 1.25, so both signs occur in each and the
// roots are not confined to one quadrant.
std::vector<VpComplexF32> complexSources()
{
    std::vector<VpComplexF32> src(kLen);
    for (std::int32_t i = 0; i < kLen; ++i)
        src[i] = {std::sin(0.1f * i) * 3.0f, std::cos(0.3f * i) + 0.25f};
    return src;
}

void rootFc32(benchmark::State& state, decltype(&vpSse3::vpSqrtKernelFc32) fn, VpCpuFeatureMask required)
{
    if (!runs(required)) {
        state.SkipWithError("processor lacks this build");
        return;
    }
    const std::vector<VpComplexF32> src = complexSources();
    std::vector<VpComplexF32> dst(kLen);
    for (auto _ : state) {
        fn(src.data(), dst.data(), kLen);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kLen);
}

// Builds a std::complex from each source pair and takes the principal root, the one whose real
// part is not negative: -3 + 4i gives 1 + 2i.
void rootFc32ScalarLoop(benchmark::State& state)
{
    const std::vector<VpComplexF32> src = complexSources();
    std::vector<std::complex<float>> dst(kLen);
    for (auto _ : state) {
        for (std::int32_t i = 0; i < kLen; ++i)
            dst[i] = std::sqrt(std::complex<float>(src[i].re, src[i].im));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kLen);
}

constexpr VpCpuFeatureMask kSse41 = vpFeatureSsse3 | vpFeatureSse41;
constexpr VpCpuFeatureMask kSse3 = vpFeatureSse3;

// The arguments are scale factors: in the scalar loop 0 leaves the root alone, -3 multiplies it by
// 8 and 2 divides it by 4. The kernels and the scalar loop need the same list to be comparable.
BENCHMARK_CAPTURE(rootS16, sse41, vpSse41::vpSqrtKernelS16Scaled, kSse41)->Arg(0)->Arg(-3)->Arg(2);
BENCHMARK_CAPTURE(rootS16, sse3, vpSse3::vpSqrtKernelS16Scaled, kSse3)->Arg(0)->Arg(-3)->Arg(2);
BENCHMARK(rootS16ScalarLoop)->Arg(0)->Arg(-3)->Arg(2);
BENCHMARK_CAPTURE(rootF64, sse41, vpSse41::vpSqrtKernelF64, kSse41);
BENCHMARK_CAPTURE(rootF64, sse3, vpSse3::vpSqrtKernelF64, kSse3);
BENCHMARK(rootF64ScalarLoop);
BENCHMARK_CAPTURE(rootFc32, sse41, vpSse41::vpSqrtKernelFc32, kSse41);
BENCHMARK_CAPTURE(rootFc32, sse3, vpSse3::vpSqrtKernelFc32, kSse3);
BENCHMARK(rootFc32ScalarLoop);

}  // namespace

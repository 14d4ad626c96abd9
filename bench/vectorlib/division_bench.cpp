/*
 * Times the library's division kernels on 4096 elements: 16-bit arrays by arrays, one 16-bit value
 * by an array, and doubles by doubles. Each body that takes a kernel first tests the processor,
 * then builds its inputs outside the timed loop and counts elements as items, so the rates compare
 * directly. The signed 16-bit and the double case each have a plain loop on the same inputs as a
 * yardstick. The registrations at the end tie a body to a build's function and to the features it
 * needs.
 */
#include "vectorlib/cpu_features.h"
#include "vectorlib/division.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

bool runs(VpCpuFeatureMask required)
{
    std::uint64_t mask = 0;
    return vpGetCpuFeatures(&mask, nullptr) == vpOk && (mask & required) == required;
}

constexpr VpCpuFeatureMask kSse41 = vpFeatureSsse3 | vpFeatureSse41;
constexpr VpCpuFeatureMask kSse3 = vpFeatureSse3;

// Repeatable pseudo-random values from lo to lo + span - 1, with 0 replaced by 1 so that the
// result can serve as divisors. The seed restarts in each call, so equal arguments give equal
// sequences.
template <class T>
std::vector<T> values(std::int32_t n, std::int64_t lo, std::int64_t span)
{
    std::vector<T> out(n);
    std::uint32_t s = 12345;
    for (T& v : out) {
        s = s * 1664525u + 1013904223u;
        // The shift drops the low bits, which repeat with short periods in a generator modulo
        // 2^32. With lo = -32768 and span = 65536 the first element is -32768 + 342300 % 65536 =
        // -18148.
        v = static_cast<T>(lo + std::int64_t(s >> 8) % span);
        if (v == 0)
            v = 1;
    }
    return out;
}

using S16Fn = int (*)(const std::int16_t*, const std::int16_t*, std::int16_t*, std::int32_t, std::int32_t) noexcept;

// The kernel takes the divisors d first and the dividends x second, the reverse of how the
// quotient x / d is written.
void divS16(benchmark::State& state, S16Fn fn, VpCpuFeatureMask required, std::int32_t sf)
{
    if (!runs(required)) {
        state.SkipWithError("processor lacks this build");
        return;
    }
    const auto n = static_cast<std::int32_t>(state.range(0));
    const auto d = values<std::int16_t>(n, -32768, 65536);
    const auto x = values<std::int16_t>(n, -32768, 65536);
    std::vector<std::int16_t> dst(n);
    for (auto _ : state) {
        // The returned status is consumed here, while ClobberMemory makes the writes to dst count
        // as observed.
        benchmark::DoNotOptimize(fn(d.data(), x.data(), dst.data(), n, sf));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// What a caller would write without the library: an exact double quotient per
// element, rounded and saturated.
void divS16PlainLoop(benchmark::State& state)
{
    const auto n = static_cast<std::int32_t>(state.range(0));
    const auto d = values<std::int16_t>(n, -32768, 65536);
    const auto x = values<std::int16_t>(n, -32768, 65536);
    std::vector<std::int16_t> dst(n);
    for (auto _ : state) {
        for (std::int32_t i = 0; i < n; ++i) {
            // nearbyint follows the current rounding mode, by default ties to even, so 2.5 becomes
            // 2.
            const double q = std::nearbyint(double(x[i]) / double(d[i]));
            // The clamp has to precede the cast, because converting an out-of-range double to an
            // integer is undefined: -32768 / -1 gives 32768, which is stored as 32767.
            dst[i] = static_cast<std::int16_t>(q > 32767.0 ? 32767.0 : q < -32768.0 ? -32768.0 : q);
        }
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

using U16Fn = int (*)(const std::uint16_t*, std::uint16_t, std::uint16_t*, std::int32_t) noexcept;

void divU16OfValue(benchmark::State& state, U16Fn fn, VpCpuFeatureMask required)
{
    if (!runs(required)) {
        state.SkipWithError("processor lacks this build");
        return;
    }
    const auto n = static_cast<std::int32_t>(state.range(0));
    // The range starts at 1, so no divisor is 0 even before the replacement in values().
    const auto d = values<std::uint16_t>(n, 1, 65535);
    std::vector<std::uint16_t> dst(n);
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn(d.data(), 60001, dst.data(), n));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

using F64Fn = int (*)(const double*, const double*, double*, std::int32_t) noexcept;

void divF64(benchmark::State& state, F64Fn fn, VpCpuFeatureMask required)
{
    if (!runs(required)) {
        state.SkipWithError("processor lacks this build");
        return;
    }
    const auto n = static_cast<std::int32_t>(state.range(0));
    std::vector<double> d(n);
    std::vector<double> x(n);
    for (std::int32_t i = 0; i < n; ++i) {
        // The divisors stay between 0.5 and 2.5, well away from zero.
        d[i] = 1.5 + std::sin(0.1 * i);
        x[i] = std::cos(0.3 * i);
    }
    std::vector<double> dst(n);
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn(d.data(), x.data(), dst.data(), n));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void divF64PlainLoop(benchmark::State& state)
{
    const auto n = static_cast<std::int32_t>(state.range(0));
    std::vector<double> d(n);
    std::vector<double> x(n);
    for (std::int32_t i = 0; i < n; ++i) {
        // These formulas must match those in divF64, or the two rates would no longer describe the
        // same work.
        d[i] = 1.5 + std::sin(0.1 * i);
        x[i] = std::cos(0.3 * i);
    }
    std::vector<double> dst(n);
    for (auto _ : state) {
        for (std::int32_t i = 0; i < n; ++i)
            dst[i] = x[i] / d[i];
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The second macro argument becomes part of the reported name, as in divS16/sse41_sf0/4096; the
// ones after it are passed on to the body.
BENCHMARK_CAPTURE(divS16, sse41_sf0, vpSse41::vpDivKernelS16Scaled, kSse41, 0)->Arg(4096);
BENCHMARK_CAPTURE(divS16, sse3_sf0, vpSse3::vpDivKernelS16Scaled, kSse3, 0)->Arg(4096);
BENCHMARK_CAPTURE(divS16, sse41_sf_minus10, vpSse41::vpDivKernelS16Scaled, kSse41, -10)->Arg(4096);
BENCHMARK_CAPTURE(divS16, sse3_sf_minus10, vpSse3::vpDivKernelS16Scaled, kSse3, -10)->Arg(4096);
BENCHMARK(divS16PlainLoop)->Arg(4096);
BENCHMARK_CAPTURE(divU16OfValue, sse41, vpSse41::vpDivScalarByVectorKernelU16, kSse41)->Arg(4096);
BENCHMARK_CAPTURE(divU16OfValue, sse3, vpSse3::vpDivScalarByVectorKernelU16, kSse3)->Arg(4096);
BENCHMARK_CAPTURE(divF64, sse41, vpSse41::vpDivKernelF64, kSse41)->Arg(4096);
BENCHMARK(divF64PlainLoop)->Arg(4096);

}  // namespace

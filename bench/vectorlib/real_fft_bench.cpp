// Forward real FFTs of the library's three builds against FFTW's
// single-precision real-to-complex transform, in one program.
//
// Every (size, contender) pair is one benchmark with 21 repetitions, and the
// repetitions of all pairs run randomly interleaved, so that a slow phase of
// the shared machine hits every contender alike; the process is pinned to one
// core (SORVI_BENCH_CPU, else the core it starts on).  After the run a table
// gives each contender's median time and its ratio to FFTW's median.  Before
// timing, each build's packed spectrum is checked against FFTW's output.
//
// "stage" rows time the AVX build's complex radix stage alone (the half-size
// complex FFT without the DC/Nyquist fold and the recombination), at the
// orders the radix stage runs, to show how the time divides.

#include "bench_support.h"

#include "FftInternal.h"
#include "vectorlib/cpu_features.h"
#include "vectorlib/real_fft.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Build
{
    const char* name;
    VpCpuFeatureMask required;
    decltype(&vpAvx::vpRealFftGetSize) getSize;
    decltype(&vpAvx::vpRealFftInit) init;
    decltype(&vpAvx::vpRealFftForward) forward;
};

const Build kBuilds[] = {
    {"avx", vpFeatureAvxUsable, vpAvx::vpRealFftGetSize, vpAvx::vpRealFftInit, vpAvx::vpRealFftForward},
    {"sse41", vpFeatureSsse3 | vpFeatureSse41, vpSse41::vpRealFftGetSize, vpSse41::vpRealFftInit,
     vpSse41::vpRealFftForward},
    {"sse3", vpFeatureSse3, vpSse3::vpRealFftGetSize, vpSse3::vpRealFftInit, vpSse3::vpRealFftForward},
};

// 2^20 and 2^22 take the large-order path in every build.
const int kOrders[] = {8, 10, 11, 12, 16, 20, 22};

// The AVX build's radix stage runs transforms up to this order.
constexpr int kLastAvxRadixOrder = 19;

using benchsupport::AlignedFree;
using benchsupport::alignedArray;
using benchsupport::runs;

std::vector<float> testSignal(int n)
{
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i)
        x[i] = std::sin(0.37f * i) + 0.25f * std::cos(1.3f * i * i / n);
    return x;
}

// One build's spec and buffers for one order, unscaled, as the foundation's
// classes set them up.
struct LibraryTransform
{
    LibraryTransform(const Build& build, int order) : n(1 << order)
    {
        std::int32_t specBytes = 0, initBytes = 0, workBytes = 0;
        build.getSize(order, vpFftNoScale, 1, &specBytes, &initBytes, &workBytes);
        specMem = alignedArray<std::uint8_t>(specBytes);
        initBuf = alignedArray<std::uint8_t>(std::max(initBytes, 1));
        work = alignedArray<std::uint8_t>(std::max(workBytes, 1));
        ok = build.init(&spec, order, vpFftNoScale, 1, specMem.get(), initBuf.get()) == vpOk;
        src = alignedArray<float>(n);
        dst = alignedArray<float>(n);
        const std::vector<float> x = testSignal(n);
        std::copy(x.begin(), x.end(), src.get());
        // Touched once here, so that no timed transform pays for first
        // faulting in the pages (at 2^22 that alone can cost ten transforms).
        std::fill(dst.get(), dst.get() + n, 0.0f);
        std::fill(work.get(), work.get() + std::max(workBytes, 1), std::uint8_t{0});
    }

    int n;
    bool ok = false;
    VpRealFftSpec* spec = nullptr;
    std::unique_ptr<std::uint8_t[], AlignedFree> specMem, initBuf, work;
    std::unique_ptr<float[], AlignedFree> src, dst;
};

struct FftwTransform
{
    explicit FftwTransform(int order) : n(1 << order)
    {
        in = fftwf_alloc_real(n);
        out = fftwf_alloc_complex(n / 2 + 1);
        plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);  // overwrites in
        const std::vector<float> x = testSignal(n);
        std::copy(x.begin(), x.end(), in);
    }
    ~FftwTransform()
    {
        fftwf_destroy_plan(plan);
        fftwf_free(in);
        fftwf_free(out);
    }

    int n;
    float* in;
    fftwf_complex* out;
    fftwf_plan plan;
};

// Largest difference between a packed spectrum and FFTW's bins, relative to
// the largest bin.
double differenceToFftw(const float* packed, const FftwTransform& f)
{
    const int n = f.n;
    auto at = [&](int k, int part) { return static_cast<double>(f.out[k][part]); };
    double worst = std::max(std::abs(packed[0] - at(0, 0)), std::abs(packed[1] - at(n / 2, 0)));
    double peak = std::max(std::abs(at(0, 0)), std::abs(at(n / 2, 0)));
    for (int k = 1; k < n / 2; ++k) {
        worst = std::max({worst, std::abs(packed[2 * k] - at(k, 0)), std::abs(packed[2 * k + 1] - at(k, 1))});
        peak = std::max(peak, std::hypot(at(k, 0), at(k, 1)));
    }
    return worst / peak;
}

void benchFftw(benchmark::State& state, int order)
{
    FftwTransform f(order);
    for (auto _ : state) {
        fftwf_execute(f.plan);
        benchmark::DoNotOptimize(f.out);
        benchmark::ClobberMemory();
    }
}

void benchLibrary(benchmark::State& state, const Build* build, int order)
{
    if (!runs(build->required)) {
        state.SkipWithError("processor lacks this build");
        return;
    }
    LibraryTransform t(*build, order);
    if (!t.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        build->forward(t.src.get(), t.dst.get(), t.spec, t.work.get());
        benchmark::DoNotOptimize(t.dst.get());
        benchmark::ClobberMemory();
    }
}

// The AVX build's complex stage alone, on the spec's tables.
void benchAvxStage(benchmark::State& state, int order)
{
    if (!runs(vpFeatureAvxUsable)) {
        state.SkipWithError("processor lacks the AVX build");
        return;
    }
    LibraryTransform t(kBuilds[0], order);
    const auto pairs = static_cast<std::uint32_t>(t.n / 2);
    float* work = reinterpret_cast<float*>((reinterpret_cast<std::uintptr_t>(t.work.get()) + 31) & ~std::uintptr_t{31});
    for (auto _ : state) {
        vpAvx::fftRadixForward(t.src.get(), t.dst.get(), pairs, t.spec->twiddles, t.spec->bitReverseTable, work);
        benchmark::DoNotOptimize(t.dst.get());
        benchmark::ClobberMemory();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    benchsupport::pinToOneCore();

    // Agreement with FFTW, checked once before any timing.
    for (const int order : kOrders) {
        FftwTransform f(order);
        fftwf_execute(f.plan);
        for (const Build& build : kBuilds) {
            if (!runs(build.required))
                continue;
            LibraryTransform t(build, order);
            if (!t.ok || build.forward(t.src.get(), t.dst.get(), t.spec, t.work.get()) != vpOk) {
                std::printf("%s: order %d does not run\n", build.name, order);
                return 1;
            }
            const double diff = differenceToFftw(t.dst.get(), f);
            std::printf("N=%-6d %-5s max |library - FFTW| / max |X| = %.2g\n", f.n, build.name, diff);
            if (!(diff < 1e-5)) {
                std::printf("the spectra disagree\n");
                return 1;
            }
        }
    }

    for (const int order : kOrders) {
        const std::string size = std::to_string(1 << order);
        benchmark::RegisterBenchmark(("fftw/" + size).c_str(), benchFftw, order);
        for (const Build& build : kBuilds)
            benchmark::RegisterBenchmark((std::string(build.name) + "/" + size).c_str(), benchLibrary, &build, order);
        if (order <= kLastAvxRadixOrder)
            benchmark::RegisterBenchmark(("stage/" + size).c_str(), benchAvxStage, order);
    }

    benchsupport::MedianCollector reporter;
    benchsupport::runInterleaved(argc, argv, reporter);

    std::printf("\nmedian ns per forward transform, and ratio to FFTW (below 1: faster)\n");
    std::printf("%-7s %10s", "N", "fftw");
    for (const Build& build : kBuilds)
        std::printf(" %10s %6s", build.name, "ratio");
    std::printf(" %10s %6s\n", "avx-stage", "ratio");
    for (const int order : kOrders) {
        const std::string size = std::to_string(1 << order);
        const double fftw = reporter.medians["fftw/" + size];
        std::printf("%-7s %10.0f", size.c_str(), fftw);
        for (const char* name : {"avx", "sse41", "sse3", "stage"}) {
            const auto it = reporter.medians.find(std::string(name) + "/" + size);
            if (it == reporter.medians.end() || fftw <= 0)
                std::printf(" %10s %6s", "-", "-");
            else
                std::printf(" %10.0f %6.2f", it->second, it->second / fftw);
        }
        std::printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}

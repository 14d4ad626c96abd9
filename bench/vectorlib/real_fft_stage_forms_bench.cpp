// The forms of the complex radix stage on one engine, against each other: per
// build and size, the interleaved stage (natural-order input), its split-array
// twin and, in the SSE4.1 build, two column stages and the final radix-8 pass
// on 8L points.  The forms differ only in the loads of the first pass and the
// stores of the last, so their times should stay close.
//
// Every (form, size) pair is one benchmark with 21 repetitions, randomly
// interleaved, in a process pinned to one core (SORVI_BENCH_CPU, else the core
// it starts on); a table gives each form's median time and its ratio to the
// interleaved stage of the same build.

#include "bench_support.h"

#include "FftInternal.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using benchsupport::runs;
using Floats = std::unique_ptr<float[], benchsupport::AlignedFree>;

Floats floats(std::size_t count)
{
    return benchsupport::alignedArray<float>(count);
}

struct Build
{
    const char* name;
    VpCpuFeatureMask required;
    decltype(&vpAvx::fftMakeSineTable) makeSineTable;
    decltype(&vpAvx::fftMakeTwiddles) makeTwiddles;
    decltype(&vpAvx::fftRadixForward) interleaved;
    decltype(&vpAvx::fftRadixStageSplitFwd) split;
};

const Build kBuilds[] = {
    {"avx", vpFeatureAvxUsable, vpAvx::fftMakeSineTable, vpAvx::fftMakeTwiddles, vpAvx::fftRadixForward,
     vpAvx::fftRadixStageSplitFwd},
    {"sse41", vpFeatureSsse3 | vpFeatureSse41, vpSse41::fftMakeSineTable, vpSse41::fftMakeTwiddles,
     vpSse41::fftRadixForward, vpSse41::fftRadixStageSplitFwd},
    {"sse3", vpFeatureSse3, vpSse3::fftMakeSineTable, vpSse3::fftMakeTwiddles, vpSse3::fftRadixForward,
     vpSse3::fftRadixStageSplitFwd},
};

const int kOrders[] = {10, 14, 18};  // log2 of the complex points

// Tables for 2^m points of one build, from a sine table of order 20, and
// buffers for every form.
struct Stage
{
    Stage(const Build& build, int m)
        : n(std::size_t{1} << m), sine(floats((1u << 18) + 64)), twiddles(floats(2 * n + 64)),
          bitReverse(n / 4 + 16), src(floats(2 * n)), dst(floats(2 * n)), work(floats(2 * n))
    {
        build.makeSineTable(20, sine.get());
        build.makeTwiddles(m, sine.get(), 20, twiddles.get());
        fftMakeBitReverseTable(m, bitReverse.data());
        for (std::size_t i = 0; i < 2 * n; ++i)
            src[i] = std::sin(0.37f * static_cast<float>(i));
    }

    std::size_t n;
    Floats sine, twiddles;
    std::vector<std::int32_t> bitReverse;
    Floats src, dst, work;
};

void benchInterleaved(benchmark::State& state, const Build* build, int m)
{
    if (!runs(build->required))
        return state.SkipWithError("processor lacks this build");
    Stage s(*build, m);
    for (auto _ : state) {
        build->interleaved(s.src.get(), s.dst.get(), static_cast<std::uint32_t>(s.n), s.twiddles.get(),
                           s.bitReverse.data(), s.work.get());
        benchmark::ClobberMemory();
    }
}

void benchSplit(benchmark::State& state, const Build* build, int m)
{
    if (!runs(build->required))
        return state.SkipWithError("processor lacks this build");
    Stage s(*build, m);
    const auto n = static_cast<std::int32_t>(s.n);
    for (auto _ : state) {
        build->split(s.src.get(), s.src.get() + n, s.dst.get(), s.dst.get() + n, n, s.twiddles.get(),
                     s.bitReverse.data(), s.work.get());
        benchmark::ClobberMemory();
    }
}

// Two column stages and the final pass (SSE4.1 build) on 2^m points.
void benchColumns(benchmark::State& state, int m)
{
    if (!runs(kBuilds[1].required))
        return state.SkipWithError("processor lacks the SSE4.1 build");
    Stage whole(kBuilds[1], m), column(kBuilds[1], m - 3);
    const auto L = static_cast<std::int32_t>(column.n);
    const float* lastSection = whole.twiddles.get() + 2 * whole.n - 8 - 14 * column.n;
    Floats y = floats(2 * whole.n);
    for (auto _ : state) {
        vpSse41::fftColumnStageFwd(whole.src.get(), y.get(), L, column.twiddles.get(), column.bitReverse.data(),
                                   whole.work.get());
        vpSse41::fftColumnStageFwd(whole.src.get() + 8, y.get() + 8 * L, L, column.twiddles.get(),
                                   column.bitReverse.data(), whole.work.get());
        vpSse41::fftFinalRadix8Fwd(y.get(), whole.dst.get(), L, L, lastSection);
        benchmark::ClobberMemory();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    benchsupport::pinToOneCore();
    for (const int m : kOrders) {
        const std::string size = std::to_string(1 << m);
        for (const Build& build : kBuilds) {
            benchmark::RegisterBenchmark((std::string(build.name) + "-interleaved/" + size).c_str(), benchInterleaved,
                                         &build, m);
            benchmark::RegisterBenchmark((std::string(build.name) + "-split/" + size).c_str(), benchSplit, &build, m);
        }
        benchmark::RegisterBenchmark(("sse41-columns/" + size).c_str(), benchColumns, m);
    }

    benchsupport::MedianCollector reporter;
    benchsupport::runInterleaved(argc, argv, reporter);

    std::printf("\nmedian ns per transform, and ratio to the build's interleaved stage\n");
    std::printf("%-8s %-6s %12s %12s %6s %12s %6s\n", "points", "build", "interleaved", "split", "ratio", "columns",
                "ratio");
    for (const int m : kOrders) {
        const std::string size = std::to_string(1 << m);
        for (const Build& build : kBuilds) {
            const double base = reporter.medians[std::string(build.name) + "-interleaved/" + size];
            const double split = reporter.medians[std::string(build.name) + "-split/" + size];
            if (base <= 0)
                continue;
            std::printf("%-8s %-6s %12.0f %12.0f %6.2f", size.c_str(), build.name, base, split, split / base);
            const auto columns = reporter.medians.find("sse41-columns/" + size);
            if (build.name == std::string("sse41") && columns != reporter.medians.end())
                std::printf(" %12.0f %6.2f", columns->second, columns->second / base);
            std::printf("\n");
        }
    }
    benchmark::Shutdown();
    return 0;
}

#pragma once

// What the vector-library benchmarks share: aligned buffers, the processor
// test, pinning to one core, and a run of randomly interleaved repetitions
// whose medians are kept for a ratio table.

#include "vectorlib/cpu_features.h"

#include <benchmark/benchmark.h>
#include <sched.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace benchsupport {

inline bool runs(VpCpuFeatureMask required)
{
    std::uint64_t mask = 0;
    return vpGetCpuFeatures(&mask, nullptr) == vpOk && (mask & required) == required;
}

struct AlignedFree
{
    void operator()(void* p) const { std::free(p); }
};

template <typename T>
std::unique_ptr<T[], AlignedFree> alignedArray(std::size_t count)
{
    const std::size_t bytes = (count * sizeof(T) + 63) / 64 * 64;
    return std::unique_ptr<T[], AlignedFree>(static_cast<T*>(std::aligned_alloc(64, bytes)));
}

// Pins the process to one core: SORVI_BENCH_CPU, else the core it runs on.
inline void pinToOneCore()
{
    int cpu = sched_getcpu();
    if (const char* chosen = std::getenv("SORVI_BENCH_CPU"))
        cpu = std::atoi(chosen);
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) == 0)
        std::printf("pinned to cpu %d\n", cpu);
    else
        std::printf("could not pin to cpu %d\n", cpu);
}

// Console output as usual; the medians are kept for the ratio table.
class MedianCollector : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> medians;  // ns per iteration
};

// Runs the registered benchmarks, 21 repetitions each, randomly interleaved
// (the command line may add to or override these), into the reporter.
inline void runInterleaved(int argc, char** argv, MedianCollector& reporter)
{
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string repetitions = "--benchmark_repetitions=21";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    std::string minTime = "--benchmark_min_time=0.05";
    args.insert(args.begin() + 1, {interleave.data(), repetitions.data(), aggregates.data(), minTime.data()});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks(&reporter);
}

}  // namespace benchsupport

// The decoder alone on four minutes of activations (24,000 frames) and on an
// hour (360,000 frames, the tracker's grid only) over the default tempo range
// (60 to 240 BPM, meters 3 and 4), and the one-off
// construction of the state space and models, for several numbers of tempo
// samples: 50 (48 intervals, 50 frames missing), 80 (every interval from 25
// to 64 frames) and 180, the tracker's (every interval from 25 to 100
// frames). The counters give the grid's size: states, transition entries and
// the back-pointers stored per frame.

#include "BeatViterbiDecoder.h"

#include "foundation/KernelTable.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

std::vector<float> pulseActivations(std::size_t frames)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> jitter(0.0f, 0.05f);
    std::vector<float> a(frames * 3);
    for (std::size_t t = 0; t < frames; ++t) {
        const bool beat = t % 50 == 0;
        const bool downbeat = t % 200 == 0;
        const float b = (beat && !downbeat ? 0.8f : 0.02f) + jitter(rng);
        const float d = (downbeat ? 0.8f : 0.02f) + jitter(rng);
        const float sum = b + d + 1.0f;
        a[3 * t] = b / sum;
        a[3 * t + 1] = d / sum;
        a[3 * t + 2] = 1.0f / sum;
    }
    return a;
}

void gridCounters(benchmark::State& state, const tavrin::vexRUNGStateSpace& space,
                  const vexRUNGTransitionModel& transitions)
{
    state.counters["intervals"] = space.getNumIntervals();
    state.counters["states"] = space.getNumStates();
    state.counters["entries"] = transitions.getNumEntries();
    state.counters["backPointersPerFrame"] = space.getFirstNonBeatState();
}

void BM_BuildModels(benchmark::State& state)
{
    initKernelTable(-1);
    const int tempi = static_cast<int>(state.range(0));
    for (auto _ : state) {
        tavrin::vexRUNGStateSpace space(10, 60.0f, 240.0f, tempi, {3, 4}, true);
        vexRUNGTransitionModel transitions(&space, 180.0f, 0.95f);
        vexRUNGObservationModel observations(&space, 40.0f);
        vexRUNGViterbiDecoder decoder(&transitions, &observations);
        benchmark::DoNotOptimize(&decoder);
        state.PauseTiming();
        gridCounters(state, space, transitions);
        state.ResumeTiming();
    }
}

void decodeFrames(benchmark::State& state, std::size_t frames)
{
    initKernelTable(-1);
    tavrin::vexRUNGStateSpace space(10, 60.0f, 240.0f, static_cast<int>(state.range(0)), {3, 4}, true);
    vexRUNGTransitionModel transitions(&space, 180.0f, 0.95f);
    vexRUNGObservationModel observations(&space, 40.0f);
    vexRUNGViterbiDecoder decoder(&transitions, &observations);
    const auto activations = pulseActivations(frames);
    std::vector<int> path;
    for (auto _ : state) {
        decoder.decode(activations.data(), frames, path);
        benchmark::DoNotOptimize(path.data());
    }
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["kernelLevel"] = kernelLevel;
    gridCounters(state, space, transitions);
}

void BM_DecodeFourMinutes(benchmark::State& state)
{
    decodeFrames(state, 24000);
}

void BM_DecodeOneHour(benchmark::State& state)
{
    decodeFrames(state, 360000);
}

} // namespace

BENCHMARK(BM_BuildModels)->Arg(50)->Arg(80)->Arg(180)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFourMinutes)->Arg(50)->Arg(80)->Arg(180)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeOneHour)->Arg(180)->Unit(benchmark::kMillisecond)->Iterations(1);

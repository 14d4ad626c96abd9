// A four-minute stereo file at 44100 Hz through the beat tracker, by stage:
// feature extraction, network, decoding, and all of it through the handle
// interface as the program drives it.

#include "BeatTracker.h"
#include "vexRUNG/vexRUNG.h"

#include "foundation/KernelTable.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr float kRate = 44100.0f;
constexpr int kBlock = 1024;
// 240 seconds at 44100 Hz, which is 10,584,000 samples for the one signal that both channels
// share.
constexpr std::size_t kSamples = static_cast<std::size_t>(240 * 44100);

// Clicks at 120 BPM over soft noise, the same in both channels.
const std::vector<float>& fourMinutes()
{
    // Built on the first call and kept for the life of the process, so a benchmark that must not
    // time the generation has to call this before its loop. The fixed seed gives the same noise in
    // every run.
    static const std::vector<float> audio = [] {
        std::vector<float> a(kSamples);
        std::mt19937 rng(7);
        std::normal_distribution<float> noise(0.0f, 0.02f);
        for (std::size_t i = 0; i < kSamples; ++i) {
            // 22050 samples are half a second, hence 120 BPM. The click lasts 400 samples, about 9
            // ms, by which time its envelope has fallen to exp(-4), about 0.02, so cutting it off
            // there leaves hardly any step.
            const std::size_t sinceBeat = i % 22050;
            const float click = sinceBeat < 400 ? std::sin(0.2f * static_cast<float>(sinceBeat))
                                                      * std::exp(-0.01f * static_cast<float>(sinceBeat))
                                                : 0.0f;
            a[i] = 0.5f * click + noise(rng);
        }
        return a;
    }();
    return audio;
}

vexRUNGTracker::Parameters defaultParameters()
{
    return vexRUNGTracker::Parameters{};
}

void feed(vexRUNGTracker& tracker)
{
    const auto& audio = fourMinutes();
    for (std::size_t start = 0; start < audio.size(); start += kBlock) {
        // The length is not a multiple of the block: after 10,335 full blocks, 960 samples remain,
        // and the minimum keeps the last view inside the buffer.
        const std::size_t n = std::min<std::size_t>(kBlock, audio.size() - start);
        const float* channels[2] = {audio.data() + start, audio.data() + start};
        tracker.process(tavrin::AudioBlockView<const float>(channels, 2, n));
    }
}

void BM_Features(benchmark::State& state)
{
    initKernelTable(-1);
    fourMinutes();
    vexRUNGTracker tracker;
    tracker.setParameters(defaultParameters(), {kRate, kBlock});
    for (auto _ : state) {
        // The same tracker takes the whole file again in each iteration, so it is reset first and
        // every pass starts from the beginning of a file.
        tracker.reset();
        feed(tracker);
        benchmark::DoNotOptimize(tracker.getFeatures().data());
    }
}

void BM_Network(benchmark::State& state)
{
    initKernelTable(-1);
    vexRUNGTracker tracker;
    tracker.setParameters(defaultParameters(), {kRate, kBlock});
    // The features are computed once, outside the timing; the loop then runs the network
    // repeatedly over the same ones.
    feed(tracker);
    for (auto _ : state) {
        tracker.runNetwork(false);
        benchmark::DoNotOptimize(tracker.getActivations().data());
    }
}

void BM_Decode(benchmark::State& state)
{
    initKernelTable(-1);
    vexRUNGTracker tracker;
    tracker.setParameters(defaultParameters(), {kRate, kBlock});
    feed(tracker);
    // Decoding works on the network's activations, so the feed and the network run must both come
    // first, in this order. Neither is timed.
    tracker.runNetwork(true);
    for (auto _ : state) {
        auto times = tracker.decode();
        benchmark::DoNotOptimize(times.beatTimes.data());
    }
    state.counters["frames"] = static_cast<double>(tracker.getNumActivationFrames());
}

void BM_WholeFileThroughHandle(benchmark::State& state)
{
    const auto& audio = fourMinutes(); // generated before the timing starts
    for (auto _ : state) {
        // Each iteration goes through the handle's full life, so creation and destruction count
        // towards the time as well as the analysis.
        vexRUNGHandle handle = nullptr;
        vexRUNGCreateInstance(&handle, kRate, 2, kBlock, 60.0f, 240.0f, {});
        for (std::size_t start = 0; start < audio.size(); start += kBlock) {
            const int n = static_cast<int>(std::min<std::size_t>(kBlock, audio.size() - start));
            const float* channels[2] = {audio.data() + start, audio.data() + start};
            vexRUNGProcess(&handle, channels, n);
        }
        vexRUNGAnalyse(&handle, true);
        vexRUNGComputeBeats(&handle);
        std::vector<vexRUNGBeat> beats;
        vexRUNGGetBeats(&handle, &beats);
        benchmark::DoNotOptimize(beats.data());
        vexRUNGDestroyInstance(&handle);
    }
}

// Creation parses the stored network and filterbanks and builds the state
// space and models.
void BM_CreateInstance(benchmark::State& state)
{
    for (auto _ : state) {
        vexRUNGHandle handle = nullptr;
        vexRUNGCreateInstance(&handle, kRate, 2, kBlock, 60.0f, 240.0f, {});
        benchmark::DoNotOptimize(handle);
        vexRUNGDestroyInstance(&handle);
    }
}

} // namespace

BENCHMARK(BM_CreateInstance)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Features)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Network)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);
// A pass covers the whole file, so the count is fixed at two instead of being left to the
// library's minimum running time.
BENCHMARK(BM_WholeFileThroughHandle)->Unit(benchmark::kMillisecond)->Iterations(2);

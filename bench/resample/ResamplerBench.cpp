/*
 * Measures how fast Resampler turns repeated blocks of one sine signal from 48000 Hz into 44100
 * Hz, with interpolator lengths 3 and 16.
 */
#include "Algorithms/Resampler"
#include "foundation/KernelTable.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

// Mono blocks of 1024 frames from 48000 Hz to 44100 Hz, fixed input size;
// the argument is the interpolator length.
void resample48To44(benchmark::State& state)
{
    initKernelTable(-1);
    Resampler resampler;
    resampler.prepare({1, 48000.0f, 44100.0f, true, 1024, static_cast<int>(state.range(0))});
    std::vector<float> input(1024), output(resampler.getMaxOutputBlockSize());
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = std::sin(0.05f * static_cast<float>(i));
    const float* in[] = {input.data()};
    float* out[] = {output.data()};
    for (auto _ : state) {
        // 1024 input frames correspond to 1024 * 44100 / 48000 = 940.8 output frames, not a whole
        // number, so the size is asked for again before each block.
        const std::size_t n = resampler.getOutputBlockSize();
        resampler.process(tavrin::AudioBlockView<const float>(in, 1, 1024), tavrin::AudioBlockView<float>(out, 1, n));
        benchmark::DoNotOptimize(output.data());
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(resample48To44)->Arg(3)->Arg(16);

} // namespace

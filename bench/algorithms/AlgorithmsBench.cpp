/*
 * Times two audio steps with Google Benchmark: a stereo short-time FFT with the magnitudes of one
 * channel, and a stereo downmix whose mono output feeds the framing. Both set up the kernel table,
 * buffers and processors before the state loop, so only the per-block work is timed. The synthetic
 * input stays the same through all iterations.
 */
#include "Algorithms/Downmixer"
#include "Algorithms/Fft"
#include "Algorithms/Hopping"
#include "foundation/KernelTable.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

// One stereo block through the short-time FFT (Hann window, amplitude
// normalisation), then the magnitudes of channel 0.
void shortTimeFft(benchmark::State& state)
{
    initKernelTable(-1);
    const auto blockSize = static_cast<std::size_t>(state.range(0));
    Fft fft;
    fft.prepare({blockSize, makeHannWindow, 1, 1});
    std::vector<float> left(blockSize), right(blockSize);
    for (std::size_t i = 0; i < blockSize; ++i) {
        left[i] = std::sin(0.01f * static_cast<float>(i));
        right[i] = std::cos(0.02f * static_cast<float>(i));
    }
    const float* channels[] = {left.data(), right.data()};
    tavrin::ComplexAudioBlock spectrum;
    // The bin count comes from the FFT, so the buffers are sized after prepare.
    spectrum.setSize(2, fft.getNumFftBins());
    std::vector<float> magnitudes(fft.getNumFftBins());
    for (auto _ : state) {
        fft.process(tavrin::AudioBlockView<const float>(channels, 2, blockSize), spectrum);
        tavrin::computeMagnitudes(spectrum.getChannel(0), tavrin::VectorView<float>(magnitudes.data(), magnitudes.size()));
        benchmark::DoNotOptimize(magnitudes.data());
    }
    // Counts the samples of both channels: a block of 1024 gives 2048 items per iteration.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(2 * blockSize));
}
BENCHMARK(shortTimeFft)->Arg(1024)->Arg(2048)->Arg(4096);

// A 10 ms hop of stereo audio: downmix, then frame into 4096 samples.
void downmixAndHop(benchmark::State& state)
{
    initKernelTable(-1);
    constexpr std::size_t hopSize = 441;
    std::vector<float> left(hopSize, 0.25f), right(hopSize, -0.5f), mono(hopSize), frame(4096);
    const float* channels[] = {left.data(), right.data()};
    Hopping hopping;
    hopping.prepare({4096, hopSize, 1});
    // Points into the storage the downmixer writes, so mono must not be resized from here on.
    const float* monoChannel[] = {mono.data()};
    float* frameChannel[] = {frame.data()};
    Downmixer downmixer;
    for (auto _ : state) {
        downmixer.process(tavrin::AudioBlockView<const float>(channels, 2, hopSize),
                          tavrin::VectorView<float>(mono.data(), mono.size()));
        hopping.process(tavrin::AudioBlockView<const float>(monoChannel, 1, hopSize),
                        tavrin::AudioBlockView<float>(frameChannel, 1, 4096));
        benchmark::DoNotOptimize(frame.data());
    }
    // Counts frames, not the samples of both channels: 441 items for 882 input samples, so this
    // rate does not compare directly with shortTimeFft's.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(hopSize));
}
BENCHMARK(downmixAndHop);

} // namespace

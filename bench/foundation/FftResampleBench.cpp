/*
 * Measures two building blocks of the signal path, the forward real FFT at several sizes and the
 * resampler that takes 44.1 kHz down to 5512 Hz. Both prepare a sine as input before the timed
 * loop and reuse their output buffers.
 */
#include "foundation/CvorskfFFT.h"
#include "foundation/KernelTable.h"
#include "foundation/ResampleBase.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

void BM_RealFftForward(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    CvorskfFFT_If* fft = nullptr;
    KernelTable::fftCreate(&fft, n, 1, 2);
    std::vector<float> frame(static_cast<std::size_t>(n)), spectrum(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        frame[static_cast<std::size_t>(i)] = std::sin(0.01f * static_cast<float>(i));
    for (auto _ : state) {
        fft->forward(spectrum.data(), frame.data());
        // Nothing reads the spectrum, so this makes the compiler treat its writes as needed.
        benchmark::ClobberMemory();
    }
    KernelTable::fftDestroy(&fft);
}

// One minute of stereo 44.1 kHz audio to 5512 Hz, one core per channel in
// blocks of 1024 frames, as the engines feed it.
void BM_ResampleOneMinuteStereoTo5512(benchmark::State& state)
{
    const int frames = 44100 * 60;
    std::vector<float> in(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
        in[static_cast<std::size_t>(i)] = std::sin(0.03f * static_cast<float>(i));
    std::vector<float> out(1024);
    for (auto _ : state) {
        for (int channel = 0; channel < 2; ++channel) {
            // A new core for each channel, so that no history of one runs into the next.
            CResampleBase* core = nullptr;
            CResampleBase::createInstance(&core, 16, 16384, 1, 0, false);
            // Only full blocks are fed: 2583 of them, leaving out the last 1008 samples.
            for (int pos = 0; pos + 1024 <= frames; pos += 1024)
                benchmark::DoNotOptimize(core->process(in.data() + pos, out.data(), 44100, 5512, 1, 1024));
            CResampleBase::destroyInstance(&core);
        }
    }
}

} // namespace

BENCHMARK(BM_RealFftForward)->Arg(1024)->Arg(2048)->Arg(4096);
BENCHMARK(BM_ResampleOneMinuteStereoTo5512)->Unit(benchmark::kMillisecond);

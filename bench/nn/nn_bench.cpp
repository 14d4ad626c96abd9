// Single-thread run time of the two shipped networks (random weights) on four
// minutes of input: 2,400 chord frames and 24,000 beat frames, at each kernel
// level (argument 0: generic, 1: AVX2/FMA), and the time to load a model.
#include <fdeep/fdeep.hpp>

#include "kernels.hpp"

#include <benchmark/benchmark.h>

#include <fstream>
#include <random>
#include <sstream>

namespace {

using fdeep::internal::kernel_level;

// Returns the bytes unchanged, thanks to binary mode. A file that cannot be opened gives an empty
// string, not an error here.
std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

fdeep::model load(const std::string& file)
{
    // The false turns off the library's check of the model against its stored test cases, which
    // would add to the loading time.
    return fdeep::read_model_from_string(read_text(std::string(NN_MODELS_DIR) + "/" + file), false,
                                         fdeep::dev_null_logger);
}

fdeep::tensor random_input(const fdeep::tensor_shape& shape, float lo, float hi)
{
    // The fixed seed gives every kernel level the same input, so their times can be compared.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(lo, hi);
    fdeep::float_vec v(shape.volume());
    for (float& x : v)
        x = dist(rng);
    return fdeep::tensor(shape, std::move(v));
}

void run(benchmark::State& state, const char* file, const fdeep::tensor_shape& shape, float lo, float hi)
{
    const auto level = static_cast<kernel_level>(state.range(0));
    if (!fdeep::internal::kernel_level_supported(level)) {
        state.SkipWithError("processor lacks this kernel level");
        return;
    }
    // The level is forced only while the model loads and is cleared before the predictions, so the
    // measurement relies on the model settling its kernels at load time. Moving the load outside
    // this pair would lose the selected level.
    fdeep::internal::force_kernel_level(level);
    const fdeep::model m = load(file);
    fdeep::internal::clear_forced_kernel_level();
    const fdeep::tensor input = random_input(shape, lo, hi);
    for (auto _ : state) {
        fdeep::tensors out = m.predict({input});
        benchmark::DoNotOptimize(out);
    }
    state.SetLabel(level == kernel_level::generic ? "generic" : "avx2-fma");
}

// Chord input: log10 band values in [-7, 0]; beat input: log magnitudes.
void ChordNet2400(benchmark::State& s) { run(s, "chord_net.json", fdeep::tensor_shape(2400, 180, 1), -7, 0); }
void BeatNet24000(benchmark::State& s) { run(s, "beat_net.json", fdeep::tensor_shape(24000, 320), 0, 3); }

void levels(benchmark::internal::Benchmark* b)
{
    b->Arg(static_cast<int>(kernel_level::generic))->Arg(static_cast<int>(kernel_level::avx2_fma));
    // Reports and paces the runs by wall-clock time instead of CPU time.
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void LoadModel(benchmark::State& state, const char* file)
{
    // Read once before the loop, so disk access is not timed. Parsing consumes the stream, which
    // is why each iteration opens a new one on the same text.
    const std::string text = read_text(std::string(NN_MODELS_DIR) + "/" + file);
    for (auto _ : state) {
        std::istringstream in(text);
        benchmark::DoNotOptimize(fdeep::read_model(in, false, fdeep::dev_null_logger));
    }
}

}  // namespace

BENCHMARK(ChordNet2400)->Apply(levels);
BENCHMARK(BeatNet24000)->Apply(levels);
BENCHMARK_CAPTURE(LoadModel, chord, "chord_net.json")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LoadModel, beat, "beat_net.json")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

// Single-thread run time of the two shipped networks (random weights) on four
// minutes of input: 2,400 chord frames and 24,000 beat frames. The "upto"
// variants stop after a given layer, to show where the time goes.
#include <fdeep/fdeep.hpp>

#include "kernels.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <random>
#include <sstream>

namespace {

using fdeep::internal::kernel_level;

std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The model cut after layer `last` (empty: the whole model).
fdeep::model load(const std::string& file, const std::string& last, std::size_t out_rank)
{
    auto j = nlohmann::json::parse(read_text(std::string(NN_MODELS_DIR) + "/" + file));
    if (!last.empty()) {
        j["architecture"]["config"]["output_layers"] = nlohmann::json::array({nlohmann::json::array({last, 0, 0})});
        auto shape = nlohmann::json::array();
        for (std::size_t i = 0; i < out_rank; ++i)
            shape.push_back(nullptr);
        j["output_shapes"] = nlohmann::json::array({shape});
    }
    return fdeep::read_model_from_string(j.dump(), false, fdeep::dev_null_logger);
}

fdeep::tensor random_input(const fdeep::tensor_shape& shape, float lo, float hi)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(lo, hi);
    fdeep::float_vec v(shape.volume());
    for (float& x : v)
        x = dist(rng);
    return fdeep::tensor(shape, std::move(v));
}

void run(benchmark::State& state, const char* file, const char* last, std::size_t out_rank,
         const fdeep::tensor_shape& shape, float lo, float hi)
{
    const auto level = static_cast<kernel_level>(state.range(0));
    if (!fdeep::internal::kernel_level_supported(level)) {
        state.SkipWithError("processor lacks this kernel level");
        return;
    }
    fdeep::internal::force_kernel_level(level);
    const fdeep::model m = load(file, last, out_rank);
    fdeep::internal::clear_forced_kernel_level();
    const fdeep::tensor input = random_input(shape, lo, hi);
    for (auto _ : state) {
        fdeep::tensors out = m.predict({input});
        benchmark::DoNotOptimize(out);
    }
    state.SetLabel(level == kernel_level::generic ? "generic" : "avx2-fma");
}

void ChordNet2400(benchmark::State& s) { run(s, "chord_net.json", "", 2, fdeep::tensor_shape(2400, 180, 1), -7, 0); }
void ChordConvStack2400(benchmark::State& s)
{
    run(s, "chord_net.json", "batch_normalization", 2, fdeep::tensor_shape(2400, 180, 1), -7, 0);
}
void ChordUptoFirstLstm2400(benchmark::State& s)
{
    run(s, "chord_net.json", "bidirectional", 2, fdeep::tensor_shape(2400, 180, 1), -7, 0);
}
void BeatNet24000(benchmark::State& s) { run(s, "beat_net.json", "", 2, fdeep::tensor_shape(24000, 320), 0, 3); }
void BeatUptoFirstLstm24000(benchmark::State& s)
{
    run(s, "beat_net.json", "bidirectional", 2, fdeep::tensor_shape(24000, 320), 0, 3);
}

void levels(benchmark::internal::Benchmark* b)
{
    b->Arg(static_cast<int>(kernel_level::generic))->Arg(static_cast<int>(kernel_level::avx2_fma));
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void LoadChordModel(benchmark::State& state)
{
    const std::string text = read_text(std::string(NN_MODELS_DIR) + "/chord_net.json");
    for (auto _ : state) {
        std::istringstream in(text);
        benchmark::DoNotOptimize(fdeep::read_model(in, false, fdeep::dev_null_logger));
    }
}

}  // namespace

BENCHMARK(ChordNet2400)->Apply(levels);
BENCHMARK(ChordConvStack2400)->Apply(levels);
BENCHMARK(ChordUptoFirstLstm2400)->Apply(levels);
BENCHMARK(BeatNet24000)->Apply(levels);
BENCHMARK(BeatUptoFirstLstm24000)->Apply(levels);
BENCHMARK(LoadChordModel)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

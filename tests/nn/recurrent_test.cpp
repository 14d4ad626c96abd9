// Recurrent-layer options against a direct double-precision evaluation of the
// LSTM equations: merge modes, last state only, bare LSTM, hard-sigmoid gates
// and no bias, on the weights of the bidirectional example.
#include "nn_test_util.hpp"

#include "base64.hpp"
#include "kernels.hpp"
#include "layers.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <random>

using json = nlohmann::json;

namespace {

using fdeep::internal::kernel_level;
using fdeep::internal::set_recurrent_chunk_frames;

// Restores the default kernel level and projection chunk size.
struct ChunkGuard {
    // The destructor runs at scope exit, also when a fatal assertion returns early from the test,
    // so neither setting leaks into later tests of the same process.
    ~ChunkGuard()
    {
        set_recurrent_chunk_frames(0);
        fdeep::internal::clear_forced_kernel_level();
    }
};

// run_lstm uses kUnits and kIn as strides into the flat weight arrays, so both must agree with the
// layer stored in the example. kSteps is free, but the chunk sizes tried below are chosen against
// 80.
constexpr std::size_t kUnits = 2, kIn = 4, kSteps = 80;

// One row per layer configuration. Its fields drive both sides of the comparison: they edit the
// model's JSON and select how the expected rows are computed.
struct variant {
    // Printed only in failure messages.
    const char* name;
    // For a wrapped layer this is written to merge_mode as it stands. "ave" is the value the
    // expected-row code reaches by falling through its last else.
    std::string merge;  // "" for a bare LSTM
    // False keeps a single row instead of one per frame, which also drops a dimension from the
    // output shape.
    bool sequences;
    bool hard_gates;
    bool bias;
};

// States of one direction over the frames in reading order.
std::vector<std::vector<double>> run_lstm(const std::vector<std::vector<double>>& x, const std::vector<float>& w,
                                          const std::vector<float>& r, const std::vector<float>& b, bool hard)
{
    // Each weight row holds four groups of u columns: input gate, forget gate, candidate, output
    // gate. With u = 2, g is 8 and columns 2 and 3 belong to the forget gate.
    const std::size_t u = kUnits, g = 4 * u;
    // The hard gate is a straight line clipped to 0..1: it is 0 from v = -2.5 down, 1 from 2.5 up,
    // and 0.7 at v = 1.
    auto gate = [&](double v) { return hard ? std::clamp(0.2 * v + 0.5, 0.0, 1.0) : 1.0 / (1.0 + std::exp(-v)); };
    std::vector<double> h(u, 0.0), c(u, 0.0);
    std::vector<std::vector<double>> out;
    for (const auto& xt : x) {
        // All of z is computed from the previous frame's h before the update loop changes h;
        // merging the two loops would let unit 1 see the new state of unit 0.
        std::vector<double> z(g);
        for (std::size_t q = 0; q < g; ++q) {
            // An empty bias vector stands for no bias.
            z[q] = b.empty() ? 0.0 : b[q];
            for (std::size_t i = 0; i < kIn; ++i)
                z[q] += xt[i] * w[i * g + q];
            for (std::size_t j = 0; j < u; ++j)
                z[q] += h[j] * r[j * g + q];
        }
        for (std::size_t j = 0; j < u; ++j) {
            // Here c[j] on the right is still the old cell state, scaled by the forget gate; the
            // gated candidate is added to it. The next line needs the new value.
            c[j] = gate(z[u + j]) * c[j] + gate(z[j]) * std::tanh(z[2 * u + j]);
            h[j] = gate(z[3 * u + j]) * std::tanh(c[j]);
        }
        out.push_back(h);
    }
    return out;
}

TEST(Recurrent, OptionsMatchTheEquations)
{
    // Fields in order: name, merge mode, sequences, hard gates, bias. The rows combine options
    // instead of covering every product; "ave" is the one without bias, while "mul" and "bare"
    // take the hard gates.
    const variant variants[] = {
        {"concat", "concat", true, false, true}, {"sum", "sum", true, false, true},
        {"mul", "mul", true, true, true},        {"ave", "ave", true, false, false},
        {"last concat", "concat", false, false, true}, {"bare", "", true, true, true},
        {"bare last", "", false, false, true},
    };
    const json base = json::parse(nn_test::fixture("bilstm_dense_example.json"));
    std::vector<std::vector<double>> x(kSteps, std::vector<double>(kIn));
    fdeep::float_vec xf;
    // Fills two copies in one pass: x keeps the double for the reference, xf the rounded float for
    // the model. Frames lie one after another, so frame 2, input 1 is element 2 * 4 + 1 = 9.
    for (std::size_t t = 0; t < kSteps; ++t)
        for (std::size_t i = 0; i < kIn; ++i)
            xf.push_back(static_cast<float>(x[t][i] = std::sin(1.7 * static_cast<double>(t * kIn + i))));

    for (const variant& v : variants) {
        // Each variant starts from a fresh copy, because the edits below replace and erase parts
        // of the JSON.
        json j = base;
        auto& layers = j["architecture"]["config"]["layers"];
        // Drops the layer after the recurrent one, so that the recurrent output itself becomes the
        // model output once output_layers is redirected below.
        layers.erase(2);
        json& layer = layers[1];
        // A copy of the inner LSTM's configuration; the edits take effect only when it is written
        // back, either as the layer itself or inside the wrapper.
        json cell = layer["config"]["layer"]["config"];
        cell["return_sequences"] = v.sequences;
        cell["use_bias"] = v.bias;
        cell["recurrent_activation"] = v.hard_gates ? "hard_sigmoid" : "sigmoid";
        json params = j["trainable_params"]["bidirectional"];
        // A key that is absent gives an empty vector, not an error.
        auto floats = [&](const char* k) {
            return params.contains(k) ? fdeep::internal::decode_floats(params[k], k) : std::vector<float>();
        };
        const std::vector<float> bf = v.bias ? floats("forward_bias") : std::vector<float>();
        const std::vector<float> bb = v.bias ? floats("backward_bias") : std::vector<float>();
        const auto fwd = run_lstm(x, floats("forward_weights"), floats("forward_recurrent_weights"), bf, v.hard_gates);
        // The backward direction is the same recurrence over reversed frames. Its states come out
        // in reading order, so they are reversed again: bwd[0] has then seen all 80 frames and
        // bwd[79] only the last one.
        auto rx = x;
        std::reverse(rx.begin(), rx.end());
        auto bwd = run_lstm(rx, floats("backward_weights"), floats("backward_recurrent_weights"), bb, v.hard_gates);
        std::reverse(bwd.begin(), bwd.end());  // aligned with input time

        if (v.merge.empty()) {
            layer["class_name"] = "LSTM";
            layer["config"] = cell;
            // The right side is built from the old params before the assignment replaces it. The
            // forward bias is gone from params afterwards, so it is fetched from j.
            params = {{"weights", params["forward_weights"]},
                      {"recurrent_weights", params["forward_recurrent_weights"]}};
            if (v.bias)
                params["bias"] = j["trainable_params"]["bidirectional"]["forward_bias"];
        } else {
            layer["config"]["layer"]["config"] = cell;
            layer["config"]["merge_mode"] = v.merge;
            if (!v.bias) {
                params.erase("forward_bias");
                params.erase("backward_bias");
            }
        }
        // The key stays "bidirectional" for the bare LSTM too, since only its class name and
        // configuration were replaced.
        j["trainable_params"] = {{"bidirectional", params}};
        j["architecture"]["config"]["output_layers"] = json::parse(R"([["bidirectional", 0, 0]])");
        j["output_shapes"] = v.sequences ? json::parse("[[null, null]]") : json::parse("[[null]]");
        // The stored tests describe the unedited network.
        j.erase("tests");

        // Expected rows: all frames, or the forward state after the last frame
        // with the backward state after the first.
        std::vector<std::vector<double>> expected;
        for (std::size_t t = 0; t < (v.sequences ? kSteps : 1); ++t) {
            // Without sequences the single row takes fwd[79] and bwd[0], the final state of each
            // direction.
            const auto& f = fwd[v.sequences ? t : kSteps - 1];
            const auto& b = bwd[v.sequences ? t : 0];
            std::vector<double> row;
            for (std::size_t k = 0; k < kUnits; ++k) {
                if (v.merge.empty() || v.merge == "concat")
                    row.push_back(f[k]);
                else if (v.merge == "sum")
                    row.push_back(f[k] + b[k]);
                else if (v.merge == "mul")
                    row.push_back(f[k] * b[k]);
                else
                    row.push_back((f[k] + b[k]) / 2);
            }
            // The backward units follow all forward units, giving a row of 2 + 2 = 4 values.
            if (v.merge == "concat")
                row.insert(row.end(), b.begin(), b.end());
            expected.push_back(row);
        }

        const auto m = fdeep::read_model_from_string(j.dump(), false, fdeep::dev_null_logger);
        const auto out = m.predict({fdeep::tensor(fdeep::tensor_shape(kSteps, kIn), xf)}).at(0);
        {
            // Projecting the frames a few at a time (the last chunk takes
            // the rest) changes no bit of it at any kernel level.
            ChunkGuard guard;
            for (const kernel_level level : {kernel_level::generic, kernel_level::avx2_fma}) {
                if (!fdeep::internal::kernel_level_supported(level))
                    continue;
                // The level is forced before the model is loaded again, so loading and prediction
                // both run under it.
                fdeep::internal::force_kernel_level(level);
                const auto ml = fdeep::read_model_from_string(j.dump(), false, fdeep::dev_null_logger);
                // Zero selects the default chunk size; this run is the reference for the sizes
                // below.
                set_recurrent_chunk_frames(0);
                const auto whole = ml.predict({fdeep::tensor(fdeep::tensor_shape(kSteps, kIn), xf)}).at(0);
                // Of 80 frames, sizes 32, 33 and 39 leave 16, 14 and 2 over, while size 1 handles
                // every frame alone.
                for (std::size_t chunk : {1, 32, 33, 39}) {
                    set_recurrent_chunk_frames(chunk);
                    const auto chunked = ml.predict({fdeep::tensor(fdeep::tensor_shape(kSteps, kIn), xf)}).at(0);
                    EXPECT_EQ(chunked.to_vector(), whole.to_vector())
                        << v.name << ", " << ::testing::PrintToString(level) << ", chunks of " << chunk;
                }
            }
        }
        const std::size_t width = expected[0].size();
        ASSERT_EQ(out.shape(), v.sequences ? fdeep::tensor_shape(kSteps, width) : fdeep::tensor_shape(width)) << v.name;
        for (std::size_t t = 0; t < expected.size(); ++t)
            for (std::size_t k = 0; k < width; ++k)
                EXPECT_NEAR(out.as_vector()->at(t * width + k), expected[t][k], 1e-6) << v.name << " " << t << "," << k;
    }
}

// The shipped beat network (three bidirectional layers) over a sequence
// several chunks long, at every kernel level: the chunked projections must
// give the activations of one projection over the whole sequence bit for bit,
// whatever the chunk size, including chunks that do not divide the length.
TEST(Recurrent, ChunkedProjectionsGiveTheWholeSequenceResultBitForBit)
{
    // Long enough for many chunks: size 7 gives 142 full chunks and 6 frames over.
    constexpr std::size_t frames = 1000, width = 320;
    // The fixed seed gives both kernel levels the same input and makes a failure repeatable.
    std::mt19937 random(22);
    std::normal_distribution<float> normal;
    fdeep::float_vec x(frames * width);
    for (float& v : x)
        v = normal(random);
    const std::string text = nn_test::read_text(NN_MODELS_DIR "/beat_net.json");

    ChunkGuard guard;
    for (const kernel_level level : {kernel_level::generic, kernel_level::avx2_fma}) {
        if (!fdeep::internal::kernel_level_supported(level))
            continue;
        fdeep::internal::force_kernel_level(level);
        const auto m = fdeep::read_model_from_string(text, false, fdeep::dev_null_logger);
        // The chunk size is set just before predicting, on a model loaded once per level, so
        // nothing but the chunk size differs between runs.
        auto run = [&](std::size_t chunk) {
            set_recurrent_chunk_frames(chunk);
            return m.predict({fdeep::tensor(fdeep::tensor_shape(frames, width), x)}).at(0).to_vector();
        };
        // A chunk as long as the sequence means one projection over everything.
        const fdeep::float_vec whole = run(frames);
        ASSERT_EQ(whole.size(), frames * 3);
        // 999 leaves a single frame over, and 1536 is longer than the whole sequence.
        for (std::size_t chunk : {1, 7, 32, 33, 100, 333, 499, 999, 1536})
            EXPECT_EQ(run(chunk), whole) << ::testing::PrintToString(level) << ", chunks of " << chunk;
    }
}

}  // namespace

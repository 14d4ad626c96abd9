// Loading and running small exports whose outputs were computed independently.
#include "nn_test_util.hpp"

#include "kernels.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <sstream>

using fdeep::internal::kernel_level;

namespace {

// Repeats each test with one kernel level forced. SetUp skips when the processor lacks the level,
// and TearDown clears the forcing so later tests choose their kernels normally.
class KernelLevels : public ::testing::TestWithParam<kernel_level> {
protected:
    void SetUp() override
    {
        if (!fdeep::internal::kernel_level_supported(GetParam()))
            GTEST_SKIP() << "processor lacks this kernel level";
        fdeep::internal::force_kernel_level(GetParam());
    }
    void TearDown() override { fdeep::internal::clear_forced_kernel_level(); }
};

// The shape is asserted first so that the element reads below stay in range. A failed assertion
// leaves only this helper, not the calling test. rows must not be empty, since rows[0] gives the
// width.
void expect_rows(const fdeep::tensor& t, const std::vector<std::vector<float>>& rows, float tol)
{
    ASSERT_EQ(t.shape(), fdeep::tensor_shape(rows.size(), rows[0].size()));
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < rows[r].size(); ++c)
            EXPECT_NEAR(t.get(r, c), rows[r][c], tol) << "row " << r << " column " << c;
}

TEST_P(KernelLevels, ExamplesPassTheirStoredTestsAtOneMillionth)
{
    for (const char* name : {"bilstm_dense_example.json", "conv_stack_example.json"}) {
        std::istringstream text(nn_test::fixture(name));
        EXPECT_NO_THROW(fdeep::read_model(text, true, fdeep::dev_null_logger, 1e-6f)) << name;
    }
}

TEST_P(KernelLevels, BidirectionalHalvesAreAlignedWithInputTime)
{
    // Cut the example after its recurrent layer: forward states first, then
    // backward states, both at input time t.
    auto j = nlohmann::json::parse(nn_test::fixture("bilstm_dense_example.json"));
    // The three edits belong together: with the last layer gone, the output must name the
    // recurrent layer and the declared width must become 4, two forward and two backward states,
    // or the loader would refuse the model.
    j["architecture"]["config"]["layers"].erase(2);
    j["architecture"]["config"]["output_layers"] = nlohmann::json::parse(R"([["bidirectional", 0, 0]])");
    j["output_shapes"] = nlohmann::json::parse("[[null, 4]]");
    const auto m = fdeep::read_model_from_string(j.dump(), false, fdeep::dev_null_logger);
    const fdeep::tensor in(fdeep::tensor_shape(3, 4),
                           fdeep::float_vec{-1.25f, -1.0f, -0.75f, -0.5f, -0.25f, 0.0f, 0.25f, 0.5f, 0.75f, 1.0f,
                                            1.25f, 1.5f});
    const auto out = m.predict({in});
    ASSERT_EQ(out.size(), 1u);
    expect_rows(out[0],
                {{-0.4510396f, 0.1569607f, 0.1162800f, 0.0757093f},
                 {-0.3681038f, 0.1977607f, 0.0932574f, 0.1109438f},
                 {-0.2189956f, 0.1237275f, 0.0510181f, 0.1291240f}},
                2e-7f);
}

TEST_P(KernelLevels, ConvStackOutputsMatchReference)
{
    const auto m = fdeep::read_model_from_string(nn_test::fixture("conv_stack_example.json"), false,
                                                 fdeep::dev_null_logger);
    // 27 values for 3 frames of 9 by 1, giving one output row of 2 values per frame.
    const fdeep::float_vec x{-1.25f, 0.5f,  -0.5f, 1.25f, 0.25f,  -0.75f, 1.0f,  0.0f,  -1.0f,
                             0.75f,  -0.25f, -1.25f, 0.5f, -0.5f, 1.25f,  0.25f, -0.75f, 1.0f,
                             0.0f,   -1.0f, 0.75f, -0.25f, -1.25f, 0.5f,  -0.5f, 1.25f, 0.25f};
    const auto out = m.predict({fdeep::tensor(fdeep::tensor_shape(3, 9, 1), x)});
    expect_rows(out.at(0), {{0.3161627f, 0.1059858f}, {0.3420348f, 0.1257306f}, {0.4337445f, 0.1716761f}}, 2e-7f);
}

TEST_P(KernelLevels, SequencesOfAnyLengthIncludingEmpty)
{
    // frame holds the dimensions after the sequence length. softmax marks outputs that must sum to
    // 1 in each frame; the others are only checked one by one.
    struct net {
        const char* file;
        std::vector<std::size_t> frame;
        std::size_t outputs;
        bool softmax;
    };
    for (const net& n : {net{"bilstm_dense_example.json", {4}, 3, true}, net{"beat_small.json", {12}, 3, true},
                         net{"chord_small.json", {46, 1}, 6, false}}) {
        const auto m = fdeep::read_model_from_string(nn_test::fixture(n.file), false, fdeep::dev_null_logger);
        // Zero frames must yield an empty result that still has its output width, and the value
        // loop is then skipped.
        for (std::size_t frames : {0u, 1u, 2u, 37u}) {
            // The sequence length goes in front of the frame dimensions: 37 frames of {46, 1} make
            // (37, 46, 1), or 1702 values.
            std::vector<std::size_t> dims{frames};
            dims.insert(dims.end(), n.frame.begin(), n.frame.end());
            const fdeep::tensor_shape shape(dims);
            fdeep::float_vec x(shape.volume());
            for (std::size_t i = 0; i < x.size(); ++i)
                x[i] = std::sin(0.37f * static_cast<float>(i));
            const auto out = m.predict({fdeep::tensor(shape, x)});
            ASSERT_EQ(out.at(0).shape(), fdeep::tensor_shape(frames, n.outputs)) << n.file << " " << frames;
            for (std::size_t t = 0; t < frames; ++t) {
                float sum = 0.0f;
                for (std::size_t o = 0; o < n.outputs; ++o) {
                    const float v = out[0].get(t, o);
                    EXPECT_TRUE(v > 0.0f && v < 1.0f) << n.file;
                    sum += v;
                }
                if (n.softmax) {
                    EXPECT_NEAR(sum, 1.0f, 1e-6f) << n.file;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(All, KernelLevels, ::testing::Values(kernel_level::generic, kernel_level::avx2_fma),
                         [](const auto& info) {
                             // Names the instances in letters and digits only, as googletest
                             // requires of parameter names; a hyphen, as PrintTo writes, would be
                             // rejected.
                             return info.param == kernel_level::generic ? std::string("generic")
                                                                        : std::string("avx2");
                         });

TEST(Model, ReportsNameHashShapesAndParameterCount)
{
    const auto m = fdeep::read_model_from_string(nn_test::fixture("bilstm_dense_example.json"), false,
                                                 fdeep::dev_null_logger);
    EXPECT_EQ(m.name(), "model");
    EXPECT_EQ(m.hash(), "13f40b6756cecc4831faf8c9f62bc527dc25fd35649edb4ab170c7fee4ef0d86");
    // Zero stands for the free sequence length, which the export writes as null.
    EXPECT_EQ(m.get_input_shapes(), (std::vector<std::vector<std::size_t>>{{0, 4}}));
    EXPECT_EQ(m.get_output_shapes(), (std::vector<std::vector<std::size_t>>{{0, 3}}));
    // Two directions, each with 4 inputs * 8, 2 states * 8 and 8 biases, make 112; the dense layer
    // adds 4 * 3 weights and 3 biases, for 127 in total.
    EXPECT_EQ(m.parameter_count(), 2u * (4 * 8 + 2 * 8 + 8) + 4 * 3 + 3);
}

TEST(Model, VerificationLogsEachPassingCase)
{
    std::vector<std::string> lines;
    std::istringstream text(nn_test::fixture("bilstm_dense_example.json"));
    // The logger fills lines while read_model runs; the check for emptiness must come before
    // back(), which needs an element.
    fdeep::read_model(text, true, [&](const std::string& s) { lines.push_back(s); });
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("test case 0 passed"), std::string::npos);
}

}  // namespace

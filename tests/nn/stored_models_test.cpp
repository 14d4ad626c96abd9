// PyTorch exports (tools/nn) loaded with verification on: the C++ runtime must
// reproduce PyTorch's stored outputs within 1e-5 at every kernel level.
#include "nn_test_util.hpp"

#include "kernels.hpp"

#include <gtest/gtest.h>

#include <sstream>

using fdeep::internal::kernel_level;

namespace {

// A stored network and its expected parameter count, where 0 means the count is not checked.
struct exported {
    const char* path;
    std::size_t parameters;
};

// GoogleTest finds this by argument lookup and prints the path instead of the struct's raw bytes.
void PrintTo(const exported& e, std::ostream* os) { *os << e.path; }

class PyTorchExports : public ::testing::TestWithParam<std::tuple<exported, kernel_level>> {
protected:
    // Skipping returns before the level is forced, so an unsupported level is never selected.
    // TearDown runs after a skip as well, where clearing has nothing to undo.
    void SetUp() override
    {
        if (!fdeep::internal::kernel_level_supported(std::get<1>(GetParam())))
            GTEST_SKIP() << "processor lacks this kernel level";
        fdeep::internal::force_kernel_level(std::get<1>(GetParam()));
    }
    void TearDown() override { fdeep::internal::clear_forced_kernel_level(); }
};

TEST_P(PyTorchExports, MatchPyTorchWithinOneHundredThousandth)
{
    const exported& e = std::get<0>(GetParam());
    std::istringstream text(nn_test::read_text(e.path));
    // The second argument turns on the check against the stored outputs, with 1e-5 as its
    // tolerance. A mismatch therefore shows up while loading, before the count below is compared.
    const fdeep::model m = fdeep::read_model(text, true, fdeep::dev_null_logger, 1e-5f);
    if (e.parameters != 0) {
        EXPECT_EQ(m.parameter_count(), e.parameters);
    }
}

const exported kExports[] = {
    {NN_MODELS_DIR "/chord_net.json", 809144},
    {NN_MODELS_DIR "/beat_net.json", 99753},
    {NN_FIXTURES_DIR "/chord_small.json", 0},
    {NN_FIXTURES_DIR "/beat_small.json", 0},
};

// Four exports times two kernel levels give eight tests.
INSTANTIATE_TEST_SUITE_P(All, PyTorchExports,
                         ::testing::Combine(::testing::ValuesIn(kExports),
                                            ::testing::Values(kernel_level::generic, kernel_level::avx2_fma)),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // directories and extension are cut away: ".../chord_net.json" at the
                             // generic level becomes "chord_net_generic".
                             std::string name = std::get<0>(info.param).path;
                             name = name.substr(name.rfind('/') + 1);
                             name = name.substr(0, name.find('.'));
                             return name + (std::get<1>(info.param) == kernel_level::generic ? "_generic" : "_avx2");
                         });

// Loads without verification, since only the shapes are compared here; the parameterized test
// above covers the outputs.
TEST(ShippedModels, HaveTheEngineShapes)
{
    const auto chord = fdeep::read_model_from_string(nn_test::read_text(NN_MODELS_DIR "/chord_net.json"), false,
                                                     fdeep::dev_null_logger);
    EXPECT_EQ(chord.get_input_shapes(), (std::vector<std::vector<std::size_t>>{{0, 180, 1}}));
    EXPECT_EQ(chord.get_output_shapes(), (std::vector<std::vector<std::size_t>>{{0, 24}}));
    const auto beat = fdeep::read_model_from_string(nn_test::read_text(NN_MODELS_DIR "/beat_net.json"), false,
                                                    fdeep::dev_null_logger);
    EXPECT_EQ(beat.get_input_shapes(), (std::vector<std::vector<std::size_t>>{{0, 320}}));
    EXPECT_EQ(beat.get_output_shapes(), (std::vector<std::vector<std::size_t>>{{0, 3}}));
}

}  // namespace

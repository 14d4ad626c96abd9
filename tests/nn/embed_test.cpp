// A model compiled in with sorvi_embed_text loads from memory.
#include "nn_test_util.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <string>

// C linkage keeps both names unmangled, so they match the embedded symbols.
extern "C" const char nnTestEmbeddedModel[];
extern "C" const std::size_t nnTestEmbeddedModel_size;

TEST(EmbeddedText, HoldsTheFileAndLoads)
{
    const std::string text(nnTestEmbeddedModel, nnTestEmbeddedModel_size);
    EXPECT_EQ(text, nn_test::fixture("beat_small.json"));
    // The size leaves out the terminator, which must still follow the text.
    EXPECT_EQ(nnTestEmbeddedModel[nnTestEmbeddedModel_size], '\0');
    std::istringstream in(text);
    EXPECT_NO_THROW(fdeep::read_model(in, true, fdeep::dev_null_logger, 1e-5f));
}

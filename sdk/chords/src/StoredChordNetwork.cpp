#include "Sorvi/engine/ChordNetwork.h"

#include "foundation/FlushToZero.h"

#include <fdeep/fdeep.hpp>

#include <cstddef>
#include <sstream>
#include <string>

// The stored chord network, compiled in from resources/models/chord_net.json.
extern "C" const char chordNetworkText[];
extern "C" const std::size_t chordNetworkText_size;

namespace tavrin {

namespace {
class StoredChordNetwork final : public ChordNetwork
{
public:
    StoredChordNetwork()
    {
        std::istringstream text(std::string(chordNetworkText, chordNetworkText_size));
        model = fdeep::read_model(text, false, fdeep::dev_null_logger, 1e-5f);
    }

    void predict(const float* input, int numFrames, int numBands, std::vector<float>& output) override
    {
        // The stored batch normalisation holds subnormal means and variances
        // for the channels that never fired in training; read as zero they
        // give the same outputs without a slow assist per frame.
        const ScopedFlushToZero flush;
        const auto count = static_cast<std::size_t>(numFrames) * static_cast<std::size_t>(numBands);
        fdeep::tensor tensor(fdeep::tensor_shape(static_cast<std::size_t>(numFrames), static_cast<std::size_t>(numBands), 1),
                             fdeep::float_vec(input, input + count));
        const fdeep::tensors outputs = model.predict({tensor});
        const auto& values = *outputs.front().as_vector();
        output.assign(values.begin(), values.end());
    }

private:
    fdeep::model model;
};
} // namespace

std::unique_ptr<ChordNetwork> loadStoredChordNetwork() { return std::make_unique<StoredChordNetwork>(); }

} // namespace tavrin

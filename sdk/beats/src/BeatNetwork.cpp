#include "BeatNetwork.h"

#include "foundation/FlushToZero.h"

#include <fdeep/fdeep.hpp>

#include <sstream>
#include <string>

extern "C" const char beatNetworkJson[];
extern "C" const std::size_t beatNetworkJson_size;

namespace {

class StoredBeatNetwork final : public vexRUNGBeatNetwork
{
public:
    StoredBeatNetwork()
    {
        std::istringstream text(std::string(beatNetworkJson, beatNetworkJson_size));
        model = fdeep::read_model(text, false, fdeep::dev_null_logger, 0.0001f, fdeep::layer_creators());
    }

    std::vector<float> predict(std::vector<float> features, std::size_t frames) const override
    {
        // Saturated tanh gates underflow on their way to exactly 1; flushed,
        // they arrive there without a slow assist.
        const tavrin::ScopedFlushToZero flush;
        features.resize(frames * kBeatFeaturesPerFrame);
        fdeep::tensors inputs;
        inputs.emplace_back(fdeep::tensor_shape(frames, static_cast<std::size_t>(kBeatFeaturesPerFrame)),
                            std::move(features));
        // The model frees the frames once the first layer has read them.
        return model.predict(std::move(inputs)).front().to_vector();
    }

private:
    fdeep::model model;
};

} // namespace

std::unique_ptr<vexRUNGBeatNetwork> loadStoredBeatNetwork()
{
    return std::make_unique<StoredBeatNetwork>();
}

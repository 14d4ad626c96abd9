#pragma once

#include <memory>
#include <vector>

namespace tavrin {

// The stored chord network: (frames, 180, 1) log-band values in, (frames, 24)
// activations out, in one run over the whole file.
class ChordNetwork
{
public:
    virtual ~ChordNetwork() = default;
    // input holds numFrames rows of numBands values; output receives
    // numFrames rows of 24 values.
    virtual void predict(const float* input, int numFrames, int numBands, std::vector<float>& output) = 0;
};

// The network compiled into the library.
std::unique_ptr<ChordNetwork> loadStoredChordNetwork();

} // namespace tavrin

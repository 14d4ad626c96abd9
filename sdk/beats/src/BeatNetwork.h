#pragma once

// The beat network stage: [frames x 320] feature frames in, [frames x 3]
// activations out (beat that is not a downbeat, downbeat, no beat; each row
// sums to 1).

#include <cstddef>
#include <memory>
#include <vector>

class vexRUNGBeatNetwork
{
public:
    virtual ~vexRUNGBeatNetwork() = default;
    // Takes the frames by value: a caller done with its store moves it in,
    // and the network input is then no second copy of it.
    virtual std::vector<float> predict(std::vector<float> features, std::size_t frames) const = 0;
};

// The compiled-in network; throws when it cannot be read.
std::unique_ptr<vexRUNGBeatNetwork> loadStoredBeatNetwork();

inline constexpr int kBeatFeaturesPerFrame = 320;
inline constexpr int kBeatActivationsPerFrame = 3;

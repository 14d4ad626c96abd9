#pragma once

// Viterbi decoding over the grouped bar-pointer state space. Only beat and
// downbeat states have several predecessors and need a maximum search; all
// other states take the score of the state just before them (a shifted copy),
// apart from the first position after each beat.

#include "BeatModels.h"

#include "foundation/Vector.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct vexRUNGDecoderWorkspace
{
    explicit vexRUNGDecoderWorkspace(const vexRUNGTransitionModel* transitionModel);

    // One row of count back-pointers per frame, zeroed.
    void resizeFrames(std::size_t frames);
    int* backPointersOf(std::size_t frame) { return backPointers.data() + frame * static_cast<std::size_t>(count); }

    const vexRUNGTransitionModel* transitionModel;
    int count = 0;                              // states with more than one predecessor
    std::vector<std::uint8_t> singlePredecessor; // per state
    std::vector<int> compactIndex;               // per state: slot, or -1 for a single predecessor
    std::vector<int> backPointers;               // frames x count
};

class vexRUNGViterbiDecoder
{
public:
    vexRUNGViterbiDecoder(vexRUNGTransitionModel* transitionModel, vexRUNGObservationModel* observationModel);

    // Fills path with one state per activation row ([numFrames x 3]: beat,
    // downbeat, no beat). Needs a grouped state space.
    void decode(const float* activations, std::size_t numFrames, std::vector<int>& path);

private:
    void decodeSorted(const float* activations, std::size_t numFrames, std::vector<int>& path);

    vexRUNGTransitionModel* transitionModel;
    vexRUNGObservationModel* observationModel;
    tavrin::Vector<float> initialProbabilities;
    vexRUNGDecoderWorkspace workspace;
};

#pragma once

// Viterbi decoding over the grouped bar-pointer state space. Only beat and
// downbeat states have several predecessors and need a maximum search; all
// other states take the score of the state just before them (a shifted copy),
// apart from the first position after each beat.

#include "BeatModels.h"

#include "foundation/Vector.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

// The back-pointers of one decoding: per frame, for every state with several
// predecessors, the position of the chosen one in the state's predecessor
// list. A position is stored in the narrowest unsigned width that holds the
// longest list of the state space (one byte with the default settings), not
// as a state index: over hours of audio these rows are most of the decoder's
// memory.
class vexRUNGBackPointers
{
public:
    void configure(std::size_t slotsPerFrame, int maxPredecessors);
    // One row per frame, not cleared: the decoding writes every slot. The
    // storage is kept when the size does not change.
    void resizeFrames(std::size_t frames);

    void set(std::size_t frame, int slot, int position)
    {
        std::uint8_t* entry = bytes.get() + (frame * slots + static_cast<std::size_t>(slot)) * width;
        switch (width) {
        case 1: *entry = static_cast<std::uint8_t>(position); break;
        case 2: store<std::uint16_t>(entry, position); break;
        default: store<std::uint32_t>(entry, position); break;
        }
    }

    int get(std::size_t frame, int slot) const
    {
        const std::uint8_t* entry = bytes.get() + (frame * slots + static_cast<std::size_t>(slot)) * width;
        switch (width) {
        case 1: return *entry;
        case 2: return static_cast<int>(load<std::uint16_t>(entry));
        default: return static_cast<int>(load<std::uint32_t>(entry));
        }
    }

    std::size_t bytesPerEntry() const { return width; }
    std::size_t memoryBytes() const { return size; }

private:
    template <typename T>
    static void store(std::uint8_t* entry, int value)
    {
        const T v = static_cast<T>(value);
        std::memcpy(entry, &v, sizeof v);
    }
    template <typename T>
    static T load(const std::uint8_t* entry)
    {
        T v;
        std::memcpy(&v, entry, sizeof v);
        return v;
    }

    std::size_t slots = 0;
    std::size_t width = 1;
    std::size_t size = 0;
    struct Release
    {
        void operator()(std::uint8_t* p) const;
    };
    std::unique_ptr<std::uint8_t, Release> bytes;
};

struct vexRUNGDecoderWorkspace
{
    explicit vexRUNGDecoderWorkspace(const vexRUNGTransitionModel* transitionModel);

    // Room for the back-pointers of `frames` frames; the decoding writes every
    // slot of every frame.
    void resizeFrames(std::size_t frames) { backPointers.resizeFrames(frames); }

    // The states that share one predecessor list (all beat states of one
    // beat of a meter, all downbeat states) search it side by side, kLanes of
    // them at a time: their weights lie column by column, for each
    // predecessor the weights of all the list's states, padded with zeros to
    // a multiple of kLanes states.
    static constexpr int kLanes = 8;

    struct SearchList
    {
        int source = 0;  // offset of its predecessors in sources, and of their scores when gathered
        int length = 0;  // predecessors
        int columns = 0; // offset of its weights in columnWeights
        int width = 0;   // its states, padded to a multiple of kLanes
        std::vector<int> states;
    };

    const vexRUNGTransitionModel* transitionModel;
    int count = 0;                               // states with more than one predecessor
    std::vector<std::uint8_t> singlePredecessor; // per state
    std::vector<int> compactIndex;               // per state: slot, or -1 for a single predecessor
    vexRUNGBackPointers backPointers;            // frames x count

    // Filled only for a grouped state space: the distinct predecessor lists
    // of the states before the first non-beat state, each gathered once per
    // frame.
    std::vector<SearchList> lists;
    std::vector<int> sources;
    std::vector<float> columnWeights;
    // States after the beat block whose one predecessor is not the state just
    // before them (the first position after each beat), with that predecessor.
    std::vector<std::pair<int, int>> exceptions;
};

class vexRUNGViterbiDecoder
{
public:
    vexRUNGViterbiDecoder(vexRUNGTransitionModel* transitionModel, vexRUNGObservationModel* observationModel);

    // Fills path with one state per activation row ([numFrames x 3]: beat,
    // downbeat, no beat). Needs a grouped state space.
    void decode(const float* activations, std::size_t numFrames, std::vector<int>& path);

    // Width of one stored back-pointer: 1 byte unless a state has more than
    // 256 predecessors.
    std::size_t getBackPointerBytes() const { return workspace.backPointers.bytesPerEntry(); }

private:
    void decodeSorted(const float* activations, std::size_t numFrames, std::vector<int>& path);

    vexRUNGTransitionModel* transitionModel;
    vexRUNGObservationModel* observationModel;
    tavrin::Vector<float> initialProbabilities;
    vexRUNGDecoderWorkspace workspace;
};

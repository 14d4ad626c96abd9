#pragma once

// The engine inside every beat tracker instance: collects the feature frames
// of the whole stream, runs the beat network over all of them at once and
// decodes its activations into beat and downbeat times.

#include "BeatFeatureExtractor.h"
#include "BeatModels.h"
#include "BeatNetwork.h"
#include "BeatStateSpace.h"
#include "BeatViterbiDecoder.h"

#include "foundation/AudioBlock.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct vexRUNGDecodedTimes
{
    std::vector<float> downbeatTimes;
    std::vector<float> beatTimes; // includes the downbeats
};

class vexRUNGTracker
{
public:
    struct Parameters
    {
        float fTempoMinBpm = 60.0f;
        float fTempoMaxBpm = 240.0f;
        std::vector<std::uint64_t> meters{3, 4};
        float fTempoChangeLambda = 180.0f;   // steepness of the tempo-change penalty at a beat
        float fMeterKeepProbability = 0.95f; // staying in the meter at a bar line
        float fObservationLambda = 40.0f;    // the no-beat activation is divided by this minus 1
    };

    struct ProcessSetup
    {
        float fSampleRate = 44100.0f;
        std::size_t iMaxBlockSize = 4096;
    };

    // Loads the compiled-in network.
    vexRUNGTracker() : vexRUNGTracker(loadStoredBeatNetwork()) {}
    explicit vexRUNGTracker(std::unique_ptr<vexRUNGBeatNetwork> network);
    ~vexRUNGTracker();

    // Prepares the feature extractor and builds the state space and models.
    void setParameters(const Parameters& parameters, ProcessSetup setup);

    void process(tavrin::AudioBlockView<const float> block);
    // Starts a new stream; keeps the parameters, the network, the last
    // activations, the decoding objects and the path.
    void reset();

    // Runs the network over every frame so far plus the frames of a flush of
    // the pending input; the flushed frames are dropped again afterwards. A
    // final run hands the whole store to the network, which leaves it empty.
    void runNetwork(bool bIsFinal);
    bool hasActivations() const { return !activations.empty(); }
    vexRUNGDecodedTimes decode();

    bool hasAudio() const { return audioSeen; }
    // Every feature frame so far, in one array (a copy of the store).
    std::vector<float> getFeatures() const;
    const std::vector<float>& getActivations() const { return activations; }
    std::size_t getNumActivationFrames() const { return activations.size() / kBeatActivationsPerFrame; }
    const tavrin::vexRUNGStateSpace* getStateSpace() const { return stateSpace.get(); }
    const Parameters& getParameters() const { return parameters; }

    // The number of tempo samples: the range in BPM rounded half away from
    // zero, one sample per BPM. Over the default 60 to 240 BPM these 180
    // log-spaced samples give every integer beat interval from 100 down to
    // 25 frames, so every tempo whose beat lasts a whole number of frames is
    // followed at its own interval, 120 BPM (50 frames) among them; a cap of
    // 50 samples skipped 50, 41, 46, 53, 56, 59, 61 frames and more. (Narrow
    // or slow ranges may still skip intervals: the log spacing is finer than
    // the intervals' spacing only where the range is wide enough.)
    static int numTempiFor(float fTempoMinBpm, float fTempoMaxBpm);

private:
    void rebuildModel();
    // Moves all but the newest frames of `features` into a finished chunk.
    void storeChunk();

    bool audioSeen = false;
    Parameters parameters;
    vexRUNGFeatureExtractor featureExtractor;
    // The feature store: finished chunks of frames, oldest first, then the
    // newest frames, to which the extractor appends. Fixed chunks instead of
    // one growing array: hours of audio are hundreds of MB, and a growing
    // array would hold an old and a new copy of them whenever it grows.
    std::vector<std::vector<float>> featureChunks;
    std::vector<float> features;
    std::unique_ptr<vexRUNGBeatNetwork> network;
    std::vector<float> activations; // [frames x 3]
    std::unique_ptr<tavrin::vexRUNGStateSpace> stateSpace;
    std::unique_ptr<vexRUNGTransitionModel> transitionModel;
    std::unique_ptr<vexRUNGObservationModel> observationModel;
    std::unique_ptr<vexRUNGViterbiDecoder> decoder;
    std::vector<int> path;
};

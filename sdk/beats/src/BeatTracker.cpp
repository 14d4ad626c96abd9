#include "BeatTracker.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

vexRUNGTracker::vexRUNGTracker(std::unique_ptr<vexRUNGBeatNetwork> network_) : network(std::move(network_))
{
    if (!network)
        throw std::invalid_argument("network");
}

vexRUNGTracker::~vexRUNGTracker() = default;

int vexRUNGTracker::numTempiFor(float fTempoMinBpm, float fTempoMaxBpm)
{
    return static_cast<int>(std::lround(fTempoMaxBpm - fTempoMinBpm));
}

void vexRUNGTracker::setParameters(const Parameters& parameters_, ProcessSetup setup)
{
    parameters = parameters_;
    featureExtractor.prepare(setup.fSampleRate, setup.iMaxBlockSize);
    rebuildModel();
}

void vexRUNGTracker::rebuildModel()
{
    std::vector<int> meters(parameters.meters.begin(), parameters.meters.end());
    // Built completely before anything is replaced, so a failure leaves the
    // previous decoding objects in place.
    auto newSpace = std::make_unique<tavrin::vexRUNGStateSpace>(
        10, parameters.fTempoMinBpm, parameters.fTempoMaxBpm,
        numTempiFor(parameters.fTempoMinBpm, parameters.fTempoMaxBpm), std::move(meters), true);
    auto newTransitions = std::make_unique<vexRUNGTransitionModel>(newSpace.get(), parameters.fTempoChangeLambda,
                                                                   parameters.fMeterKeepProbability);
    auto newObservations = std::make_unique<vexRUNGObservationModel>(newSpace.get(), parameters.fObservationLambda);
    auto newDecoder = std::make_unique<vexRUNGViterbiDecoder>(newTransitions.get(), newObservations.get());
    decoder = std::move(newDecoder);
    observationModel = std::move(newObservations);
    transitionModel = std::move(newTransitions);
    stateSpace = std::move(newSpace);
}

void vexRUNGTracker::process(tavrin::AudioBlockView<const float> block)
{
    audioSeen = true;
    featureExtractor.process(block, &features);
}

void vexRUNGTracker::reset()
{
    features.clear();
    audioSeen = false;
    featureExtractor.reset();
}

void vexRUNGTracker::runNetwork(bool bIsFinal)
{
    // The flushed frames must not stay, whether the run succeeds or not:
    // later audio continues the stream where it left off.
    struct CutBack
    {
        std::vector<float>& features;
        std::size_t size;
        ~CutBack() { features.resize(std::min(size, features.size())); }
    } cutBack{features, features.size()};

    featureExtractor.finalise(&features, bIsFinal);
    const std::size_t frames = featureExtractor.getNumFrames(features).first;
    std::vector<float> output;
    if (frames > 0) {
        // After the final run nothing is appended to the store or run again
        // before a reset empties it, so the network takes the frames over
        // instead of a copy: for hours of audio they are hundreds of MB.
        output = bIsFinal ? network->predict(std::move(features), frames) : network->predict(features, frames);
        if (output.size() != frames * kBeatActivationsPerFrame)
            throw std::runtime_error("beat network output does not match its input");
    }
    activations = std::move(output);
}

vexRUNGDecodedTimes vexRUNGTracker::decode()
{
    if (!decoder)
        throw std::logic_error("vexRUNGTracker::decode before setParameters");
    path.clear();
    decoder->decode(activations.data(), getNumActivationFrames(), path);
    vexRUNGDecodedTimes times;
    times.downbeatTimes = stateSpace->getDownbeatTimes(path.data(), path.size());
    times.beatTimes = stateSpace->getBeatTimes(path.data(), path.size());
    return times;
}

#include "BeatTracker.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <type_traits>
#include <utility>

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

namespace {
// Frames per finished chunk of the feature store (42 MB of 320 floats), and
// the newest frames kept with the extractor: it differences each frame with
// frames up to two earlier. Chunks this large are mapped from the system on
// their own and returned to it when freed, so the gathered network input
// grows as the chunks go; small ones would come from the heap, which keeps
// freed memory resident.
constexpr std::size_t kChunkFrames = 32768;
constexpr std::size_t kKeptFrames = 4;

// The chunks and the newest frames in one array; when they are not const,
// each chunk is released as soon as it is copied, so that the frames never
// exist twice.
template <class Chunks, class Frames>
std::vector<float> gatherFeatures(Chunks& chunks, Frames& newest)
{
    constexpr bool release = !std::is_const_v<Frames>;
    if constexpr (release)
        if (chunks.empty())
            return std::move(newest);
    std::size_t total = newest.size();
    for (const auto& chunk : chunks)
        total += chunk.size();
    std::vector<float> all;
    all.reserve(total);
    for (auto& chunk : chunks) {
        all.insert(all.end(), chunk.begin(), chunk.end());
        if constexpr (release)
            std::vector<float>().swap(chunk);
    }
    all.insert(all.end(), newest.begin(), newest.end());
    if constexpr (release) {
        chunks.clear();
        std::vector<float>().swap(newest);
    }
    return all;
}
} // namespace

namespace {
// Room for a whole chunk and the frames of a few more blocks, reserved at
// once: the store then never moves while it fills (pages that are never
// written are never made resident, so a short file costs no more).
constexpr std::size_t kStoreFrames = kChunkFrames + kKeptFrames + 64;

void reserveStore(std::vector<float>& store)
{
    if (store.capacity() < kStoreFrames * kBeatFeaturesPerFrame)
        store.reserve(kStoreFrames * kBeatFeaturesPerFrame);
}
} // namespace

void vexRUNGTracker::process(tavrin::AudioBlockView<const float> block)
{
    audioSeen = true;
    reserveStore(features);
    featureExtractor.process(block, &features);
    if (features.size() >= (kChunkFrames + kKeptFrames) * kBeatFeaturesPerFrame)
        storeChunk();
}

void vexRUNGTracker::storeChunk()
{
    // The filled store becomes the chunk as it is; only the newest frames
    // are copied into a fresh store.
    const std::size_t moved = features.size() / kBeatFeaturesPerFrame - kKeptFrames;
    const auto end = features.begin() + static_cast<std::ptrdiff_t>(moved * kBeatFeaturesPerFrame);
    std::vector<float> store;
    reserveStore(store);
    store.assign(end, features.end());
    featureChunks.push_back(std::move(features));
    featureChunks.back().resize(moved * kBeatFeaturesPerFrame);
    features = std::move(store);
}

std::vector<float> vexRUNGTracker::getFeatures() const
{
    return gatherFeatures(featureChunks, features);
}

void vexRUNGTracker::reset()
{
    featureChunks.clear();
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
    // After the final run nothing is appended to the store or run again
    // before a reset empties it, so the network takes the frames over
    // instead of a copy: for hours of audio they are hundreds of MB.
    std::vector<float> input = bIsFinal ? gatherFeatures(featureChunks, features)
                                        : gatherFeatures(std::as_const(featureChunks), std::as_const(features));
    const std::size_t frames = featureExtractor.getNumFrames(input).first;
    std::vector<float> output;
    if (frames > 0) {
        output = network->predict(std::move(input), frames);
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

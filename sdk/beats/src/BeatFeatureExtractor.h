#pragma once

// Turns audio, block by block, into the beat network's input: one frame of
// 320 values every 441 samples at 44100 Hz (10 ms). Each frame holds, for
// frame sizes 1024, 2048 and 4096 centred on the frame's sample, the
// log-compressed band magnitudes log10(1 + x) of a log-spaced filterbank
// and their positive differences to an earlier frame.

#include "BeatFilterbanks.h"

#include "Algorithms/Downmixer"
#include "Algorithms/Fft"
#include "Algorithms/Resampler"
#include "Algorithms/RingBuffer"
#include "foundation/AudioBlock.h"
#include "foundation/ComplexVector.h"
#include "foundation/Vector.h"

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

class vexRUNGFeatureExtractor
{
public:
    static constexpr float kAnalysisRate = 44100.0f;
    static constexpr std::size_t kHopSize = 441;
    static constexpr std::size_t kFrameSize = 4096;
    static constexpr std::size_t kInitialLatency = 157; // 5 x 441 - 2048: frame 0 is centred on sample 0
    static constexpr int kWarmupHops = 4;
    // The resampler keeps history for a bounded number of input samples per
    // output sample; above this rate (64 x 44100 Hz) it could not convert
    // safely.
    static constexpr float kMaxSampleRate = 2822400.0f;
    static constexpr std::array<int, kNumResolutions> kDifferenceLags{1, 1, 2};

    // Loads the filterbanks; not usable before prepare.
    vexRUNGFeatureExtractor();

    // Throws std::invalid_argument("fSampleRate") for a rate that is not
    // positive or above kMaxSampleRate.
    void prepare(float fSampleRate, std::size_t iMaxBlockSize);
    // Appends one frame per completed hop. A block longer than the prepared
    // maximum throws std::invalid_argument("block"). On a failure the store
    // is cut back to its last whole frame.
    void process(tavrin::AudioBlockView<const float> block, std::vector<float>* features);
    // Feeds zeros until the last audio reaches a frame centre. Unless final,
    // the stream state is restored afterwards (also on failure), so later
    // blocks continue as if no flush had happened.
    void finalise(std::vector<float>* features, bool bIsFinal);
    // {whole frames in the store, values per frame}.
    std::pair<std::size_t, int> getNumFrames(const std::vector<float>& features) const;
    void reset();

    int getFeaturesPerFrame() const { return featuresPerFrame; }
    const vexRUNGFilterbanks& getFilterbanks() const { return filterbanks; }

private:
    void loadFilterbanks();
    void processMono(tavrin::VectorView<const float> mono, std::vector<float>* features);
    void computeFrame(std::vector<float>* features);
    void clearFrame();
    // Shifts one hop of kHopSize samples into the frame.
    void slideFrame(const float* hop);

    // What a non-final flush must put back: the samples pending in the
    // latency buffer, the sliding frame and the warm-up count.
    struct StreamState
    {
        std::vector<float> pending;
        std::vector<float> frameRefill; // hops that end in the sliding frame
        int warmupHops = 0;
        bool started = false;
    };
    StreamState saveStream();
    // Allocates nothing; with the buffers as prepare left them it cannot fail.
    void restoreStream(const StreamState& state);

    float fSampleRate = kAnalysisRate;
    std::size_t iMaxBlockSize = 4096;
    bool started = false;
    tavrin::Vector<float> monoBuffer;
    Resampler resampler;
    bool flushing = false;
    tavrin::Vector<float> resampledBuffer;
    RingBuffer latencyBuffer;
    int warmupHops = 0;
    tavrin::Vector<float> hopBuffer;
    tavrin::Vector<float> frameBuffer; // the latest kFrameSize samples, oldest first
    std::array<Fft, kNumResolutions> ffts;
    tavrin::ComplexAudioBlock spectrum;
    tavrin::Vector<float> magnitudes;
    int featuresPerFrame = 0;
    vexRUNGFilterbanks filterbanks;
};

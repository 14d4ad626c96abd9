#pragma once

#include "Sorvi/engine/ChordNetwork.h"
#include "Sorvi/engine/FilterDesign.h"
#include "Sorvi/engine/FloatArray.h"
#include "Sorvi/engine/Tuning.h"

#include "foundation/CBuffSrc.h"
#include "foundation/FrameBuffers.h"

#include <memory>
#include <vector>

class CResampleBase;
class CvorskfFFT_If;

namespace ChromagramExtraction {

// The chord engine's front end: downmix, resample to 5512 Hz, 1024-sample
// Hann frames with a hop of 551, 180 log-frequency bands a third of a semitone
// apart from 65.4 Hz; silence marking, the file's value range and the tuning
// estimate; at finish the network input, and on request the network stage.
class FilterBank
{
public:
    static constexpr int maxBlockSize = 16384;
    static constexpr int frameSize = 1024;
    static constexpr int hopSize = 551;
    static constexpr float analysisRate = 5512.0f;
    static constexpr int binsPerSemitone = 3;
    static constexpr int upsampleFactor = 2;
    static constexpr int numOutputs = 24;
    // 2^-15: frames at or below this RMS are silent.
    static constexpr float silenceThreshold = 3.0517578e-5f;
    // The resampler holds history for at most about a thousand input samples
    // per output sample; faster input rates cannot be converted safely.
    static constexpr float maxSampleRate = 3072000.0f;

    // Loads the stored chord network. std::invalid_argument("fSampleRate")
    // (not positive, not finite or above maxSampleRate),
    // ("iFileSizeInFrames") or ("iNumOfChannels") for bad arguments.
    FilterBank(float fSampleRate, int iFileSizeInFrames, int iNumOfChannels);
    // With a network of the caller's (none: the stage cannot run, but the
    // front end and the network input work as usual).
    FilterBank(float fSampleRate, int iFileSizeInFrames, int iNumOfChannels,
               std::unique_ptr<tavrin::ChordNetwork> network);
    virtual ~FilterBank();

    FilterBank(const FilterBank&) = delete;
    FilterBank& operator=(const FilterBank&) = delete;

    // One block of iNumFrames frames, one pointer per channel. False, with
    // nothing consumed, above maxBlockSize; a count of 0 or less reads nothing.
    bool process(const float* const* ppfInput, int iNumFrames);
    // Analyses the held samples, estimates the tuning and builds the network input.
    void flush();
    // The network stage: tuning shift, one network run, time resampling.
    // Returns the decoder input: buffer 0 one row of 24 values per decoder
    // frame (network outputs 12 to 23, then 0 to 11), buffer 1 each frame's
    // time in seconds.
    CTBufferSet computeChromagram();

    // Analysis of one frame of frameSize samples.
    void processFrame(const float* frame);

    // The network input as the network receives it: the stored rows shifted by
    // the tuning deviation (numNetworkFrames x 180). The stored rows stay as
    // they are, so the shift is never applied twice.
    std::vector<float> getShiftedNetworkInput() const;
    // The band shift for a tuning frequency: -2 to 1 whole bands.
    static int tuningShift(float tuningFrequency);

    int getNumBands() const { return numBands; }
    int getNumChannels() const { return numChannels; }
    int getNumFrames() const { return frameIndex; }
    // Resampled samples analysed over the whole stream (valid after flush).
    long long getResampledLength() const { return totalResampled - trimmed; }
    const std::vector<float>& getFrameRows() const { return frameRows; }
    const std::vector<int>& getSilentFrames() const { return silentFrames; }
    float getGlobalMin() const { return globalMin; }
    float getGlobalMax() const { return globalMax; }
    float getTuningFrequency() const { return tuningFrequency; }
    const float* getWhitenedSum() const { return whitenedSum.data; }
    const tavrin::LogFilterBankDesign& getDesign() const { return design; }
    int getNumNetworkFrames() const { return numNetworkFrames; }
    const std::vector<float>& getNetworkInput() const { return networkInput; }
    const std::vector<float>& getNetworkOutput() const { return networkOutput; }

private:
    void setUpAnalysis();
    void drainStartBuffer();
    void resampleAndAnalyse(const float* mono, int numFrames);
    void buildNetworkInput();
    void resampleActivations(CTBufferSet& result, int chordHalfOffset, int rootHalfOffset) const;
    void release();

    float sampleRate;
    int numChannels;
    tavrin::FloatArray mixBuffer;
    CResampleBase* resampler = nullptr;
    // Input gathered before the resampler's first call, and the length that
    // call needs (well above the resampler's margin at every supported rate).
    static constexpr int startLength = 4096;
    std::vector<float> startBuffer;
    bool resamplerStarted = false;
    long long totalInputFrames = 0;
    long long totalResampled = 0;
    long long trimmed = 0;
    tavrin::FloatArray resampledBuffer;
    CBuffSrc frameSource;
    tavrin::FloatArray frameBuffer;
    CvorskfFFT_If* fft = nullptr;
    tavrin::FloatArray spectrum;
    tavrin::LogFilterBankDesign design;
    int numBands = 0;
    tavrin::FloatArray bandValues;

    float globalMax = -1.0f;
    float globalMin = -1.0f;
    int frameIndex = 0;
    std::vector<int> silentFrames;
    std::vector<float> frameRows; // frameIndex x numBands

    bool useWhitening = true;
    tavrin::SpectralWhitening whitening;
    ::Vector whitenedBands;
    ::Vector whitenedSum;
    tavrin::TuningFrequencyEstimation tuning;
    float tuningFrequency = 0.0f;

    std::unique_ptr<tavrin::ChordNetwork> network;
    std::vector<float> networkInput;  // numNetworkFrames x numBands, unshifted
    std::vector<float> networkOutput; // numNetworkFrames x 24
    int numNetworkFrames = 0;
    int numDecoderFrames = 0;
};

} // namespace ChromagramExtraction

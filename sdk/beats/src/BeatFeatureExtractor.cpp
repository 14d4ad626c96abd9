/*
 * Audio comes in as blocks at the input rate and leaves as feature frames appended to a store the
 * caller owns. prepare must come before any audio. Then process mixes a block to mono, resamples
 * it unless it is already at 44100 Hz, and queues it; each full hop taken from the queue slides
 * the frame and, after the warm-up, computeFrame appends 320 values. That store is also the
 * history for the differences, so a stream has to keep passing the same one. finalise pushes the
 * tail through with zeros, and reset begins a new stream without touching the store.
 */
#include "BeatFeatureExtractor.h"

#include "foundation/KernelTable.h"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace {

// Turns a natural logarithm into a base-10 one: log10(x) = ln(x) / ln(10).
constexpr float kOneOverLn10 = 0.4342945f;

// Cuts the store back to its last whole frame unless dismissed: a failure in
// the middle of a frame must not leave later frames misaligned.
class WholeFrameGuard
{
public:
    WholeFrameGuard(std::vector<float>* features, int featuresPerFrame)
        : features(features), featuresPerFrame(static_cast<std::size_t>(featuresPerFrame))
    {
    }
    ~WholeFrameGuard()
    {
        // Integer division drops the partial frame: with 320 values per frame, 700 values become
        // 700 / 320 * 320 = 640. The resize can only shrink, so the destructor never allocates.
        if (armed)
            features->resize(features->size() / featuresPerFrame * featuresPerFrame);
    }
    void dismiss() { armed = false; }

private:
    std::vector<float>* features;
    std::size_t featuresPerFrame;
    bool armed = true;
};

} // namespace

vexRUNGFeatureExtractor::vexRUNGFeatureExtractor()
{
    // Sized for the longest frame, 4096 / 2 + 1 = 2049 bins; the shorter transforms use the first
    // 513 or 1025 of them.
    spectrum.setSize(1, kFrameSize / 2 + 1);
    magnitudes.resize(kFrameSize / 2 + 1);
    // Each band yields a magnitude and a difference: 2 * (22 + 46 + 92) = 320.
    featuresPerFrame = 0;
    for (int count : kResolutionBandCounts)
        featuresPerFrame += 2 * count;
    loadFilterbanks();
}

void vexRUNGFeatureExtractor::loadFilterbanks()
{
    filterbanks = loadStoredBeatFilterbanks();
}

void vexRUNGFeatureExtractor::prepare(float fSampleRate_, std::size_t iMaxBlockSize_)
{
    // Written as a negated range so that NaN, which fails every comparison, is refused as well.
    if (!(fSampleRate_ > 0.0f && fSampleRate_ <= kMaxSampleRate))
        throw std::invalid_argument("fSampleRate");
    if (iMaxBlockSize_ == 0)
        throw std::invalid_argument("iMaxBlockSize");
    fSampleRate = fSampleRate_;
    iMaxBlockSize = iMaxBlockSize_;
    monoBuffer.resize(iMaxBlockSize);
    std::size_t latencyCapacity = iMaxBlockSize;
    if (fSampleRate != kAnalysisRate) {
        Resampler::Parameters parameters;
        parameters.numChannels = 1;
        parameters.inputSampleRate = fSampleRate;
        parameters.outputSampleRate = kAnalysisRate;
        parameters.useFixedInputBlockSize = true;
        parameters.maxFixedBlockSize = iMaxBlockSize;
        parameters.interpolatorLength = 3;
        resampler.prepare(parameters);
        resampledBuffer.resize(resampler.getMaxOutputBlockSize());
        latencyCapacity = resampler.getMaxOutputBlockSize();
    }
    // processMono leaves fewer than kHopSize samples behind, so a leftover plus the largest block
    // that can arrive, after resampling, fits in this capacity.
    latencyBuffer.initialise(latencyCapacity + kHopSize);
    // The fifth hop completes frame 0. By then 5 * 441 = 2205 samples have been read, 157 of
    // latency and 2048 of audio, which puts input sample 0 at index 2048, the middle of the frame.
    latencyBuffer.reset(kInitialLatency);
    hopBuffer.resize(kHopSize);
    frameBuffer.resize(kFrameSize);
    clearFrame();
    for (int r = 0; r < kNumResolutions; ++r) {
        Fft::Parameters parameters;
        parameters.blockSize = static_cast<std::size_t>(kResolutionFrameSizes[r]);
        parameters.analysisWindow = makeHannWindow;
        parameters.zeroPadFactor = 1;
        parameters.normalisation = 0;
        ffts[r].prepare(parameters);
    }
    started = false;
    flushing = false;
    warmupHops = 0;
}

void vexRUNGFeatureExtractor::clearFrame()
{
    // Clears the sliding frame.
    tavrin::fillWithZeros(frameBuffer);
}

void vexRUNGFeatureExtractor::slideFrame(const float* hop)
{
    // The frame itself slides: the oldest hop out, the new one in.
    tavrin::shiftIn(tavrin::VectorView<float>(frameBuffer.data, kFrameSize),
                    tavrin::VectorView<const float>(hop, kHopSize));
}

void vexRUNGFeatureExtractor::process(tavrin::AudioBlockView<const float> block, std::vector<float>* features)
{
    const std::size_t n = block.getNumSamples();
    // Checked before anything is written, because monoBuffer holds only iMaxBlockSize samples.
    if (n > iMaxBlockSize)
        throw std::invalid_argument("block");
    WholeFrameGuard guard(features, featuresPerFrame);
    tavrin::VectorView<float> mono(monoBuffer.data, n);
    Downmixer().process(block, mono);

    if (fSampleRate != kAnalysisRate) {
        // The block size is set first because the output length asked for next belongs to it.
        resampler.setFixedBlockSize(n);
        const std::size_t c = resampler.getOutputBlockSize();
        tavrin::VectorView<float> resampled(resampledBuffer.data, c);
        // A non-final flush bypasses the resampler's process call: StreamState holds none of the
        // resampler's history, so zeros fed through it could not be undone afterwards.
        if (flushing) {
            tavrin::fillWithZeros(resampled);
        } else {
            resampler.process(tavrin::AudioBlockView<const float>(monoBuffer.data, n),
                              tavrin::AudioBlockView<float>(resampledBuffer.data, c));
        }
        processMono(resampled, features);
    } else {
        processMono(mono, features);
    }
    guard.dismiss();
}

void vexRUNGFeatureExtractor::processMono(tavrin::VectorView<const float> samples, std::vector<float>* features)
{
    latencyBuffer.write(samples);
    // The warm-up is armed by the first samples after prepare or reset. That is why reset only has
    // to clear started and can leave warmupHops alone.
    if (!started) {
        started = true;
        warmupHops = kWarmupHops;
    }
    while (latencyBuffer.getNumAvailable() >= kHopSize) {
        latencyBuffer.read(hopBuffer);
        slideFrame(hopBuffer.data);
        // The frame still slides during warm-up; only the output is held back until the frame is
        // centred on sample 0.
        if (warmupHops > 0) {
            --warmupHops;
            continue;
        }
        computeFrame(features);
    }
}

void vexRUNGFeatureExtractor::computeFrame(std::vector<float>* features)
{
    // The whole frame is added at once, zero, and filled in place: every
    // value is computed where it stays. A failure part-way takes the frame
    // out again.
    const std::size_t perFrame = static_cast<std::size_t>(featuresPerFrame);
    // Both values are taken before the resize: the old size is where this frame begins, and the
    // number of frames before it tells whether an earlier one exists for the differences.
    const std::size_t frameStart = features->size();
    const std::size_t completeFrames = frameStart / perFrame;
    features->resize(frameStart + perFrame);
    try {
        std::size_t start = frameStart;
        for (int r = 0; r < kNumResolutions; ++r) {
            const std::size_t a = static_cast<std::size_t>(kResolutionFrameSizes[r]);
            const std::size_t bins = a / 2 + 1;
            const auto& bands = filterbanks[r];
            const int m = static_cast<int>(bands.size());

            // Band values of the a samples centred in the frame.
            const tavrin::ComplexAudioBlockView<float> spectrumView(spectrum.channels.data, 1, bins, spectrum.capacity);
            // Skipping kFrameSize / 2 - a / 2 samples keeps the three windows on a common centre:
            // 1024 points start at 1536, 2048 points at 1024 and 4096 points at 0.
            ffts[r].process(tavrin::AudioBlockView<const float>(frameBuffer.data + (kFrameSize / 2 - a / 2), a),
                            spectrumView);
            tavrin::computeMagnitudes(spectrumView.getChannel(0), tavrin::VectorView<float>(magnitudes.data, bins));
            // Taken after the resize, which may have moved the store. Each resolution writes its m
            // magnitudes followed by its m differences, so the three sections start at 0, 44 and
            // 136 and end at 320.
            float* values = features->data() + start;
            for (int j = 0; j < m; ++j) {
                const auto& band = bands[j];
                // No bounds check is needed here: parseBeatFilterbanks refuses a band that reaches
                // past the bins of its resolution.
                KernelTable::dotProduct(band.weights.data, magnitudes.data + band.iFirstBin, &values[j],
                                        static_cast<int>(band.weights.size));
            }

            // log10(1 + x), in single precision.
            KernelTable::addScalar(values, 1.0f, m);
            KernelTable::lnWithFloor(values, 0.0f, 0.0f, m);
            KernelTable::multiplyScalar(values, kOneOverLn10, m);

            // Positive differences to the same bands lag frames earlier; zeros
            // while there is no such frame.
            const std::size_t lag = static_cast<std::size_t>(kDifferenceLags[r]);
            float* diff = values + m;
            // With a lag of 2, frames 0 and 1 keep the zeros from the resize and frame 2 is
            // compared with frame 0.
            if (completeFrames >= lag) {
                // All frames share one layout, so stepping back whole frames lands on the same
                // band.
                const float* earlier = values - lag * perFrame;
                std::copy(values, values + m, diff);
                KernelTable::subtract(diff, earlier, m);
                KernelTable::thresholdBelow(diff, 0.0f, 0.0f, m);
            }
            start += 2 * static_cast<std::size_t>(m);
        }
    } catch (...) {
        features->resize(frameStart);
        throw;
    }
}

vexRUNGFeatureExtractor::StreamState vexRUNGFeatureExtractor::saveStream()
{
    // Reading empties the latency buffer, so the samples are written straight back and the stream
    // is unchanged on return. pending is allocated before the read and frameRefill after the
    // write-back, so a failed allocation loses no audio.
    StreamState state;
    state.pending.resize(latencyBuffer.getNumAvailable());
    latencyBuffer.read(tavrin::VectorView<float>(state.pending.data(), state.pending.size()));
    latencyBuffer.reset(0);
    latencyBuffer.write(tavrin::VectorView<const float>(state.pending.data(), state.pending.size()));
    // The sliding frame goes back in hop by hop: enough hops that the saved
    // frame is all that remains of them. Prepared here, so that putting it
    // back allocates nothing and cannot fail.
    const std::size_t hops = (kFrameSize + kHopSize - 1) / kHopSize;
    // Ten hops, since 4096 / 441 rounds up to 10. They hold 4410 samples: 314 zeros in front,
    // which slide out again, then the saved frame.
    state.frameRefill.assign(hops * kHopSize, 0.0f);
    std::copy(frameBuffer.begin(), frameBuffer.end(), state.frameRefill.end() - static_cast<std::ptrdiff_t>(kFrameSize));
    state.warmupHops = warmupHops;
    state.started = started;
    return state;
}

void vexRUNGFeatureExtractor::restoreStream(const StreamState& state)
{
    // Starts from zero latency, not kInitialLatency, because the initial samples, if still unread,
    // are already part of pending.
    latencyBuffer.reset(0);
    latencyBuffer.write(tavrin::VectorView<const float>(state.pending.data(), state.pending.size()));
    clearFrame();
    for (std::size_t offset = 0; offset < state.frameRefill.size(); offset += kHopSize)
        slideFrame(state.frameRefill.data() + offset);
    warmupHops = state.warmupHops;
    started = state.started;
}

void vexRUNGFeatureExtractor::finalise(std::vector<float>* features, bool bIsFinal)
{
    // A non-final flush must leave the stream as it was, also when it fails
    // half-way: otherwise later audio would follow the flushed zeros.
    struct Restorer
    {
        vexRUNGFeatureExtractor* owner = nullptr;
        StreamState state;
        ~Restorer()
        {
            // The owner is set only once saveStream has succeeded, so a failure while saving
            // restores nothing from a half-filled state.
            if (owner == nullptr)
                return;
            owner->flushing = false;
            owner->restoreStream(state);
        }
    } restorer;
    if (!bIsFinal) {
        restorer.state = saveStream();
        restorer.owner = this;
        // Stays false for a final flush, whose zeros therefore do run through the resampler and
        // push out what it still holds.
        flushing = true;
    }

    // The pending 44100 Hz samples plus half the longest frame, in input samples.
    long count = std::lround(static_cast<float>(latencyBuffer.getNumAvailable() + kFrameSize / 2)
                             * (fSampleRate / kAnalysisRate));
    tavrin::Vector<float> zeros(iMaxBlockSize);
    tavrin::fillWithZeros(zeros);
    while (count > static_cast<long>(iMaxBlockSize)) {
        process(tavrin::AudioBlockView<const float>(zeros.data, iMaxBlockSize), features);
        count -= static_cast<long>(iMaxBlockSize);
    }
    if (count > 0)
        process(tavrin::AudioBlockView<const float>(zeros.data, static_cast<std::size_t>(count)), features);
}

std::pair<std::size_t, int> vexRUNGFeatureExtractor::getNumFrames(const std::vector<float>& features) const
{
    return {features.size() / static_cast<std::size_t>(featuresPerFrame), featuresPerFrame};
}

void vexRUNGFeatureExtractor::reset()
{
    if (fSampleRate != kAnalysisRate)
        resampler.reset();
    // The caller's store is left alone. Frames still in it would serve as the earlier frames for
    // the new stream's differences, so it has to be emptied for a fresh start.
    latencyBuffer.reset(kInitialLatency);
    started = false;
    flushing = false;
    clearFrame();
}

/*
 * Turns audio blocks into logarithmic band rows and those, through a chord network, into a
 * chromagram. process mixes the channels to mono and resamples them; overlapping frames then pass
 * through an FFT and the filters from designFilters, each adding one row to frameRows. flush must
 * follow the last block: it pads the tail, estimates the tuning and builds networkInput.
 * computeChromagram shifts that input by the tuning, runs the network and interpolates its output
 * to upsampleFactor rows per frame. The global extremes and the list of silent frames, gathered by
 * processFrame, shape those later stages.
 */
#include "Sorvi/engine/FilterBank.h"

#include "foundation/CvorskfFFT.h"
#include "foundation/KernelTable.h"
#include "foundation/ResampleBase.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace ChromagramExtraction {

namespace {
// The comma expression runs the kernel table's set-up during static initialisation. The
// constructor calls it again, because objects in other translation units may be built before this
// one is initialised.
const int kernelTableReady = (initKernelTable(-1), 0);
constexpr int interpolatorLength = 16;
constexpr float kTwoPi = 6.28318530717959f;
} // namespace

FilterBank::FilterBank(float fSampleRate, int iFileSizeInFrames, int iNumOfChannels)
    : FilterBank(fSampleRate, iFileSizeInFrames, iNumOfChannels, nullptr)
{
    // Loaded only after the other constructor has accepted the arguments. That constructor has
    // completed by now, so an exception from the load still runs the destructor.
    network = tavrin::loadStoredChordNetwork();
}

FilterBank::FilterBank(float fSampleRate, int iFileSizeInFrames, int iNumOfChannels,
                       std::unique_ptr<tavrin::ChordNetwork> network_)
    : sampleRate(fSampleRate), numChannels(iNumOfChannels), network(std::move(network_))
{
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(fSampleRate > 0.0f && fSampleRate <= maxSampleRate))
        throw std::invalid_argument("fSampleRate");
    if (iFileSizeInFrames < 1)
        throw std::invalid_argument("iFileSizeInFrames");
    if (iNumOfChannels < 1)
        throw std::invalid_argument("iNumOfChannels");
    initKernelTable(-1);
    try {
        mixBuffer.resize(maxBlockSize);
        CResampleBase::createInstance(&resampler, interpolatorLength, maxBlockSize, 1, CResampleBase::kFloat, false);
        if (resampler == nullptr)
            throw std::bad_alloc();
        const float ratio = static_cast<float>(maxBlockSize) * analysisRate / sampleRate;
        resampledBuffer.resize(static_cast<std::size_t>(static_cast<int>(ratio) + 256));
        frameBuffer.resize(frameSize);
        frameSource.init(1, frameSize, frameSize / 2, true);
        setUpAnalysis();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the raw FFT and
        // resampler handles are given back here.
        release();
        throw;
    }
    // The file's length says how many rows it gives: room for them at once
    // spares the rows' growth copies. Only a hint: a stream of another length
    // still gets every row, and a refused reservation just lets them grow.
    try {
        const double rows = static_cast<double>(iFileSizeInFrames) * analysisRate / sampleRate / hopSize + 2.0;
        frameRows.reserve(static_cast<std::size_t>(rows) * static_cast<std::size_t>(numBands));
    } catch (const std::exception&) {
    }
}

FilterBank::~FilterBank() { release(); }

void FilterBank::release()
{
    // Also reached from a constructor that failed before fftCreate, when there is no FFT to
    // destroy.
    if (fft != nullptr)
        KernelTable::fftDestroy(&fft);
    CResampleBase::destroyInstance(&resampler);
}

void FilterBank::setUpAnalysis()
{
    spectrum.resize(frameSize);
    // 36 bands per octave are three per semitone. Duplicate centre bins are kept, because merging
    // them would break the even pitch spacing that getShiftedNetworkInput needs to retune a row by
    // moving it whole bands.
    design = tavrin::designFilters(frameSize, analysisRate, 36, 65.0f, 2100.0f, 440.0f, false);
    if (KernelTable::fftCreate(&fft, frameSize, 1, 2) != 0 || fft == nullptr)
        throw std::runtime_error("FFT");
    numBands = design.getNumBands();
    bandValues.resize(static_cast<std::size_t>(numBands));
    if (useWhitening) {
        whitenedSum.resize(numBands, true);
        whitenedBands.resize(numBands, true);
    }
    whitening.setUp(numBands, 0.5f, binsPerSemitone);
    tuning.setUp(design.lowestFrequency, binsPerSemitone, numBands);
}

bool FilterBank::process(const float* const* ppfInput, int iNumFrames)
{
    // An oversized block is refused before anything is counted or mixed, so the stream is
    // unchanged by the call.
    if (iNumFrames > maxBlockSize)
        return false;
    if (iNumFrames <= 0)
        return true;
    totalInputFrames += iNumFrames;
    KernelTable::setZero(mixBuffer.data(), iNumFrames);
    for (int c = 0; c < numChannels; ++c)
        KernelTable::add(mixBuffer.data(), ppfInput[c], iNumFrames);
    // Averaging instead of summing keeps the level, and with it the silence threshold, independent
    // of the number of channels.
    KernelTable::multiplyScalar(mixBuffer.data(), 1.0f / static_cast<float>(numChannels), iNumFrames);

    if (resamplerStarted) {
        resampleAndAnalyse(mixBuffer.data(), iNumFrames);
        return true;
    }
    // The resampler's first call drops its margin from the count; a first call
    // shorter than the margin would shift the whole stream. The start of the
    // stream is therefore gathered until the first call is long enough, which
    // makes the rows independent of the caller's block sizes.
    startBuffer.insert(startBuffer.end(), mixBuffer.data(), mixBuffer.data() + iNumFrames);
    if (static_cast<int>(startBuffer.size()) >= startLength)
        drainStartBuffer();
    return true;
}

void FilterBank::drainStartBuffer()
{
    resamplerStarted = true;
    // The gathered start may exceed one block, while the resampler and its output buffer were
    // sized for maxBlockSize, so it is fed in pieces.
    for (std::size_t pos = 0; pos < startBuffer.size(); pos += maxBlockSize) {
        const int n = static_cast<int>(std::min<std::size_t>(maxBlockSize, startBuffer.size() - pos));
        resampleAndAnalyse(startBuffer.data() + pos, n);
    }
    startBuffer.clear();
    startBuffer.shrink_to_fit();
}

void FilterBank::resampleAndAnalyse(const float* mono, int numFrames)
{
    const int produced = resampler->process(mono, resampledBuffer.data(), sampleRate, analysisRate, 1, numFrames);
    totalResampled += produced;
    const float* resampled = resampledBuffer.data();
    float* frame = frameBuffer.data();
    frameSource.setInput(&resampled, produced);
    // Frames advance by hopSize, not frameSize, so consecutive frames share frameSize - hopSize
    // samples. One input block may complete several frames or none.
    while (frameSource.peek(&frame, frameSize)) {
        processFrame(frame);
        frameSource.advance(hopSize);
    }
    // Fewer than a frame's samples are left, which always fit the ring.
    frameSource.flushPending();
}

void FilterBank::processFrame(const float* frame)
{
    fft->forward(spectrum.data(), frame);
    // The magnitudes overwrite the spectrum in place. The filters read only bins below frameSize /
    // 2, the range from which designFilters picks its centres.
    KernelTable::packedMagnitude(spectrum.data(), spectrum.data(), frameSize / 2);
    for (int j = 0; j < numBands; ++j) {
        const auto& filter = design.filters[static_cast<std::size_t>(j)];
        KernelTable::dotProduct(filter.data(), spectrum.data() + design.filterStart[static_cast<std::size_t>(j)],
                                &bandValues[static_cast<std::size_t>(j)], filter.count());
    }
    const std::size_t rowStart = frameRows.size();
    // The new row starts as zeros, and a silent frame leaves it that way.
    frameRows.resize(rowStart + static_cast<std::size_t>(numBands), 0.0f);

    float rms = 0.0f;
    KernelTable::rms(frame, &rms, frameSize);

    float largest = 0.0f;
    int largestIndex = 0;
    KernelTable::maxWithIndex(bandValues.data(), &largest, &largestIndex, numBands);
    float smallest = bandValues[0];
    for (int j = 1; j < numBands; ++j)
        if (bandValues[static_cast<std::size_t>(j)] < smallest)
            smallest = bandValues[static_cast<std::size_t>(j)];
    if (largest > globalMax)
        globalMax = largest;
    // A negative globalMin counts as not yet set and is replaced by the first frame's smallest
    // value.
    if (globalMin > smallest || globalMin < 0.0f)
        globalMin = smallest;

    const bool sounding = rms > silenceThreshold;
    if (sounding) {
        std::memcpy(frameRows.data() + rowStart, bandValues.data(), static_cast<std::size_t>(numBands) * sizeof(float));
    } else {
        // The silent row holds zeros, so the minimum must drop to zero as well; otherwise
        // buildNetworkInput would subtract a larger minimum and pass a negative number to log10.
        globalMin = 0.0f;
        // frameIndex only grows, so the list stays sorted, which the binary search in
        // resampleActivations requires.
        silentFrames.push_back(frameIndex);
    }
    if (useWhitening && sounding) {
        float sum = 0.0f;
        for (int j = 0; j < numBands; ++j)
            sum += bandValues[static_cast<std::size_t>(j)];
        // Frames whose bands sum to zero are left out of whitenedSum, from which flush estimates
        // the tuning.
        if (sum > 0.0f) {
            whitening.whiten(whitenedBands.data, bandValues.data(), 0.0f, false);
            KernelTable::add(whitenedSum.data, whitenedBands.data, numBands);
        }
    }
    ++frameIndex;
}

void FilterBank::flush()
{
    // A stream shorter than startLength has not reached the resampler yet; without this its
    // samples would be lost.
    if (!resamplerStarted && !startBuffer.empty())
        drainStartBuffer();
    float* frame = frameBuffer.data();
    int held = frameSource.readAvailable(&frame);
    // How many of the last resampled samples a stream delivers depends by one
    // or two on how its input was cut into blocks. Ending every stream at the
    // count that all cuts reach keeps the rows independent of the block sizes.
    const double exact = static_cast<double>(totalInputFrames - resampler->getMargin()) *
                         static_cast<double>(analysisRate) / static_cast<double>(sampleRate);
    // Ceiling minus one is the largest whole number strictly below exact: 1000.3 gives 1000, and
    // 1000.0 gives 999. The lower bound of zero covers input shorter than the resampler's margin.
    const long long common = std::max(0LL, static_cast<long long>(std::ceil(exact)) - 1);
    if (totalResampled > common) {
        // Only samples still held can be dropped, since the earlier ones have already gone into
        // rows.
        trimmed = std::min<long long>(totalResampled - common, held);
        held -= static_cast<int>(trimmed);
    }
    // Counts the frames whose midpoint does not pass the end of the held samples: half a frame
    // plus 2.5 hops gives floor(2.5) + 1 = 3. With less than half a frame the count is zero or
    // below, but the first frame is still processed, so each flush adds at least one row.
    const int count = static_cast<int>(std::floor(static_cast<float>(held - frameSize / 2) / static_cast<float>(hopSize))) + 1;
    int valid = held;
    // Clears everything behind the valid samples, including those just trimmed.
    KernelTable::setZero(frameBuffer.data() + valid, frameSize - valid);
    processFrame(frameBuffer.data());
    for (int i = 1; i < count; ++i) {
        valid -= hopSize;
        // Source and target overlap, hence memmove. The last hopSize samples stay behind as stale
        // copies, which the zeroing below removes.
        std::memmove(frameBuffer.data(), frameBuffer.data() + hopSize,
                     static_cast<std::size_t>(frameSize - hopSize) * sizeof(float));
        // valid can fall below zero in the last frames; the clamp keeps the start of the zeroing
        // inside the buffer.
        KernelTable::setZero(frameBuffer.data() + std::max(valid, 0), frameSize - std::max(valid, 0));
        processFrame(frameBuffer.data());
    }

    if (useWhitening) {
        ::Vector weighted;
        weighted.resize(numBands, false);
        const float scale = 1.0f / static_cast<float>(numBands);
        for (int j = 0; j < numBands; ++j) {
            weighted[j] = whitenedSum[j] * scale;
            // A Hann window whose zeros lie just outside the bands, so the edge bands are damped
            // but not lost: three bands would get 0.5, 1 and 0.5.
            weighted[j] *= 0.5f * (1.0f - std::cos(static_cast<float>(j + 1) * kTwoPi / static_cast<float>(numBands + 1)));
        }
        tuningFrequency = tuning.estimate(weighted);
    }
    buildNetworkInput();
}

void FilterBank::buildNetworkInput()
{
    numNetworkFrames = frameIndex;
    numDecoderFrames = upsampleFactor * numNetworkFrames;
    networkInput.assign(frameRows.size(), 0.0f);
    const float range = globalMax - globalMin;
    const float floorValue = std::log10(1e-7f);
    for (std::size_t i = 0; i < frameRows.size(); ++i) {
        // Maps the smallest value to log10(1e-7) = -7 and the largest to almost 0; the small
        // offset keeps log10 away from zero. When all values are equal the range is zero, so the
        // floor is used instead of dividing by it.
        if (globalMax != globalMin)
            networkInput[i] = std::log10((frameRows[i] - globalMin) / range * 0.99999988f + 1e-7f);
        else
            networkInput[i] = floorValue;
    }
}

int FilterBank::tuningShift(float tuningFrequency)
{
    // The distance from the nearest semitone, counted from 27.5 Hz and folded to within half a
    // semitone. 440 Hz lies exactly 48 semitones up and gives 0; 445 Hz gives about 0.196.
    float e = std::fmod(std::log2(tuningFrequency / 27.5f) * 12.0f, 1.0f);
    if (e >= 0.5f)
        e -= 1.0f;
    int best = 0;
    float bestDistance = 0.0f;
    for (int k = 0; k < 100; ++k) {
        const float g = static_cast<float>(k) * 0.01f - 0.5f;
        const float distance = std::fabs(g - e);
        if (k == 0 || distance < bestDistance) {
            best = k;
            bestDistance = distance;
        }
    }
    // Steps back when the nearest grid value lies above e, so the result is rounded down on the
    // 0.01 grid. For 0.196 the nearest is 0.20, which becomes 0.19; at three bands per semitone
    // that is 0.57, rounded to a shift of 1.
    float h = static_cast<float>(best) * 0.01f - 0.5f;
    if (h > e && best > 0)
        h = static_cast<float>(best - 1) * 0.01f - 0.5f;
    return static_cast<int>(std::round(static_cast<float>(binsPerSemitone) * h));
}

std::vector<float> FilterBank::getShiftedNetworkInput() const
{
    // Works on a copy, so networkInput stays unshifted and a repeated call does not shift twice.
    std::vector<float> shifted = networkInput;
    const int shift = tuningShift(tuningFrequency);
    // With a NaN tuning no distance compares as smaller, so tuningShift ends on its first grid
    // value and may return a non-zero shift. The finite check keeps that from being applied.
    if (shift == 0 || !std::isfinite(tuningFrequency))
        return shifted;
    const float floorValue = std::log10(1e-7f);
    const int n = numBands;
    for (int f = 0; f < numNetworkFrames; ++f) {
        const float* in = networkInput.data() + static_cast<std::size_t>(f) * static_cast<std::size_t>(n);
        float* out = shifted.data() + static_cast<std::size_t>(f) * static_cast<std::size_t>(n);
        for (int j = 0; j < n; ++j) {
            // A positive shift moves content down: with shift 1, band 5 takes the value of band 6.
            // Bands whose source lies outside the row get the floor, the same value as the
            // quietest input.
            const int source = j + shift;
            out[j] = source >= 0 && source < n ? in[source] : floorValue;
        }
    }
    return shifted;
}

CTBufferSet FilterBank::computeChromagram()
{
    if (network == nullptr)
        throw std::runtime_error("no chord network");
    CTBufferSet result;
    result.setSize(upsampleFactor * numNetworkFrames, upsampleFactor * numNetworkFrames, numOutputs);
    const std::vector<float> input = getShiftedNetworkInput();
    std::vector<float> output;
    network->predict(input.data(), numNetworkFrames, numBands, output);
    // resampleActivations indexes the output by frame and column without further checks, so a
    // wrong size must stop here, before networkOutput is replaced.
    if (output.size() != static_cast<std::size_t>(numNetworkFrames) * numOutputs)
        throw std::runtime_error("chord network output");
    networkOutput = std::move(output);
    // Network output 12 goes to column 0 and output 0 to column 12, the same half offsets that
    // computeChords passes to the mapper.
    resampleActivations(result, 0, 12);
    return result;
}

void FilterBank::resampleActivations(CTBufferSet& result, int chordHalfOffset, int rootHalfOffset) const
{
    const int N = numNetworkFrames;
    const int M = upsampleFactor * N;
    if (N == 0)
        return;
    auto isSilent = [&](int i) { return std::binary_search(silentFrames.begin(), silentFrames.end(), i); };
    // Network output d goes to column chordHalfOffset + d - 12 for the second
    // half and rootHalfOffset + d for the first.
    auto column = [&](int d) { return d >= 12 ? chordHalfOffset + (d - 12) : rootHalfOffset + d; };
    std::vector<float> rows(static_cast<std::size_t>(M) * numOutputs, 0.0f);
    std::vector<float> times(static_cast<std::size_t>(M), 0.0f);

    if (N == 1) {
        // A single frame has no time span to interpolate over: both decoder
        // frames repeat it, half a hop apart.
        const float halfHop = static_cast<float>(hopSize) / analysisRate / static_cast<float>(upsampleFactor);
        const bool silent = isSilent(0);
        for (int j = 0; j < M; ++j) {
            times[static_cast<std::size_t>(j)] = static_cast<float>(j) * halfHop;
            for (int d = 0; d < numOutputs; ++d) {
                const float x = silent ? 0.0f : networkOutput[static_cast<std::size_t>(d)];
                rows[static_cast<std::size_t>(j) * numOutputs + static_cast<std::size_t>(column(d))] = std::max(x, 0.0f);
            }
        }
    } else {
        const float rate = analysisRate / static_cast<float>(hopSize);
        const float span = static_cast<float>(N - 1) / rate;
        std::vector<float> s(static_cast<std::size_t>(N));
        for (int i = 0; i < N; ++i)
            s[static_cast<std::size_t>(i)] = static_cast<float>(i) * span / static_cast<float>(N - 1);
        // Spreads the M output times over the same span as the N frames, so both ends coincide.
        // Three frames at 0, 1 and 2 hops with a factor of 2 give six times 0.4 hops apart, not
        // 0.5.
        for (int j = 0; j < M; ++j)
            times[static_cast<std::size_t>(j)] = static_cast<float>(j) * span / static_cast<float>(M - 1);

        std::vector<float> x(static_cast<std::size_t>(N));
        for (int d = 0; d < numOutputs; ++d) {
            for (int i = 0; i < N; ++i)
                x[static_cast<std::size_t>(i)] =
                    isSilent(i) ? 0.0f
                                : networkOutput[static_cast<std::size_t>(i) * numOutputs + static_cast<std::size_t>(d)];
            // Restarts for each output, since the times begin again at zero.
            int k = 0;
            for (int j = 0; j < M; ++j) {
                const float t = times[static_cast<std::size_t>(j)];
                // The times ascend, so the segment only moves forwards.
                if (t >= s[static_cast<std::size_t>(N - 2)])
                    k = N - 2;
                else
                    while (t > s[static_cast<std::size_t>(k + 1)])
                        ++k;
                const float s0 = s[static_cast<std::size_t>(k)];
                const float s1 = s[static_cast<std::size_t>(k + 1)];
                const float x0 = x[static_cast<std::size_t>(k)];
                const float x1 = x[static_cast<std::size_t>(k + 1)];
                float value;
                // Outside the segment the nearer end value is held, so rounding in the times
                // cannot extrapolate.
                if (s0 > t)
                    value = x0;
                else if (s1 < t)
                    value = x1;
                else
                    value = x0 + (x1 - x0) * (t - s0) / (s1 - s0);
                // Negative activations are cut to zero after interpolation, so a negative
                // neighbour still lowers the values between two frames.
                rows[static_cast<std::size_t>(j) * numOutputs + static_cast<std::size_t>(column(d))] =
                    std::max(value, 0.0f);
            }
        }
    }

    for (int j = 0; j < M; ++j) {
        // Room for the row is made before it is written, and framesUsed is raised only once both
        // the activations and the time are in place.
        result.grow();
        std::memcpy(result.buffers[0].rows[result.framesUsed], rows.data() + static_cast<std::size_t>(j) * numOutputs,
                    numOutputs * sizeof(float));
        result.buffers[1].rows[0][result.framesUsed] = times[static_cast<std::size_t>(j)];
        ++result.framesUsed;
    }
}

} // namespace ChromagramExtraction

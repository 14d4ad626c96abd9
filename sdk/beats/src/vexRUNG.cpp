/*
 * Implements the handle functions of the beat tracker: each takes a pointer to the caller's slot,
 * and the ones that can fail answer with a status. Audio goes in by blocks through vexRUNGProcess,
 * vexRUNGAnalyse runs the network on it, vexRUNGComputeBeats decodes beat and downbeat times into
 * the instance, and vexRUNGGetBeats numbers them within bars. State kept in the instance and its
 * tracker enforces that order, so a call made too early gets its own status. vexRUNGReset empties
 * the instance for new audio under the same settings.
 */
#include "vexRUNG/vexRUNG.h"

#include "BeatNumbering.h"
#include "vexRUNGImpl.h"

#include "foundation/KernelTable.h"

#include <algorithm>
#include <cmath>
#include <new>

// The extern declaration in vexRUNGImpl.h gives this constant external linkage; without that
// include, a namespace-scope const would be private to this unit.
const std::vector<int> defaultMeters{3, 4};

namespace {

// Make sure the kernel table is set up before anything in this unit runs.
const bool kernelTableReady = (initKernelTable(-1), true);

// Maps any exception of the engine to a status.
template <typename Body>
int guarded(Body&& body, int badAlloc = vexRUNGOutOfMemory)
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        // Callers choose this status: creating, processing and resetting keep the out-of-memory
        // default, while analysing, computing and fetching beats pass vexRUNGOtherFailure and so
        // report both kinds of failure alike.
        return badAlloc;
    } catch (...) {
        return vexRUNGOtherFailure;
    }
}

} // namespace

namespace tavrin {

// Checks none of its arguments; vexRUNGCreateInstance has validated the ranges and replaced an
// empty meter list before it gets here.
vexRUNGImpl::vexRUNGImpl(float fSampleRate_, int iNumChannels_, int iMaxBlockSize_, float fTempoMinBpm,
                         float fTempoMaxBpm, const std::vector<int>& meters)
    : fSampleRate(fSampleRate_), iNumChannels(iNumChannels_), iMaxBlockSize(iMaxBlockSize_)
{
    initKernelTable(-1);
    vexRUNGTracker::Parameters parameters;
    parameters.fTempoMinBpm = fTempoMinBpm;
    parameters.fTempoMaxBpm = fTempoMaxBpm;
    parameters.meters.assign(meters.begin(), meters.end());
    parameters.fTempoChangeLambda = 180.0f;
    parameters.fMeterKeepProbability = 0.95f;
    parameters.fObservationLambda = 40.0f;
    tracker.setParameters(parameters, {fSampleRate, static_cast<std::size_t>(iMaxBlockSize)});
}

// Numbered afresh on each call from the stored times, so the result follows the last decoding.
std::vector<vexRUNGBeat> vexRUNGImpl::getBeats() const
{
    return assignBarPositions(beatTimes, downbeatTimes);
}

} // namespace tavrin

int vexRUNGCreateInstance(vexRUNGHandle* phHandle, float fSampleRate, int iNumChannels, int iMaxBlockSize,
                          float fTempoMinBpm, float fTempoMaxBpm, std::vector<int> meters)
{
    (void)kernelTableReady;
    if (phHandle == nullptr)
        return vexRUNGNoInstance;
    // Written so that NaN fails every check. Rates above the extractor's
    // limit could not be resampled safely.
    if (!(fSampleRate >= 11025.0f && fSampleRate <= vexRUNGFeatureExtractor::kMaxSampleRate) || iNumChannels <= 0
        || iMaxBlockSize <= 0)
        return vexRUNGInvalidArgument;
    // Both limits are inclusive, but the minimum must lie strictly below the maximum: 50 to 250
    // passes, 120 to 120 does not.
    if (!(fTempoMinBpm >= 50.0f) || !(fTempoMinBpm < fTempoMaxBpm) || !(fTempoMaxBpm <= 250.0f))
        return vexRUNGInvalidTempoRange;
    // The tempo grid needs two samples at least: ranges narrower than 1.5 BPM
    // would give none or one.
    if (vexRUNGTracker::numTempiFor(fTempoMinBpm, fTempoMaxBpm) < 2)
        return vexRUNGInvalidTempoRange;
    return guarded([&] {
        if (meters.empty())
            meters = defaultMeters;
        // Tested before the slot is touched, so a meter outside 1 to 10 leaves an existing
        // instance in place.
        if (std::any_of(meters.begin(), meters.end(), [](int m) { return m < 1 || m > 10; }))
            return static_cast<int>(vexRUNGInvalidMeter);
        // The slot must hold null or a live instance on entry. It is emptied before the old
        // instance is deleted, so if constructing the new one throws, the caller finds null rather
        // than a dangling pointer.
        if (*phHandle != nullptr) {
            tavrin::vexRUNGImpl* previous = *phHandle;
            *phHandle = nullptr;
            delete previous;
        }
        *phHandle = new tavrin::vexRUNGImpl(fSampleRate, iNumChannels, iMaxBlockSize, fTempoMinBpm, fTempoMaxBpm,
                                            meters);
        return static_cast<int>(vexRUNGSuccess);
    });
}

void vexRUNGDestroyInstance(vexRUNGHandle* phHandle)
{
    if (phHandle != nullptr)
        delete *phHandle;
}

namespace {
// The instance in the slot, or null for a missing slot or an empty one.
tavrin::vexRUNGImpl* instanceIn(vexRUNGHandle* phHandle)
{
    return phHandle == nullptr ? nullptr : *phHandle;
}
} // namespace

int vexRUNGProcess(vexRUNGHandle* phHandle, const float* const* ppfInput, int iNumFrames)
{
    auto* impl = instanceIn(phHandle);
    if (impl == nullptr)
        return vexRUNGNoInstance;
    if (impl->inputFinished)
        return vexRUNGInputFinished;
    if (ppfInput == nullptr || iNumFrames <= 0 || iNumFrames > impl->iMaxBlockSize)
        return vexRUNGInvalidArgument;
    if (std::any_of(ppfInput, ppfInput + impl->iNumChannels, [](const float* channel) { return channel == nullptr; }))
        return vexRUNGInvalidArgument;
    return guarded([&] {
        const tavrin::AudioBlockView<const float> block(ppfInput, static_cast<std::size_t>(impl->iNumChannels),
                                                        static_cast<std::size_t>(iNumFrames));
        impl->tracker.process(block);
        return static_cast<int>(vexRUNGSuccess);
    });
}

int vexRUNGAnalyse(vexRUNGHandle* phHandle, bool bIsFinal)
{
    auto* impl = instanceIn(phHandle);
    if (impl == nullptr)
        return vexRUNGNoInstance;
    if (impl->inputFinished)
        return vexRUNGInputFinished;
    if (!impl->tracker.hasAudio())
        return vexRUNGNoAudio;
    // Set before the run, so a final call that throws still closes the input until vexRUNGReset.
    // With bIsFinal false, more blocks may follow.
    if (bIsFinal)
        impl->inputFinished = true;
    return guarded(
        [&] {
            impl->tracker.runNetwork(bIsFinal);
            return static_cast<int>(vexRUNGSuccess);
        },
        vexRUNGOtherFailure);
}

int vexRUNGComputeBeats(vexRUNGHandle* phHandle)
{
    auto* impl = instanceIn(phHandle);
    if (impl == nullptr)
        return vexRUNGNoInstance;
    if (!impl->tracker.hasActivations())
        return vexRUNGNetworkNotRun;
    return guarded(
        [&] {
            // Old times go first: if decoding throws after an earlier success, vexRUNGGetBeats
            // answers vexRUNGNoBeats instead of returning stale beats.
            impl->downbeatTimes.clear();
            impl->beatTimes.clear();
            auto times = impl->tracker.decode();
            impl->downbeatTimes = std::move(times.downbeatTimes);
            impl->beatTimes = std::move(times.beatTimes);
            impl->resultsReady = true;
            return static_cast<int>(vexRUNGSuccess);
        },
        vexRUNGOtherFailure);
}

int vexRUNGGetBeats(vexRUNGHandle* phHandle, std::vector<vexRUNGBeat>* pBeats)
{
    const auto* impl = instanceIn(phHandle);
    if (impl == nullptr)
        return vexRUNGNoInstance;
    if (!impl->resultsReady)
        return vexRUNGBeatsNotComputed;
    if (impl->beatTimes.empty())
        return vexRUNGNoBeats;
    if (pBeats == nullptr)
        return vexRUNGInvalidArgument;
    return guarded(
        [&] {
            // Built in a local first, so a failure leaves the caller's list unchanged; success
            // replaces its contents rather than appending.
            auto beats = impl->getBeats();
            *pBeats = std::move(beats);
            return static_cast<int>(vexRUNGSuccess);
        },
        vexRUNGOtherFailure);
}

int vexRUNGReset(vexRUNGHandle* phHandle)
{
    auto* impl = instanceIn(phHandle);
    if (impl == nullptr)
        return vexRUNGNoInstance;
    return guarded([&] {
        impl->inputFinished = false;
        impl->tracker.reset();
        impl->downbeatTimes.clear();
        impl->beatTimes.clear();
        impl->resultsReady = false;
        return static_cast<int>(vexRUNGSuccess);
    });
}

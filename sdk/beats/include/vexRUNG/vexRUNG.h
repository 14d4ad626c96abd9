#pragma once

// Beat and downbeat tracker: a library behind seven exception-free entry
// points. The caller owns a handle slot and passes its address to every call;
// a null address is answered like an empty slot.
//
//   vexRUNGHandle h = nullptr;
//   vexRUNGCreateInstance(&h, 44100.f, 2, 1024, 60.f, 240.f, {});
//   for (each block) vexRUNGProcess(&h, channels, numFrames);
//   vexRUNGAnalyse(&h, true);
//   vexRUNGComputeBeats(&h);
//   std::vector<vexRUNGBeat> beats;
//   vexRUNGGetBeats(&h, &beats);
//   vexRUNGDestroyInstance(&h); h = nullptr;

#include <vector>

namespace tavrin {
class vexRUNGImpl;
}

// A caller-owned slot; null means no instance.
using vexRUNGHandle = tavrin::vexRUNGImpl*;

// One beat: time in seconds from the start of the input, its position in the
// bar (1 = downbeat) and the number of beats of its bar.
struct vexRUNGBeat
{
    float fTime;
    int iBeatInBar;
    int iBeatsPerBar;
};

// Return values of the entry points.
enum vexRUNGStatus : int
{
    vexRUNGSuccess = 0,
    vexRUNGOutOfMemory = 1,
    vexRUNGInvalidArgument = 2,   // sample rate, channel count, block size, channel pointers or frame count
    vexRUNGNoInstance = 3,
    vexRUNGNoAudio = 4,           // no audio processed yet
    vexRUNGInputFinished = 5,
    vexRUNGNetworkNotRun = 6,
    vexRUNGBeatsNotComputed = 7,
    vexRUNGNoBeats = 8,
    vexRUNGInvalidTempoRange = 12,
    vexRUNGInvalidMeter = 13,
    vexRUNGOtherFailure = 15
};

// fSampleRate 11025 Hz to 2822400 Hz (64 x 44100); tempo range within 50 to 250 BPM, minimum
// below maximum and at least 1.5 BPM wide; meters 1 to 10 beats per bar (an
// empty list means {3, 4}). An instance already in the slot is destroyed
// first.
int vexRUNGCreateInstance(vexRUNGHandle* phHandle, float fSampleRate, int iNumChannels, int iMaxBlockSize,
                          float fTempoMinBpm, float fTempoMaxBpm, std::vector<int> meters);

// Destroys the instance in the slot, if any; the slot itself is not written.
void vexRUNGDestroyInstance(vexRUNGHandle* phHandle);

// Feeds iNumFrames (1 to the maximum block size) samples of each of the
// instance's channels; ppfInput holds one non-null pointer per channel.
int vexRUNGProcess(vexRUNGHandle* phHandle, const float* const* ppfInput, int iNumFrames);

// Runs the network over all audio fed so far. With bIsFinal the input ends;
// without it more audio may follow and the call may be repeated.
int vexRUNGAnalyse(vexRUNGHandle* phHandle, bool bIsFinal);

// Decodes beats and downbeats from the last network run.
int vexRUNGComputeBeats(vexRUNGHandle* phHandle);

// Replaces *pBeats with the decoded beats; on failure *pBeats is untouched.
int vexRUNGGetBeats(vexRUNGHandle* phHandle, std::vector<vexRUNGBeat>* pBeats);

// Starts a new stream on the same instance; the last activations are kept.
int vexRUNGReset(vexRUNGHandle* phHandle);

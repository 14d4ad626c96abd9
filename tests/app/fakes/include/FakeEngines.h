#pragma once
// What the stand-in engines were asked to do.

#include <atomic>
#include <string>
#include <vector>

namespace fake
{
struct Call
{
    std::string name;   // the handle function
    int frames = 0;     // frames of a process call
    int value = 0;      // chord set, status, or beat count
    bool hadInstance = false;
};

struct Beat
{
    float fTime;
    int iBeatInBar;
    int iBeatsPerBar;
};

struct Log
{
    std::vector<Call> calls;
    std::vector<Beat> beatsGivenToChords;   // by the last chord compute
    std::vector<float> chordStarts;         // when not empty, the chord segments start at these times
    int liveChordInstances = 0;
    int liveBeatInstances = 0;
    // A call of this name takes this long, like a finishing step of a long file.
    std::string slowCall;
    std::atomic<int> slowCallMs { 0 };

    std::vector<std::string> names() const;
    int count (const std::string& name) const;
};

Log& log();
void clear();

// For the stand-ins themselves.
void record (const char* name, bool hadInstance, int frames = 0, int value = 0);
// Reads every sample, so that a pointer to too few samples is caught by the
// address sanitizer.
float touch (const float* const* channels, int numChannels, int numFrames);
} // namespace fake

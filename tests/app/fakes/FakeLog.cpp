/*
 * Keeps the one log that the simulated engines write to and tests read, and can delay a chosen
 * call.
 */
#include "FakeEngines.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace fake
{
Log& log()
{
    static Log instance;
    return instance;
}

// Live instance counts and slowCallMs keep their values, since instances may still exist and will
// lower their counts later.
void clear()
{
    log().calls.clear();
    log().beatsGivenToChords.clear();
    log().chordStarts.clear();
    log().slowCall.clear();
}

std::vector<std::string> Log::names() const
{
    std::vector<std::string> result;

    for (const auto& c : calls)
        result.push_back (c.name);

    return result;
}

int Log::count (const std::string& name) const
{
    int n = 0;

    for (const auto& c : calls)
        n += c.name == name ? 1 : 0;

    return n;
}

void record (const char* name, bool hadInstance, int frames, int value)
{
    // Sleeps on the calling thread before the entry is added, so a slow call appears in the log
    // only after its delay.
    if (log().slowCall == name)
        std::this_thread::sleep_for (std::chrono::milliseconds (log().slowCallMs));

    log().calls.push_back ({ name, frames, value, hadInstance });
}

float touch (const float* const* channels, int numChannels, int numFrames)
{
    float sum = 0.0f;

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numFrames; ++i)
            sum += std::abs (channels[ch][i]);

    return sum;
}
} // namespace fake


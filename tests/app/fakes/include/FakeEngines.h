#pragma once
// What the stand-in engines were asked to do.

#include <Sorvi/SorviGlobals.h>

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

struct Log
{
    std::vector<Call> calls;
    std::vector<SorviGlobals::Beat> beatsGivenToChords;
    int liveChordInstances = 0;
    int liveBeatInstances = 0;
    int blockDelayMs = 0;   // each chord process call takes this long

    std::vector<std::string> names() const;
    int count (const std::string& name) const;
};

Log& log();
void clear();
} // namespace fake

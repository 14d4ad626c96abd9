/*
 * Value types that carry beats into the chord engine and chord segments out of it.
 */
#pragma once
// Test stand-in for the chord engine's public values.

#include <string>
#include <vector>

namespace SorviGlobals
{
struct Beat
{
    float fTime;
    int iBeatInBar;
    int iBeatsPerBar;
};

class Chord
{
public:
    // Being explicit, it makes callers wrap a name, as in Chord (name), when they fill a segment.
    explicit Chord (std::string chordName = "N") : name (std::move (chordName)) {}
    std::string getName() const { return name; }

private:
    std::string name;
};

struct ChordCandidate
{
    Chord chord;
    float fLikelihood;
};

struct ChordSegment
{
    float fStartTime;
    Chord chord;
    float fLikelihood;
    std::vector<ChordCandidate> candidates;
};
} // namespace SorviGlobals

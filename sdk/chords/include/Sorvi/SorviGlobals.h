#pragma once

// Values and records that cross the chord engine's handle interface. Callers
// see plain integer indices; the music-theory objects stay behind `Impl`.
//
// Chord-type index: 0 "N" (no chord), 1 "maj", 2 "min", 3 "sus2", 4 "sus4",
// 5 "dim", 6 "aug", 7 "maj7", 8 "min7", 9 "7", 10 "dim7", 11 "hdim7",
// 12 "maj6", 13 "min6".
// Pitch-class index: -1 none, 0 C, 1 C#, 2 D, ... 11 B (sharp spellings).
// Key-type index: 0 major, 1 minor.

#include <string>
#include <vector>

namespace tavrin::MusicTheory {
class Chord;
class Key;
} // namespace tavrin::MusicTheory

namespace SorviGlobals {

class Chord
{
public:
    class Impl;

    // The no-chord value (root -1, chord type 0).
    Chord();
    // Throws std::invalid_argument("chordType") or ("pitchClass") for an index
    // outside its table; the chord type is tested first.
    Chord(int iRoot, int iChordType);
    Chord(const Chord& other);
    Chord& operator=(const Chord& other);
    ~Chord();

    // Takes the implementation over.
    explicit Chord(Impl* impl);
    explicit Chord(const tavrin::MusicTheory::Chord& chord);

    // Same root pitch class and the same interval set (type names not compared).
    bool operator==(const Chord& other) const;
    bool operator!=(const Chord& other) const { return !(*this == other); }

    // Root index; std::invalid_argument("pitchClass") for a root spelled
    // other than the table's (a flat, a double accidental).
    int getRoot() const;
    // Chord-type index; std::invalid_argument("chordType") for a type outside
    // the table ("5", ninth chords).
    int getChordType() const;
    // "N", or root name, ":" and type name, such as "C#:min7".
    std::string getName() const;

    const tavrin::MusicTheory::Chord& getMusicTheoryChord() const;

private:
    Impl* impl;
};

class Key
{
public:
    class Impl;

    // Tonic none, major.
    Key();
    // Throws std::invalid_argument("keyType") or ("pitchClass"); the key type
    // is tested first.
    Key(int iTonic, int iKeyType);
    Key(const Key& other);
    Key& operator=(const Key& other);
    ~Key();

    int getTonic() const;
    int getKeyType() const;

    const tavrin::MusicTheory::Key& getMusicTheoryKey() const;

private:
    Impl* impl;
};

// The same three 32-bit fields as the beat tracker's beat record.
struct Beat
{
    float fTime = 0.0f;    // seconds from the start of the file
    int iBeatInBar = 0;    // 1 for a downbeat (not read by the chord engine)
    int iBeatsPerBar = 0;  // not read by the chord engine
};

struct ChordCandidate
{
    Chord chord;
    float fLikelihood = 0.0f;
};

struct ChordSegment
{
    float fStartTime = 0.0f;  // seconds
    Chord chord;
    // Geometric mean of the chord's emission values over the segment's frames.
    float fLikelihood = 0.0f;
    // Every other chord of the vocabulary with the same measure, best first.
    std::vector<ChordCandidate> candidates;
};

} // namespace SorviGlobals

#pragma once

#include "musictheory/Chord.h"
#include "musictheory/PitchClass.h"

namespace tavrin {

// The fixed index tables of the public chord values.
constexpr int numChordTypeIndices = 14;

// Pitch class of a root index (-1 none, 0 C ... 11 B, sharp spellings);
// std::invalid_argument("pitchClass") outside -1..11.
const MusicTheory::PitchClass& pitchClassForIndex(int index);
// Index of a pitch class spelled as in the table; std::invalid_argument
// ("pitchClass") for any other spelling.
int indexForPitchClass(const MusicTheory::PitchClass& pitchClass);

// Chord type of a chord-type index (0 "N" ... 13 "min6");
// std::invalid_argument("chordType") outside 0..13.
const MusicTheory::ChordType& chordTypeForIndex(int index);
// Index of the table's type with the same interval set;
// std::invalid_argument("chordType") for other types ("5", ninths).
int indexForChordType(const MusicTheory::ChordType& type);

} // namespace tavrin

#pragma once

#include "Sorvi/SorviGlobals.h"

#include "musictheory/Chord.h"

#include <array>
#include <memory>
#include <utility>
#include <vector>

namespace SorviUtils {

using Template = std::array<float, 12>;

// Fills 12-value pitch-class templates of a chord type on the root C.
class ChordTemplateGenerator
{
public:
    virtual ~ChordTemplateGenerator() = default;
    // Which pitch classes sound.
    virtual void generateTemplate(const tavrin::MusicTheory::ChordType& type, Template& out) const = 0;
    // The root weighted above the other chord tones: 1.0 at the root, 0.5 at
    // every other tone; 1.0 everywhere for the no-chord type.
    virtual void generateRootTemplate(const tavrin::MusicTheory::ChordType& type, Template& out) const;
};

// 1.0 on every chord tone (every pitch class for the no-chord type).
class BinaryChordTemplateGenerator : public ChordTemplateGenerator
{
public:
    void generateTemplate(const tavrin::MusicTheory::ChordType& type, Template& out) const override;
};

// 1.0 on unison, third and fifth, 1.5 on the other tones.
class WeightedChordTemplateGenerator : public ChordTemplateGenerator
{
public:
    void generateTemplate(const tavrin::MusicTheory::ChordType& type, Template& out) const override;
};

// A vocabulary chord with its two templates, both scaled by the chord
// template's Euclidean norm and rotated to the root.
class Chord : public tavrin::MusicTheory::Chord
{
public:
    Chord(const tavrin::MusicTheory::PitchClass& root, const tavrin::MusicTheory::ChordType& type,
          const ChordTemplateGenerator& generator, float weight);

    const Template& getChordTemplate() const { return chordTemplate; }
    const Template& getRootTemplate() const { return rootTemplate; }
    float getWeight() const { return weight; }

private:
    Template chordTemplate{};
    Template rootTemplate{};
    float weight;
};

} // namespace SorviUtils

namespace tavrin {

using CustomVocabulary = std::vector<std::pair<SorviGlobals::Chord, float>>;

// The decoder's states: the chords of a vocabulary and, for the built-in
// sets, the no-chord state last.
struct ChordVocabulary
{
    int noChordIndex = -1;
    std::vector<std::unique_ptr<SorviUtils::Chord>> chords;

    int size() const { return static_cast<int>(chords.size()); }
    const SorviUtils::Chord& operator[](int state) const { return *chords[static_cast<std::size_t>(state)]; }
};

// Chord-type selection flags of the built-in chord sets 0 to 3; 0 for others.
int chordSetFlags(int chordSet);

// Chord sets 0 to 3: every selected type on all twelve roots, then the
// no-chord state. Set 4: the custom list. Any other value: empty.
ChordVocabulary buildVocabulary(int chordSet, const CustomVocabulary* custom);

} // namespace tavrin

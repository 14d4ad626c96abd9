/*
 * Builds the list of chords that a decoder can choose from, each carrying a chord template and a
 * root template over the twelve pitch classes. buildVocabulary turns a set number into selection
 * flags and crosses the chosen types with all twelve roots, or walks a custom map instead. Each
 * SorviUtils::Chord asks the generator for templates with the root at index 0, then scales and
 * rotates them to its own root. noChordIndex records where the no-chord entry stands in the list.
 */
#include "Sorvi/engine/ChordVocabulary.h"

#include "Sorvi/engine/ChordTables.h"

#include <cmath>

namespace MT = tavrin::MusicTheory;

namespace SorviUtils {

namespace {
int pitchClassOf(const MT::Interval& interval)
{
    // C++ remainders keep the sign of the dividend, so the second step brings negative intervals
    // into 0 to 11: -3 becomes -3 + 12 = 9, while 14 becomes 2 + 12 = 14 and then 2.
    return ((interval.getNumSemitones() % 12) + 12) % 12;
}

// valueOf(interval) at each interval's pitch class; 1.0 everywhere for the
// no-chord type, which has no intervals.
template <typename ValueOf>
void fillTemplate(const MT::ChordType& type, Template& out, ValueOf valueOf)
{
    out.fill(type.getNumIntervals() == 0 ? 1.0f : 0.0f);
    // Intervals an octave apart share a pitch class; the later one in the list overwrites the
    // earlier.
    for (const auto& interval : type.getIntervals())
        out[static_cast<std::size_t>(pitchClassOf(interval))] = valueOf(interval);
}
} // namespace

void ChordTemplateGenerator::generateRootTemplate(const MT::ChordType& type, Template& out) const
{
    fillTemplate(type, out, [](const MT::Interval& i) { return i == MT::Interval::unison ? 1.0f : 0.5f; });
}

void BinaryChordTemplateGenerator::generateTemplate(const MT::ChordType& type, Template& out) const
{
    fillTemplate(type, out, [](const MT::Interval&) { return 1.0f; });
}

void WeightedChordTemplateGenerator::generateTemplate(const MT::ChordType& type, Template& out) const
{
    fillTemplate(type, out, [](const MT::Interval& i) {
        const auto number = i.getNumber();
        const bool core = number == MT::Interval::Number::unison || number == MT::Interval::Number::third ||
                          number == MT::Interval::Number::fifth;
        // Tones other than unison, third and fifth weigh more, so an added seventh gives 1, 1, 1,
        // 1.5 before scaling.
        return core ? 1.0f : 1.5f;
    });
}

Chord::Chord(const MT::PitchClass& root, const MT::ChordType& type, const ChordTemplateGenerator& generator,
             float weight_)
    : MT::Chord(root, type), weight(weight_)
{
    generator.generateTemplate(type, chordTemplate);
    generator.generateRootTemplate(type, rootTemplate);
    float squares = 0.0f;
    for (float v : chordTemplate)
        squares += v * v;
    // Gives the chord template unit length: three tones of 1.0 are scaled by 1 / sqrt(3), about
    // 0.577. The sum cannot be zero, as a type without intervals is filled with ones. The root
    // template takes the same factor and so is not itself of unit length.
    const float scale = 1.0f / std::sqrt(squares);
    for (std::size_t i = 0; i < 12; ++i) {
        chordTemplate[i] *= scale;
        rootTemplate[i] *= scale;
    }
    // The no-chord template is the same at every index, so it needs no rotation and its root is
    // not read.
    if (type.getNumIntervals() != 0) {
        const std::size_t shift = static_cast<std::size_t>(root.getNumSemitones());
        Template chordRotated{}, rootRotated{};
        for (std::size_t i = 0; i < 12; ++i) {
            // With a shift of 2, the fifth at index 7 moves to 9 and index 11 wraps to 1. Separate
            // arrays are needed because writing in place would overwrite values not yet moved.
            chordRotated[(i + shift) % 12] = chordTemplate[i];
            rootRotated[(i + shift) % 12] = rootTemplate[i];
        }
        chordTemplate = chordRotated;
        rootTemplate = rootRotated;
    }
}

} // namespace SorviUtils

namespace tavrin {

int chordSetFlags(int chordSet)
{
    switch (chordSet) {
    case 0:
        return MT::ChordType::selectMajorMinor;
    case 1:
        return MT::ChordType::selectTriads | MT::ChordType::selectSuspended;
    case 2:
        return MT::ChordType::selectTriads | MT::ChordType::selectSuspended | MT::ChordType::selectSevenths;
    case 3:
        return MT::ChordType::selectTriads | MT::ChordType::selectSuspended | MT::ChordType::selectSevenths |
               MT::ChordType::selectSixths;
    default:
        return 0;
    }
}

ChordVocabulary buildVocabulary(int chordSet, const CustomVocabulary* custom)
{
    ChordVocabulary vocabulary;
    const auto generator = std::make_unique<SorviUtils::BinaryChordTemplateGenerator>();
    if (chordSet >= 0 && chordSet <= 3) {
        for (const MT::ChordType* type : MT::ChordType::getChordTypes(chordSetFlags(chordSet)))
            for (int root = 0; root < 12; ++root)
                vocabulary.chords.push_back(
                    std::make_unique<SorviUtils::Chord>(pitchClassForIndex(root), *type, *generator, 1.0f));
        // Taken before the push, so it is the index of the entry appended next, behind all the
        // typed chords.
        vocabulary.noChordIndex = vocabulary.size();
        vocabulary.chords.push_back(std::make_unique<SorviUtils::Chord>(
            MT::PitchClass::none, MT::ChordType::noChord, *generator, 1.0f));
    } else if (chordSet == 4 && custom != nullptr) {
        // A default-constructed chord is the key that marks the no-chord entry in the map; without
        // such a key noChordIndex is not assigned here.
        const SorviGlobals::Chord noChord;
        for (const auto& [chord, weight] : *custom) {
            const int type = chord.getChordType();
            const int root = chord.getRoot();
            if (chord == noChord)
                vocabulary.noChordIndex = vocabulary.size();
            vocabulary.chords.push_back(std::make_unique<SorviUtils::Chord>(
                pitchClassForIndex(root), chordTypeForIndex(type), *generator, weight));
        }
    }
    return vocabulary;
}

} // namespace tavrin

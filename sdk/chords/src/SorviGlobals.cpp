/*
 * Translates between the integer codes of the public Chord and Key classes and the music theory
 * library's own objects. Two tables pair codes with library constants; lookups by code index them
 * directly, while lookups by object search them with ==. Constructors turn codes into a heap-held
 * Impl through makeChord or makeKey, and the getters map the stored object back to codes. A code
 * or object outside the tables raises std::invalid_argument. Each Chord or Key owns its own Impl,
 * which is never null, so copies are deep and the methods dereference it unchecked.
 */
#include "Sorvi/SorviGlobals.h"

#include "Sorvi/engine/ChordTables.h"

#include "musictheory/Chord.h"
#include "musictheory/Scale.h"

#include <stdexcept>

namespace MT = tavrin::MusicTheory;

namespace tavrin {

namespace {
// Slot 0 holds none, so a pitch class code is its slot minus one: -1 is none, 0 is C, 11 is B.
// Storing addresses means the library constants need not be constructed yet when this table is
// initialised.
const MT::PitchClass* const pitchClasses[13] = {
    &MT::PitchClass::none, &MT::PitchClass::C,      &MT::PitchClass::CSharp, &MT::PitchClass::D,
    &MT::PitchClass::DSharp, &MT::PitchClass::E,    &MT::PitchClass::F,      &MT::PitchClass::FSharp,
    &MT::PitchClass::G,    &MT::PitchClass::GSharp, &MT::PitchClass::A,      &MT::PitchClass::ASharp,
    &MT::PitchClass::B};

// The position is the public code, so reordering entries changes what callers' numbers mean.
// Raising numChordTypeIndices without adding entries here would leave null pointers that the
// lookups dereference.
const MT::ChordType* const chordTypes[numChordTypeIndices] = {
    &MT::ChordType::noChord,           &MT::ChordType::major,
    &MT::ChordType::minor,             &MT::ChordType::suspendedSecond,
    &MT::ChordType::suspendedFourth,   &MT::ChordType::diminished,
    &MT::ChordType::augmented,         &MT::ChordType::majorSeventh,
    &MT::ChordType::minorSeventh,      &MT::ChordType::dominantSeventh,
    &MT::ChordType::diminishedSeventh, &MT::ChordType::halfDiminishedSeventh,
    &MT::ChordType::majorSixth,        &MT::ChordType::minorSixth};

// The suspended types are tried last.
const int chordTypeSearchOrder[numChordTypeIndices] = {0, 1, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 3, 4};
} // namespace

const MT::PitchClass& pitchClassForIndex(int index)
{
    if (index < -1 || index > 11)
        throw std::invalid_argument("pitchClass");
    return *pitchClasses[index + 1];
}

int indexForPitchClass(const MT::PitchClass& pitchClass)
{
    for (int i = -1; i <= 11; ++i)
        if (*pitchClasses[i + 1] == pitchClass)
            return i;
    throw std::invalid_argument("pitchClass");
}

const MT::ChordType& chordTypeForIndex(int index)
{
    if (index < 0 || index >= numChordTypeIndices)
        throw std::invalid_argument("chordType");
    return *chordTypes[index];
}

int indexForChordType(const MT::ChordType& type)
{
    // Returns the table index, not the search position: the thirteenth try compares entry 3 and
    // returns 3.
    for (int index : chordTypeSearchOrder)
        if (*chordTypes[index] == type)
            return index;
    throw std::invalid_argument("chordType");
}

} // namespace tavrin

namespace SorviGlobals {

class Chord::Impl
{
public:
    explicit Impl(const MT::Chord& chord_) : chord(chord_) {}
    virtual ~Impl() = default;
    MT::Chord chord;
};

class Key::Impl
{
public:
    explicit Impl(const MT::Key& key_) : key(key_) {}
    virtual ~Impl() = default;
    MT::Key key;
};

namespace {
Chord::Impl* makeChord(int iRoot, int iChordType)
{
    const MT::ChordType& type = tavrin::chordTypeForIndex(iChordType);
    const MT::PitchClass& root = tavrin::pitchClassForIndex(iRoot);
    return new Chord::Impl(MT::Chord(root, type));
}

Key::Impl* makeKey(int iTonic, int iKeyType)
{
    if (iKeyType != 0 && iKeyType != 1)
        throw std::invalid_argument("keyType");
    const MT::PitchClass& tonic = tavrin::pitchClassForIndex(iTonic);
    return new Key::Impl(MT::Key(tonic, iKeyType == 0 ? MT::KeyType::major : MT::KeyType::minor));
}
} // namespace

Chord::Chord() : impl(makeChord(-1, 0)) {}
Chord::Chord(int iRoot, int iChordType) : impl(makeChord(iRoot, iChordType)) {}
Chord::Chord(const Chord& other) : impl(new Impl(*other.impl)) {}
// Takes ownership of impl_, which the destructor deletes; null gives the default chord, so impl is
// still set.
Chord::Chord(Impl* impl_) : impl(impl_ != nullptr ? impl_ : makeChord(-1, 0)) {}
Chord::Chord(const MT::Chord& chord) : impl(new Impl(chord)) {}
Chord::~Chord() { delete impl; }

Chord& Chord::operator=(const Chord& other)
{
    if (this != &other) {
        // The copy is made first, so a failed allocation leaves this value intact.
        Impl* copy = new Impl(*other.impl);
        delete impl;
        impl = copy;
    }
    return *this;
}

bool Chord::operator==(const Chord& other) const { return impl->chord == other.impl->chord; }
int Chord::getRoot() const { return tavrin::indexForPitchClass(impl->chord.getRoot()); }
// A chord wrapped from a library object can have a type the table lacks; this then throws, while
// getName does no table lookup.
int Chord::getChordType() const { return tavrin::indexForChordType(impl->chord.getType()); }
std::string Chord::getName() const { return impl->chord.getName(); }
// The reference points into impl, so assigning another chord to this one or destroying it leaves
// the reference dangling.
const MT::Chord& Chord::getMusicTheoryChord() const { return impl->chord; }

Key::Key() : impl(makeKey(-1, 0)) {}
Key::Key(int iTonic, int iKeyType) : impl(makeKey(iTonic, iKeyType)) {}
Key::Key(const Key& other) : impl(new Impl(*other.impl)) {}
Key::~Key() { delete impl; }

Key& Key::operator=(const Key& other)
{
    if (this != &other) {
        Impl* copy = new Impl(*other.impl);
        delete impl;
        impl = copy;
    }
    return *this;
}

int Key::getTonic() const { return tavrin::indexForPitchClass(impl->key.getTonic()); }

int Key::getKeyType() const
{
    const MT::KeyType& type = impl->key.getKeyType();
    if (type == MT::KeyType::major)
        return 0;
    if (type == MT::KeyType::minor)
        return 1;
    throw std::invalid_argument("keyType");
}

const MT::Key& Key::getMusicTheoryKey() const { return impl->key; }

} // namespace SorviGlobals

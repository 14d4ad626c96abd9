/*
 * Puts the filter bank and the chord mapper behind one object and a set of free functions working
 * on an instance slot. The calls must come in order: process takes audio in state 0, finishProcess
 * flushes and moves to state 1, computeChords decodes and moves to state 2, and getChordSequence
 * needs that state. The chromagram is kept after the first decoding, so new beats or another chord
 * set only repeat the mapping. Most free functions return numeric codes, and those that may throw
 * turn exceptions into codes.
 */
#include "Sorvi/Sorvi.h"

#include "Sorvi/engine/ChordSequenceMapper.h"
#include "Sorvi/engine/FilterBank.h"

#include "foundation/AlignedAllocator.h"
#include "foundation/FrameBuffers.h"
#include "foundation/KernelTable.h"

#include <new>

namespace tavrin {

namespace {
const int kernelTableReady = (initKernelTable(-1), 0);
constexpr int chordHalfOffset = 0;
constexpr int rootHalfOffset = 12;
constexpr float noChordWeight = 0.8f;
} // namespace

// Blocks from allocateAligned go back through the matching free function, so the two operators
// belong together; Impl inherits both.
void* SorviImpl::operator new(std::size_t bytes) { return allocateAligned(bytes, 8); }
void SorviImpl::operator delete(void* block) noexcept { freeAlignedNoThrow(block); }

SorviImpl::SorviImpl(float fSampleRate, int iFileSizeInFrames, int iNumOfChannels)
    : SorviImpl(fSampleRate, iFileSizeInFrames, iNumOfChannels, loadStoredChordNetwork())
{
}

SorviImpl::SorviImpl(float fSampleRate, int iFileSizeInFrames, int iNumOfChannels,
                     std::unique_ptr<ChordNetwork> network)
{
    initKernelTable(-1);
    filterBank =
        new ChromagramExtraction::FilterBank(fSampleRate, iFileSizeInFrames, iNumOfChannels, std::move(network));
    try {
        chromagram = new CTBufferSet();
    } catch (...) {
        // filterBank is a raw pointer and the destructor does not run when this constructor
        // throws, so it is deleted by hand.
        delete filterBank;
        throw;
    }
}

SorviImpl::~SorviImpl()
{
    delete mapper;
    delete chromagram;
    delete filterBank;
}

int SorviImpl::process(const float* const* ppfInput, int iNumFrames)
{
    if (state != 0)
        return 3;
    if (iNumFrames > ChromagramExtraction::FilterBank::maxBlockSize)
        return 2;
    if (ppfInput == nullptr)
        return 2;
    // An empty block reads no samples, so its channel pointers are not checked.
    if (iNumFrames > 0)
        for (int c = 0; c < filterBank->getNumChannels(); ++c)
            if (ppfInput[c] == nullptr)
                return 2;
    // The result can be ignored, because the block size, its only reason to return false, was
    // tested above.
    filterBank->process(ppfInput, iNumFrames);
    return 0;
}

int SorviImpl::finishProcess()
{
    if (state != 0)
        return 3;
    filterBank->flush();
    state = 1;
    return 0;
}

int SorviImpl::setChordSet(int iChordSet)
{
    // Set 4 stands for the custom vocabulary and cannot be chosen by number here. Other changes
    // take effect at the next computeChords, which builds a new mapper.
    if (iChordSet == 4)
        return 2;
    chordSet = iChordSet;
    return 0;
}

int SorviImpl::computeChords(const std::vector<SorviGlobals::Beat>& beats, bool subdivideBeats,
                             bool lowSelfTransition)
{
    if (state == 0)
        return 7;
    if (chromagram->framesUsed == 0) {
        // The network stage runs once; a failure leaves the stored result
        // empty and the network input unshifted, so a retry starts afresh.
        *chromagram = filterBank->computeChromagram();
        ++networkRuns;
    }
    delete mapper;
    // Cleared at once, so that if building the new mapper throws, neither the destructor nor a
    // retry deletes the old one again.
    mapper = nullptr;
    // Until the new decoding stands there are no chords to hand out.
    state = 1;
    mapper = new Chromagram2ChordSequenceMapper(chromagram->framesUsed, chordSet, &customVocabulary);
    mapper->setUp(DecoderInput::of(*chromagram), chordHalfOffset, rootHalfOffset, templateWeight, beats, key,
                  keyWeight, lowSelfTransition, subdivideBeats, noChordWeight);
    // Reached only when setUp has returned; after a failure the state stays 1 and getChordSequence
    // answers 8.
    state = 2;
    return 0;
}

int SorviImpl::getChordSequence(std::vector<SorviGlobals::ChordSegment>& out, bool mergeSimilar) const
{
    if (state < 2 || mapper == nullptr)
        return 8;
    mapper->getChordSequence(&out, mergeSimilar);
    return 0;
}

namespace Sorvi {
class Impl final : public SorviImpl
{
public:
    Impl(float fSampleRate, int iFileSizeInFrames, int iNumOfChannels)
        : SorviImpl(fSampleRate, iFileSizeInFrames, iNumOfChannels)
    {
    }
};
} // namespace Sorvi

} // namespace tavrin

namespace {
template <typename F>
int guarded(F&& f)
{
    // Running out of memory becomes 1 and any other exception 10, so an invalid_argument from the
    // FilterBank constructor arrives as 10.
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return 1;
    } catch (...) {
        return 10;
    }
}

bool empty(tavrin::SorviImpl** slot) { return slot == nullptr || *slot == nullptr; }
} // namespace

int sorviCreateInstance(tavrin::SorviImpl** slot, float fSampleRate, int iFileSizeInFrames, int iNumOfChannels)
{
    // Rates the resampler cannot take (and NaN) are refused like low ones.
    const bool rateOk = fSampleRate >= 16000.0f && fSampleRate <= ChromagramExtraction::FilterBank::maxSampleRate;
    if (slot == nullptr || !rateOk || iFileSizeInFrames < 1 || iNumOfChannels < 1)
        return 2;
    // An instance already in the slot is destroyed first, so the slot must hold null or a live
    // instance, not an uninitialised pointer. It is then cleared, and a failed construction leaves
    // it null. Arguments refused above leave the old instance untouched.
    delete *slot;
    *slot = nullptr;
    return guarded([&] {
        *slot = new tavrin::Sorvi::Impl(fSampleRate, iFileSizeInFrames, iNumOfChannels);
        return 0;
    });
}

int sorviProcess(tavrin::SorviImpl** slot, const float* const* ppfInput, int iNumFrames)
{
    if (empty(slot))
        return 6;
    return guarded([&] { return (*slot)->process(ppfInput, iNumFrames); });
}

int sorviFinishProcess(tavrin::SorviImpl** slot)
{
    if (empty(slot))
        return 6;
    return guarded([&] { return (*slot)->finishProcess(); });
}

int sorviSetChordSet(tavrin::SorviImpl** slot, int iChordSet)
{
    if (empty(slot))
        return 6;
    return (*slot)->setChordSet(iChordSet);
}

int sorviGetChordSet(tavrin::SorviImpl** slot)
{
    // A normal result is a chord set number, so an empty slot is reported as -1 rather than with
    // the code 6 used elsewhere.
    if (empty(slot))
        return -1;
    return (*slot)->getChordSet();
}

int sorviComputeChords(tavrin::SorviImpl** slot, const std::vector<SorviGlobals::Beat>* pBeats, bool subdivideBeats,
                       bool lowSelfTransition)
{
    if (empty(slot))
        return 6;
    if (pBeats == nullptr)
        return 2;
    return guarded([&] { return (*slot)->computeChords(*pBeats, subdivideBeats, lowSelfTransition); });
}

int sorviGetChordSequence(tavrin::SorviImpl** slot, std::vector<SorviGlobals::ChordSegment>* pChordSequence,
                          bool mergeSimilar)
{
    if (empty(slot))
        return 6;
    if (pChordSequence == nullptr)
        return 2;
    try {
        return (*slot)->getChordSequence(*pChordSequence, mergeSimilar);
    } catch (...) {
        // Every exception gives 10 here, including a failed allocation, which guarded would report
        // as 1.
        return 10;
    }
}

const char* sorviGetVersion() { return "2.1.7+3d67426"; }

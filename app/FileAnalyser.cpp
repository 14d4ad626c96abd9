/*
 * Feeds an audio file block by block to a chord engine and a beat tracker, runs their finishing
 * steps and then decodes the chords with the help of the beats. processFile does all of this on
 * the calling thread, with collectResults as its last step. setChordSet runs collectResults again
 * for another vocabulary, on the engine instances kept since the analysis, and does nothing until
 * analysed is set. collectResults only appends to markers, so both callers empty the list
 * beforehand.
 */
#include "FileAnalyser.h"

#include "AudioFileReading.h"

#include <Sorvi/Sorvi.h>
#include <Sorvi/SorviGlobals.h>
#include <vexRUNG/vexRUNG.h>

#include <juce_dsp/juce_dsp.h>

#include <limits>
#include <new>

namespace
{
// The pointers refer to the block's own samples, not to copies, so they must not be used after its
// buffer is gone.
template <typename Block>
std::vector<const float*> channelPointers (const Block& block)
{
    std::vector<const float*> pointers (block.getNumChannels());

    for (size_t ch = 0; ch < pointers.size(); ++ch)
        pointers[ch] = block.getChannelPointer (ch);

    return pointers;
}

// Beat analyser: one beat tracker instance.
class vexRUNG : public juce::dsp::ProcessorBase
{
public:
    ~vexRUNG() override { destroy(); }

    void prepare (const juce::dsp::ProcessSpec& spec) override
    {
        // A refused creation must not leave the previous file's instance in
        // place: it would be fed audio of another channel count.
        destroy();
        vexRUNGCreateInstance (&handle, (float) spec.sampleRate, (int) spec.numChannels,
                               (int) spec.maximumBlockSize, 60.0f, 240.0f, std::vector<int> {});
    }

    void process (const juce::dsp::ProcessContextReplacing<float>& context) override
    {
        const auto& block = context.getInputBlock();
        const auto pointers = channelPointers (block);
        vexRUNGProcess (&handle, pointers.data(), (int) block.getNumSamples());
    }

    void reset() override { vexRUNGReset (&handle); }

    vexRUNGHandle handle = nullptr;

private:
    void destroy()
    {
        vexRUNGDestroyInstance (&handle);
        // The destructor calls this again and a new creation can be refused, so no pointer to the
        // destroyed instance may stay behind.
        handle = nullptr;
    }
};

// The caller-owned slot that holds one chord engine instance.
struct ChordSlotDeleter
{
    // The slot is itself on the heap, so there are two things to free, and the instance must go
    // before the slot that points to it. A slot whose instance is still null needs no special
    // case, since deleting null does nothing.
    void operator() (tavrin::SorviImpl** slot) const
    {
        delete *slot;
        delete slot;
    }
};
using ChordSlot = std::unique_ptr<tavrin::SorviImpl*, ChordSlotDeleter>;

// Chord analyser: one chord engine instance, or none when its creation was refused.
class Sorvi : public juce::dsp::ProcessorBase
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec) override;

    void process (const juce::dsp::ProcessContextReplacing<float>& context) override
    {
        if (handleSlot == nullptr)
            return;

        const auto& block = context.getInputBlock();
        const auto pointers = channelPointers (block);
        sorviProcess (handleSlot.get(), pointers.data(), (int) block.getNumSamples());
    }

    void reset() override {}

    void release() { handleSlot.reset(); }

    // Must be set before prepare, which passes it to the engine: a ProcessSpec has no field for
    // the length of the whole file.
    int lengthInSamples = 0;
    ChordSlot handleSlot;
};
} // namespace

class FileAnalyser::Impl
{
public:
    bool processFile (const juce::File& file, AnalysisProgress& progress);
    void collectResults();
    static int createChordAnalyser (tavrin::SorviImpl*** slot, float sampleRate, int lengthInSamples, int numChannels);
    static std::unique_ptr<std::vector<SorviGlobals::ChordSegment>> makeChordSegmentList();

    vexRUNG beatAnalyser;
    Sorvi chordAnalyser;
    std::vector<ChordMarker> markers;
    int chordMode = 1;
    FileInfo fileInfo;
    std::unique_ptr<std::vector<SorviGlobals::ChordSegment>> segments;
    bool analysed = false;
    int numBeats = 0;
};

// Defined down here because it calls a method of FileAnalyser::Impl, which has to be complete
// first. The old instance is freed before the new one is created, so the two never take up memory
// together. A refused creation leaves handleSlot empty, and the later steps check for that.
void Sorvi::prepare (const juce::dsp::ProcessSpec& spec)
{
    tavrin::SorviImpl** slot = nullptr;
    handleSlot.reset();
    FileAnalyser::Impl::createChordAnalyser (&slot, (float) spec.sampleRate, lengthInSamples, (int) spec.numChannels);
    handleSlot.reset (slot);
}

// Returns 0 and hands a new slot to the caller, or returns another status and leaves *slot null.
// Until the release, newSlot owns the slot and what it holds, so an error status or an exception
// frees both. Exceptions end here: a failed allocation becomes 1, anything else 10.
int FileAnalyser::Impl::createChordAnalyser (tavrin::SorviImpl*** slot, float sampleRate,
                                             int lengthInSamples, int numChannels)
{
    *slot = nullptr;

    try
    {
        ChordSlot newSlot (new tavrin::SorviImpl* (nullptr));
        const int status = sorviCreateInstance (newSlot.get(), sampleRate, lengthInSamples, numChannels);

        if (status != 0)
            return status;

        *slot = newSlot.release();
        return 0;
    }
    catch (const std::bad_alloc&)
    {
        return 1;
    }
    catch (...)
    {
        return 10;
    }
}

// Turns a failed allocation into null, which collectResults answers by adding no markers.
std::unique_ptr<std::vector<SorviGlobals::ChordSegment>> FileAnalyser::Impl::makeChordSegmentList()
{
    try
    {
        return std::make_unique<std::vector<SorviGlobals::ChordSegment>>();
    }
    catch (...)
    {
        return nullptr;
    }
}

bool FileAnalyser::Impl::processFile (const juce::File& file, AnalysisProgress& progress)
{
    auto reader = openAudioFile (file).reader;

    // Cleared before the early return, so that an unreadable file does not keep the markers of the
    // previous one.
    markers.clear();

    if (reader == nullptr)
    {
        fileInfo = {};
        return false;
    }

    // Copied before the reader is handed over: the source owns it from then on and deletes it when
    // this method returns.
    fileInfo = { reader->lengthInSamples, reader->sampleRate, (int) reader->numChannels };
    juce::AudioFormatReaderSource source (reader.release(), true);
    source.setLooping (false);
    source.setNextReadPosition (0);

    juce::AudioBuffer<float> buffer (fileInfo.numChannels, blockSize);
    const juce::dsp::ProcessSpec spec { fileInfo.sampleRate, (juce::uint32) blockSize, (juce::uint32) fileInfo.numChannels };

    // Tests whether there is a value, not whether it is zero, so a length of 0 still takes this
    // branch. Without a value the old instance is released, or it would be fed the audio of this
    // file; the beats are tracked all the same.
    if (const auto length = chordEngineLength (fileInfo.lengthInSamples))
    {
        chordAnalyser.lengthInSamples = *length;
        chordAnalyser.prepare (spec);
    }
    else
    {
        chordAnalyser.release();
    }

    beatAnalyser.prepare (spec);

    const auto length = fileInfo.lengthInSamples;
    auto remaining = length;

    while (remaining > 0)
    {
        if (progress.shouldExit.load())
            break;

        source.getNextAudioBlock (juce::AudioSourceChannelInfo (buffer));

        // The buffer is requested whole, but only the n frames that belong to the file go on to
        // the engines. A file of 2500 frames gives blocks of 1024, 1024 and 452 and a progress of
        // about 0.41, 0.82 and 1.
        const int n = (int) juce::jmin (remaining, (juce::int64) blockSize);
        auto block = juce::dsp::AudioBlock<float> (buffer).getSubBlock (0, (size_t) n);
        const juce::dsp::ProcessContextReplacing<float> context (block);
        chordAnalyser.process (context);
        beatAnalyser.process (context);

        remaining -= n;
        progress.progress.store (1.0f - (float) remaining / (float) length);

        if (progress.onProgress)
            progress.onProgress();
    }

    // The finishing steps can take long for a long file: look for a stop
    // request between them, so a cancel never has to wait for more than one.
    const auto stopRequested = [&progress]
    {
        if (progress.onProgress)
            progress.onProgress();

        return progress.shouldExit.load();
    };

    // Reads the flag directly, as stopRequested would add a progress report. Returning true says
    // only that the file was readable; a stop here or below leaves the markers empty.
    if (progress.shouldExit.load())
        return true;

    if (auto* slot = chordAnalyser.handleSlot.get())
        sorviFinishProcess (slot);

    if (stopRequested())
        return true;

    vexRUNGAnalyse (&beatAnalyser.handle, true);

    if (stopRequested())
        return true;

    vexRUNGComputeBeats (&beatAnalyser.handle);

    if (stopRequested())
        return true;

    analysed = true;
    collectResults();
    return true;
}

void FileAnalyser::Impl::collectResults()
{
    auto* slot = chordAnalyser.handleSlot.get();

    // The vocabulary has to be chosen before sorviComputeChords decodes. Mode 1 becomes the
    // engine's 3, and mode 0 stays 0.
    if (slot != nullptr)
        sorviSetChordSet (slot, chordMode == 1 ? 3 : 0);

    std::vector<vexRUNGBeat> beats;
    vexRUNGGetBeats (&beatAnalyser.handle, &beats);
    numBeats = (int) beats.size();

    std::vector<SorviGlobals::Beat> chordBeats;
    chordBeats.reserve (beats.size());

    for (const auto& beat : beats)
    {
        SorviGlobals::Beat b;
        b.fTime = beat.fTime;
        b.iBeatInBar = beat.iBeatInBar;
        b.iBeatsPerBar = beat.iBeatsPerBar;
        chordBeats.push_back (b);
    }

    // Comes after the beats are counted, so a file without a chord engine instance still gets its
    // numBeats.
    if (slot == nullptr)
        return;

    sorviComputeChords (slot, &chordBeats, true, false);

    // A new list for each decoding, so that no segment of an earlier one is turned into a marker
    // again.
    segments = makeChordSegmentList();

    if (segments == nullptr)
        return;

    sorviGetChordSequence (slot, segments.get(), false);

    for (auto& segment : *segments)
        markers.push_back ({ segment.fStartTime, juce::String (segment.chord.getName()), segment.fLikelihood });
}

//==============================================================================
FileAnalyser::FileAnalyser() : impl (std::make_unique<Impl>()) {}
// Defaulted here rather than in the header, because unique_ptr needs the complete Impl to delete
// it.
FileAnalyser::~FileAnalyser() = default;

bool FileAnalyser::analyseFile (juce::File file, AnalysisProgress& progress)
{
    return impl->processFile (file, progress);
}

void FileAnalyser::setChordSet (int mode)
{
    if (! impl->analysed)
        return;

    // Any other mode keeps the stored one, but the chords are still decoded again.
    if (mode == 0 || mode == 1)
        impl->chordMode = mode;

    impl->markers.clear();
    impl->collectResults();
}

const std::vector<ChordMarker>& FileAnalyser::getChordMarkers() const { return impl->markers; }
FileInfo FileAnalyser::getFileInfo() const { return impl->fileInfo; }
int FileAnalyser::getNumBeats() const { return impl->numBeats; }
juce::String FileAnalyser::getVersionString() { return juce::String (sorviGetVersion()); }

// The longest length that passes is 2147483647 frames, about 13.5 hours at 44100 Hz. One frame
// more gives no value, where a plain cast would turn negative.
std::optional<int> FileAnalyser::chordEngineLength (juce::int64 lengthInSamples)
{
    if (lengthInSamples > (juce::int64) std::numeric_limits<int>::max())
        return std::nullopt;

    return (int) lengthInSamples;
}

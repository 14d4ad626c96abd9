// Time per stage and peak memory of the whole analysis of one file, at the
// kernel level the process runs at (SORVI_KERNEL_CAP caps it, as for the
// tests: 0 is the generic level).
//
//   analysis_stages <minutes> [--whole] [--folder DIR] [--keep]
//
// Writes <minutes> of 44.1 kHz stereo 16-bit test audio into the folder
// (default: the temporary folder) unless it is already there and --keep is
// given, then analyses it:
//  - by default with the calls FileAnalyser makes, in its order, timing each
//    stage: reading the blocks, the chord front end (the blocks and the
//    finish), the beat features (the blocks), the beat network, the beat
//    decoding, the chord network and decoding, and the vocabulary switch
//    (decoding again for the other chord set and back); then the tools' WAV
//    reader over the same file;
//  - with --whole through FileAnalyser itself: the analysis and the
//    vocabulary switch as the program runs them.
// Prints the process's peak resident memory. One process per measurement:
// the peak is the process's.

#include "AudioFileReading.h"
#include "BenchSupport.h"
#include "FileAnalyser.h"

#include "foundation/KernelTable.h"
#include "foundation/KernelTableTesting.h"

#include <Sorvi/Sorvi.h>
#include <vexRUNG/vexRUNG.h>

#if SORVI_BENCH_TOOLS_WAV
#include "wavio/WavFile.h"
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// Adds the time of each call to its stage.
struct Stopwatch
{
    double seconds = 0.0;

    template <typename F>
    auto operator() (F&& f)
    {
        const auto start = Clock::now();
        struct Add
        {
            double& total;
            Clock::time_point start;
            ~Add() { total += std::chrono::duration<double> (Clock::now() - start).count(); }
        } add { seconds, start };
        return f();
    }
};

void check (int status, const char* what)
{
    if (status != 0)
        throw std::runtime_error (std::string (what) + " answered " + std::to_string (status));
}

void row (const char* stage, double seconds)
{
    std::printf ("  %-28s %8.3f s\n", stage, seconds);
}

struct Engines
{
    tavrin::SorviImpl* chords = nullptr;
    vexRUNGHandle beats = nullptr;

    ~Engines()
    {
        delete chords;
        vexRUNGDestroyInstance (&beats);
    }
};

std::vector<SorviGlobals::Beat> chordGrid (vexRUNGHandle* beats)
{
    std::vector<vexRUNGBeat> tracked;
    vexRUNGGetBeats (beats, &tracked);
    std::vector<SorviGlobals::Beat> grid;
    grid.reserve (tracked.size());

    for (const auto& b : tracked)
        grid.push_back ({ b.fTime, b.iBeatInBar, b.iBeatsPerBar });

    return grid;
}

// Decodes the chords for a chord set from the stored analysis, as the
// program does after an analysis and on every vocabulary switch.
size_t decodeChords (Engines& engines, int chordSet)
{
    const auto grid = chordGrid (&engines.beats);
    check (sorviSetChordSet (&engines.chords, chordSet), "sorviSetChordSet");
    check (sorviComputeChords (&engines.chords, &grid, true, false), "sorviComputeChords");
    std::vector<SorviGlobals::ChordSegment> segments;
    check (sorviGetChordSequence (&engines.chords, &segments, false), "sorviGetChordSequence");
    return segments.size();
}

int runStages (const juce::File& file)
{
    Stopwatch reading, setUp, chordFrontEnd, beatFeatures, beatNetwork, beatDecoding, chordDecoding, switchTo, switchBack;
    const auto started = Clock::now();

    auto reader = reading ([&] { return openAudioFile (file).reader; });

    if (reader == nullptr)
        throw std::runtime_error ("cannot read the test file");

    const auto length = reader->lengthInSamples;
    const int channels = (int) reader->numChannels;
    const auto rate = reader->sampleRate;
    juce::AudioFormatReaderSource source (reader.release(), true);
    source.setLooping (false);
    source.setNextReadPosition (0);
    juce::AudioBuffer<float> buffer (channels, FileAnalyser::blockSize);
    std::vector<const float*> pointers ((size_t) channels);

    for (int c = 0; c < channels; ++c)
        pointers[(size_t) c] = buffer.getReadPointer (c);

    Engines engines;
    setUp ([&] {
        check (sorviCreateInstance (&engines.chords, (float) rate, (int) length, channels), "sorviCreateInstance");
        check (vexRUNGCreateInstance (&engines.beats, (float) rate, channels, FileAnalyser::blockSize, 60.0f, 240.0f, {}),
               "vexRUNGCreateInstance");
    });

    for (auto remaining = length; remaining > 0;)
    {
        reading ([&] { source.getNextAudioBlock (juce::AudioSourceChannelInfo (buffer)); });
        const int n = (int) juce::jmin (remaining, (juce::int64) FileAnalyser::blockSize);
        chordFrontEnd ([&] { check (sorviProcess (&engines.chords, pointers.data(), n), "sorviProcess"); });
        beatFeatures ([&] { check (vexRUNGProcess (&engines.beats, pointers.data(), n), "vexRUNGProcess"); });
        remaining -= n;
    }

    chordFrontEnd ([&] { check (sorviFinishProcess (&engines.chords), "sorviFinishProcess"); });
    beatNetwork ([&] { check (vexRUNGAnalyse (&engines.beats, true), "vexRUNGAnalyse"); });
    beatDecoding ([&] { check (vexRUNGComputeBeats (&engines.beats), "vexRUNGComputeBeats"); });
    const auto segments = chordDecoding ([&] { return decodeChords (engines, 3); });
    const double total = std::chrono::duration<double> (Clock::now() - started).count();
    switchTo ([&] { decodeChords (engines, 0); });
    switchBack ([&] { decodeChords (engines, 3); });

    row ("reading (program)", reading.seconds);
    row ("engine set-up", setUp.seconds);
    row ("chord front end", chordFrontEnd.seconds);
    row ("beat features", beatFeatures.seconds);
    row ("beat network", beatNetwork.seconds);
    row ("beat decoding", beatDecoding.seconds);
    row ("chord network and decoding", chordDecoding.seconds);
    row ("total", total);
    row ("switch to major/minor", switchTo.seconds);
    row ("switch back to extended", switchBack.seconds);
    std::printf ("  %zu chord segments; peak %.1f MB\n", segments, bench::peakResidentMB());

#if SORVI_BENCH_TOOLS_WAV
    Stopwatch toolsReading;
    toolsReading ([&] {
        wavio::WavReader wav (file.getFullPathName().toStdString());
        std::vector<std::vector<float>> blocks ((size_t) wav.getNumChannels(), std::vector<float> (FileAnalyser::blockSize));
        std::vector<float*> out;

        for (auto& b : blocks)
            out.push_back (b.data());

        while (wav.read (out.data(), FileAnalyser::blockSize) > 0)
        {
        }
    });
    row ("reading (tools' WAV reader)", toolsReading.seconds);
#endif
    return 0;
}

int runWhole (const juce::File& file)
{
    Stopwatch analysis, switchTo, switchBack;
    FileAnalyser analyser;
    AnalysisProgress progress;
    const bool readable = analysis ([&] { return analyser.analyseFile (file, progress); });
    const auto peak = bench::peakResidentMB();
    switchTo ([&] { analyser.setChordSet (0); });
    switchBack ([&] { analyser.setChordSet (1); });
    row ("whole analysis", analysis.seconds);
    row ("switch to major/minor", switchTo.seconds);
    row ("switch back to extended", switchBack.seconds);
    std::printf ("  %d chord markers, %d beats; peak %.1f MB\n", (int) analyser.getChordMarkers().size(),
                 analyser.getNumBeats(), peak);
    return readable ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    initKernelTable (kernelCapForTesting());

    if (argc < 2 || std::atof (argv[1]) <= 0.0)
    {
        std::fprintf (stderr, "usage: %s <minutes> [--whole] [--folder DIR] [--keep]\n", argv[0]);
        return 2;
    }

    const double minutes = std::atof (argv[1]);
    bool whole = false, keep = false;
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory);

    for (int i = 2; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--whole") == 0)
            whole = true;
        else if (std::strcmp (argv[i], "--keep") == 0)
            keep = true;
        else if (std::strcmp (argv[i], "--folder") == 0 && i + 1 < argc)
            folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
    }

    const auto file = folder.getChildFile ("analysis-stages-" + juce::String (minutes) + "min.wav");

    if (! (keep && file.existsAsFile()) && ! bench::writeTestAudio (file, minutes))
    {
        std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
        return 1;
    }

    std::printf ("%.1f min of 44.1 kHz stereo audio at kernel level %d (%s); peak before %.1f MB\n", minutes,
                 kernelLevel, whole ? "FileAnalyser" : "stage by stage", bench::peakResidentMB());

    try
    {
        const int result = whole ? runWhole (file) : runStages (file);

        if (! keep)
            file.deleteFile();

        return result;
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "analysis_stages: %s\n", e.what());
        return 1;
    }
}

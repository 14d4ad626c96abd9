// Peak memory of the program's analysis of one long file, phase by phase.
//
//   analysis_memory <minutes> [folder]
//
// Writes <minutes> of 44.1 kHz stereo 16-bit test audio (a chord with a
// click every half second) into the folder (default: the temporary folder),
// analyses it as the program does (FileAnalyser: blocks of 1024 frames to
// both engines, then the finishing steps), and prints the process's peak
// resident memory after reading the blocks and after each finishing step, in
// MB, with the time taken. The file is deleted afterwards.

#include "BenchSupport.h"
#include "FileAnalyser.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

using bench::peakResidentMB;
using bench::residentMB;
using bench::writeTestAudio;

int main (int argc, char** argv)
{
    if (argc < 2 || std::atof (argv[1]) <= 0.0)
    {
        std::fprintf (stderr, "usage: %s <minutes> [folder]\n", argv[0]);
        return 2;
    }

    const double minutes = std::atof (argv[1]);
    const auto folder = argc > 2 ? juce::File (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]))
                                 : juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto file = folder.getChildFile ("analysis-memory-" + juce::String (minutes) + "min.wav");

    if (! writeTestAudio (file, minutes))
    {
        std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
        return 1;
    }

    const double before = peakResidentMB();
    const char* const phases[] = { "blocks read", "chords finished", "beat network run", "beats decoded" };
    const int blocks = (int) (((juce::int64) (minutes * 60.0 * 44100.0) + FileAnalyser::blockSize - 1) / FileAnalyser::blockSize);
    const auto started = std::chrono::steady_clock::now();
    const auto seconds = [&] { return std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count(); };

    AnalysisProgress progress;
    int reports = 0;
    progress.onProgress = [&]
    {
        const int phase = ++reports - blocks;

        if (phase >= 0 && phase < 4)
            std::printf ("  %-18s peak %8.1f MB  now %8.1f MB  %7.1f s\n", phases[phase], peakResidentMB(), residentMB(), seconds());
    };

    std::printf ("%.1f min of 44.1 kHz stereo audio; peak before the analysis %.1f MB\n", minutes, before);
    FileAnalyser analyser;
    const bool readable = analyser.analyseFile (file, progress);
    std::printf ("  %-18s peak %8.1f MB  %7.1f s  (%d markers, %d beats)\n", "chords decoded", peakResidentMB(),
                 seconds(), (int) analyser.getChordMarkers().size(), analyser.getNumBeats());
    std::printf ("peak per hour of audio above the start: %.0f MB\n", (peakResidentMB() - before) * 60.0 / minutes);
    file.deleteFile();
    return readable ? 0 : 1;
}

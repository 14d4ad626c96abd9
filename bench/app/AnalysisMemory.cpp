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

#include "FileAnalyser.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

namespace
{
// A field of /proc/self/status in MB: VmHWM is the peak resident set size
// so far, VmRSS the current one.
double statusMB (const char* field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;

    while (std::getline (status, line))
        if (line.rfind (field, 0) == 0)
            return std::stod (line.substr (std::string (field).size())) / 1024.0;

    return 0.0;
}

double peakResidentMB() { return statusMB ("VmHWM:"); }
double residentMB() { return statusMB ("VmRSS:"); }

bool writeTestAudio (const juce::File& file, double minutes)
{
    constexpr double rate = 44100.0;
    file.deleteFile();
    auto stream = file.createOutputStream();

    if (stream == nullptr)
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 16, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release();
    const auto frames = (juce::int64) (minutes * 60.0 * rate);
    juce::AudioBuffer<float> buffer (2, 1 << 16);

    for (juce::int64 start = 0; start < frames; start += buffer.getNumSamples())
    {
        const int n = (int) juce::jmin ((juce::int64) buffer.getNumSamples(), frames - start);

        for (int i = 0; i < n; ++i)
        {
            const auto k = start + i;
            const double t = (double) k / rate;
            const auto inBeat = k % (juce::int64) (rate * 0.5);
            float v = 0.15f * (float) (std::sin (2 * juce::MathConstants<double>::pi * 261.63 * t)
                                       + std::sin (2 * juce::MathConstants<double>::pi * 329.63 * t)
                                       + std::sin (2 * juce::MathConstants<double>::pi * 392.00 * t));

            if (inBeat < 441)
                v += 0.4f * (float) (1.0 - (double) inBeat / 441.0);

            buffer.setSample (0, i, v);
            buffer.setSample (1, i, v);
        }

        if (! writer->writeFromAudioSampleBuffer (buffer, 0, n))
            return false;
    }

    return true;
}
} // namespace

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

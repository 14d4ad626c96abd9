#pragma once

// What the whole-analysis measurements share: test audio written as a WAV
// file and the process's resident memory.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>

namespace bench
{
// A field of /proc/self/status in MB: VmHWM is the peak resident set size
// so far, VmRSS the current one.
inline double statusMB (const char* field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;

    while (std::getline (status, line))
        if (line.rfind (field, 0) == 0)
            return std::stod (line.substr (std::string (field).size())) / 1024.0;

    return 0.0;
}

inline double peakResidentMB() { return statusMB ("VmHWM:"); }
inline double residentMB() { return statusMB ("VmRSS:"); }

// <minutes> of 44.1 kHz stereo 16-bit audio: a C major chord with a click
// every half second.
inline bool writeTestAudio (const juce::File& file, double minutes)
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
} // namespace bench

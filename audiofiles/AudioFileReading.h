#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstddef>
#include <memory>

// The audio formats the program tells apart by their first bytes.
enum class AudioContent
{
    unknown,
    wav,
    aiff,
    flac,
    ogg,
    mp3
};

// What the first bytes of a file say it holds; unknown when they match no
// format the program reads.
AudioContent identifyAudioContent (const void* bytes, std::size_t size);

// Channel counts and sample rates outside these limits come from a damaged
// header, not from a recording.
struct AudioFileLimits
{
    static constexpr unsigned int maxChannels = 64;
    static constexpr double minSampleRate = 1000.0;
    static constexpr double maxSampleRate = 768000.0;
};

// Opens an audio file the way every part of the program reads it: the reader
// is chosen by the file's content (its extension only names what it should
// hold), a header with an implausible channel count, rate or length is
// refused, and a WAV or AIFF length is cut to the frames the file really
// holds. Returns null for anything that is not a readable audio file.
std::unique_ptr<juce::AudioFormatReader> openAudioFile (juce::AudioFormatManager& formats, const juce::File& file);

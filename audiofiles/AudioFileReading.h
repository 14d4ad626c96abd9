#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstddef>
#include <cstdint>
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
// format the program reads. Behind an ID3v2 tag what follows the tag
// decides; a tag followed by nothing known is taken for MP3.
AudioContent identifyAudioContent (const void* bytes, std::size_t size);

// The length of the ID3v2 tag these bytes start with (its header, body and
// footer), or 0 when they start with none: no header that passes a tag's
// checks, or a tag longer than the bytes that follow its start in the file
// (following, when known).
std::size_t id3v2TagLength (const void* bytes, std::size_t size, std::uint64_t following = UINT64_MAX);

// Channel counts and sample rates outside these limits come from a damaged
// header, not from a recording.
struct AudioFileLimits
{
    static constexpr unsigned int maxChannels = 64;
    static constexpr double minSampleRate = 1000.0;
    static constexpr double maxSampleRate = 768000.0;
};

// A reader over an opened file, or why there is none.
struct OpenedAudioFile
{
    std::unique_ptr<juce::AudioFormatReader> reader;   // null when the file cannot be read as audio

    // Why the file gives nothing to analyse or play, in one line that names
    // the file: "Could not read <name> as audio." or "<name> holds no audio.".
    // Empty when the reader has at least one frame.
    juce::String problem;

    bool hasAudio() const { return reader != nullptr && reader->lengthInSamples > 0; }
};

// Opens an audio file the way every part of the program (and the analysis
// tool) reads it: the reader is chosen by the file's content (its extension
// only names what it should hold), a header with an implausible channel
// count, rate or length is refused, and the length is never more than the
// file yields: a WAV or AIFF length is cut to the frames the file holds, and
// a FLAC or Ogg Vorbis stream is decoded once to count its frames (each
// version of a file only once per process). Every format is decoded by a
// library made to read untrusted files: libsndfile for WAV, RF64, AIFF and
// AIFC, libFLAC, libvorbisfile, and libmpg123 for MP3; the framework's own
// readers are never used.
OpenedAudioFile openAudioFile (const juce::File& file);

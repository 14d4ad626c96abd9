#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <memory>
#include <vector>

// The readers behind the opener, each over the library made for its format:
// libsndfile for WAV, RF64, AIFF and AIFC, libFLAC for FLAC, libvorbisfile for
// Ogg Vorbis (libmpg123 for MP3 is in Mpg123AudioFormat.h). Each is made over
// a stream that starts where the format's own bytes start, and refuses a
// header whose channel count or rate is outside AudioFileLimits before it
// allocates anything for it.

// Moves a decoder's input where its seek callback asks (whence as for fseek)
// and returns the new position, or -1 with the position unchanged when the
// target overflows or lies outside the stream, as a damaged header can ask.
inline juce::int64 seekInputStream (juce::InputStream& in, juce::int64 offset, int whence)
{
    juce::int64 target = offset;

    if (whence == SEEK_CUR && __builtin_add_overflow (target, in.getPosition(), &target))
        return -1;
    if (whence == SEEK_END && __builtin_add_overflow (target, in.getTotalLength(), &target))
        return -1;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END)
        return -1;

    return target >= 0 && target <= in.getTotalLength() && in.setPosition (target) ? target : -1;
}

// The frames of a read past those decoded, [done, numSamples), read as silence.
inline void clearUndecoded (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer, int done,
                            int numSamples)
{
    for (int ch = 0; ch < numDestChannels; ++ch)
        if (destChannels[ch] != nullptr)
            std::fill_n (destChannels[ch] + startOffsetInDestBuffer + done, numSamples - done, 0);
}

// What one pass over a compressed stream found: how many frames it decodes
// to, and where to start decoding to reach a frame, so that a read at any
// position gives the samples the sequential read gives there.
struct StreamIndex
{
    struct Point
    {
        juce::int64 frame;      // in the sequential read
        juce::int64 position;   // where the codec starts decoding to reach it
    };

    juce::int64 frames = 0;
    std::vector<Point> points;   // by frame
    bool decoderPositionsHold = true;   // the codec's own numbering is the sequential one
};

// A reader whose length is known only once the stream has been decoded once.
class IndexedAudioReader : public juce::AudioFormatReader
{
public:
    using juce::AudioFormatReader::AudioFormatReader;

    // Decodes the whole stream once; the reader is left at its start.
    virtual StreamIndex index() = 0;

    // Sets the length and the seek points (from index(), possibly of an
    // earlier reader of the same file).
    virtual void useIndex (std::shared_ptr<const StreamIndex> index) = 0;
};

std::unique_ptr<IndexedAudioReader> createFlacReader (std::unique_ptr<juce::InputStream> stream);
std::unique_ptr<IndexedAudioReader> createVorbisReader (std::unique_ptr<juce::InputStream> stream);

// WAV, RF64, AIFF or AIFC holding integer PCM of 8 to 32 bits or floats;
// aiff chooses which of the two families is accepted. The length is the
// frames the file really holds.
std::unique_ptr<juce::AudioFormatReader> createSndfileReader (std::unique_ptr<juce::InputStream> stream, bool aiff);

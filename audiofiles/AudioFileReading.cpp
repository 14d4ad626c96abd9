#include "AudioFileReading.h"

#include "Mpg123AudioFormat.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace
{
bool startsWith (const juce::uint8* bytes, std::size_t size, std::size_t offset, const char* tag)
{
    const auto length = std::strlen (tag);
    return size >= offset + length && std::memcmp (bytes + offset, tag, length) == 0;
}

// An MPEG audio frame header: 11 sync bits, then no reserved version, layer,
// bit rate or sample rate code.
bool isMpegFrameHeader (const juce::uint8* b, std::size_t size)
{
    if (size < 4 || b[0] != 0xff || (b[1] & 0xe0) != 0xe0)
        return false;

    const int version = (b[1] >> 3) & 3;
    const int layer = (b[1] >> 1) & 3;
    const int bitRate = b[2] >> 4;
    const int rate = (b[2] >> 2) & 3;
    return version != 1 && layer != 0 && bitRate != 0 && bitRate != 15 && rate != 3;
}

const char* extensionFor (AudioContent content)
{
    switch (content)
    {
        case AudioContent::wav:  return ".wav";
        case AudioContent::aiff: return ".aiff";
        case AudioContent::flac: return ".flac";
        case AudioContent::ogg:  return ".ogg";
        case AudioContent::mp3:  return ".mp3";
        case AudioContent::unknown: break;
    }

    return nullptr;
}

juce::uint32 readUInt32 (juce::InputStream& in, bool bigEndian)
{
    return (juce::uint32) (bigEndian ? in.readIntBigEndian() : in.readInt());
}

// Position of the first sample frame in a WAV or AIFF file, or -1 when the
// chunk list holds no sound data.
juce::int64 findSoundDataStart (juce::InputStream& in, AudioContent content)
{
    const bool aiff = content == AudioContent::aiff;
    const char* const dataChunk = aiff ? "SSND" : "data";
    const auto size = in.getTotalLength();
    juce::int64 position = 12;

    while (position + 8 <= size && in.setPosition (position))
    {
        char id[4] = {};

        if (in.read (id, 4) != 4)
            break;

        const juce::int64 length = readUInt32 (in, aiff);

        if (std::memcmp (id, dataChunk, 4) == 0)
            // An AIFF sound chunk starts with an offset to its first frame
            // and a block size.
            return aiff ? position + 16 + (juce::int64) readUInt32 (in, true) : position + 8;

        position += 8 + length + (length & 1);
    }

    return -1;
}

// The frames a WAV or AIFF file really holds, which a header written before
// the recording ended (or a file cut short) overstates.
juce::int64 framesHeld (const juce::File& file, AudioContent content, const juce::AudioFormatReader& reader)
{
    juce::FileInputStream in (file);
    const auto bytesPerFrame = (juce::int64) reader.numChannels * (juce::int64) reader.bitsPerSample / 8;

    if (! in.openedOk() || bytesPerFrame <= 0)
        return 0;

    const auto start = findSoundDataStart (in, content);
    return start < 0 || start >= in.getTotalLength() ? 0 : (in.getTotalLength() - start) / bytesPerFrame;
}

bool isPlausible (const juce::AudioFormatReader& reader)
{
    return reader.numChannels >= 1 && reader.numChannels <= AudioFileLimits::maxChannels
           && std::isfinite (reader.sampleRate) && reader.sampleRate >= AudioFileLimits::minSampleRate
           && reader.sampleRate <= AudioFileLimits::maxSampleRate && reader.lengthInSamples >= 0;
}
} // namespace

AudioContent identifyAudioContent (const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const juce::uint8*> (data);

    if ((startsWith (bytes, size, 0, "RIFF") || startsWith (bytes, size, 0, "RF64")) && startsWith (bytes, size, 8, "WAVE"))
        return AudioContent::wav;

    if (startsWith (bytes, size, 0, "FORM") && (startsWith (bytes, size, 8, "AIFF") || startsWith (bytes, size, 8, "AIFC")))
        return AudioContent::aiff;

    if (startsWith (bytes, size, 0, "fLaC"))
        return AudioContent::flac;

    if (startsWith (bytes, size, 0, "OggS"))
        return AudioContent::ogg;

    if (startsWith (bytes, size, 0, "ID3") || isMpegFrameHeader (bytes, size))
        return AudioContent::mp3;

    return AudioContent::unknown;
}

std::unique_ptr<juce::AudioFormatReader> openAudioFile (juce::AudioFormatManager& formats, const juce::File& file)
{
    // Directories, pipes and devices are not audio files; opening a pipe
    // would wait for a writer.
    std::error_code error;

    if (! std::filesystem::is_regular_file (file.getFullPathName().toStdString(), error))
        return nullptr;

    auto stream = std::make_unique<juce::FileInputStream> (file);

    if (! stream->openedOk())
        return nullptr;

    juce::uint8 head[12] = {};
    const auto got = stream->read (head, (int) sizeof (head));
    const auto content = identifyAudioContent (head, got > 0 ? (std::size_t) got : 0);

    if (! stream->setPosition (0))
        return nullptr;

    std::unique_ptr<juce::AudioFormatReader> reader;

    if (content == AudioContent::mp3)
    {
        reader = createMpg123Reader (std::move (stream));
    }
    else
    {
        const char* extension = extensionFor (content);
        auto* format = extension != nullptr ? formats.findFormatForFileExtension (extension) : nullptr;

        if (format == nullptr)
            return nullptr;

        reader.reset (format->createReaderFor (stream.release(), true));
    }

    if (reader == nullptr || ! isPlausible (*reader))
        return nullptr;

    if (content == AudioContent::wav || content == AudioContent::aiff)
        reader->lengthInSamples = juce::jmin (reader->lengthInSamples, framesHeld (file, content, *reader));

    return reader;
}

#include "AudioFileReading.h"

#include "Mpg123AudioFormat.h"

#include <FLAC/stream_decoder.h>
#define OV_EXCLUDE_STATIC_CALLBACKS   // the callbacks the header would define unused
#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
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

struct Chunk
{
    juce::int64 start = -1;   // first byte of the chunk's data; -1: no such chunk
    juce::int64 length = 0;   // as its header says
};

// The first chunk with this id in a WAV or AIFF file's chunk list. Every
// chunk is padded to an even length.
Chunk findChunk (juce::InputStream& in, AudioContent content, const char* chunkId)
{
    const bool aiff = content == AudioContent::aiff;
    const auto size = in.getTotalLength();
    juce::int64 position = 12;

    while (position + 8 <= size && in.setPosition (position))
    {
        char id[4] = {};

        if (in.read (id, 4) != 4)
            break;

        const juce::int64 length = readUInt32 (in, aiff);

        if (std::memcmp (id, chunkId, 4) == 0)
            return { position + 8, length };

        position += 8 + length + (length & 1);
    }

    return {};
}

// Position of the first sample frame in a WAV or AIFF file, or -1 when the
// chunk list holds no sound data.
juce::int64 findSoundDataStart (juce::InputStream& in, AudioContent content)
{
    const bool aiff = content == AudioContent::aiff;
    const auto chunk = findChunk (in, content, aiff ? "SSND" : "data");

    if (chunk.start < 0 || ! aiff)
        return chunk.start;

    // An AIFF sound chunk starts with an offset to its first frame and a
    // block size.
    return in.setPosition (chunk.start) ? chunk.start + 8 + (juce::int64) readUInt32 (in, true) : -1;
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

// A stream read through with one byte replaced.
class PatchedInputStream final : public juce::InputStream
{
public:
    PatchedInputStream (std::unique_ptr<juce::InputStream> source, juce::int64 at, juce::uint8 byte)
        : input (std::move (source)), patchPosition (at), patchByte (byte)
    {
    }

    juce::int64 getTotalLength() override { return input->getTotalLength(); }
    bool isExhausted() override { return input->isExhausted(); }
    juce::int64 getPosition() override { return input->getPosition(); }
    bool setPosition (juce::int64 position) override { return input->setPosition (position); }

    int read (void* destination, int maxBytes) override
    {
        const auto start = input->getPosition();
        const int got = input->read (destination, maxBytes);

        if (got > 0 && patchPosition >= start && patchPosition < start + got)
            static_cast<juce::uint8*> (destination)[patchPosition - start] = patchByte;

        return got;
    }

private:
    std::unique_ptr<juce::InputStream> input;
    juce::int64 patchPosition;
    juce::uint8 patchByte;
};

// The channel mask of an extensible WAV format chunk names the loudspeaker of
// each channel. Its top bit ("any loudspeaker layout") makes the framework's
// reader negate the lowest int, which is undefined: a stream with that bit
// read as clear is handed to the reader instead; the mask names no channel
// the program uses.
std::unique_ptr<juce::InputStream> withoutChannelMaskTopBit (std::unique_ptr<juce::InputStream> stream)
{
    const auto format = findChunk (*stream, AudioContent::wav, "fmt ");
    constexpr int extensibleTag = 0xfffe, maskOffset = 20, extensibleLength = 40;
    const auto maskTopByte = format.start + maskOffset + 3;

    if (format.start < 0 || format.length < extensibleLength || ! stream->setPosition (format.start)
        || (stream->readShort() & 0xffff) != extensibleTag || ! stream->setPosition (maskTopByte))
        return stream;

    const auto top = (juce::uint8) stream->readByte();

    if ((top & 0x80) == 0)
        return stream;

    return std::make_unique<PatchedInputStream> (std::move (stream), maskTopByte, (juce::uint8) (top & 0x7f));
}

// The frames a FLAC stream decodes to.
juce::int64 countFlacFrames (const juce::File& file)
{
    struct Count
    {
        static FLAC__StreamDecoderWriteStatus write (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                     const FLAC__int32* const[], void* frames)
        {
            *static_cast<juce::int64*> (frames) += frame->header.blocksize;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }

        static void error (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}
    };

    juce::int64 frames = 0;
    auto* decoder = FLAC__stream_decoder_new();

    if (decoder == nullptr)
        return 0;

    if (FLAC__stream_decoder_init_file (decoder, file.getFullPathName().toRawUTF8(), Count::write, nullptr,
                                        Count::error, &frames)
        == FLAC__STREAM_DECODER_INIT_STATUS_OK)
        FLAC__stream_decoder_process_until_end_of_stream (decoder);

    FLAC__stream_decoder_delete (decoder);
    return frames;
}

// The frames an Ogg Vorbis stream decodes to; a gap in the stream is passed
// over, as the decoder does.
juce::int64 countVorbisFrames (const juce::File& file)
{
    OggVorbis_File vorbis;

    if (ov_fopen (file.getFullPathName().toRawUTF8(), &vorbis) != 0)
        return 0;

    juce::int64 frames = 0;
    int section = 0;
    float** pcm = nullptr;

    for (;;)
    {
        const long got = ov_read_float (&vorbis, &pcm, 4096, &section);

        if (got > 0)
            frames += got;
        else if (got != OV_HOLE)
            break;
    }

    ov_clear (&vorbis);
    return frames;
}

// Counting a compressed stream decodes all of it, and the program opens a
// file three times per load (analysis, playback, waveform): the count of
// each version of a file is kept for the next opening.
juce::int64 framesDecoded (const juce::File& file, AudioContent content)
{
    struct Counted
    {
        juce::String path;
        juce::int64 size;
        juce::int64 modified;
        juce::int64 frames;
    };

    static std::mutex mutex;
    static std::deque<Counted> counted;
    constexpr std::size_t kept = 8;

    const auto path = file.getFullPathName();
    const auto size = file.getSize();
    const auto modified = file.getLastModificationTime().toMilliseconds();

    {
        const std::lock_guard<std::mutex> lock (mutex);

        for (const auto& c : counted)
            if (c.path == path && c.size == size && c.modified == modified)
                return c.frames;
    }

    const auto frames = content == AudioContent::flac ? countFlacFrames (file) : countVorbisFrames (file);

    const std::lock_guard<std::mutex> lock (mutex);
    counted.push_front ({ path, size, modified, frames });

    if (counted.size() > kept)
        counted.pop_back();

    return frames;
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

namespace
{
std::unique_ptr<juce::AudioFormatReader> openReader (juce::AudioFormatManager& formats, const juce::File& file)
{
    // Directories, pipes and devices are not audio files; opening a pipe
    // would wait for a writer.
    std::error_code error;

    if (! std::filesystem::is_regular_file (file.getFullPathName().toStdString(), error))
        return nullptr;

    std::unique_ptr<juce::InputStream> stream = std::make_unique<juce::FileInputStream> (file);

    if (! static_cast<juce::FileInputStream&> (*stream).openedOk())
        return nullptr;

    juce::uint8 head[12] = {};
    const auto got = stream->read (head, (int) sizeof (head));
    const auto content = identifyAudioContent (head, got > 0 ? (std::size_t) got : 0);

    if (content == AudioContent::wav)
        stream = withoutChannelMaskTopBit (std::move (stream));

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

    // A stream header may declare more frames than the stream holds, or
    // none at all (0: not known); reading on to a declared length would
    // yield silence that is not in the file.
    if (content == AudioContent::flac || content == AudioContent::ogg)
    {
        const auto decoded = framesDecoded (file, content);
        reader->lengthInSamples = reader->lengthInSamples > 0 ? juce::jmin (reader->lengthInSamples, decoded) : decoded;
    }

    return reader;
}
} // namespace

OpenedAudioFile openAudioFile (juce::AudioFormatManager& formats, const juce::File& file)
{
    OpenedAudioFile opened { openReader (formats, file), {} };

    if (opened.reader == nullptr)
        opened.problem = "Could not read " + file.getFileName() + " as audio.";
    else if (opened.reader->lengthInSamples <= 0)
        opened.problem = file.getFileName() + " holds no audio.";

    return opened;
}

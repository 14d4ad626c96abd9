#include "AudioFileReading.h"

#include "CodecReaders.h"
#include "Mpg123AudioFormat.h"

#include <algorithm>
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

// The formats that may follow an ID3v2 tag, which MP3 files carry and other
// files sometimes do.
AudioContent identifyUntagged (const juce::uint8* bytes, std::size_t size)
{
    if ((startsWith (bytes, size, 0, "RIFF") || startsWith (bytes, size, 0, "RF64")) && startsWith (bytes, size, 8, "WAVE"))
        return AudioContent::wav;

    if (startsWith (bytes, size, 0, "FORM") && (startsWith (bytes, size, 8, "AIFF") || startsWith (bytes, size, 8, "AIFC")))
        return AudioContent::aiff;

    if (startsWith (bytes, size, 0, "fLaC"))
        return AudioContent::flac;

    if (startsWith (bytes, size, 0, "OggS"))
        return AudioContent::ogg;

    if (size >= 4 && isMpegFrameHeader (bytes))
        return AudioContent::mp3;

    return AudioContent::unknown;
}

// What the bytes after any ID3v2 tags hold. Behind a tag what follows
// decides; a tag followed by anything else (or by more than the bytes show)
// is taken for MP3, whose decoder looks for its frames past padding and junk.
AudioContent identifyBehindTags (const juce::uint8* bytes, std::size_t size, bool tagged)
{
    const auto content = identifyUntagged (bytes, size);
    return content == AudioContent::unknown && tagged ? AudioContent::mp3 : content;
}
} // namespace

std::size_t id3v2TagLength (const void* data, std::size_t size, std::uint64_t following)
{
    const auto* b = static_cast<const juce::uint8*> (data);
    constexpr std::size_t headerLength = 10;

    // "ID3", a version of 2 to 4 with its revision, flags, and a size of four
    // 7-bit bytes. Text that holds "ID3" fails this: it would otherwise pass
    // for a tag of many megabytes and swallow what follows.
    if (size < headerLength || ! startsWith (b, size, 0, "ID3") || b[3] < 2 || b[3] > 4 || b[4] == 0xff
        || ((b[6] | b[7] | b[8] | b[9]) & 0x80) != 0)
        return 0;

    const std::size_t body = ((std::size_t) b[6] << 21) | ((std::size_t) b[7] << 14) | ((std::size_t) b[8] << 7) | b[9];
    const bool footer = (b[5] & 0x10) != 0;
    const auto length = headerLength + body + (footer ? headerLength : 0);
    return length <= following ? length : 0;
}

AudioContent identifyAudioContent (const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const juce::uint8*> (data);
    const auto tag = std::min (id3v2TagLength (bytes, size), size);
    return identifyBehindTags (bytes + tag, size - tag, tag > 0);
}

namespace
{
// Counting a compressed stream decodes all of it, and the program opens a
// file three times per load (analysis, playback, waveform): what the pass
// found in each version of a file is kept for the next opening.
std::shared_ptr<const StreamIndex> indexOf (const juce::File& file, IndexedAudioReader& reader)
{
    struct Counted
    {
        juce::String path;
        juce::int64 size;
        juce::int64 modified;
        std::shared_ptr<const StreamIndex> index;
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
                return c.index;
    }

    auto index = std::make_shared<const StreamIndex> (reader.index());

    const std::lock_guard<std::mutex> lock (mutex);
    counted.push_front ({ path, size, modified, index });

    if (counted.size() > kept)
        counted.pop_back();

    return index;
}

// Where the format's own bytes start: after any ID3v2 tags in front.
juce::int64 skipTags (juce::InputStream& in)
{
    juce::int64 start = 0;
    const auto total = in.getTotalLength();

    for (int tags = 0; tags < 16; ++tags)
    {
        juce::uint8 header[10] = {};

        if (! in.setPosition (start) || in.read (header, (int) sizeof (header)) != (int) sizeof (header))
            break;

        const auto length = id3v2TagLength (header, sizeof (header), (std::uint64_t) std::max<juce::int64> (0, total - start));

        if (length == 0)
            break;

        start += (juce::int64) length;
    }

    return start;
}

std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file)
{
    // Directories, pipes and devices are not audio files; opening a pipe
    // would wait for a writer.
    std::error_code error;

    if (! std::filesystem::is_regular_file (file.getFullPathName().toStdString(), error))
        return nullptr;

    auto stream = std::make_unique<juce::FileInputStream> (file);

    if (! stream->openedOk())
        return nullptr;

    const auto start = skipTags (*stream);
    juce::uint8 head[12] = {};
    const auto got = stream->setPosition (start) ? stream->read (head, (int) sizeof (head)) : 0;
    const auto content = identifyBehindTags (head, got > 0 ? (std::size_t) got : 0, start > 0);

    // Bytes of no known format may be junk in front of MPEG audio, which the
    // MP3 reader passes over when a run of frames follows.
    if (! stream->setPosition (0))
        return nullptr;

    // The MP3 reader passes over tags itself; the other decoders are given
    // the file from where their format starts.
    std::unique_ptr<juce::InputStream> input = std::move (stream);

    if (start > 0 && content != AudioContent::mp3)
        input = std::make_unique<juce::SubregionStream> (input.release(), start, -1, true);

    switch (content)
    {
        case AudioContent::mp3:
        case AudioContent::unknown:
            return createMpg123Reader (std::move (input));

        case AudioContent::wav:
        case AudioContent::aiff:
            return createSndfileReader (std::move (input), content == AudioContent::aiff);

        case AudioContent::flac:
        case AudioContent::ogg:
        {
            // The length is what the stream decodes to: a header may declare
            // more frames than the stream holds, or none at all.
            auto reader = content == AudioContent::flac ? createFlacReader (std::move (input))
                                                        : createVorbisReader (std::move (input));

            if (reader != nullptr)
                reader->useIndex (indexOf (file, *reader));

            return reader;
        }
    }

    return nullptr;
}
} // namespace

OpenedAudioFile openAudioFile (const juce::File& file)
{
    OpenedAudioFile opened { openReader (file), {} };

    if (opened.reader == nullptr)
        opened.problem = "Could not read " + file.getFileName() + " as audio.";
    else if (opened.reader->lengthInSamples <= 0)
        opened.problem = file.getFileName() + " holds no audio.";

    return opened;
}

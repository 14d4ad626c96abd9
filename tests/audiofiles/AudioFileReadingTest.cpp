// The opener that the program (analysis, playback, waveform) and the analysis
// tool read every file through: a damaged file opens with a length that its
// decoded frames back, or not at all, and a file that gives nothing to play
// says why in one line.
#include "AudioFileReading.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <mpg123.h>

using namespace testing_support;

namespace
{
const juce::File fixtures (AUDIO_FIXTURES_DIR);

OpenedAudioFile open (const juce::File& file)
{
    return openAudioFile (file);
}

// Peak of all frames the reader claims, and of its last 1024 frames.
struct Peaks
{
    float whole = 0.0f;
    float end = 0.0f;
};

Peaks readAll (juce::AudioFormatReader& reader)
{
    constexpr int block = 1024;
    juce::AudioBuffer<float> buffer ((int) reader.numChannels, block);
    Peaks peaks;

    for (juce::int64 start = 0; start < reader.lengthInSamples; start += block)
    {
        const int n = (int) juce::jmin ((juce::int64) block, reader.lengthInSamples - start);
        EXPECT_TRUE (reader.read (&buffer, 0, n, start, true, true));
        peaks.end = buffer.getMagnitude (0, n);
        peaks.whole = juce::jmax (peaks.whole, peaks.end);
    }

    return peaks;
}
} // namespace

// Every fixture, one row each: a file that opens gives the frames a direct
// decode of it gives, and one that no decoder reads is refused with its
// reason. The frame counts were found apart from the opener when the files
// were made: "sox" is `sox FILE -t f32 - | wc -c` over 4 bytes and the
// channels; "libFLAC" the sum of the blocks its stream decoder writes;
// "vorbisfile" the frames ov_read_float gives per chained stream; "lame" the
// length of `lame --decode`; "bytes" the data chunk's bytes over the frame's.
//
// The files that were hostile to the framework's readers (they crashed it,
// hung it, read uninitialised memory or silence) are described beside them:
// two chained Vorbis streams whose second has fewer channels (converted: the
// mono stream fills both) or another rate (it ends the audio), FLAC stream
// headers that declare more channels than the frames hold or 2^32 + 100 frames,
// a damaged 5-channel FLAC, a 23,045-bit and a packed 12-bit sample, second
// data, sound and format chunks, an AIFF whose form length or annotation
// misleads, an RF64 data length of 2^63 - 1, Ogg last granules of 0 and of
// 2^32 + 5, valid files behind an ID3v2 tag, a free-format MP3, an 8 kbit/s
// MPEG-2.5 MP3 (for seeks), FLAC blocks of 1,152 frames, a damaged FLAC frame
// header and a missing Ogg page. The older rows: FLAC headers that declare 16,779,421 and 2^36 - 1 frames for
// 2205, an MP3 whose layer-3 data made the framework's decoder write past its
// buffer (its damaged third frame reads as silence), and a WAV channel mask
// with its top bit set. A damaged 8 kHz MP3 whose last frame libmpg123's own
// seek read otherwise.
//
// Clean MPEG audio made by lame and sox from generated tones, for the reads
// at any position and for joined files: "mpg123" is the length the mpg123
// command decodes; where lame wrote no information frame (its frames are too
// small for one) nothing is trimmed and the length is the frame headers'
// samples.
//   mp3-stereo-128k-a/-b: `lame -b 128` of 3 s of plucked and of sawtooth tones
//   mp3-mpeg1-mono-48k: `lame -m m -b 48 --resample 44.1` of 8 s of a mono pluck
//   mp3-mpeg2-22k: `lame -b 32 --resample 22.05` of 14 s at 22.05 kHz
//   mp2-stereo-64k: `sox -C 64` (layer 2) of 1 s of the sawtooth tones
namespace
{
struct FixtureCase
{
    const char* name;
    juce::int64 frames;   // 0: refused
    double rate = 0.0;
    unsigned int channels = 0;
};

const FixtureCase fixtureCases[] = {
    { "rf64-ds64-data-length-max.wav", 1000, 44100.0, 1 },              // sox
    { "wav-12-bit.wav", 0 },                                            // packed: 3 bytes hold 2 samples
    { "wav-behind-id3v2-tag.wav", 4000, 8000.0, 1 },                    // bytes: 8000 / 2
    { "wav-second-fmt-chunk-mask-top-bit.wav", 0 },
    { "wav-two-data-chunks.wav", 0 },
    { "channel-mask-top-bit.wav", 14400, 48000.0, 1 },                  // sox
    { "aiff-20-bit.aiff", 666, 44100.0, 1 },                            // sox
    { "aiff-2ch-23045-bit.aiff", 0 },
    { "aiff-comm-after-ssnd-then-annotation.aiff", 1000, 44100.0, 1 },  // sox
    { "aiff-form-length-ends-before-ssnd.aiff", 3000, 44100.0, 1 },     // sox
    { "aiff-two-ssnd-chunks.aiff", 0 },
    { "flac-5ch-damaged.flac", 57330, 44100.0, 5 },                     // libFLAC
    { "flac-behind-id3v2-tag.flac", 4000, 8000.0, 1 },                  // sox
    { "flac-blocksize-1152.flac", 5292, 44100.0, 1 },                   // sox
    { "flac-damaged-frame-header.flac", 11200, 8000.0, 1 },             // sox
    { "flac-streaminfo-8ch-frames-mono.flac", 4000, 8000.0, 8 },        // libFLAC
    { "flac-total-samples-4294967396.flac", 4000, 8000.0, 1 },          // sox
    { "declared-length-16779421.flac", 2205, 44100.0, 1 },              // sox
    { "declared-length-4294967295.flac", 2205, 44100.0, 1 },            // sox
    { "ogg-chained-44k-stereo-then-22k-mono.ogg", 57330, 44100.0, 2 },  // vorbisfile: the first stream
    { "ogg-chained-stereo-then-mono.ogg", 13230, 44100.0, 2 },          // vorbisfile: 0 + 13230
    { "ogg-last-granule-0.ogg", 11392, 44100.0, 2 },                    // sox
    { "ogg-last-granule-4294967301.ogg", 44288, 44100.0, 1 },           // sox
    { "ogg-missing-page.ogg", 47360, 44100.0, 1 },                      // sox
    { "mp3-free-format.mp3", 2205, 44100.0, 2 },                        // lame
    { "mp3-mpeg25-8kbps.mp3", 25344, 8000.0, 1 },                       // 44 frame headers of 576
    { "layer3-intensity-stereo-overrun.mp3", 5760, 44100.0, 1 },        // 5 frame headers of 1152
    { "mp3-8k-damaged-positioned-reads.mp3", 5760, 8000.0, 1 },         // 10 frame headers of 576
    { "mp3-stereo-128k-a.mp3", 132300, 44100.0, 2 },                     // mpg123
    { "mp3-stereo-128k-b.mp3", 132300, 44100.0, 2 },                     // mpg123
    { "mp3-mpeg1-mono-48k.mp3", 354816, 44100.0, 1 },                    // 308 frame headers of 1152
    { "mp3-mpeg2-22k.mp3", 309888, 22050.0, 2 },                         // 538 frame headers of 576
    { "mp2-stereo-64k.mp2", 44928, 44100.0, 2 },                         // 39 frame headers of 1152
};

juce::AudioBuffer<float> readFrames (juce::AudioFormatReader& reader, juce::int64 start, int frames)
{
    juce::AudioBuffer<float> buffer ((int) reader.numChannels, frames);
    EXPECT_TRUE (reader.read (&buffer, 0, frames, start, true, true));
    return buffer;
}

// got's frames from gotStart equal expected's from expectedStart, bit for bit.
// A buffer of fewer channels stands for each of them in its last channel, as
// a mono part fills every channel of a stereo stream.
void expectSameSamples (const juce::AudioBuffer<float>& got, int gotStart, const juce::AudioBuffer<float>& expected,
                        int expectedStart, int frames, const char* what)
{
    for (int ch = 0; ch < got.getNumChannels(); ++ch)
        for (int f = 0; f < frames; ++f)
        {
            const auto a = got.getSample (ch, gotStart + f);
            const auto b = expected.getSample (juce::jmin (ch, expected.getNumChannels() - 1), expectedStart + f);

            if (a != b)
                FAIL() << what << ": frame " << gotStart + f << " of channel " << ch << " is " << a << " for " << b;
        }
}

// A read at any position gives the samples the sequential read gives there,
// bit for bit, across damaged frames, missing pages, chained streams, joined
// MP3 files and tags.
void expectReadsGiveTheSequentialSamples (juce::AudioFormatReader& reader, int reads)
{
    const auto whole = readFrames (reader, 0, (int) reader.lengthInSamples);
    juce::Random random (7);

    // First eight evenly spaced positions, from the end backwards, so that
    // every stretch of a long file is read from afresh; then random ones.
    for (int i = 0; i < reads + 8; ++i)
    {
        const auto start = i < 8 ? (int) (reader.lengthInSamples * (8 - i) / 9) : random.nextInt ((int) reader.lengthInSamples);
        const auto length = juce::jmin (1 + random.nextInt (3000), (int) reader.lengthInSamples - start);
        SCOPED_TRACE (juce::String ("read from ") + juce::String (start));
        expectSameSamples (readFrames (reader, start, length), 0, whole, start, length, "read");
    }
}
} // namespace

TEST (AudioFileOpener, EveryFixtureOpensWithTheFramesItDecodesToOrIsRefused)
{
    for (const auto& c : fixtureCases)
    {
        SCOPED_TRACE (c.name);
        auto opened = open (fixtures.getChildFile (c.name));

        if (c.frames == 0)
        {
            EXPECT_EQ (opened.reader, nullptr);
            EXPECT_EQ (opened.problem, juce::String ("Could not read ") + c.name + " as audio.");
            continue;
        }

        ASSERT_NE (opened.reader, nullptr);
        EXPECT_EQ (opened.reader->lengthInSamples, c.frames);
        EXPECT_EQ (opened.reader->sampleRate, c.rate);
        EXPECT_EQ (opened.reader->numChannels, c.channels);
        EXPECT_TRUE (opened.problem.isEmpty());

        // Decoded audio to the end, not silence after the stream ran out.
        const auto peaks = readAll (*opened.reader);
        EXPECT_GT (peaks.whole, 0.0f);
        EXPECT_GT (peaks.end, 0.0f);
    }
}

// After a seek libmpg123's own decoder rounds otherwise for a while, and it
// read the damaged MP3's last frame from elsewhere: every read is checked to
// the bit.
TEST (AudioFileOpener, ReadsAtAnyPositionGiveTheSequentialSamples)
{
    for (const auto& c : fixtureCases)
    {
        if (c.frames == 0)
            continue;

        SCOPED_TRACE (c.name);
        auto opened = open (fixtures.getChildFile (c.name));
        ASSERT_TRUE (opened.hasAudio());
        expectReadsGiveTheSequentialSamples (*opened.reader, 64);
    }
}

// What the first bytes say, whatever the name: an ID3v2 tag (of the size its
// header gives, and a footer when flagged) is passed over to what follows,
// and a free-format MPEG frame header (bit-rate index 0) is MP3.
TEST (AudioFileOpener, ContentBehindAnId3TagDecides)
{
    const auto tagged = [] (std::vector<juce::uint8> body, juce::uint8 flags = 0)
    {
        std::vector<juce::uint8> bytes { 'I', 'D', '3', 4, 0, flags, 0, 0, 1, 2 };   // 130 bytes of tag
        bytes.resize (10 + 130 + ((flags & 0x10) != 0 ? 10 : 0), 0);
        bytes.insert (bytes.end(), body.begin(), body.end());
        return bytes;
    };
    const std::vector<juce::uint8> flac { 'f', 'L', 'a', 'C', 0, 0, 0, 34 };
    const std::vector<juce::uint8> wav { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E' };
    const std::vector<juce::uint8> mpegFreeFormat { 0xff, 0xfb, 0x00, 0x44 };
    const std::vector<juce::uint8> junk { 0, 0, 0, 0, 0, 0 };
    struct Case
    {
        std::vector<juce::uint8> bytes;
        AudioContent content;
    };
    const Case cases[] = {
        { tagged (flac), AudioContent::flac },
        { tagged (wav), AudioContent::wav },
        { tagged (wav, 0x10), AudioContent::wav },
        { tagged (junk), AudioContent::mp3 },
        { tagged (mpegFreeFormat), AudioContent::mp3 },
        { mpegFreeFormat, AudioContent::mp3 },
        { junk, AudioContent::unknown },
    };

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (identifyAudioContent (cases[i].bytes.data(), cases[i].bytes.size()), cases[i].content);
    }
}

// A compressed file cut short still declares its whole length (the FLAC
// stream header, the MP3 information frame) or a part of it: the length is
// the frames that can be decoded, and the audio goes on to its end.
TEST (AudioFileOpener, CompressedFileCutShortOpensWithWhatRemains)
{
    TempFolder temp;
    constexpr juce::int64 frames = 44100 * 10;   // an Ogg page holds about 1.6 s

    for (const char* extension : { ".flac", ".ogg", ".mp3" })
    {
        SCOPED_TRACE (extension);
        const auto whole = writeTestAudio (temp.folder, "whole", extension, 44100.0, 2, frames);

        if (std::string (extension) == ".mp3" && ! whole.existsAsFile())
            GTEST_SKIP() << "no MP3 encoder (lame) on this machine";

        juce::MemoryBlock bytes;
        ASSERT_TRUE (whole.loadFileAsData (bytes));
        const auto cut = temp.folder.getChildFile (juce::String ("cut") + extension);
        ASSERT_TRUE (cut.replaceWithData (bytes.getData(), bytes.getSize() / 2));

        auto full = open (whole);
        ASSERT_TRUE (full.hasAudio());
        EXPECT_NEAR ((double) full.reader->lengthInSamples, (double) frames, 3000.0);

        auto opened = open (cut);
        ASSERT_TRUE (opened.hasAudio());
        EXPECT_GT (opened.reader->lengthInSamples, frames * 3 / 10);
        EXPECT_LT (opened.reader->lengthInSamples, frames * 7 / 10);
        EXPECT_GT (readAll (*opened.reader).end, 0.05f);
    }
}

// The opener restarts its MP3 decoder at points every few seconds, so that a
// read anywhere gives the same samples; on a sound stream the sequential read
// is still what one decoder running through the whole stream gives, bit for
// bit (these files carry no information frame, so nothing is trimmed). The
// files are long enough to hold restart points, and mono MPEG-1 and MPEG-2
// are where the decoder's filter bank rounds by its phase.
TEST (AudioFileOpener, SequentialMp3ReadIsOneDecoderRunningThrough)
{
    for (const char* name : { "mp3-mpeg1-mono-48k.mp3", "mp3-mpeg2-22k.mp3" })
    {
        SCOPED_TRACE (name);
        const auto file = fixtures.getChildFile (name);
        auto opened = open (file);
        ASSERT_TRUE (opened.hasAudio());
        const auto frames = (int) opened.reader->lengthInSamples;
        const auto channels = (int) opened.reader->numChannels;
        const auto whole = readFrames (*opened.reader, 0, frames);

        mpg123_init();
        auto* handle = mpg123_new (nullptr, nullptr);
        ASSERT_NE (handle, nullptr);
        mpg123_param (handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
        mpg123_param (handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
        mpg123_format_none (handle);
        mpg123_format (handle, (long) opened.reader->sampleRate, channels, MPG123_ENC_FLOAT_32);
        std::vector<float> interleaved ((size_t) (frames + 1152) * (size_t) channels);
        size_t bytes = 0;

        // The first call only announces the format.
        if (mpg123_open (handle, file.getFullPathName().toRawUTF8()) == MPG123_OK)
            for (int status = MPG123_OK;
                 (status == MPG123_OK || status == MPG123_NEW_FORMAT) && bytes < interleaved.size() * sizeof (float);)
            {
                size_t got = 0;
                status = mpg123_read (handle, reinterpret_cast<unsigned char*> (interleaved.data()) + bytes,
                                      interleaved.size() * sizeof (float) - bytes, &got);
                bytes += got;
            }

        mpg123_close (handle);
        mpg123_delete (handle);
        ASSERT_EQ (bytes, (size_t) frames * (size_t) channels * sizeof (float));

        juce::AudioBuffer<float> continuous (channels, frames);

        for (int ch = 0; ch < channels; ++ch)
            for (int f = 0; f < frames; ++f)
                continuous.setSample (ch, f, interleaved[(size_t) (f * channels + ch)]);

        expectSameSamples (whole, 0, continuous, 0, frames, "sequential read");
    }
}

// A cut-off MP3 (a partial download, a full disk) starts where the whole file
// starts, though its information frame announces frames that are not there:
// the encoder's and the decoder's delay are dropped all the same, and the
// samples are the whole file's. Its length is what its frames decode to.
TEST (AudioFileOpener, CutOffMp3KeepsTheWholeFilesTiming)
{
    TempFolder temp;
    const auto whole = fixtures.getChildFile ("mp3-stereo-128k-a.mp3");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (whole.loadFileAsData (bytes));
    const auto cut = temp.folder.getChildFile ("cut.mp3");
    ASSERT_TRUE (cut.replaceWithData (bytes.getData(), bytes.getSize() * 6 / 10));

    auto full = open (whole);
    auto opened = open (cut);
    ASSERT_TRUE (full.hasAudio());
    ASSERT_TRUE (opened.hasAudio());
    const auto frames = (int) opened.reader->lengthInSamples;
    EXPECT_EQ (frames, 78383);   // mpg123

    expectSameSamples (readFrames (*opened.reader, 0, frames), 0, readFrames (*full.reader, 0, frames), 0, frames,
                       "cut file");
}

// MP3 files joined end to end (the parts of an audiobook, `cat a.mp3 b.mp3`)
// read whole: each part as it reads alone, with its own trims, one after the
// other. The first part's rate and channel count hold: a mono part fills both
// channels, a part of another layer decodes on, and a part of another rate
// (here an MPEG-2 one after MPEG-1) ends the audio. Tags between the parts
// (an ID3v1 tag closing the first, an ID3v2 tag opening the second) are
// passed over. The lengths are the fixtures' own, counted apart from the
// opener.
TEST (AudioFileOpener, JoinedMp3FilesAreReadWhole)
{
    struct Case
    {
        const char* second;
        juce::int64 frames;
        bool secondReadsOn;
        bool tagged = false;
    };
    const Case cases[] = {
        { "mp3-stereo-128k-b.mp3", 132300 + 132300, true },
        { "mp3-stereo-128k-b.mp3", 132300 + 132300, true, true },
        { "mp3-mpeg1-mono-48k.mp3", 132300 + 354816, true },
        { "mp2-stereo-64k.mp2", 132300 + 44928, true },
        { "mp3-mpeg2-22k.mp3", 132300, false },
    };
    std::vector<char> tags { 'T', 'A', 'G' };
    tags.resize (128, 0);
    tags.insert (tags.end(), { 'I', 'D', '3', 3, 0, 0, 0, 0, 0, 100 });
    tags.resize (tags.size() + 100, 0);
    TempFolder temp;
    const auto first = fixtures.getChildFile ("mp3-stereo-128k-a.mp3");
    auto firstAlone = open (first);
    ASSERT_TRUE (firstAlone.hasAudio());
    const auto firstFrames = (int) firstAlone.reader->lengthInSamples;
    const auto expectedFirst = readFrames (*firstAlone.reader, 0, firstFrames);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.second) + (c.tagged ? ", tagged" : ""));
        const auto second = fixtures.getChildFile (c.second);
        juce::MemoryOutputStream joined;
        ASSERT_TRUE (joined.writeFromInputStream (*first.createInputStream(), -1) > 0);

        if (c.tagged)
            joined.write (tags.data(), tags.size());

        ASSERT_TRUE (joined.writeFromInputStream (*second.createInputStream(), -1) > 0);
        const auto file = temp.folder.getChildFile ("joined.mp3");
        ASSERT_TRUE (file.replaceWithData (joined.getData(), joined.getDataSize()));

        auto opened = open (file);
        ASSERT_TRUE (opened.hasAudio());
        auto& reader = *opened.reader;
        EXPECT_EQ (reader.lengthInSamples, c.frames);
        EXPECT_EQ (reader.sampleRate, 44100.0);
        EXPECT_EQ (reader.numChannels, 2u);

        const auto whole = readFrames (reader, 0, (int) reader.lengthInSamples);
        expectSameSamples (whole, 0, expectedFirst, 0, firstFrames, "first part");

        if (c.secondReadsOn)
        {
            auto secondAlone = open (second);
            const auto secondFrames = (int) secondAlone.reader->lengthInSamples;
            expectSameSamples (whole, firstFrames, readFrames (*secondAlone.reader, 0, secondFrames), 0, secondFrames,
                               "second part");
        }

        expectReadsGiveTheSequentialSamples (reader, 32);
    }
}

// The count of a compressed file is kept for the file's next opening, but
// not for a new version of the file.
TEST (AudioFileOpener, FileWrittenAgainIsCountedAgain)
{
    TempFolder temp;

    for (const juce::int64 frames : { 44100, 22050, 66150 })
    {
        SCOPED_TRACE (frames);
        const auto file = writeTestAudio (temp.folder, "again", ".flac", 44100.0, 1, frames);
        EXPECT_EQ (open (file).reader->lengthInSamples, frames);
        EXPECT_EQ (open (file).reader->lengthInSamples, frames);
    }
}

// What the program shows in place of the waveform, and what the tool writes
// to stderr, when a file gives nothing to play.
TEST (AudioFileOpener, SaysInOneLineWhyAFileGivesNothing)
{
    TempFolder temp;
    const auto text = juce::String::repeatedString ("not audio ", 500);
    const auto textBytes = std::vector<juce::uint8> (text.toRawUTF8(), text.toRawUTF8() + text.getNumBytesAsUTF8());
    struct Case
    {
        const char* name;
        std::vector<juce::uint8> bytes;
        juce::String problem;
    };
    const Case cases[] = {
        { "text.wav", textBytes, "Could not read text.wav as audio." },
        { "text.mp3", textBytes, "Could not read text.mp3 as audio." },
        { "empty.wav", {}, "Could not read empty.wav as audio." },
        { "header only.wav", wavBytes ({ .frames = 0 }), "header only.wav holds no audio." },
        { "one frame.wav", wavBytes ({ .frames = 1 }), "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = temp.folder.getChildFile (c.name);
        ASSERT_TRUE (file.replaceWithData (c.bytes.data(), c.bytes.size()));
        const auto opened = open (file);
        EXPECT_EQ (opened.problem, c.problem);
        EXPECT_EQ (opened.hasAudio(), c.problem.isEmpty());
    }

    EXPECT_EQ (open (temp.folder.getChildFile ("missing.flac")).problem, "Could not read missing.flac as audio.");
    EXPECT_EQ (open (temp.folder).problem, "Could not read " + temp.folder.getFileName() + " as audio.");
}

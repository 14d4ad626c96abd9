// The opener that the program (analysis, playback, waveform) and the analysis
// tool read every file through: a damaged file opens with a length that its
// decoded frames back, or not at all, and a file that gives nothing to play
// says why in one line.
#include "AudioFileReading.h"
#include "Mpg123AudioFormat.h"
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
        peaks.whole = juce::jmax (peaks.whole, buffer.getMagnitude (0, n));
    }

    const int n = (int) juce::jmin ((juce::int64) block, reader.lengthInSamples);
    EXPECT_TRUE (reader.read (&buffer, 0, n, reader.lengthInSamples - n, true, true));
    peaks.end = buffer.getMagnitude (0, n);
    return peaks;
}

// A stream that counts the bytes read through it.
class CountingStream final : public juce::InputStream
{
public:
    CountingStream (std::unique_ptr<juce::InputStream> source, juce::int64& count) : in (std::move (source)), bytes (count) {}
    juce::int64 getTotalLength() override { return in->getTotalLength(); }
    bool isExhausted() override { return in->isExhausted(); }
    juce::int64 getPosition() override { return in->getPosition(); }
    bool setPosition (juce::int64 position) override { return in->setPosition (position); }

    int read (void* buffer, int size) override
    {
        const auto got = in->read (buffer, size);
        bytes += juce::jmax (0, got);
        return got;
    }

private:
    std::unique_ptr<juce::InputStream> in;
    juce::int64& bytes;
};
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
// Damaged MPEG streams, which read on past the damage: 3 zero bytes before
// the first frame; 80 bytes removed mid-stream, where a false header of
// another rate follows (counted by its frame headers: the mpg123 command
// reads 191,279 frames at 44.1 kHz, as it decodes two false frames of other
// rates in place of real ones); an 8 kHz dual-channel frame, which decodes
// to silence, then a joint-stereo one that libmpg123 decodes from memory it
// never wrote (it reads as silence); a fuzzed stream of short runs of frames
// between junk (the mpg123 command takes some runs shorter than four frames
// that the opener passes over); junk after the frame a decoder restarts at,
// a layer-1 frame or a stereo frame among mono layer-3 frames. 256 KiB of
// free-format headers of many kinds, 4 bytes apart, after the audio (opening
// it took seconds); a line of text holding "ID3" before the first frame and
// mid-stream (it was taken for a tag of many megabytes); 4-byte free-format
// "frames", too short for their side information (they read as silence); a
// dual-channel and a stereo file joined without information frames (the
// second read as silence).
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
//   mp3-stereo-/mp3-dual-channel-no-information-frame: `lame -t -b 128` (and
//   `-m d`) of 0.3 s of plucked and of sawtooth and sine tones
namespace
{
struct FixtureCase
{
    const char* name;
    juce::int64 frames;   // 0: refused
    double rate = 0.0;
    unsigned int channels = 0;
    bool silent = false;   // no frame decodes to sound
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
    { "mp3-3-zero-bytes-before-first-frame.mp3", 141870, 44100.0, 2 },   // mpg123
    { "mp3-80-bytes-removed-ends-early.mp3", 195887, 44100.0, 2 },       // 171 frame headers of 1152, less 1105
    { "mp3-8k-dual-channel-uninitialised-samples.mp3", 1152, 8000.0, 2, true },  // mpg123
    { "mp3-junk-after-part-start.mp3", 310511, 24000.0, 1 },             // mpg123: 312768
    { "mp3-junk-after-restart-frame.mp3", 692352, 44100.0, 1 },          // mpg123
    { "mp3-junk-after-restart-frame-shifts-a-stretch.mp3", 691200, 44100.0, 1 },  // mpg123
    { "mp3-one-layer1-frame-no-restart-points.mp3", 2647680, 44100.0, 1 },  // mpg123
    { "mp3-stereo-frame-at-restart-point.mp3", 692352, 44100.0, 1 },     // mpg123
    { "mp3-free-format-header-junk-after-audio.mp3", 17640, 44100.0, 2 },  // mpg123 of the bytes before the junk
    { "mp3-text-with-ID3-before-first-frame.mp3", 17640, 44100.0, 2 },  // mpg123
    { "mp3-text-with-ID3-mid-stream.mp3", 442368, 22050.0, 1 },         // mpg123
    { "mp3-4-byte-free-format-frames.mp3", 0 },                         // mpg123 decodes nothing
    { "mp3-dual-channel-then-stereo-joined.mp3", 29952, 44100.0, 2 },   // mpg123
    { "mp3-stereo-no-information-frame.mp3", 14976, 44100.0, 2 },       // mpg123
    { "mp3-dual-channel-no-information-frame.mp3", 14976, 44100.0, 2 }, // mpg123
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
    constexpr int block = 4096;

    // First every block, from the end backwards, so that every stretch of a
    // long file is read from afresh at each of its positions; then random
    // reads.
    for (auto start = (reader.lengthInSamples - 1) / block * block; start >= 0; start -= block)
    {
        const auto length = (int) juce::jmin ((juce::int64) block, reader.lengthInSamples - start);
        SCOPED_TRACE (juce::String ("read from ") + juce::String (start));
        expectSameSamples (readFrames (reader, start, length), 0, whole, (int) start, length, "read");
    }

    for (int i = 0; i < reads; ++i)
    {
        const auto start = random.nextInt ((int) reader.lengthInSamples);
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

        if (c.silent)
        {
            EXPECT_EQ (peaks.whole, 0.0f);
            continue;
        }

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
// are where the decoder's filter bank rounds by its phase. So it is after a
// layer-1 frame of 384 samples among layer-3 ones. Where junk follows the
// frame a decoder restarts at, no frame is dropped or repeated: only the
// frames just after the junk differ from the continuous decode, which drops
// its bit reservoir when it resyncs there (the first reads as silence).
TEST (AudioFileOpener, SequentialMp3ReadIsOneDecoderRunningThrough)
{
    struct Case
    {
        const char* name;
        int framesOff;   // frames of 1152 that may differ, by more than rounding
    };
    const Case cases[] = {
        { "mp3-mpeg1-mono-48k.mp3", 0 },
        { "mp3-mpeg2-22k.mp3", 0 },
        { "mp3-one-layer1-frame-no-restart-points.mp3", 0 },
        { "mp3-junk-after-restart-frame-shifts-a-stretch.mp3", 7 },
        { "mp3-stereo-no-information-frame.mp3", 0 },
        { "mp3-dual-channel-no-information-frame.mp3", 0 },
    };

    for (const auto [name, framesOff] : cases)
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

        if (framesOff == 0)
        {
            expectSameSamples (whole, 0, continuous, 0, frames, "sequential read");
            continue;
        }

        int off = 0;

        for (int frame = 0; frame < frames / 1152; ++frame)
            for (int f = frame * 1152; f < (frame + 1) * 1152; ++f)
                if (std::abs (whole.getSample (0, f) - continuous.getSample (0, f)) > 1e-4f)
                {
                    ++off;
                    break;
                }

        EXPECT_LE (off, framesOff);
    }
}

// A cut-off MP3 (a partial download, a full disk) starts where the whole file
// starts, though its information frame announces frames that are not there:
// the encoder's and the decoder's delay are dropped all the same, and the
// samples are the whole file's. Its length is what its frames decode to (the
// mpg123 command's count), down to the information frame and one audio frame.
TEST (AudioFileOpener, CutOffMp3KeepsTheWholeFilesTiming)
{
    struct Case
    {
        size_t bytes;
        int frames;
    };
    const auto whole = fixtures.getChildFile ("mp3-stereo-128k-a.mp3");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (whole.loadFileAsData (bytes));
    const Case cases[] = {
        { bytes.getSize() * 6 / 10, 78383 },
        { 417 + 417, 47 },   // the two frames' headers give 417 bytes each
    };
    TempFolder temp;
    auto full = open (whole);
    ASSERT_TRUE (full.hasAudio());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.frames);
        const auto cut = temp.folder.getChildFile ("cut.mp3");
        ASSERT_TRUE (cut.replaceWithData (bytes.getData(), c.bytes));

        auto opened = open (cut);
        ASSERT_TRUE (opened.hasAudio());
        const auto frames = (int) opened.reader->lengthInSamples;
        EXPECT_EQ (frames, c.frames);

        expectSameSamples (readFrames (*opened.reader, 0, frames), 0, readFrames (*full.reader, 0, frames), 0, frames,
                           "cut file");
    }
}

// MP3 files joined end to end (the parts of an audiobook, `cat a.mp3 b.mp3`)
// read whole: each part as it reads alone, with its own trims, one after the
// other. The first part's rate and channel count hold: a mono part fills both
// channels, a part of another layer decodes on, and a part of another rate
// (here an MPEG-2 one after MPEG-1) ends the audio. Files without an
// information frame to start a part (`lame -t`) part where the channel mode
// changes for good, stereo to dual-channel or back. Tags between the parts
// (an ID3v1 tag closing the first, an ID3v2 tag opening the second, with a
// picture that holds frames) are passed over whole. The lengths are the
// fixtures' own, counted apart from the opener.
TEST (AudioFileOpener, JoinedMp3FilesAreReadWhole)
{
    struct Case
    {
        const char* second;
        juce::int64 frames;
        bool secondReadsOn;
        bool tagged = false;
        const char* first = "mp3-stereo-128k-a.mp3";
    };
    const Case cases[] = {
        { "mp3-stereo-128k-b.mp3", 132300 + 132300, true },
        { "mp3-stereo-128k-b.mp3", 132300 + 132300, true, true },
        { "mp3-mpeg1-mono-48k.mp3", 132300 + 354816, true },
        { "mp2-stereo-64k.mp2", 132300 + 44928, true },
        { "mp3-mpeg2-22k.mp3", 132300, false },
        { "mp3-dual-channel-no-information-frame.mp3", 14976 + 14976, true, false, "mp3-stereo-no-information-frame.mp3" },
        { "mp3-stereo-no-information-frame.mp3", 14976 + 14976, true, false, "mp3-dual-channel-no-information-frame.mp3" },
    };

    // The picture is a run of another file's frames.
    juce::MemoryBlock picture;
    ASSERT_TRUE (fixtures.getChildFile ("mp3-stereo-128k-b.mp3").loadFileAsData (picture));
    picture.setSize (4000);
    std::vector<char> tags { 'T', 'A', 'G' };
    tags.resize (128, 0);
    tags.insert (tags.end(), { 'I', 'D', '3', 3, 0, 0, 0, 0, (char) (4100 >> 7), (char) (4100 & 127) });
    tags.resize (tags.size() + 100, 0);
    tags.insert (tags.end(), static_cast<const char*> (picture.getData()), static_cast<const char*> (picture.getData()) + 4000);
    TempFolder temp;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.first) + " + " + c.second + (c.tagged ? ", tagged" : ""));
        const auto first = fixtures.getChildFile (c.first);
        auto firstAlone = open (first);
        ASSERT_TRUE (firstAlone.hasAudio());
        const auto firstFrames = (int) firstAlone.reader->lengthInSamples;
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
        expectSameSamples (whole, 0, readFrames (*firstAlone.reader, 0, firstFrames), 0, firstFrames, "first part");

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

// A damaged MP3 (a bad sector, a corrupted download) reads on past the
// damage, as the mpg123 command does: bytes removed or overwritten mid-stream
// cost the frames they touch, and junk before the first frame (zeros, bytes
// of no format, a line of text, padding after an ID3v2 tag) is passed over
// when frames follow, and so is text that holds "ID3" or a tag header whose
// tag would run past the end. Junk beyond 64 KiB (65,536 bytes), or bytes
// with no frames at all, are not audio: free-format "frames" too short for
// their side information (the decoder would take it from the next frame's
// bytes) are none. The lengths are the mpg123 command's.
TEST (AudioFileOpener, DamagedOrJunkPrefixedMp3ReadsOn)
{
    const auto source = fixtures.getChildFile ("mp3-stereo-128k-a.mp3");
    juce::MemoryBlock original;
    ASSERT_TRUE (source.loadFileAsData (original));
    const auto* bytes = static_cast<const char*> (original.getData());
    const std::string mp3 (bytes, original.getSize());
    const auto junk = [] (size_t n)
    {
        std::string s (n, 0);

        for (size_t i = 0; i < n; ++i)
            s[i] = (char) ((i * 151 + 7) & 255);

        return s;
    };
    const std::string tag { 'I', 'D', '3', 4, 0, 0, 0, 0, 0, 10 };
    const std::string tagPastTheEnd { 'I', 'D', '3', 4, 0, 0, 0x7f, 0x7f, 0x7f, 0x7f };
    const auto repeated = [] (std::string unit, size_t times)
    {
        std::string s;

        for (size_t i = 0; i < times; ++i)
            s += unit;

        return s;
    };
    struct Case
    {
        const char* what;
        std::string bytes;
        juce::int64 frames;       // 0: refused
        int framesLost = 0;       // of 1152 samples, at the damage
    };
    const Case cases[] = {
        { "3 zeros in front", std::string (3, 0) + mp3, 132300 },
        { "1000 bytes of junk in front", junk (1000) + mp3, 132300 },
        { "a line of text in front", "This file was downloaded from a web page.\n" + mp3, 132300 },
        { "junk after an ID3v2 tag", tag + std::string (10, 0) + junk (500) + mp3, 132300 },
        { "80 bytes removed", mp3.substr (0, 20000) + mp3.substr (20080), 131375, 1 },
        { "600 bytes overwritten", mp3.substr (0, 20000) + junk (600) + mp3.substr (20600), 130223, 2 },
        { "70,000 bytes of junk in front", junk (70000) + mp3, 0 },
        { "65,536 zero bytes in front", std::string (65536, 0) + mp3, 132300 },
        { "65,537 zero bytes in front", std::string (65537, 0) + mp3, 0 },
        { "text holding ID3 in front", "Read the ID3 tags first.\n" + mp3, 132300 },
        { "a tag header in front whose tag would run past the end", tagPastTheEnd + mp3, 132300 },
        { "junk alone", junk (20000), 0 },
        { "4-byte free-format frames", repeated (std::string ("\xff\xfb\0\0", 4), 1024), 0 },
        { "16-byte free-format frames", repeated (std::string ("\xff\xfb\0\0", 4) + std::string (12, 0), 256), 0 },
        { "8-byte layer-1 free-format frames", repeated (std::string ("\xff\xff\0\0", 4) + std::string (4, 0), 512), 0 },
    };
    TempFolder temp;
    auto whole = open (source);
    ASSERT_TRUE (whole.hasAudio());
    const auto expected = readFrames (*whole.reader, 0, (int) whole.reader->lengthInSamples);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = temp.folder.getChildFile ("damaged.mp3");
        ASSERT_TRUE (file.replaceWithData (c.bytes.data(), c.bytes.size()));
        auto opened = open (file);

        if (c.frames == 0)
        {
            EXPECT_EQ (opened.problem, "Could not read damaged.mp3 as audio.");
            continue;
        }

        ASSERT_TRUE (opened.hasAudio());
        auto& reader = *opened.reader;
        ASSERT_EQ (reader.lengthInSamples, c.frames);
        const auto got = readFrames (reader, 0, (int) reader.lengthInSamples);

        // Up to the damage (about 47 frames in) the samples are the whole
        // file's; after it, but for the frames lost and the decoder's
        // rounding, too.
        expectSameSamples (got, 0, expected, 0, c.framesLost == 0 ? (int) c.frames : 40000, "before the damage");

        for (int f = (int) c.frames - 40000; f < (int) c.frames - 2000; ++f)
            ASSERT_NEAR (got.getSample (0, f), expected.getSample (0, f + 1152 * c.framesLost), 1e-4) << "frame " << f;

        expectReadsGiveTheSequentialSamples (reader, 32);
    }
}

// Opening looks at each byte of a file a few times, whatever the bytes are.
// Junk of free-format headers of many kinds, 4 bytes apart, once cost a look
// up to 8 KiB ahead from each of them (seconds for 256 KiB, a minute for
// 4 MiB). Counted in frame headers examined and bytes looked at, with the
// bytes read from the file.
TEST (AudioFileOpener, Mp3OpeningLooksAtEachByteAFewTimes)
{
    const auto load = [] (const char* name)
    {
        juce::MemoryBlock bytes;
        EXPECT_TRUE (fixtures.getChildFile (name).loadFileAsData (bytes));
        return std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
    };
    const auto sound = load ("mp3-stereo-128k-a.mp3");
    const auto junkAfterAudio = load ("mp3-free-format-header-junk-after-audio.mp3");
    const auto headerJunk = junkAfterAudio.substr (junkAfterAudio.size() - 256 * 1024);
    const auto mebibyte = headerJunk + headerJunk + headerJunk + headerJunk;
    struct Case
    {
        const char* what;
        std::string bytes;
        juce::int64 minFrames, maxFrames;
    };
    const Case cases[] = {
        { "a sound file", load ("mp3-one-layer1-frame-no-restart-points.mp3"), 2647680, 2647680 },
        { "256 KiB of header junk after the audio", junkAfterAudio, 17640, 17640 },
        { "4 MiB of header junk after the audio", junkAfterAudio + headerJunk + mebibyte + mebibyte + mebibyte, 17640, 17640 },
        // At most a frame or two lost at each side of the junk.
        { "1 MiB of header junk mid-stream", sound.substr (0, 30000) + mebibyte + sound.substr (30000), 132300 - 4 * 1152, 132300 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Mp3ScanCost cost;
        juce::int64 read = 0;
        auto stream = std::make_unique<juce::MemoryInputStream> (c.bytes.data(), c.bytes.size(), false);
        auto reader = createMpg123Reader (std::make_unique<CountingStream> (std::move (stream), read), &cost);
        ASSERT_NE (reader, nullptr);
        EXPECT_GE (reader->lengthInSamples, c.minFrames);
        EXPECT_LE (reader->lengthInSamples, c.maxFrames);

        const auto bytes = (double) c.bytes.size();
        EXPECT_LT ((double) cost.headersExamined, 1.0 * bytes);
        EXPECT_LT ((double) cost.bytesLookedAt, 6.0 * bytes);
        EXPECT_LT ((double) read, 1.1 * bytes + 1024);
    }
}

// A click on the waveform reads from a new position: the MP3 reader starts
// its decoder at the last restart point before it, so it reads about one
// stretch of the file (256 frames of 1152 samples), also after frames of
// another layer or channel mode and after junk. Counted in the bytes it
// reads from the file for 4096 frames at 95 %.
TEST (AudioFileOpener, Mp3ReadAtANewPositionReadsAboutOneStretch)
{
    for (const char* name : { "mp3-one-layer1-frame-no-restart-points.mp3", "mp3-junk-after-restart-frame.mp3",
                              "mp3-stereo-frame-at-restart-point.mp3", "mp3-junk-after-part-start.mp3" })
    {
        SCOPED_TRACE (name);
        const auto file = fixtures.getChildFile (name);
        juce::int64 bytes = 0;
        auto reader = createMpg123Reader (std::make_unique<CountingStream> (std::make_unique<juce::FileInputStream> (file), bytes));
        ASSERT_NE (reader, nullptr);
        const auto frames = reader->lengthInSamples;

        bytes = 0;
        readFrames (*reader, frames * 95 / 100, 4096);
        const auto stretchBytes = (double) file.getSize() * 256 * 1152 / (double) frames;
        EXPECT_LT ((double) bytes, 2.5 * stretchBytes) << "of " << file.getSize();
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

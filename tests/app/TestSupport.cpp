/*
 * Gives tests a JUCE message loop, temporary folders, generated audio and an output device that
 * needs no sound card. Once the GoogleTest environment has started JUCE, tests drive timers and
 * asynchronous callbacks by pumping the loop on their own thread. Audio comes either as real files
 * from encoders, or as byte images whose headers may disagree with their data. The paced device
 * plugs into a juce::AudioDeviceManager as one more device type, and its thread then calls the
 * manager's callback once per block period.
 */
#include "TestSupport.h"

#include <sndfile.h>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>

namespace
{
// JUCE's message loop and GUI support for every test of the program.
class JuceEnvironment : public ::testing::Environment
{
public:
    // Started here and not in the constructor, which runs during static initialisation; the thread
    // that runs the tests becomes JUCE's message thread.
    void SetUp() override { juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { juce.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

// Registered during static initialisation, before the tests are run. GoogleTest takes ownership of
// the pointer, so nothing here deletes it.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceEnvironment);
} // namespace

namespace testing_support
{
// Checks the condition between slices of 10 ms, so a true result is noticed within about one
// slice. A condition that already holds returns without dispatching anything.
bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! done() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    // Asked once more, so that a condition which came true in the last slice still counts as
    // success.
    return done();
}

void pumpFor (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

TempFolder::TempFolder()
    // A unique name: tests run in parallel processes, and a shared folder
    // would be deleted under another test's feet.
    : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getChildFile ("sorvi-app-test-" + juce::Uuid().toDashedString()))
{
    folder.createDirectory();
}

TempFolder::~TempFolder()
{
    folder.deleteRecursively();
}

// Builds the signal block by block and hands it to one of two writers: `writer` for WAV and AIFF,
// `sndfile` for the others. Exactly one of them is set once the set-up is through. An empty
// juce::File stands for failure, so callers can test existsAsFile().
juce::File writeTestAudio (const juce::File& folder, const juce::String& name, const juce::String& extension,
                           double sampleRate, int numChannels, juce::int64 frames)
{
    const bool mp3 = extension == ".mp3";
    const auto target = folder.getChildFile (name + extension);
    // An MP3 starts as a WAV beside the target, which lame then encodes; that "-source.wav" stays
    // in the folder.
    const auto written = mp3 ? folder.getChildFile (name + "-source.wav") : target;

    // WAV and AIFF by the framework's writers; FLAC and Ogg Vorbis (whose
    // framework codecs are left out of the build) by libsndfile.
    std::unique_ptr<juce::AudioFormat> format;
    int sndfileFormat = 0;

    if (extension == ".wav" || mp3)      format = std::make_unique<juce::WavAudioFormat>();
    else if (extension == ".aiff")       format = std::make_unique<juce::AiffAudioFormat>();
    else if (extension == ".flac")       sndfileFormat = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    else if (extension == ".ogg")        sndfileFormat = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    else                                 return {};

    // A JUCE output stream opens an existing file at its end, so an old file would be appended to
    // instead of replaced.
    written.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer;
    SNDFILE* sndfile = nullptr;

    if (format != nullptr)
    {
        auto stream = written.createOutputStream();

        if (stream == nullptr)
            return {};

        // The writer takes over the stream only when it is created. Until then the unique_ptr
        // keeps it, so the early return below still frees it.
        writer.reset (format->createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, 16, {}, 0));

        if (writer == nullptr)
            return {};

        stream.release();   // the writer owns it now
    }
    else
    {
        SF_INFO info {};
        info.samplerate = (int) sampleRate;
        info.channels = numChannels;
        info.format = sndfileFormat;
        sndfile = sf_open (written.getFullPathName().toRawUTF8(), SFM_WRITE, &info);

        if (sndfile == nullptr)
            return {};
    }

    {
        juce::AudioBuffer<float> buffer (numChannels, 4096);
        // The same samples in two layouts: JUCE wants one array per channel, libsndfile wants the
        // channels of a frame side by side.
        std::vector<float> interleaved ((size_t) numChannels * 4096);
        const int clickLength = (int) (sampleRate * 0.01);

        for (juce::int64 start = 0; start < frames; start += buffer.getNumSamples())
        {
            // The last block may be short: 10000 frames are written as 4096, 4096 and 1808.
            const int n = (int) juce::jmin ((juce::int64) buffer.getNumSamples(), frames - start);

            for (int i = 0; i < n; ++i)
            {
                // Time counts from the start of the file and not of the block, so the sines run on
                // without a jump at block borders.
                const double t = (double) (start + i) / sampleRate;
                // At 44100 Hz a beat is 22050 frames and the click takes the first 441 of them,
                // fading from 0.4 to nothing. The sines peak at 0.45 at most, so the sum stays
                // below 0.85 and is not clipped.
                const auto inBeat = (juce::int64) (start + i) % (juce::int64) (sampleRate * 0.5);
                float v = 0.15f * (float) (std::sin (2 * juce::MathConstants<double>::pi * 261.63 * t)
                                           + std::sin (2 * juce::MathConstants<double>::pi * 329.63 * t)
                                           + std::sin (2 * juce::MathConstants<double>::pi * 392.00 * t));

                if (inBeat < clickLength)
                    v += 0.4f * (float) (1.0 - (double) inBeat / clickLength);

                for (int ch = 0; ch < numChannels; ++ch)
                {
                    buffer.setSample (ch, i, v);
                    interleaved[(size_t) (i * numChannels + ch)] = v;
                }
            }

            if (writer != nullptr)
                writer->writeFromAudioSampleBuffer (buffer, 0, n);
            else
                sf_writef_float (sndfile, interleaved.data(), n);
        }
    }

    // Deleting the writer completes the header and closes the file, which has to happen before
    // lame reads it.
    writer.reset();

    if (sndfile != nullptr && sf_close (sndfile) != 0)
        return {};

    if (! mp3)
        return target;

    juce::ChildProcess lame;

    // The exit code means something only after the process has ended, hence the order of the three
    // conditions. An encoder that does not start, takes over a minute or reports an error gives
    // the empty file.
    if (! lame.start (juce::StringArray { "lame", "--quiet", "-b", "128", written.getFullPathName(),
                                          target.getFullPathName() })
        || ! lame.waitForProcessToFinish (60000) || lame.getExitCode() != 0)
        return {};

    return target;
}

// Appends the low `bytes` bytes of the value and drops higher ones. With two bytes, 0x0102 becomes
// 02 01, or 01 02 when big-endian.
static void put (std::vector<juce::uint8>& out, juce::uint64 value, int bytes, bool bigEndian = false)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back ((juce::uint8) (value >> (8 * (bigEndian ? bytes - 1 - i : i))));
}

// Copies exactly four characters, so the tag must have at least four; "fmt " needs its trailing
// space.
static void putTag (std::vector<juce::uint8>& out, const char* tag) { out.insert (out.end(), tag, tag + 4); }

std::vector<juce::uint8> wavBytes (const WavSpec& s)
{
    // 16-bit stereo gives 2 * 16 / 8 = 4 bytes. The mask keeps the 16 bits of the channel count
    // that fit its header field.
    const int bytesPerFrame = (s.channels & 0xffff) * s.bits / 8;
    const auto dataBytes = (juce::uint64) s.frames * (juce::uint64) bytesPerFrame;
    const auto declared = s.declaredDataBytes < 0 ? dataBytes : (juce::uint64) s.declaredDataBytes;
    // The chunk's whole size in the file: 8 bytes of tag and length, the content and a pad byte if
    // that is odd. A content of 5 bytes takes 8 + 5 + 1 = 14.
    const auto listBytes = s.listChunkBytes < 0 ? 0 : (juce::uint64) (8 + s.listChunkBytes + (s.listChunkBytes & 1));
    std::vector<juce::uint8> out;
    putTag (out, "RIFF");
    // The 36 bytes are "WAVE" (4), the format chunk (8 + 16) and the header of the data chunk (8).
    // The default spec has 4410 * 4 = 17640 data bytes and so writes 17676.
    put (out, std::min<juce::uint64> (36 + listBytes + declared, 0xffffffff), 4);   // a stream's header may claim the most
    putTag (out, "WAVE");
    putTag (out, "fmt ");
    put (out, 16, 4);
    put (out, (juce::uint64) s.formatTag, 2);
    put (out, (juce::uint64) s.channels, 2);
    put (out, s.rate, 4);
    put (out, (juce::uint64) s.rate * (juce::uint64) bytesPerFrame, 4);
    put (out, (juce::uint64) bytesPerFrame, 2);
    put (out, (juce::uint64) s.bits, 2);

    if (s.listChunkBytes >= 0)
    {
        putTag (out, "LIST");
        put (out, (juce::uint64) s.listChunkBytes, 4);
        out.resize (out.size() + (size_t) s.listChunkBytes, 'x');

        if ((s.listChunkBytes & 1) != 0)
            out.push_back (0);   // every chunk is padded to an even length
    }

    putTag (out, "data");
    put (out, (juce::uint32) declared, 4);
    // The real amount of data, whatever the header claimed. A 16-bit sample reads 0x1010, or 4112,
    // in either byte order, so the content is not silence.
    out.resize (out.size() + dataBytes, 0x10);
    return out;
}

std::vector<juce::uint8> aiffBytes (int channels, juce::int64 frames, juce::uint32 declaredFrames)
{
    const auto dataBytes = (juce::uint64) frames * (juce::uint64) channels * 2;
    const auto declaredBytes = (juce::uint64) declaredFrames * (juce::uint64) channels * 2;
    std::vector<juce::uint8> out;
    putTag (out, "FORM");
    // Sums "AIFF" (4), the COMM chunk (8 + 18) and the SSND chunk up to its samples (8 + 8), then
    // the claimed data. AIFF numbers are big-endian, unlike those of WAV.
    put (out, std::min<juce::uint64> (4 + 26 + 16 + declaredBytes, 0x7fffffff), 4, true);
    putTag (out, "AIFF");
    putTag (out, "COMM");
    put (out, 18, 4, true);
    put (out, (juce::uint64) channels, 2, true);
    put (out, declaredFrames, 4, true);
    put (out, 16, 2, true);
    // 44100 as an 80-bit extended float.
    const juce::uint8 rate[10] = { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 };
    out.insert (out.end(), rate, rate + 10);
    putTag (out, "SSND");
    put (out, std::min<juce::uint64> (8 + declaredBytes, 0x7fffffff), 4, true);
    // The offset and block size fields of the SSND chunk, both zero; they are the 8 added to the
    // chunk size above.
    put (out, 0, 8);
    out.resize (out.size() + dataBytes, 0x10);
    return out;
}

//==============================================================================
namespace
{
// The thread runs from open() to close(), with or without a callback; start() and stop() only
// attach and detach one. What the callback writes to the buffer is discarded.
class PacedDevice : public juce::AudioIODevice,
                    private juce::Thread
{
public:
    PacedDevice (const juce::String& name, double rate, int block)
        : juce::AudioIODevice (name, PacedDeviceType::typeName), juce::Thread ("paced device"),
          sampleRate (rate), blockSize (block)
    {
    }

    // The thread uses the members, so it has to end before they are destroyed.
    ~PacedDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return { "left", "right" }; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return { sampleRate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { blockSize }; }
    int getDefaultBufferSize() override { return blockSize; }

    // Ignores the requested channels, rate and block size and uses the constructor's. The buffer
    // gets its size before the thread that hands it out starts.
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override
    {
        buffer.setSize (2, blockSize);
        opened = true;
        startThread();
        return {};
    }

    void close() override
    {
        // Detaches the callback first, so the client hears that the device stopped before the
        // thread ends.
        stop();
        stopThread (2000);
        opened = false;
    }

    bool isOpen() override { return opened; }

    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        if (newCallback == nullptr)
            return;

        // The client prepares itself before the thread can see it; the other order could deliver a
        // block to an unprepared callback.
        newCallback->audioDeviceAboutToStart (this);
        const juce::ScopedLock lock (callbackLock);
        callback = newCallback;
    }

    void stop() override
    {
        juce::AudioIODeviceCallback* old = nullptr;

        {
            // The thread holds this lock during a whole block, so after the swap no call is
            // running and none will follow. The client is told outside the lock, and a second
            // stop() finds null and tells nobody.
            const juce::ScopedLock lock (callbackLock);
            std::swap (old, callback);
        }

        if (old != nullptr)
            old->audioDeviceStopped();
    }

    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return blockSize; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    // Bits 0 and 1 set: both output channels are active.
    juce::BigInteger getActiveOutputChannels() const override { return juce::BigInteger (3); }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    void run() override
    {
        // In milliseconds: 512 frames at 44100 Hz last about 11.61.
        const double period = 1000.0 * blockSize / sampleRate;
        double next = juce::Time::getMillisecondCounterHiRes();

        while (! threadShouldExit())
        {
            {
                const juce::ScopedLock lock (callbackLock);

                if (callback != nullptr)
                    callback->audioDeviceIOCallbackWithContext (nullptr, 0, buffer.getArrayOfWritePointers(), 2,
                                                                blockSize, {});
            }

            // Deadlines add up from the start time, so rounding a sleep up to whole milliseconds
            // does not slow the average pace: the next wait is shorter by the excess. After a late
            // block the wait is zero or negative and the loop catches up without sleeping.
            next += period;
            const double wait = next - juce::Time::getMillisecondCounterHiRes();

            if (wait > 0)
                juce::Thread::sleep ((int) std::ceil (wait));
        }
    }

    double sampleRate;
    int blockSize;
    bool opened = false;
    juce::AudioBuffer<float> buffer;
    juce::CriticalSection callbackLock;
    juce::AudioIODeviceCallback* callback = nullptr;
};
} // namespace

PacedDeviceType::PacedDeviceType (double rate, int block)
    : juce::AudioIODeviceType (typeName), sampleRate (rate), blockSize (block)
{
}

juce::StringArray PacedDeviceType::getDeviceNames (bool wantInputNames) const
{
    return wantInputNames ? juce::StringArray() : juce::StringArray { "paced output" };
}

juce::AudioIODevice* PacedDeviceType::createDevice (const juce::String& outputDeviceName, const juce::String&)
{
    // The caller owns the new device.
    return new PacedDevice (outputDeviceName.isNotEmpty() ? outputDeviceName : "paced output", sampleRate, blockSize);
}

bool usePacedDevice (juce::AudioDeviceManager& manager, double sampleRate, int blockSize)
{
    manager.addAudioDeviceType (std::make_unique<PacedDeviceType> (sampleRate, blockSize));
    // The type has to be registered and current before the set-up below, which looks up the device
    // name within the current type.
    manager.setCurrentAudioDeviceType (PacedDeviceType::typeName, true);

    auto setup = manager.getAudioDeviceSetup();
    setup.outputDeviceName = "paced output";
    setup.inputDeviceName = {};
    setup.sampleRate = sampleRate;
    setup.bufferSize = blockSize;
    setup.useDefaultOutputChannels = true;
    manager.setAudioDeviceSetup (setup, true);

    // The result is read from the device that is really open, so a failed set-up or a device of
    // another type gives false.
    auto* device = manager.getCurrentAudioDevice();
    return device != nullptr && device->getTypeName() == PacedDeviceType::typeName;
}
} // namespace testing_support

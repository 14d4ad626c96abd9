#pragma once
// Helpers shared by the program's tests: message-loop pumping, generated
// audio files and a paced stand-in for a sound card.

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <vector>

namespace testing_support
{
// Runs the message loop on this thread until done() or the time-out.
bool pumpUntil (const std::function<bool()>& done, int timeoutMs);
void pumpFor (int ms);

// A fresh folder for one test's files, deleted with the object.
struct TempFolder
{
    TempFolder();
    ~TempFolder();
    juce::File folder;
};

// Writes `frames` frames of a chord of sines with a click every 0.5 s, in the
// format given by the extension (".wav", ".aiff", ".flac", ".ogg", or ".mp3"
// through the lame encoder). Returns a missing file when it cannot.
juce::File writeTestAudio (const juce::File& folder, const juce::String& name, const juce::String& extension,
                           double sampleRate, int numChannels, juce::int64 frames);

// An output device that pulls its callback in real time, one block per block
// period, on its own thread: playback advances as on a sound card.
class PacedDeviceType : public juce::AudioIODeviceType
{
public:
    PacedDeviceType (double sampleRate, int blockSize);

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool wantInputNames) const override;
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool) const override { return device != nullptr ? 0 : -1; }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override;

    static constexpr const char* typeName = "Paced";

private:
    double sampleRate;
    int blockSize;
};

// Audio file images written byte by byte, so that their headers can claim
// other values than their data has.
struct WavSpec
{
    int channels = 2;
    juce::uint32 rate = 44100;
    int bits = 16;
    int formatTag = 1;   // 3: float
    juce::int64 frames = 4410;
    juce::int64 declaredDataBytes = -1;   // -1: the true size
    int listChunkBytes = -1;              // >= 0: a "LIST" chunk of that many bytes (and its pad byte) before the data
};
std::vector<juce::uint8> wavBytes (const WavSpec& spec);
// 16-bit AIFF at 44100 Hz whose header claims declaredFrames frames.
std::vector<juce::uint8> aiffBytes (int channels, juce::int64 frames, juce::uint32 declaredFrames);

// Replaces the engine's output with a paced device; true when it is open.
bool usePacedDevice (juce::AudioDeviceManager& manager, double sampleRate, int blockSize = 512);
} // namespace testing_support

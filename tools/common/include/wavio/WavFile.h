#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace wavio {

// Decoded audio: one vector of float samples per channel, in -1..1 for
// integer formats.
struct Audio
{
    double sampleRate = 0.0;
    std::vector<std::vector<float>> channels;

    int getNumChannels() const { return static_cast<int>(channels.size()); }
    std::size_t getNumFrames() const { return channels.empty() ? 0 : channels[0].size(); }
};

// RIFF/WAVE with 16-, 24- or 32-bit integer PCM or 32- or 64-bit float
// samples, plain or in the extensible format, any number of channels.
// Throws std::runtime_error naming what is wrong.
Audio readWav(const std::string& path);
Audio parseWav(const std::uint8_t* bytes, std::size_t size);

// The same files read block by block, so that an hour of audio costs no more
// memory than a block. The length is the whole frames the data holds, even
// when its chunk header claims more (a recording cut short).
class WavReader
{
public:
    explicit WavReader(const std::string& path);
    ~WavReader();

    double getSampleRate() const;
    int getNumChannels() const;
    std::size_t getNumFrames() const;

    // Decodes the next frames (at most `frames`) into one array per channel;
    // returns how many, 0 at the end.
    std::size_t read(float* const* channels, std::size_t frames);

private:
    struct State;
    std::unique_ptr<State> state;
};

enum class SampleFormat
{
    pcm16,
    pcm24,
    float32,
};

// The inverse, for tests and test material.
std::vector<std::uint8_t> encodeWav(const Audio& audio, SampleFormat format);
void writeWav(const std::string& path, const Audio& audio, SampleFormat format);

} // namespace wavio

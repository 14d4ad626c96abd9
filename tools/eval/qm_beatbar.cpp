// Beat and bar tracking with the QM-DSP library, as a peer for the beat
// tracker's accuracy figures.
//
//   qm_beatbar [--bpb N] file.wav
//
// Prints one beat per line: time in seconds, a tab, the beat's number in its
// bar (1 = downbeat).  The library's bar tracker needs the number of beats per
// bar; the evaluation passes the true one, which favours this peer.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dsp/onsets/DetectionFunction.h"
#include "dsp/tempotracking/DownBeat.h"
#include "dsp/tempotracking/TempoTrackV2.h"

namespace {

struct MonoAudio {
    float rate = 0.0f;
    std::vector<float> samples;
};

std::uint32_t readU32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }
std::uint16_t readU16(const unsigned char* p) { return std::uint16_t(p[0] | (p[1] << 8)); }

// Reads 16-bit, 24-bit or 32-bit integer PCM and 32-bit float WAV files, averaging the channels.
MonoAudio readWav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        throw std::runtime_error("not a WAV file: " + path);
    int format = 0, channels = 0, bits = 0;
    MonoAudio out;
    std::size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        const unsigned char* chunk = bytes.data() + pos;
        const std::size_t size = readU32(chunk + 4);
        const std::size_t body = pos + 8;
        if (body + size > bytes.size() && std::memcmp(chunk, "data", 4) != 0) break;
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            format = readU16(bytes.data() + body);
            channels = readU16(bytes.data() + body + 2);
            out.rate = float(readU32(bytes.data() + body + 4));
            bits = readU16(bytes.data() + body + 14);
            if (format == 0xFFFE && size >= 26) format = readU16(bytes.data() + body + 24);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (channels <= 0 || bits % 8 != 0 || bits == 0) throw std::runtime_error("WAV data before a valid format");
            const std::size_t width = std::size_t(bits / 8);
            const std::size_t available = std::min(size, bytes.size() - body);
            const std::size_t frames = available / (width * std::size_t(channels));
            out.samples.assign(frames, 0.0f);
            for (std::size_t f = 0; f < frames; ++f) {
                double sum = 0.0;
                for (int c = 0; c < channels; ++c) {
                    const unsigned char* s = bytes.data() + body + (f * std::size_t(channels) + std::size_t(c)) * width;
                    if (format == 3 && bits == 32) {
                        float v;
                        std::memcpy(&v, s, 4);
                        sum += v;
                    } else if (format == 1 && bits == 16) {
                        sum += std::int16_t(readU16(s)) / 32768.0;
                    } else if (format == 1 && bits == 24) {
                        std::int32_t v = s[0] | (s[1] << 8) | (s[2] << 16);
                        if (v & 0x800000) v -= 0x1000000;
                        sum += v / 8388608.0;
                    } else if (format == 1 && bits == 32) {
                        sum += std::int32_t(readU32(s)) / 2147483648.0;
                    } else {
                        throw std::runtime_error("unsupported WAV sample format");
                    }
                }
                out.samples[f] = float(sum / channels);
            }
            return out;
        }
        pos = body + size + (size & 1);
    }
    throw std::runtime_error("no audio data in " + path);
}

}  // namespace

int main(int argc, char** argv) {
    int beatsPerBar = 4;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--bpb" && i + 1 < argc) {
            beatsPerBar = std::max(2, std::atoi(argv[++i]));
        } else {
            path = arg;
        }
    }
    if (path.empty()) {
        std::fprintf(stderr, "usage: qm_beatbar [--bpb N] file.wav\n");
        return 2;
    }
    try {
        const MonoAudio audio = readWav(path);
        // About 11.6 ms per detection-function step, a multiple of the bar tracker's decimation.
        const std::size_t decimation = 16;
        const std::size_t step = std::max<std::size_t>(
            decimation, decimation * std::size_t(std::lround(audio.rate * 0.01161 / decimation)));
        const std::size_t frameLength = 2 * step;

        DFConfig config{};
        config.stepSize = unsigned(step);
        config.frameLength = unsigned(frameLength);
        config.DFType = DF_COMPLEXSD;
        config.dbRise = 3.0;
        config.adaptiveWhitening = false;
        config.whiteningRelaxCoeff = -1.0;
        config.whiteningFloor = -1.0;
        DetectionFunction detection(config);
        DownBeat bars(audio.rate, decimation, step);
        bars.setBeatsPerBar(beatsPerBar);

        std::vector<double> frame(frameLength);
        std::vector<float> block(step);
        std::vector<double> df;
        for (std::size_t start = 0; start < audio.samples.size(); start += step) {
            for (std::size_t k = 0; k < frameLength; ++k) {
                const std::size_t idx = start + k;
                frame[k] = idx < audio.samples.size() ? audio.samples[idx] : 0.0;
            }
            df.push_back(detection.processTimeDomain(frame.data()));
            for (std::size_t k = 0; k < step; ++k) block[k] = float(frame[k]);
            bars.pushAudioBlock(block.data());
        }
        // The first two values describe the start-up of the spectral difference.
        std::vector<double> usable(df.begin() + std::min<std::size_t>(2, df.size()), df.end());
        if (usable.size() < 4) return 0;

        TempoTrackV2 tracker(audio.rate, step);
        // The tracker writes one beat period per detection value into a vector of that size.
        std::vector<double> beatPeriod(usable.size(), 0.0), tempi, beats;
        tracker.calculateBeatPeriod(usable, beatPeriod, tempi);
        tracker.calculateBeats(usable, beatPeriod, beats);

        std::size_t decimatedLength = 0;
        const float* decimated = bars.getBufferedAudio(decimatedLength);
        std::vector<int> downbeats;
        bars.findDownBeats(decimated, decimatedLength, beats, downbeats);

        // Number the beats from the downbeats; beats before the first count back from it.
        std::vector<int> number(beats.size(), 0);
        if (!downbeats.empty()) {
            for (std::size_t b = 0; b < beats.size(); ++b) {
                const long offset = long(b) - long(downbeats.front());
                number[b] = int(((offset % beatsPerBar) + beatsPerBar) % beatsPerBar) + 1;
            }
            for (std::size_t d = 0; d < downbeats.size(); ++d) {
                const std::size_t end = d + 1 < downbeats.size() ? std::size_t(downbeats[d + 1]) : beats.size();
                for (std::size_t b = std::size_t(downbeats[d]); b < end; ++b)
                    number[b] = int((b - std::size_t(downbeats[d])) % std::size_t(beatsPerBar)) + 1;
            }
        }
        for (std::size_t b = 0; b < beats.size(); ++b) {
            // Beat b sits at detection frame beats[b] + 2, which starts at that many steps
            // (on the test songs this lands within about 6 ms of the true beats).
            const double seconds = (beats[b] + 2.0) * double(step) / audio.rate;
            std::printf("%.6f\t%d\n", seconds, number[b]);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qm_beatbar: %s\n", e.what());
        return 1;
    }
    return 0;
}

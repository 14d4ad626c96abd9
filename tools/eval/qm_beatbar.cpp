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
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "dsp/onsets/DetectionFunction.h"
#include "dsp/tempotracking/DownBeat.h"
#include "dsp/tempotracking/TempoTrackV2.h"
#include "wavio/WavFile.h"

namespace {

// The channels' average.
std::vector<float> downmix(const wavio::Audio& audio) {
    std::vector<float> mono(audio.getNumFrames(), 0.0f);
    for (const auto& channel : audio.channels)
        for (std::size_t i = 0; i < mono.size(); ++i) mono[i] += channel[i];
    const float scale = audio.channels.empty() ? 0.0f : 1.0f / float(audio.channels.size());
    for (float& v : mono) v *= scale;
    return mono;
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
        const wavio::Audio input = wavio::readWav(path);
        const float rate = float(input.sampleRate);
        const std::vector<float> samples = downmix(input);
        // About 11.6 ms per detection-function step, a multiple of the bar tracker's decimation.
        const std::size_t decimation = 16;
        const std::size_t step = std::max<std::size_t>(
            decimation, decimation * std::size_t(std::lround(rate * 0.01161 / decimation)));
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
        DownBeat bars(rate, decimation, step);
        bars.setBeatsPerBar(beatsPerBar);

        std::vector<double> frame(frameLength);
        std::vector<float> block(step);
        std::vector<double> df;
        for (std::size_t start = 0; start < samples.size(); start += step) {
            for (std::size_t k = 0; k < frameLength; ++k) {
                const std::size_t idx = start + k;
                frame[k] = idx < samples.size() ? samples[idx] : 0.0;
            }
            df.push_back(detection.processTimeDomain(frame.data()));
            for (std::size_t k = 0; k < step; ++k) block[k] = float(frame[k]);
            bars.pushAudioBlock(block.data());
        }
        // The first two values describe the start-up of the spectral difference.
        std::vector<double> usable(df.begin() + std::min<std::size_t>(2, df.size()), df.end());
        if (usable.size() < 4) return 0;

        TempoTrackV2 tracker(rate, step);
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
            const double seconds = (beats[b] + 2.0) * double(step) / rate;
            std::printf("%.6f\t%d\n", seconds, number[b]);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qm_beatbar: %s\n", e.what());
        return 1;
    }
    return 0;
}

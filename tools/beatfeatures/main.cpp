// beatfeatures <audio.wav> <out.npy>
//
// Writes the beat network's input frames of a WAV file as a float32 NumPy
// array of shape (frames, 320): the beat tracker's own feature extractor fed
// block by block at the file's rate and flushed at the end exactly as the
// tracker flushes before its network run, so training sees what inference
// sees.

#include "BeatFeatureExtractor.h"

#include "foundation/KernelTable.h"
#include "wavio/NpyFile.h"
#include "wavio/WavFile.h"

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace {
constexpr std::size_t kBlockSize = 1024;
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <audio.wav> <out.npy>\n", argv[0]);
        return 2;
    }
    try {
        initKernelTable(-1);
        const wavio::Audio audio = wavio::readWav(argv[1]);
        if (audio.getNumChannels() == 0)
            throw std::runtime_error("no channels");

        vexRUNGFeatureExtractor extractor;
        extractor.prepare(static_cast<float>(audio.sampleRate), kBlockSize);
        std::vector<float> features;
        std::vector<const float*> channels(static_cast<std::size_t>(audio.getNumChannels()));
        const std::size_t frames = audio.getNumFrames();
        for (std::size_t start = 0; start < frames; start += kBlockSize) {
            for (std::size_t c = 0; c < channels.size(); ++c)
                channels[c] = audio.channels[c].data() + start;
            extractor.process(tavrin::AudioBlockView<const float>(channels.data(), channels.size(),
                                                                  std::min(kBlockSize, frames - start)),
                              &features);
        }
        extractor.finalise(&features, true);
        const auto [rows, columns] = extractor.getNumFrames(features);
        wavio::writeNpy(argv[2], features, rows, static_cast<std::size_t>(columns));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
        return 1;
    }
}

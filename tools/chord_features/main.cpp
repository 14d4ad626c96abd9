// Turns an audio file into the chord network's input rows, computed by the
// chord engine's own front end: one row of 180 log-band values per frame,
// already shifted for the file's tuning, written as a float32 .npy array of
// shape (frames, 180). Training reads these rows.

#include "Sorvi/engine/FilterBank.h"

#include "wavio/NpyFile.h"
#include "wavio/WavFile.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s input.wav output.npy\n", argv[0]);
        return 2;
    }
    try {
        const wavio::Audio audio = wavio::readWav(argv[1]);
        const int channels = audio.getNumChannels();
        const auto frames = audio.getNumFrames();
        if (frames == 0)
            throw std::runtime_error("no audio in " + std::string(argv[1]));
        // The same front end as the engine; the network itself is not needed.
        ChromagramExtraction::FilterBank bank(static_cast<float>(audio.sampleRate), static_cast<int>(frames), channels,
                                              nullptr);
        std::vector<const float*> block(static_cast<std::size_t>(channels));
        constexpr std::size_t blockSize = 1024;
        for (std::size_t pos = 0; pos < frames; pos += blockSize) {
            for (int c = 0; c < channels; ++c)
                block[static_cast<std::size_t>(c)] = audio.channels[static_cast<std::size_t>(c)].data() + pos;
            bank.process(block.data(), static_cast<int>(std::min(blockSize, frames - pos)));
        }
        bank.flush();
        wavio::writeNpy(argv[2], bank.getShiftedNetworkInput(), static_cast<std::size_t>(bank.getNumNetworkFrames()),
                       static_cast<std::size_t>(bank.getNumBands()));
        std::printf("%s: %d frames, tuning %.2f Hz, band shift %d\n", argv[1], bank.getNumNetworkFrames(),
                    bank.getTuningFrequency(), ChromagramExtraction::FilterBank::tuningShift(bank.getTuningFrequency()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

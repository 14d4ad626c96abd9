#pragma once

#include "Sorvi/Sorvi.h"
#include "Sorvi/engine/ChordNetwork.h"

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvitest {

// A stand-in for the trained network: folds the log bands into pitch classes
// (band 0 is C, three bands per semitone) and gives both halves that chroma.
// It can be told to fail and records what it was given.
struct FoldingNetwork : tavrin::ChordNetwork
{
    int* calls = nullptr;
    int failures = 0;
    std::vector<float>* lastInput = nullptr;

    void predict(const float* input, int numFrames, int numBands, std::vector<float>& output) override
    {
        if (calls != nullptr)
            ++*calls;
        if (lastInput != nullptr)
            lastInput->assign(input, input + static_cast<std::size_t>(numFrames) * numBands);
        if (failures > 0) {
            --failures;
            throw std::runtime_error("network failed");
        }
        output.assign(static_cast<std::size_t>(numFrames) * 24, 0.0f);
        for (int f = 0; f < numFrames; ++f) {
            // Energy per pitch class; band 3k is centred on a semitone.
            float chroma[12] = {};
            for (int j = 0; j < numBands; ++j) {
                const float magnitude = std::pow(10.0f, input[static_cast<std::size_t>(f) * numBands + j]);
                chroma[((j + 1) / 3) % 12] += magnitude * magnitude;
            }
            float top = 0.0f;
            for (float v : chroma)
                top = std::max(top, v);
            for (int pc = 0; pc < 12; ++pc) {
                const float x = top > 0.0f ? chroma[pc] / top : 0.0f;
                output[static_cast<std::size_t>(f) * 24 + pc] = 0.01f + 0.98f * x * x;
                output[static_cast<std::size_t>(f) * 24 + 12 + pc] = 0.01f + 0.98f * x * x;
            }
        }
    }
};

class TestInstance : public tavrin::SorviImpl
{
public:
    TestInstance(float rate, int channels, std::unique_ptr<tavrin::ChordNetwork> network)
        : tavrin::SorviImpl(rate, 1, channels, std::move(network))
    {
    }
};

inline constexpr double pi = 3.14159265358979323846;

// Sum of harmonic tones (four partials) at the given MIDI notes.
inline void addChord(std::vector<float>& out, std::initializer_list<double> midiNotes, double rate, double seconds,
                     double detuneCents = 0.0)
{
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(seconds * rate), 0.0f);
    for (double note : midiNotes) {
        const double f0 = 440.0 * std::pow(2.0, (note - 69.0 + detuneCents / 100.0) / 12.0);
        for (std::size_t i = start; i < out.size(); ++i) {
            const double t = static_cast<double>(i - start) / rate;
            double v = 0.0;
            for (int k = 1; k <= 4; ++k)
                v += std::sin(2.0 * pi * f0 * k * t) / k;
            out[i] += static_cast<float>(0.1 * v);
        }
    }
}

// The chord names of a sequence, in order.
inline std::vector<std::string> names(const std::vector<SorviGlobals::ChordSegment>& segments)
{
    std::vector<std::string> out;
    for (const auto& s : segments)
        out.push_back(s.chord.getName());
    return out;
}

} // namespace sorvitest

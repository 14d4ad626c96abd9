// Both engines over the accuracy songs, fed as the program feeds them: every
// intermediate result must stay bit for bit what the stored digests say at
// the kernel level the test runs at. Speed work may reorganise loops, memory
// and the frames visited, never the arithmetic of a result.
//
// The digests are per kernel level (the levels' kernels round differently).
// Above level 0 they are also per processor maker, named by the cpuid leaf-0
// vendor string ("AuthenticAMD", "GenuineIntel"): those levels' kernels use
// the processor's reciprocal and reciprocal-square-root estimates, whose last
// bits differ between makers, and the stages after them carry the difference.
// Level 0 uses no estimates, so its digests hold on every processor. A maker
// without digests at a level is skipped.
//
// After a deliberate change of results, such as a new network, run the test
// with SORVI_UPDATE_ENGINE_DIGESTS=1 at each level to rewrite that level's
// lines for this processor's maker (lines of other makers are kept; record
// theirs on their processors); the digests of the stages before the change
// must stay as they were.

#include "AudioFileReading.h"

#include "Sorvi/Sorvi.h"
#include "Sorvi/engine/FilterBank.h"
#include "foundation/KernelTable.h"
#include "vectorlib/cpu_features.h"
#include "vectorlib/processor.h"
#include "vexRUNG/vexRUNG.h"
#include "vexRUNGImpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path fixtures{ENGINE_FIXTURES_DIR};
const fs::path digestFile{ENGINE_DIGESTS_FILE};

// FNV-1a over the bytes of each value, so that any changed bit shows.
class Digest
{
public:
    template <typename T>
    Digest& add(const T* values, std::size_t count)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(values);
        for (std::size_t i = 0; i < count * sizeof(T); ++i)
            hash = (hash ^ bytes[i]) * 0x100000001b3ULL;
        return *this;
    }
    template <typename T>
    Digest& add(const std::vector<T>& values)
    {
        return add(values.data(), values.size());
    }
    template <typename T>
    Digest& add(T value)
    {
        return add(&value, 1);
    }
    std::string hex() const
    {
        char text[17];
        std::snprintf(text, sizeof text, "%016" PRIx64, hash);
        return text;
    }

private:
    std::uint64_t hash = 0xcbf29ce484222325ULL;
};

using Digests = std::map<std::string, std::string>; // stage -> digest

// Called after the engine calls of each stage, with the stage's name.
using AfterCall = std::function<void(const char*)>;

struct Engines
{
    tavrin::SorviImpl* chords = nullptr;
    vexRUNGHandle beats = nullptr;
    ~Engines()
    {
        delete chords;
        vexRUNGDestroyInstance(&beats);
    }
};

std::string chordsDigest(Engines& engines, const std::vector<SorviGlobals::Beat>& grid, int chordSet,
                         const AfterCall& after)
{
    EXPECT_EQ(sorviSetChordSet(&engines.chords, chordSet), 0);
    EXPECT_EQ(sorviComputeChords(&engines.chords, &grid, true, false), 0);
    after("chord network and decoding");
    std::vector<SorviGlobals::ChordSegment> segments;
    EXPECT_EQ(sorviGetChordSequence(&engines.chords, &segments, false), 0);
    Digest digest;
    for (const auto& segment : segments) {
        const std::string name = segment.chord.getName();
        digest.add(segment.fStartTime).add(name.data(), name.size() + 1).add(segment.fLikelihood);
        for (const auto& candidate : segment.candidates) {
            const std::string other = candidate.chord.getName();
            digest.add(other.data(), other.size() + 1).add(candidate.fLikelihood);
        }
    }
    return digest.hex();
}

// Each stage's results for one song, analysed as FileAnalyser does: blocks of
// 1024 frames to the chord engine, then to the beat tracker (60 to 240 BPM),
// the tracker's beats as the chord grid with subdivision.
Digests analyse(const fs::path& song, const AfterCall& after = [](const char*) {})
{
    const auto reader = openAudioFile(juce::File(song.string())).reader;
    if (reader == nullptr) {
        ADD_FAILURE() << "cannot read " << song;
        return {};
    }
    const int channels = static_cast<int>(reader->numChannels);
    const auto length = reader->lengthInSamples;
    const auto rate = static_cast<float>(reader->sampleRate);
    constexpr int blockSize = 1024;

    Engines engines;
    EXPECT_EQ(sorviCreateInstance(&engines.chords, rate, static_cast<int>(length), channels), 0);
    EXPECT_EQ(vexRUNGCreateInstance(&engines.beats, rate, channels, blockSize, 60.0f, 240.0f, {}), 0);
    if (engines.chords == nullptr || engines.beats == nullptr)
        return {};
    after("engine set-up");

    juce::AudioBuffer<float> buffer(channels, blockSize);
    std::vector<const float*> pointers(static_cast<std::size_t>(channels));
    for (int c = 0; c < channels; ++c)
        pointers[static_cast<std::size_t>(c)] = buffer.getReadPointer(c);
    for (juce::int64 start = 0; start < length; start += blockSize) {
        const int n = static_cast<int>(std::min<juce::int64>(blockSize, length - start));
        reader->read(&buffer, 0, n, start, true, true);
        EXPECT_EQ(sorviProcess(&engines.chords, pointers.data(), n), 0);
        EXPECT_EQ(vexRUNGProcess(&engines.beats, pointers.data(), n), 0);
    }
    after("front ends");

    Digests digests;
    digests["beat features"] = Digest().add(engines.beats->tracker.getFeatures()).hex();
    EXPECT_EQ(sorviFinishProcess(&engines.chords), 0);
    after("chord front end finish");
    const auto& bank = engines.chords->getFilterBank();
    digests["chord bands"] = Digest()
                                 .add(bank.getFrameRows())
                                 .add(bank.getSilentFrames())
                                 .add(bank.getGlobalMin())
                                 .add(bank.getGlobalMax())
                                 .add(bank.getTuningFrequency())
                                 .add(bank.getNetworkInput())
                                 .hex();

    EXPECT_EQ(vexRUNGAnalyse(&engines.beats, true), 0);
    after("beat network");
    digests["beat activations"] = Digest().add(engines.beats->tracker.getActivations()).hex();
    EXPECT_EQ(vexRUNGComputeBeats(&engines.beats), 0);
    after("beat decoding");
    std::vector<vexRUNGBeat> beats;
    EXPECT_EQ(vexRUNGGetBeats(&engines.beats, &beats), 0);
    std::vector<SorviGlobals::Beat> grid;
    Digest beatDigest;
    for (const auto& beat : beats) {
        beatDigest.add(beat.fTime).add(beat.iBeatInBar).add(beat.iBeatsPerBar);
        grid.push_back({beat.fTime, beat.iBeatInBar, beat.iBeatsPerBar});
    }
    digests["beats"] = beatDigest.hex();

    digests["chords extended"] = chordsDigest(engines, grid, 3, after);
    digests["chord network"] = Digest().add(bank.getNetworkOutput()).hex();
    digests["chords major-minor"] = chordsDigest(engines, grid, 0, after);
    return digests;
}

// The vendor string of cpuid leaf 0: EBX, EDX, ECX.
std::string processorMaker()
{
    std::int32_t regs[4];
    vpCpuid(regs, 0, 0);
    char name[13] = {};
    std::memcpy(name, &regs[1], 4);
    std::memcpy(name + 4, &regs[3], 4);
    std::memcpy(name + 8, &regs[2], 4);
    return name;
}

// "level 0", or "level <n> <maker>" where the kernels use the estimates.
std::string digestPrefix(int level)
{
    const std::string prefix = "level " + std::to_string(level);
    return level == 0 ? prefix : prefix + " " + processorMaker();
}

// Lines "<level> [<maker>] <song> <stage>: <digest>".
std::map<std::string, std::string> readStored()
{
    std::map<std::string, std::string> stored;
    std::ifstream in(digestFile);
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.rfind(": ");
        if (line.empty() || line[0] == '#' || colon == std::string::npos)
            continue;
        stored[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return stored;
}

void writeStored(const std::map<std::string, std::string>& stored)
{
    std::ofstream out(digestFile);
    out << "# Digests of the engines' results on the accuracy songs, per kernel level\n"
           "# (written by test_engine_outputs with SORVI_UPDATE_ENGINE_DIGESTS=1).\n"
           "# Above level 0 also per processor maker (cpuid vendor string): those\n"
           "# levels use the processor's reciprocal and reciprocal-square-root\n"
           "# estimates, whose last bits differ between makers.\n";
    for (const auto& [key, digest] : stored)
        out << key << ": " << digest << "\n";
}

std::vector<fs::path> songs()
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(fixtures))
        if (entry.path().extension() == ".flac")
            found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

TEST(EngineOutputs, EveryStageMatchesTheStoredDigestsAtThisKernelLevel)
{
    const auto list = songs();
    ASSERT_FALSE(list.empty()) << "no songs in " << fixtures;
    const bool update = std::getenv("SORVI_UPDATE_ENGINE_DIGESTS") != nullptr;
    auto stored = readStored();
    const std::string prefix = digestPrefix(kernelLevel);
    int compared = 0;
    for (const auto& song : list) {
        for (const auto& [stage, digest] : analyse(song)) {
            const std::string key = prefix + " " + song.stem().string() + " " + stage;
            if (update) {
                stored[key] = digest;
                continue;
            }
            const auto it = stored.find(key);
            if (it == stored.end())
                continue;
            EXPECT_EQ(digest, it->second) << key << " changed";
            ++compared;
        }
    }
    if (update)
        writeStored(stored);
    else if (compared == 0)
        GTEST_SKIP() << "no stored digests for kernel level " << kernelLevel
                     << (kernelLevel == 0 ? std::string() : " on " + processorMaker() + " processors");
}

// Hosts call the engines with floating-point controls of their own. The
// engines hand them back as they found them, and their networks and decoders
// compute on no subnormal operand: a few processors take a slow assist on
// each, which once made the beat decoding ten times slower there. The
// denormal flag is raised on every processor, however fast it handles them.
// (The set-up and the front ends meet a few dozen subnormals a song, at no
// cost that shows.)
TEST(EngineOutputs, EnginesLeaveTheCallersControlsAndComputeOnNoSubnormals)
{
    const auto list = songs();
    ASSERT_FALSE(list.empty()) << "no songs in " << fixtures;
    const std::uint32_t saved = vpGetMxcsr();
    constexpr std::uint32_t kFlags = 0x3F;
    constexpr std::uint32_t kDenormalFlag = 0x02;
    const std::set<std::string> flushed{"beat network", "beat decoding", "chord network and decoding"};
    // Round toward zero: a control the engines themselves never choose.
    const std::uint32_t caller = vpMxcsrDefault | 0x6000;
    vpSetMxcsr(caller);
    analyse(list.front(), [&](const char* stage) {
        const std::uint32_t csr = vpGetMxcsr();
        EXPECT_EQ(csr & ~kFlags, caller) << stage << " changed the caller's controls";
        if (flushed.count(stage) != 0 && vpIsDazSupported() != 0) {
            EXPECT_EQ(csr & kDenormalFlag, 0u) << stage << " computed on subnormal floats";
        }
        vpSetMxcsr(caller);
    });
    vpSetMxcsr(saved);
}

} // namespace

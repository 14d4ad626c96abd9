#pragma once

// The three builds of the real FFT, for tests that run each in every build the
// processor can execute: entry points, table builders, codelet tables and the
// per-build facts the tests expect.

#include "build_table.h"

#include "FftInternal.h"
#include "vectorlib/real_fft.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <vector>

enum class FftKind
{
    Avx,
    Sse4,
    Sse3,
};

struct FftBuild
{
    const char* name;
    VpCpuFeatureMask required;
    FftKind kind;
    std::int32_t lastCodeletOrder;  // complex codelets from order 5 up to this one
    std::int32_t lastRadixOrder;    // radix stages up to this one
    std::int32_t firstTwoLevelOrder;

    decltype(&vpAvx::vpRealFftGetSize) getSize;
    decltype(&vpAvx::vpRealFftInit) init;
    decltype(&vpAvx::vpRealFftForward) forward;
    decltype(&vpAvx::vpRealFftInverse) inverse;

    decltype(&vpAvx::fftBuiltinSineTable) builtinSine;
    decltype(&vpAvx::fftMakeSineTable) makeSineTable;
    decltype(&vpAvx::fftMakeTwiddles) makeTwiddles;
    decltype(&vpAvx::fftMakeForwardRecombinationTable) makeForwardRecombination;
    decltype(&vpAvx::fftMakeInverseRecombinationTable) makeInverseRecombination;

    // Codelet table entries: real codelets by order, complex ones by log2 of
    // their points; null where the build has no member.
    FftPlainCodelet (*plain)(bool inverse, bool complex, int index);
    FftScaledCodelet (*scaled)(bool inverse, bool complex, int index);
};

inline void PrintTo(const FftBuild& build, std::ostream* os)
{
    *os << build.name;
}

#define FFT_TEST_BUILD(ns, label, needs, kindValue, lastCodelet, lastRadix, twoLevel)             \
    FftBuild                                                                                      \
    {                                                                                             \
        label, needs, kindValue, lastCodelet, lastRadix, twoLevel, &ns::vpRealFftGetSize,         \
            &ns::vpRealFftInit, &ns::vpRealFftForward, &ns::vpRealFftInverse,                     \
            &ns::fftBuiltinSineTable, &ns::fftMakeSineTable, &ns::fftMakeTwiddles,                \
            &ns::fftMakeForwardRecombinationTable, &ns::fftMakeInverseRecombinationTable,         \
            [](bool inverse, bool complex, int index) -> FftPlainCodelet {                        \
                const ns::FftCodeletTable& t =                                                    \
                    inverse ? ns::fftInverseCodeletTable() : ns::fftForwardCodeletTable();            \
                if (complex)                                                                      \
                    return index < int(std::size(t.complexPlain)) ? t.complexPlain[index] : nullptr; \
                return t.realPlain[index];                                                        \
            },                                                                                    \
            [](bool inverse, bool complex, int index) -> FftScaledCodelet {                       \
                const ns::FftCodeletTable& t =                                                    \
                    inverse ? ns::fftInverseCodeletTable() : ns::fftForwardCodeletTable();            \
                if (complex)                                                                      \
                    return index < int(std::size(t.complexScaled)) ? t.complexScaled[index] : nullptr; \
                return t.realScaled[index];                                                       \
            }                                                                                     \
    }

inline const FftBuild kFftBuilds[] = {
    FFT_TEST_BUILD(vpAvx, "avx", kAvxBuildNeeds, FftKind::Avx, 7, 19, 19),
    FFT_TEST_BUILD(vpSse41, "sse41", kSse41BuildNeeds, FftKind::Sse4, 6, 18, 21),
    FFT_TEST_BUILD(vpSse3, "sse3", kSse3BuildNeeds, FftKind::Sse3, 6, 17, 19),
};

#undef FFT_TEST_BUILD

// The builds this processor can run.
inline std::vector<const FftBuild*> runnableFftBuilds()
{
    std::vector<const FftBuild*> runnable;
    for (const FftBuild& build : kFftBuilds)
        if (processorRuns(build.required))
            runnable.push_back(&build);
    return runnable;
}

// Skips the test when the processor cannot run the build.
#define FFT_SKIP_UNLESS_RUNS(build)                                                               \
    do {                                                                                          \
        if (!processorRuns((build).required))                                                     \
            GTEST_SKIP() << "the processor cannot run the " << (build).name << " build";         \
    } while (false)

// Byte offset of p from the start of the spec record.
inline std::ptrdiff_t offsetIn(const VpRealFftSpec* spec, const void* p)
{
    return static_cast<const std::uint8_t*>(p) - reinterpret_cast<const std::uint8_t*>(spec);
}

// A spec of one build and order set up in memory of the reported sizes, which
// starts `offset` bytes past a 32-byte boundary.
class FftSetup
{
public:
    FftSetup(const FftBuild& build, std::int32_t order, std::int32_t flag, std::size_t offset = 0)
    {
        status = build.getSize(order, flag, 1, &specBytes, &initBytes, &workBytes);
        if (status != vpOk)
            return;
        specMemory.assign(static_cast<std::size_t>(specBytes) + 64, 0xA5);
        initMemory.assign(static_cast<std::size_t>(initBytes) + 64, 0xA5);
        workMemory.assign(static_cast<std::size_t>(workBytes) + 64, 0xA5);
        specMem = aligned(specMemory.data()) + offset;
        initBuf = initBytes > 0 ? aligned(initMemory.data()) + offset : nullptr;
        work = workBytes > 0 ? aligned(workMemory.data()) + offset : nullptr;
        status = build.init(&spec, order, flag, 1, specMem, initBuf);
    }

    static std::uint8_t* aligned(std::uint8_t* p)
    {
        const auto address = reinterpret_cast<std::uintptr_t>(p);
        return reinterpret_cast<std::uint8_t*>((address + 31) & ~std::uintptr_t{31});
    }

    VpStatus status = vpOk;
    std::int32_t specBytes = 0;
    std::int32_t initBytes = 0;
    std::int32_t workBytes = 0;
    std::vector<std::uint8_t> specMemory;
    std::vector<std::uint8_t> initMemory;
    std::vector<std::uint8_t> workMemory;
    std::uint8_t* specMem = nullptr;
    std::uint8_t* initBuf = nullptr;
    std::uint8_t* work = nullptr;
    VpRealFftSpec* spec = nullptr;
};

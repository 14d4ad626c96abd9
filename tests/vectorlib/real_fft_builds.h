#pragma once

// The three builds of the real FFT, for tests that run each in every build the
// processor can execute: entry points, table builders, codelet tables and the
// per-build facts the tests expect.

#include "build_table.h"

#include "FftInternal.h"
#include "vectorlib/real_fft.h"

#include <cstdint>
#include <ostream>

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

    decltype(&vpAvx::fftBuiltinSineTable) builtinSine;
    decltype(&vpAvx::fftMakeSineTable) makeSineTable;
    decltype(&vpAvx::fftMakeTwiddles) makeTwiddles;
    decltype(&vpAvx::fftMakeForwardRecombinationTable) makeForwardRecombination;
    decltype(&vpAvx::fftMakeInverseRecombinationTable) makeInverseRecombination;
};

inline void PrintTo(const FftBuild& build, std::ostream* os)
{
    *os << build.name;
}

#define FFT_TEST_BUILD(ns, label, needs, kindValue, lastCodelet, lastRadix, twoLevel)             \
    FftBuild                                                                                      \
    {                                                                                             \
        label, needs, kindValue, lastCodelet, lastRadix, twoLevel,                                \
            &ns::fftBuiltinSineTable, &ns::fftMakeSineTable, &ns::fftMakeTwiddles,                \
            &ns::fftMakeForwardRecombinationTable, &ns::fftMakeInverseRecombinationTable          \
    }

inline const FftBuild kFftBuilds[] = {
    FFT_TEST_BUILD(vpAvx, "avx", kAvxBuildNeeds, FftKind::Avx, 7, 19, 19),
    FFT_TEST_BUILD(vpSse41, "sse41", kSse41BuildNeeds, FftKind::Sse4, 6, 18, 21),
    FFT_TEST_BUILD(vpSse3, "sse3", kSse3BuildNeeds, FftKind::Sse3, 6, 17, 19),
};

#undef FFT_TEST_BUILD

// Skips the test when the processor cannot run the build.
#define FFT_SKIP_UNLESS_RUNS(build)                                                               \
    do {                                                                                          \
        if (!processorRuns((build).required))                                                     \
            GTEST_SKIP() << "the processor cannot run the " << (build).name << " build";         \
    } while (false)

#pragma once

// The three processor builds of the vector library, for tests that run an
// operation in every build the processor can execute.

#include "vectorlib/cpu_features.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

template <typename Fn>
struct BuildEntry
{
    const char* name;
    VpCpuFeatureMask required;
    Fn fn;
};

template <typename Fn>
void PrintTo(const BuildEntry<Fn>& build, std::ostream* os)
{
    *os << build.name;
}

inline bool processorRuns(VpCpuFeatureMask required)
{
    std::uint64_t mask = 0;
    if (vpGetCpuFeatures(&mask, nullptr) != vpOk)
        return false;
    return (mask & required) == required;
}

inline constexpr VpCpuFeatureMask kAvxBuildNeeds = vpFeatureAvxUsable;
inline constexpr VpCpuFeatureMask kSse41BuildNeeds = vpFeatureSsse3 | vpFeatureSse41;
inline constexpr VpCpuFeatureMask kSse3BuildNeeds = vpFeatureSse3;

// Prints "avx", "sse41", "sse3" as the parameter name of a test.
struct BuildName
{
    template <typename Info>
    std::string operator()(const Info& info) const
    {
        return info.param.name;
    }
};

// A test run once per build of a table whose entries carry the features they
// need (`required`); skipped where the processor lacks them.
template <typename Build>
class PerBuildTest : public ::testing::TestWithParam<Build>
{
protected:
    void SetUp() override
    {
        if (!processorRuns(this->GetParam().required))
            GTEST_SKIP() << "processor lacks the build's instructions";
    }
};

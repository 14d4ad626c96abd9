#pragma once

// Parameterised tests over the processor builds: a family's table of entry
// points derives from BuildInfo, and its tests from BuildTest, which skips a
// build the processor cannot run and names each instance after its build.

#include "build_table.h"

#include <gtest/gtest.h>

#include <concepts>
#include <ostream>

struct BuildInfo
{
    const char* name;
    VpCpuFeatureMask required;
};

// A template, so that it is preferred to GoogleTest's own printer for the
// derived tables.
template <class Build>
    requires std::derived_from<Build, BuildInfo>
void PrintTo(const Build& build, std::ostream* os)
{
    *os << build.name;
}

template <class Build>
class BuildTest : public testing::TestWithParam<Build>
{
protected:
    void SetUp() override
    {
        if (!processorRuns(this->GetParam().required))
            GTEST_SKIP() << "processor cannot run the " << this->GetParam().name << " build";
    }
};

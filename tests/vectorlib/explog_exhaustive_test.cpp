// Every float through the exponential and the logarithm of every build: the
// results agree across builds and with the scalar models, and the worst error
// against double precision is printed and held to the bounds.  Long: labelled
// `exhaustive` and left out of the normal run.

#include "explog_models.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace {

TEST(ExpLnExhaustive, EveryFloatInEveryBuild)
{
    const struct
    {
        const char* what;
        std::function<SweepResult()> run;
        double bound;
    } sweeps[] = {
        {"exp", [] { return sweepExp(1); }, kExpUlpBound},
        {"ln, chunk bodies", [] { return sweepLn(1, 0); }, kLnBodyUlpBound},
        {"ln, plain division", [] { return sweepLn(1, 1); }, kLnUlpBound},
    };
    for (const auto& s : sweeps) {
        const SweepResult r = s.run();
        std::printf("%s: %llu inputs, worst %.3f ulp at %.9g (0x%08x), %llu model and %llu build mismatches\n",
                    s.what, static_cast<unsigned long long>(r.inputs), r.worstUlp, r.worstInput, bitsOf(r.worstInput),
                    static_cast<unsigned long long>(r.modelMismatches),
                    static_cast<unsigned long long>(r.buildMismatches));
        EXPECT_EQ(r.modelMismatches, 0u) << s.what;
        EXPECT_EQ(r.buildMismatches, 0u) << s.what;
        EXPECT_LE(r.worstUlp, s.bound) << s.what;
    }
}

}  // namespace

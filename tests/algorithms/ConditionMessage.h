#pragma once

// Checks the failure message of a violated precondition up to its line number:
//   <stage>, condition violated: "<condition>" (in file <file>, line <n>)

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

template <typename Fn>
void expectConditionViolated(Fn&& fn, const std::string& stage, const std::string& condition,
                             const std::string& file)
{
    try {
        fn();
    } catch (const std::runtime_error& e) {
        const std::string message = e.what();
        const std::string expected =
            stage + ", condition violated: \"" + condition + "\" (in file " + file + ", line ";
        EXPECT_EQ(message.substr(0, expected.size()), expected);
        if (message.size() >= expected.size()) {
            EXPECT_THAT(message.substr(expected.size()), ::testing::MatchesRegex("[1-9][0-9]*\\)"));
        }
        return;
    }
    ADD_FAILURE() << "expected the failure \"" << condition << "\"";
}

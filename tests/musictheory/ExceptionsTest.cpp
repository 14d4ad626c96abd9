/*
 * Checks the texts that the exception classes assemble and that each kind can be caught through
 * the library's base class and through std::exception without losing its text.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "musictheory/Exceptions.h"

using namespace tavrin::MusicTheory;

TEST(MusicTheoryExceptions, MessagesAreAssembledFromFixedTexts)
{
    EXPECT_STREQ(InvalidArgumentException("intervals", "intervals.size() < 2").what(),
                 "Argument 'intervals' was invalid. intervals.size() < 2");
    // An empty detail still leaves the space after the full stop, which other tests' expected
    // messages rely on.
    EXPECT_STREQ(OutOfRangeException("iAtIndex", "").what(), "Argument 'iAtIndex' was out of range. ");
    EXPECT_STREQ(InvalidArgumentException().what(), "One or more argument was invalid.");
    EXPECT_STREQ(InternalErrorException("").what(), "");
    EXPECT_STREQ(InvalidOperationException("no").what(), "no");
}

TEST(MusicTheoryExceptions, EveryKindIsCaughtAsBaseAndAsStdExceptionWithItsText)
{
    // Paired by index with the texts below, so a new kind needs an entry in both.
    const std::vector<std::function<void()>> throwers = {
        [] { throw InternalErrorException("internal"); },
        [] { throw InvalidOperationException("operation"); },
        [] { throw InvalidArgumentException("a", "b"); },
        [] { throw OutOfRangeException("c", "d"); },
    };
    const std::vector<std::string> texts = {"internal", "operation", "Argument 'a' was invalid. b",
                                            "Argument 'c' was out of range. d"};
    for (std::size_t i = 0; i < throwers.size(); ++i)
    {
        try
        {
            throwers[i]();
        }
        catch (const Exception& e)
        {
            EXPECT_EQ(std::string(e.what()), texts[i]);
        }
        // Thrown afresh, because one throw is handled by one catch clause. Catching by reference
        // keeps the derived object whole.
        try
        {
            throwers[i]();
        }
        catch (const std::exception& e)
        {
            EXPECT_EQ(std::string(e.what()), texts[i]);
        }
    }
}

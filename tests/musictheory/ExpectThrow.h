#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <typeinfo>

// Runs `action` and checks that it throws exactly an `E` whose what() is `message`.
template <typename E, typename Action>
void expectThrowWithMessage(Action&& action, const std::string& message)
{
    try
    {
        action();
        ADD_FAILURE() << "nothing thrown, expected: " << message;
    }
    catch (const E& e)
    {
        EXPECT_EQ(typeid(e), typeid(E));
        EXPECT_EQ(std::string(e.what()), message);
    }
    catch (const std::exception& e)
    {
        ADD_FAILURE() << "wrong exception: " << typeid(e).name() << ": " << e.what();
    }
}

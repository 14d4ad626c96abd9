#pragma once

#include <exception>
#include <string>

namespace tavrin::MusicTheory {

// Base of every exception the music-theory types throw. The message is fixed
// when the exception is built and owned by it.
class Exception : public std::exception
{
public:
    explicit Exception(const std::string& message);

    const char* what() const noexcept override;

private:
    std::string message;
};

class InternalErrorException : public Exception
{
public:
    explicit InternalErrorException(const std::string& message);
};

class InvalidOperationException : public Exception
{
public:
    explicit InvalidOperationException(const std::string& message);
};

class InvalidArgumentException : public Exception
{
public:
    // "Argument '<argumentName>' was invalid. <detail>"
    InvalidArgumentException(const std::string& argumentName, const std::string& detail);
    // "One or more argument was invalid."
    InvalidArgumentException();
};

class OutOfRangeException : public Exception
{
public:
    // "Argument '<argumentName>' was out of range. <detail>"
    OutOfRangeException(const std::string& argumentName, const std::string& detail);
};

} // namespace tavrin::MusicTheory

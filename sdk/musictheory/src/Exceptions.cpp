/*
 * Builds the text of the library's exceptions: the derived constructors compose a message and hand
 * it to the base, which stores it for what().
 */
#include "musictheory/Exceptions.h"

namespace tavrin::MusicTheory {

Exception::Exception(const std::string& message_) : message(message_) {}

const char* Exception::what() const noexcept
{
    // The pointer belongs to the stored string, so it is valid only while this exception object
    // lives.
    return message.c_str();
}

InternalErrorException::InternalErrorException(const std::string& message_) : Exception(message_) {}

InvalidOperationException::InvalidOperationException(const std::string& message_) : Exception(message_) {}

// The argument name is put in quotes and the detail follows as its own sentence.
InvalidArgumentException::InvalidArgumentException(const std::string& argumentName, const std::string& detail)
    : Exception("Argument '" + argumentName + "' was invalid. " + detail)
{
}

InvalidArgumentException::InvalidArgumentException() : Exception("One or more argument was invalid.") {}

OutOfRangeException::OutOfRangeException(const std::string& argumentName, const std::string& detail)
    : Exception("Argument '" + argumentName + "' was out of range. " + detail)
{
}

} // namespace tavrin::MusicTheory

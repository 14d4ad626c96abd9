#pragma once

#include <cstddef>

// While armed, the next global operator new of at least minBytes throws
// std::bad_alloc (once). Lets a test break a growing std::vector at a chosen
// point.
void failNextAllocationOfAtLeast(std::size_t minBytes);
void disarmAllocationFailure();

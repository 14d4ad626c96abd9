#pragma once

#include <algorithm>
#include <vector>

namespace tavrin::MusicTheory::detail {

template <typename T>
bool contains(const std::vector<T>& values, const T& value)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

template <typename T>
std::ptrdiff_t countOf(const std::vector<T>& values, const T& value)
{
    return std::count(values.begin(), values.end(), value);
}

// True when both lists hold the same elements, in any order. Containment is
// tested both ways, so a list that repeats one element and drops another
// does not pass for a permutation.
template <typename T>
bool haveSameElements(const std::vector<T>& a, const std::vector<T>& b)
{
    if (a.size() != b.size())
        return false;
    const auto inB = [&b](const T& value) { return contains(b, value); };
    const auto inA = [&a](const T& value) { return contains(a, value); };
    return std::all_of(a.begin(), a.end(), inB) && std::all_of(b.begin(), b.end(), inA);
}

} // namespace tavrin::MusicTheory::detail

#pragma once

namespace tavrin::MusicTheory::detail {

// wrapIntoRange on a 64-bit value, so that sums of several ints (a letter's
// semitones, an interval and an unbounded accidental) cannot overflow before
// they are folded. The caller guarantees lower <= upper.
inline int wrap(long long value, int lower, int upper)
{
    const long long span = static_cast<long long>(upper) - lower + 1;
    long long offset = (value - lower) % span;
    if (offset < 0)
        offset += span;
    return static_cast<int>(lower + offset);
}

// Letters, interval numbers and degrees all cycle through seven values.
inline constexpr int kNumLetters = 7;

} // namespace tavrin::MusicTheory::detail

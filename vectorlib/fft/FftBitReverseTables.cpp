// The integer tables of the bit reversal, shared by the three builds.

#include "FftAlign.h"
#include "FftInternal.h"

namespace {

// Steps through the `bits`-bit reversals of 0, 1, 2, ... by the reversed
// increment: the reversal of i + 1 is found from that of i by clearing its
// leading ones and setting the next bit.  The loop is bounded by the bit
// count, so the all-ones value (which has no successor) cannot run away.
class ReversedCounter
{
public:
    explicit ReversedCounter(std::int32_t bits)
        : top_(bits > 0 ? std::int32_t{1} << (bits - 1) : 0)
    {
    }

    std::int32_t value() const { return c_; }

    void next()
    {
        std::int32_t d = top_;
        while (d > 0 && d <= c_) {
            c_ -= d;
            d >>= 1;
        }
        c_ += d;
    }

private:
    std::int32_t top_;
    std::int32_t c_ = 0;
};

// Writes count values scale*rev(i), i = 0 ... count-1, rev over `bits` bits.
std::int32_t* writeReversals(std::int32_t bits, std::int32_t count, std::int32_t scale, std::int32_t* at)
{
    ReversedCounter counter(bits);
    at[0] = 0;
    for (std::int32_t i = 1; i < count; ++i) {
        counter.next();
        at[i] = scale * counter.value();
    }
    return at + count;
}

}  // namespace

std::int32_t* fftMakeBitReverseTable(std::int32_t m, std::int32_t* at)
{
    if (m < 2)
        return at;
    const std::int32_t quarter = std::int32_t{1} << (m - 2);
    std::int32_t* end = writeReversals(m - 2, quarter, 2, at);
    *end++ = 0;
    return fftAlign::align32(end);
}

std::int32_t* fftMakeBlockedBitReverseTable(std::int32_t m, std::int32_t blockOrder, std::int32_t* at)
{
    const std::int32_t bits = m - 2 * blockOrder;
    std::int32_t* end = writeReversals(bits, std::int32_t{1} << bits, std::int32_t{1} << blockOrder, at);
    return fftMakeBitReversePairList(2 * blockOrder, end);
}

std::int32_t* fftMakeBitReversePairList(std::int32_t bits2, std::int32_t* at)
{
    const std::int32_t bits = bits2 - 2;
    const std::int32_t count = std::int32_t{1} << bits;
    std::int32_t* pairs = at;
    std::int32_t* selfReversed = at + count - 1;
    ReversedCounter counter(bits);
    for (std::int32_t k = 1; k < count; ++k) {
        counter.next();
        const std::int32_t r = counter.value();
        if (k < r) {
            *pairs++ = 4 * k;
            *pairs++ = 4 * r;
        } else if (k == r) {
            *selfReversed-- = 4 * k;
        }
    }
    *pairs = 0;
    at[count] = 0;
    return fftAlign::align32(at + count + 1);
}

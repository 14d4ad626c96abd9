/*
 * Checks that RingBuffer returns samples in the order they were written, behind an optional
 * stretch of initial silence, and that it refuses what does not fit. The write and read helpers
 * wrap vectors in views, and failureOf turns an exception into its message for comparison. The
 * buffer has to be initialised before reset, and reset sets how many silent samples wait to be
 * read.
 */
#include "Algorithms/RingBuffer"

#include "foundation/KernelTable.h"

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

template <typename Fn>
std::string failureOf(Fn&& fn)
{
    try {
        fn();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    // Matches none of the expected messages, so a call that fails to throw fails the comparison.
    return "(no failure)";
}

void write(RingBuffer& buffer, const std::vector<float>& samples)
{
    buffer.write(tavrin::VectorView<const float>(samples.data(), samples.size()));
}

std::vector<float> read(RingBuffer& buffer, std::size_t n)
{
    std::vector<float> out(n, -1.0f);
    buffer.read(tavrin::VectorView<float>(out.data(), out.size()));
    return out;
}

TEST(RingBuffer, InitialLatencyIsSilenceAheadOfTheStream)
{
    initKernelTable(-1);
    RingBuffer buffer;
    buffer.initialise(10);
    write(buffer, std::vector<float>(9, 5.0f));  // leave garbage where the silence goes
    buffer.reset(3);
    EXPECT_EQ(buffer.getNumAvailable(), 3u);

    // A length of 10 holds at most 9 samples. With 3 of silence waiting, 7 more would make 10 and
    // are refused whole, leaving the count at 3; the 6 written next fit exactly.
    EXPECT_EQ(failureOf([&] { write(buffer, std::vector<float>(7, 1.0f)); }),
              "Block is too big to copy it to the buffer.");
    EXPECT_EQ(buffer.getNumAvailable(), 3u);
    write(buffer, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(buffer.getNumAvailable(), 9u);
    EXPECT_EQ(read(buffer, 9), (std::vector<float>{0, 0, 0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(buffer.getNumAvailable(), 0u);
}

TEST(RingBuffer, WrapsAroundTheEndOfTheStorage)
{
    initKernelTable(-1);
    RingBuffer buffer;
    buffer.initialise(10);
    buffer.reset(0);
    std::vector<float> stream(40);
    std::iota(stream.begin(), stream.end(), 1.0f);
    // Blocks of 4 in and up to 5 out: the positions cross the end of the storage.
    std::vector<float> received;
    // Forty samples pass through a buffer that holds 9, so the storage is reused several times.
    // Each pass writes 4 samples and reads those 4 back.
    for (std::size_t i = 0; i < stream.size(); i += 4) {
        write(buffer, std::vector<float>(stream.begin() + static_cast<long>(i), stream.begin() + static_cast<long>(i) + 4));
        for (float x : read(buffer, buffer.getNumAvailable() >= 5 ? 5 : buffer.getNumAvailable()))
            received.push_back(x);
    }
    for (float x : read(buffer, buffer.getNumAvailable()))
        received.push_back(x);
    EXPECT_EQ(received, stream);

    EXPECT_EQ(failureOf([&] { read(buffer, 1); }), "Not enough samples to fill the block.");
    // An empty write is accepted and changes nothing.
    write(buffer, {});
    EXPECT_EQ(buffer.getNumAvailable(), 0u);
}

TEST(RingBuffer, Failures)
{
    initKernelTable(-1);
    RingBuffer uninitialised;
    EXPECT_EQ(failureOf([&] { uninitialised.reset(0); }), "instance is not initialized");

    RingBuffer buffer;
    buffer.initialise(10);
    // The latency is bound by the same limit: 10 is refused, while 9 fills the buffer so that not
    // even one sample fits.
    EXPECT_EQ(failureOf([&] { buffer.reset(10); }), "initialLatency must be less than bufferLength");
    buffer.reset(9);
    EXPECT_EQ(buffer.getNumAvailable(), 9u);
    EXPECT_EQ(failureOf([&] { write(buffer, {1}); }), "Block is too big to copy it to the buffer.");

    RingBuffer stereo;
    stereo.initialise(10, 2);
    const std::string multiMono =
        "Instance was initialized with more than one channel. You need to provide multi-mono data.";
    EXPECT_EQ(failureOf([&] { write(stereo, {1}); }), multiMono);
    // Asking for 0 samples rules out a shortage of data as the cause: the channel count alone
    // makes the call fail.
    EXPECT_EQ(failureOf([&] { read(stereo, 0); }), multiMono);
}

} // namespace

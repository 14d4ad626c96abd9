/*
 * Checks a source that presents one ring per channel, followed by the unread part of the caller's
 * last block, as one continuous stream. Input is handed over by pointer; peek reads across the
 * boundary without consuming, and advance consumes from the ring first. Flushing copies the unread
 * rest into the rings, which has to happen before the next block is set and before the caller's
 * memory goes away.
 */
#include "foundation/CBuffSrc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace {

// Consecutive values starting at 1 by default make each position recognisable and distinct from
// the zero fill.
std::vector<float> ramp(int n, float first = 1.0f)
{
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = first + static_cast<float>(i);
    return v;
}

// Peeks n samples of a one-channel source.
bool peekMono(const CBuffSrc& src, std::vector<float>& out, int n)
{
    // Neither the ramps nor the zero fill contain -1, so a slot that was not written stands out.
    out.assign(n, -1.0f);
    float* channels[1] = {out.data()};
    return src.peek(channels, n);
}

// Only pointers are handed over, so the vector must outlive its pending use. The local pointer
// array ends with this call, which means the source needs its own copy of the channel pointers.
bool setMono(CBuffSrc& src, const std::vector<float>& block)
{
    const float* channels[1] = {block.data()};
    return src.setInput(channels, static_cast<int>(block.size()));
}

} // namespace

TEST(CBuffSrc, RingCapacityIsTheNextPowerOfTwo)
{
    const std::pair<int, int> cases[] = {{1000, 1024}, {1024, 1024}, {5, 8}, {1, 1}};
    for (auto [requested, expected] : cases) {
        CBuffSrc src;
        ASSERT_TRUE(src.init(2, requested, 0, true));
        EXPECT_EQ(src.getRing(0).capacity, expected) << requested;
        EXPECT_EQ(src.getRing(1).capacity, expected) << requested;
    }
    CBuffSrc src;
    EXPECT_FALSE(src.init(0, 16, 0, true));
    EXPECT_FALSE(src.init(1, 0, 0, true));
    // The next power of two above 2^30 is 2^31, which a 32-bit int cannot hold.
    EXPECT_FALSE(src.init(1, (1 << 30) + 1, 0, true));
    EXPECT_EQ(src.getNumChannels(), 0);
    EXPECT_FALSE(setMono(src, ramp(4))); // no rings yet
}

TEST(CBuffSrc, FirstFrameStartsWithTheInitialZeros)
{
    CBuffSrc src;
    ASSERT_TRUE(src.init(1, 1024, 512, true));
    EXPECT_EQ(src.getNumStored(), 512);
    std::vector<float> frame;
    EXPECT_FALSE(peekMono(src, frame, 1024));

    // 512 zeros and 511 samples make 1023, one short of a frame, and also exactly the most that a
    // ring of 1024 accepts.
    const std::vector<float> shortBlock = ramp(511);
    ASSERT_TRUE(setMono(src, shortBlock));
    EXPECT_FALSE(peekMono(src, frame, 1024));
    ASSERT_TRUE(src.flushPending());
    EXPECT_EQ(src.getNumStored(), 1023);

    // Restart: 512 zeros, then a block long enough for a frame.
    ASSERT_TRUE(src.init(1, 1024, 512, true));
    const std::vector<float> block = ramp(600);
    ASSERT_TRUE(setMono(src, block));
    ASSERT_TRUE(peekMono(src, frame, 1024));
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(frame[i], i < 512 ? 0.0f : block[i - 512]) << i;

    // The 512 stored zeros go first and the other 39 samples come off the pending block, leaving
    // 600 - 39 = 561 unread.
    ASSERT_TRUE(src.advance(551));
    EXPECT_EQ(src.getNumStored(), 0);
    EXPECT_EQ(src.getPendingRead(), 39);
    // Consuming more than is there is refused and changes nothing.
    EXPECT_FALSE(src.advance(562));
    EXPECT_EQ(src.getPendingRead(), 39);
    ASSERT_TRUE(src.flushPending());
    EXPECT_EQ(src.getNumStored(), 561);
    EXPECT_EQ(src.getPendingCount(), 0);
}

TEST(CBuffSrc, FlushNeedsRoomAndAFailedFlushKeepsTheBlockPending)
{
    struct Case
    {
        int stored;
        bool fits;
    };
    for (const Case c : {Case{700, true}, Case{800, false}}) {
        CBuffSrc src;
        // The initial fill brings the ring to the wanted level directly. 700 + 300 stays within
        // the limit of 1023, while 800 + 300 = 1100 exceeds it.
        ASSERT_TRUE(src.init(1, 1024, c.stored, true));
        const std::vector<float> first = ramp(300, 1.0f);
        ASSERT_TRUE(setMono(src, first));
        EXPECT_EQ(src.flushPending(), c.fits) << c.stored;
        EXPECT_EQ(src.getNumStored(), c.fits ? c.stored + 300 : c.stored);
        EXPECT_EQ(src.getPendingCount(), c.fits ? 0 : 300);
        if (c.fits)
            continue;

        // The unread rest of the first block may not be lost to a second one.
        const std::vector<float> second = ramp(10, 1000.0f);
        EXPECT_FALSE(setMono(src, second));
        std::vector<float> frame;
        // A peek may be longer than the ring: 800 samples come from the ring and 300 from the
        // block that could not be flushed.
        ASSERT_TRUE(peekMono(src, frame, 1100));
        EXPECT_EQ(frame[800], 1.0f);
        EXPECT_EQ(frame[1099], 300.0f);
    }

    // A ring never fills completely: a ring of 8 takes at most 7.
    for (int n : {7, 8}) {
        CBuffSrc src;
        ASSERT_TRUE(src.init(1, 8, 0, true));
        const std::vector<float> block = ramp(n);
        ASSERT_TRUE(setMono(src, block));
        EXPECT_EQ(src.flushPending(), n == 7);
    }
}

TEST(CBuffSrc, ReadAvailableDrainsOnlyTheRings)
{
    CBuffSrc src;
    ASSERT_TRUE(src.init(1, 16, 0, true));
    EXPECT_EQ(src.readAvailable(nullptr), 0);

    const std::vector<float> block = ramp(5);
    ASSERT_TRUE(setMono(src, block));
    // Consumed before the flush, so only 3, 4 and 5 enter the ring.
    ASSERT_TRUE(src.advance(2));
    ASSERT_TRUE(src.flushPending());
    const std::vector<float> next = ramp(4, 10.0f);
    ASSERT_TRUE(setMono(src, next));

    std::vector<float> out(16, -1.0f);
    float* channels[1] = {out.data()};
    // The four samples of the second block stay pending, and the fourth output slot keeps its -1.
    ASSERT_EQ(src.readAvailable(channels), 3);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 4), (std::vector<float>{3, 4, 5, -1}));
    EXPECT_EQ(src.getNumStored(), 0);
    EXPECT_EQ(src.getPendingCount(), 4);
}

TEST(CBuffSrc, ReleaseDoesNotReadTheCallersLastBlock)
{
    auto block = std::make_unique<float[]>(100);
    const float* channels[1] = {block.get()};
    // Declared outside the inner scope because it is still pending when the source is destroyed.
    const std::vector<float> fresh = ramp(4);
    {
        CBuffSrc src;
        ASSERT_TRUE(src.init(1, 1024, 0, true));
        ASSERT_TRUE(src.setInput(channels, 100));
        // Leaves 90 samples unread, so the release has something pending that it must drop without
        // copying.
        ASSERT_TRUE(src.advance(10));
        // The caller frees its block; AddressSanitizer reports any read of it.
        block.reset();
        src.releaseMemory();
        EXPECT_EQ(src.getPendingCount(), 0);
        EXPECT_EQ(src.getNumChannels(), 0);

        ASSERT_TRUE(src.init(1, 1024, 0, true));
        std::vector<float> frame;
        EXPECT_FALSE(peekMono(src, frame, 1));
        ASSERT_TRUE(setMono(src, fresh));
        EXPECT_TRUE(peekMono(src, frame, 4));
    }
}

// Feeding the stream in blocks of random sizes must give exactly the frames of
// a naive framing of the whole stream, and the drained rest after the end.
TEST(CBuffSrc, FramesMatchNaiveFramingForRandomBlockSizes)
{
    struct Setup
    {
        int frameSize, hop, capacity, initialFill, maxBlock;
    };
    // The setups cover overlapping frames, frames laid end to end (hop 5 of 5), a hop of one, and
    // a capacity that is rounded up (20 to 32). No hop is longer than its frame, and no initial
    // fill reaches a full frame.
    const Setup setups[] = {
        {1024, 551, 1024, 512, 3000},
        {8, 3, 8, 0, 20},
        {5, 5, 5, 2, 12},
        {16, 1, 20, 7, 40},
    };
    constexpr int kChannels = 2;
    std::mt19937 rng(1234);

    for (const Setup& s : setups) {
        for (int trial = 0; trial < 4; ++trial) {
            // A length of 0 is possible; the feeding loop is then skipped and only the initial
            // fill is left to drain.
            const int length = std::uniform_int_distribution<int>(0, 12 * s.frameSize)(rng);
            std::vector<std::vector<float>> signal(kChannels);
            // The longest signal has 12288 samples, so an offset of 100000 keeps the channels'
            // values apart, and floats still represent them exactly.
            for (int c = 0; c < kChannels; ++c)
                signal[c] = ramp(length, 1.0f + 100000.0f * c);

            // The stream as the consumer sees it: the zero fill, then the signal.
            std::vector<std::vector<float>> stream(kChannels);
            for (int c = 0; c < kChannels; ++c) {
                stream[c].assign(s.initialFill, 0.0f);
                stream[c].insert(stream[c].end(), signal[c].begin(), signal[c].end());
            }

            CBuffSrc src;
            ASSERT_TRUE(src.init(kChannels, s.capacity, s.initialFill, true));
            std::vector<std::vector<float>> frame(kChannels, std::vector<float>(s.frameSize));
            float* out[kChannels] = {frame[0].data(), frame[1].data()};
            int frames = 0;

            std::uniform_int_distribution<int> blockSize(0, s.maxBlock);
            for (int pos = 0; pos < length;) {
                // Blocks may be empty, or longer than the ring; the latter works because frames
                // are consumed straight from the pending block before the rest is flushed.
                const int n = std::min(blockSize(rng), length - pos);
                const float* in[kChannels] = {signal[0].data() + pos, signal[1].data() + pos};
                ASSERT_TRUE(src.setInput(in, n));
                while (src.peek(out, s.frameSize)) {
                    const std::size_t start = static_cast<std::size_t>(frames) * s.hop;
                    ASSERT_LE(start + s.frameSize, stream[0].size());
                    for (int c = 0; c < kChannels; ++c)
                        ASSERT_TRUE(std::equal(frame[c].begin(), frame[c].end(), stream[c].begin() + start))
                            << "frame " << frames << " channel " << c;
                    // A successful peek proves that a whole frame is there, and the hop is no
                    // longer than that, so this cannot run short.
                    ASSERT_TRUE(src.advance(s.hop));
                    ++frames;
                }
                // The loop ended with fewer than frameSize samples left. The capacity is at least
                // frameSize and a ring accepts all but one of its places, so the rest fits.
                ASSERT_TRUE(src.flushPending());
                pos += n;
            }

            const int total = static_cast<int>(stream[0].size());
            // With total 20, frame size 8 and hop 3 this gives 12 / 3 + 1 = 5 frames, starting at
            // 0, 3, 6, 9 and 12; 15 samples are consumed and 5 remain to drain.
            const int expectedFrames = total < s.frameSize ? 0 : (total - s.frameSize) / s.hop + 1;
            EXPECT_EQ(frames, expectedFrames);

            std::vector<std::vector<float>> rest(kChannels, std::vector<float>(s.frameSize));
            float* restOut[kChannels] = {rest[0].data(), rest[1].data()};
            // Less than a frame is left, so buffers of frameSize are long enough.
            const int drained = src.readAvailable(restOut);
            const int consumed = std::min(frames * s.hop, total);
            ASSERT_EQ(drained, total - consumed);
            for (int c = 0; c < kChannels; ++c)
                EXPECT_TRUE(std::equal(rest[c].begin(), rest[c].begin() + drained, stream[c].begin() + consumed));
        }
    }
}

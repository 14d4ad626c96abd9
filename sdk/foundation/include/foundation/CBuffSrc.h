#pragma once

// Turns caller blocks of any length into overlapping analysis frames. Per
// channel a power-of-two ring keeps the samples not yet consumed; the caller's
// current block (the pending input) is read in place and only its unread rest
// is copied into the rings, by flushPending, before the block goes away.
//
// Typical use per block: setInput(block); while (peek(frame, frameSize))
// { analyse; advance(hop); } flushPending(). Between blocks fewer than a frame
// of samples stay stored, so a ring capacity of one frame always has room.

// One channel's ring. Stored samples: (write - read) mod capacity, so at most
// capacity - 1 are held; read == write means empty.
struct CRingBuffer
{
    int read = 0;
    int write = 0;
    int capacity = 0; // a power of two
    int mask = 0;     // capacity - 1
    float* data = nullptr;

    int stored() const { return (write - read) & mask; }
};

class CBuffSrc
{
public:
    CBuffSrc() = default;
    CBuffSrc(const CBuffSrc&) = delete;
    CBuffSrc& operator=(const CBuffSrc&) = delete;
    virtual ~CBuffSrc();

    // Rings of at least `capacity` samples (rounded up to a power of two) for
    // numChannels channels, kept when both numbers are unchanged, then each
    // holding initialFill samples (mod the ring size), zeros when `clear` is
    // set. False, with nothing changed, for a channel count or capacity below 1
    // or a capacity above 2^30.
    bool init(int numChannels, int capacity, int initialFill, bool clear);

    // Makes numFrames frames of the caller's channels the pending input after
    // flushing the previous one. The block must stay valid until it has been
    // flushed. False, keeping the previous block pending, when there are no
    // rings, no channels are given, numFrames is negative or the previous
    // block's rest does not fit into the rings.
    bool setInput(const float* const* channels, int numFrames);

    // Copies numFrames samples per channel (stored first, then pending) into
    // out without consuming them; false, copying nothing, when fewer are there.
    bool peek(float* const* out, int numFrames) const;

    // Consumes numFrames samples; false, consuming nothing, when fewer are
    // there (or numFrames is negative).
    bool advance(int numFrames);

    // Moves the unread rest of the pending input into the rings. False, with
    // nothing changed, when there are no rings or the rest does not fit
    // (everything stored must stay within the requested capacity and below the
    // ring size).
    bool flushPending();

    // Moves every stored sample (not the pending input) into out; returns
    // their number.
    int readAvailable(float* const* out);

    // Frees the rings and forgets the pending input without reading it.
    void releaseMemory();

    int getNumChannels() const { return numChannels; }
    int getNumStored() const { return rings == nullptr ? 0 : rings[0]->stored(); }
    int getPendingRead() const { return pendingRead; }
    int getPendingCount() const { return pendingCount; }
    // The ring of a channel (all rings move in lockstep).
    const CRingBuffer& getRing(int channel) const { return *rings[channel]; }

private:
    int numChannels = 0;
    int ringCapacity = 0; // as requested; the rings may be larger
    int pendingRead = 0;  // samples of the pending input already consumed
    int pendingCount = 0; // frames in the pending input, 0 when none
    const float** pendingInput = nullptr;
    CRingBuffer** rings = nullptr;

    int pendingUnread() const { return pendingCount - pendingRead; }
    void dropPending();
};

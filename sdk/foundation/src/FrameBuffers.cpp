/*
 * Manages float storage in several shapes: tables of rows, a set of four tables that grows with
 * the number of frames, plain vectors and interleaved complex vectors. Resizing frees the old
 * storage before allocating anew, so contents are lost, and growing a set therefore copies its
 * data out to scratch tables and back. Rows and complex data come from KernelTable, while pointer
 * arrays and vector data come from allocateAligned, and each has to be returned the same way.
 */
#include "foundation/FrameBuffers.h"

#include "foundation/AlignedAllocator.h"
#include "foundation/KernelTable.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

namespace {

constexpr std::size_t kPointerAlignment = 8;

void* allocatePointerArray(int n)
{
    return allocateAligned(static_cast<std::size_t>(n) * sizeof(void*), kPointerAlignment);
}

void copyFloats(float* dst, const float* src, int n)
{
    if (n > 0)
        std::memcpy(dst, src, static_cast<std::size_t>(n) * sizeof(float));
}

} // namespace

// ---------------------------------------------------------------- CTBuffer

template <typename T>
CTBuffer<T>::CTBuffer()
{
    // Rows come from the kernel table, so it must be set up first.
    initKernelTable(-1);
}

template <typename T>
CTBuffer<T>::CTBuffer(CTBuffer&& other) noexcept
{
    takeFrom(other);
}

template <typename T>
CTBuffer<T>& CTBuffer<T>::operator=(CTBuffer&& other) noexcept
{
    // Without this test, a self-move would free the rows and then take over nothing.
    if (this != &other) {
        releaseMemory();
        takeFrom(other);
    }
    return *this;
}

template <typename T>
CTBuffer<T>::~CTBuffer()
{
    releaseMemory();
}

// Overwrites the pointers without freeing them, which is why operator= releases first. The source
// is left empty, so its destructor does not free the same rows again.
template <typename T>
void CTBuffer<T>::takeFrom(CTBuffer& other) noexcept
{
    rows = std::exchange(other.rows, nullptr);
    aux = std::exchange(other.aux, nullptr);
    numRows = std::exchange(other.numRows, 0);
    rowLength = std::exchange(other.rowLength, 0);
}

template <typename T>
void CTBuffer<T>::allocate(int newNumRows, int newRowLength)
{
    // Comes before the size check, so a refused size also leaves the table empty.
    releaseMemory();
    if (newNumRows < 0 || newRowLength < 0)
        throw std::bad_alloc();
    numRows = newNumRows;
    rowLength = newRowLength;
    rows = static_cast<T**>(allocatePointerArray(numRows));
    // If a row allocation throws, the rows not yet reached are null, which the generic freeFloats
    // skips when the table is released.
    std::fill_n(rows, numRows, nullptr);
    aux = allocatePointerArray(numRows);
    for (int i = 0; i < numRows; ++i) {
        rows[i] = KernelTable::allocFloats(rowLength);
        KernelTable::setZero(rows[i], rowLength);
    }
}

template <typename T>
void CTBuffer<T>::releaseMemory() noexcept
{
    if (rows != nullptr) {
        for (int i = 0; i < numRows; ++i) {
            // freeFloats takes the address of a void pointer, so the row goes through a local
            // copy.
            void* row = rows[i];
            KernelTable::freeFloats(&row);
            rows[i] = nullptr;
        }
    }
    freeAlignedNoThrow(rows);
    freeAlignedNoThrow(aux);
    // Null, so that a re-allocation that fails before replacing them cannot
    // free them a second time.
    rows = nullptr;
    aux = nullptr;
    numRows = 0;
    rowLength = 0;
}

// The member bodies are visible only in this source, so other element types would not link.
// allocate also stores float pointers in rows, which ties the table to float.
template class CTBuffer<float>;

// ------------------------------------------------------------- CTBufferSet

CTBufferSet::CTBufferSet(CTBufferSet&& other) noexcept
    : buffers{std::move(other.buffers[0]), std::move(other.buffers[1]), std::move(other.buffers[2]),
              std::move(other.buffers[3])},
      growthStep(std::exchange(other.growthStep, 0)), capacity(std::exchange(other.capacity, 0)),
      framesUsed(std::exchange(other.framesUsed, 0)), frameLength(std::exchange(other.frameLength, 0))
{
}

CTBufferSet& CTBufferSet::operator=(CTBufferSet&& other) noexcept
{
    if (this != &other) {
        for (int i = 3; i >= 0; --i)
            buffers[i] = std::move(other.buffers[i]);
        growthStep = std::exchange(other.growthStep, 0);
        capacity = std::exchange(other.capacity, 0);
        framesUsed = std::exchange(other.framesUsed, 0);
        frameLength = std::exchange(other.frameLength, 0);
    }
    return *this;
}

// Table 0 holds the frames and table 1 one value per frame. Frames of length 1 share a single row,
// sparing a pointer and an allocation for each: capacity 100 gives 1 row of 100 floats, while
// length 12 gives 100 rows of 12.
void CTBufferSet::setSize(int newCapacity, int newGrowthStep, int newFrameLength)
{
    if (newFrameLength == 1)
        buffers[0].allocate(1, newCapacity);
    else
        buffers[0].allocate(newCapacity, newFrameLength);
    buffers[1].allocate(1, newCapacity);
    framesUsed = 0;
    growthStep = newGrowthStep;
    capacity = newCapacity;
    frameLength = newFrameLength;
}

void CTBufferSet::grow()
{
    // Grows only when exactly one slot is free: with capacity 10, that is at 9 frames used, not at
    // 8 or 10. A caller must therefore check after each added frame, or it can step past this
    // point.
    if (capacity != framesUsed + 1)
        return;
    const int newCapacity = capacity + growthStep;

    // allocate discards the old contents, so the used frames wait in table 2 while table 0 is
    // enlarged. Table 3 does the same for the values of table 1, and both scratch tables stay
    // allocated afterwards.
    CTBuffer<float>& frames = buffers[0];
    CTBuffer<float>& frameScratch = buffers[2];
    if (frameLength == 1) {
        frameScratch.allocate(1, capacity);
        copyFloats(frameScratch.rows[0], frames.rows[0], framesUsed);
        frames.allocate(1, newCapacity);
        copyFloats(frames.rows[0], frameScratch.rows[0], framesUsed);
    } else {
        frameScratch.allocate(capacity, frameLength);
        for (int i = 0; i < framesUsed; ++i)
            copyFloats(frameScratch.rows[i], frames.rows[i], frameLength);
        frames.allocate(newCapacity, frameLength);
        for (int i = 0; i < framesUsed; ++i)
            copyFloats(frames.rows[i], frameScratch.rows[i], frameLength);
    }

    CTBuffer<float>& values = buffers[1];
    CTBuffer<float>& valueScratch = buffers[3];
    valueScratch.allocate(1, capacity);
    copyFloats(valueScratch.rows[0], values.rows[0], framesUsed);
    values.allocate(1, newCapacity);
    copyFloats(values.rows[0], valueScratch.rows[0], framesUsed);

    // Updated last, because the scratch tables above are sized by the old capacity.
    capacity = newCapacity;
}

// ---------------------------------------------------------------- CTVector

template <typename T>
void CTVector<T>::resize(int newCount, bool zero)
{
    // Old contents are dropped even when the count is unchanged, and a count of zero or less
    // leaves the vector empty. Without the zero flag the new elements have no defined value.
    release();
    if (newCount <= 0)
        return;
    data = static_cast<T*>(allocateAligned(static_cast<std::size_t>(newCount) * sizeof(T), 8));
    owns = true;
    count = newCount;
    if (zero)
        std::memset(data, 0, static_cast<std::size_t>(count) * sizeof(T));
}

template <typename T>
void CTVector<T>::release() noexcept
{
    // Memory that is not owned is only forgotten, not freed.
    if (data != nullptr && owns)
        freeAlignedNoThrow(data);
    count = 0;
    data = nullptr;
    owns = false;
}

template <typename T>
T CTVector<T>::getSum() const
{
    T sum = 0;
    for (int i = 0; i < count; ++i)
        sum += data[i];
    return sum;
}

template class CTVector<float>;
template class CTVector<int>;

// ----------------------------------------------------------- ComplexVector

ComplexVector::~ComplexVector()
{
    release();
}

void ComplexVector::release() noexcept
{
    count = 0;
    re = nullptr;
    im = nullptr;
    if (storage != nullptr) {
        void* block = storage;
        KernelTable::freeFloats(&block);
        storage = nullptr;
    }
}

void ComplexVector::setSize(unsigned newCount)
{
    release();
    if (newCount == 0)
        return;
    // Twice the count must stay a valid float count for the allocator.
    if (newCount > 268435453u)
        throw std::bad_alloc();
    // At the limit, 268435453 elements make 536870906 floats or 2147483624 bytes, just under the
    // largest int.
    const int floats = static_cast<int>(2 * newCount);
    storage = KernelTable::allocFloats(floats);
    KernelTable::setZero(storage, floats);
    // Both pointers look into one interleaved block, so element i is at re[2 * i] and im[2 * i];
    // im[6] is storage[7].
    re = storage;
    im = storage + 1;
    count = static_cast<int>(newCount);
}

std::complex<float> ComplexVector::weightedSum(const Vector& w) const
{
    // The shorter length decides: surplus elements or weights are ignored, and an empty side gives
    // 0.
    const int n = std::min(count, w.count);
    float sumRe = 0.0f;
    float sumIm = 0.0f;
    for (int i = 0; i < n; ++i) {
        sumRe += w.data[i] * re[2 * i];
        sumIm += w.data[i] * im[2 * i];
    }
    return {sumRe, sumIm};
}

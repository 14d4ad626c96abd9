#pragma once

// Per-frame analysis buffers with plain int sizes: a growable matrix of float
// rows (CTBuffer), a set of such buffers that grows frame by frame
// (CTBufferSet), a small owning vector of 4-byte elements (::Vector for float)
// and an interleaved complex vector (::ComplexVector). Float rows come from
// the kernel table's allocator; pointer arrays and vector storage from
// allocateAligned with alignment 8. Allocation failures throw std::bad_alloc;
// releasing never fails.

#include <complex>
#include <type_traits>
#include <utility>

// A matrix of numRows rows of rowLength floats, each row a separate block.
// Empty state: both arrays null, both counts 0.
template <typename T>
class CTBuffer
{
    static_assert(std::is_same_v<T, float>, "rows are float buffers");

public:
    T** rows = nullptr;
    void* aux = nullptr; // a second pointer array, allocated with the rows, contents not set
    int numRows = 0;
    int rowLength = 0;

    CTBuffer();
    CTBuffer(const CTBuffer&) = delete;
    CTBuffer& operator=(const CTBuffer&) = delete;
    CTBuffer(CTBuffer&& other) noexcept;
    CTBuffer& operator=(CTBuffer&& other) noexcept;
    virtual ~CTBuffer();

    // Replaces the contents with numRows zeroed rows of rowLength floats. On a
    // failure part of the rows may be null; the buffer can still be released.
    void allocate(int numRows, int rowLength);
    // Frees every row and both arrays and returns to the empty state.
    void releaseMemory() noexcept;

private:
    void takeFrom(CTBuffer& other) noexcept;
};

extern template class CTBuffer<float>;

// Frames (buffer 0) and one value per frame (buffer 1), growing by growthStep
// frames when the caller is about to use the last one; buffers 2 and 3 are
// scratch space for growing. The caller writes frame framesUsed and advances
// framesUsed itself.
class CTBufferSet
{
public:
    // 0: capacity rows of frameLength floats (one row of capacity floats when
    // frameLength is 1); 1: one row of capacity floats; 2, 3: scratch.
    CTBuffer<float> buffers[4];
    int growthStep = 0;
    int capacity = 0;
    int framesUsed = 0;
    int frameLength = 0;

    CTBufferSet() = default;
    CTBufferSet(const CTBufferSet&) = delete;
    CTBufferSet& operator=(const CTBufferSet&) = delete;
    CTBufferSet(CTBufferSet&& other) noexcept;
    CTBufferSet& operator=(CTBufferSet&& other) noexcept;

    // Zeroed buffers 0 and 1 for `capacity` frames; no frame used yet.
    void setSize(int capacity, int growthStep, int frameLength);
    // When only one unused frame is left (capacity == framesUsed + 1), adds
    // growthStep frames, keeping the used ones and zeroing the rest.
    void grow();
};

// An owning or borrowing run of `count` 4-byte elements.
template <typename T>
class CTVector
{
    static_assert(sizeof(T) == 4 && std::is_arithmetic_v<T>, "4-byte numbers only");

public:
    class Section;

    int count = 0;
    T* data = nullptr;
    bool owns = false;

    CTVector() = default;
    CTVector(const CTVector&) = delete;
    CTVector& operator=(const CTVector&) = delete;
    CTVector(CTVector&& other) noexcept
        : count(std::exchange(other.count, 0)), data(std::exchange(other.data, nullptr)),
          owns(std::exchange(other.owns, false))
    {
    }
    CTVector& operator=(CTVector&& other) noexcept
    {
        if (this != &other) {
            release();
            count = std::exchange(other.count, 0);
            data = std::exchange(other.data, nullptr);
            owns = std::exchange(other.owns, false);
        }
        return *this;
    }
    ~CTVector() { release(); }

    // Drops the current contents and, for a count above 0, owns `count` new
    // elements, cleared when `zero` is set.
    void resize(int count, bool zero);
    // Frees owned storage; the vector is empty and non-owning afterwards.
    void release() noexcept;
    // Single-precision (element type) sum in index order; 0 when empty.
    T getSum() const;

    T& operator[](int i) const { return data[i]; }
};

// A borrowed section of a longer array (owns stays false unless resized).
template <typename T>
class CTVector<T>::Section : public CTVector<T>
{
public:
    Section() = default;
    Section(T* first, int n)
    {
        this->data = first;
        this->count = n;
    }
    virtual ~Section() { this->release(); }
};

extern template class CTVector<float>;
extern template class CTVector<int>;

using Vector = CTVector<float>;

// `count` complex values stored interleaved: element i is (re[2i], im[2i]).
class ComplexVector
{
public:
    int count = 0;
    float* re = nullptr;
    float* im = nullptr;
    float* storage = nullptr;

    ComplexVector() = default;
    ComplexVector(const ComplexVector&) = delete;
    ComplexVector& operator=(const ComplexVector&) = delete;
    virtual ~ComplexVector();

    // Replaces the contents with `count` zeroed values; 0 leaves it empty.
    void setSize(unsigned count);
    std::pair<float*, float*> at(int i) const { return {re + 2 * i, im + 2 * i}; }
    // Sum of w[i] x element i over the shorter of the two, in single precision.
    std::complex<float> weightedSum(const Vector& w) const;

private:
    void release() noexcept;
};

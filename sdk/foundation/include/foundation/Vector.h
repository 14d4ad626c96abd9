#pragma once

#include "foundation/AlignedAllocator.h"

#include <climits>
#include <cstddef>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

namespace tavrin {

// A non-owning window onto `size` consecutive elements. Views are values:
// copying one copies the pointer and the count, never the elements.
template <typename T>
class VectorView
{
public:
    T* data = nullptr;
    std::size_t size = 0;

    VectorView() = default;
    VectorView(T* first, std::size_t count) : data(first), size(count) {}
    // The `count` elements starting `offset` elements into `base`.
    VectorView(T* base, std::size_t offset, std::size_t count) : data(base + offset), size(count) {}

    // A view of U converts to a view of T where U* converts to T* (for
    // example float to const float).
    template <typename U>
        requires(!std::is_same_v<U, T> && std::is_convertible_v<U (*)[], T (*)[]>)
    VectorView(const VectorView<U>& other) : data(other.data), size(other.size)
    {
    }

    VectorView(const VectorView&) = default;
    VectorView& operator=(const VectorView&) = default;
    virtual ~VectorView() = default;

    T& operator[](std::size_t i) const { return data[i]; }
    T* begin() const { return data; }
    T* end() const { return data + size; }
};

// A vector that owns its storage when `owns` is set. Float storage comes from
// the kernel table's allocator (aligned for the installed level); every other
// element type uses array new. New storage is never cleared.
template <typename T>
class Vector : public VectorView<T>
{
public:
    bool owns = false;

    Vector() = default;
    explicit Vector(std::size_t count) { resize(count); }
    // Wraps storage the vector does not own.
    Vector(T* external, std::size_t count) : VectorView<T>(external, count) {}

    Vector(const Vector&) = delete;
    Vector& operator=(const Vector&) = delete;

    Vector(Vector&& other) noexcept : VectorView<T>(other.data, other.size), owns(other.owns)
    {
        other.forget();
    }

    Vector& operator=(Vector&& other) noexcept
    {
        if (this != &other) {
            release();
            this->data = other.data;
            this->size = other.size;
            owns = other.owns;
            other.forget();
        }
        return *this;
    }

    ~Vector() override { release(); }

    // Keeps owned storage of exactly `count` elements (contents included);
    // otherwise releases what it owns and, for a count above 0, allocates
    // `count` uninitialised elements of its own.
    void resize(std::size_t count)
    {
        if (owns && count == this->size)
            return;
        release();
        if (count == 0)
            return;
        this->data = allocate(count);
        this->size = count;
        owns = true;
    }

    // The names under which callers resize vectors of 4-byte elements and of
    // pointers.
    void resizeInts(std::size_t count)
        requires(sizeof(T) == 4)
    {
        resize(count);
    }
    void resizePointers(std::size_t count)
        requires std::is_pointer_v<T>
    {
        resize(count);
    }

    // Frees owned storage; the vector is empty and non-owning afterwards.
    void release() noexcept
    {
        if (owns && this->data != nullptr)
            deallocate(this->data);
        forget();
    }

private:
    static constexpr bool kFloatStorage = std::is_same_v<T, float>;

    void forget() noexcept
    {
        this->data = nullptr;
        this->size = 0;
        owns = false;
    }

    static T* allocate(std::size_t count)
    {
        if constexpr (kFloatStorage) {
            if (count > static_cast<std::size_t>(INT_MAX))
                throw std::bad_alloc();
            return allocateFloats(static_cast<int>(count));
        } else {
            if (count > std::numeric_limits<std::size_t>::max() / sizeof(T))
                throw std::bad_alloc();
            return new T[count];
        }
    }

    static void deallocate(T* block) noexcept
    {
        if constexpr (kFloatStorage)
            freeFloats(block);
        else
            delete[] block;
    }
};

// Everyday arithmetic on float views through the kernel table. Where two views
// meet, the partner must hold at least as many elements as the view that sets
// the length; a shorter partner throws std::invalid_argument naming it, as
// does a view too long for the kernels' 32-bit counts.

// dst[i] += src[i] over dst's size.
void addInPlace(VectorView<float> dst, VectorView<const float> src);
// dst[i] *= src[i] over dst's size.
void multiplyInPlace(VectorView<float> dst, VectorView<const float> src);
void scaleInPlace(VectorView<float> v, float x);
void expInPlace(VectorView<float> v);
// Over a's size.
float dotProduct(VectorView<const float> a, VectorView<const float> b);
float rootMeanSquare(VectorView<const float> v);
// Index of the largest element (the first of equal maxima); 0 for an empty view.
int indexOfMaximum(VectorView<float> v);
// Single-precision sum in index order.
float sumOfElements(VectorView<const float> v);
// Accumulated in double precision, rounded to float at the end.
float sumOfAbsolutes(const float* p, int n);
// Scales v so that its absolute values sum to 1 (non-finite for an all-zero v).
void normaliseSumOfAbsolutes(VectorView<float> v);
void fillWithZeros(VectorView<float> v);
void fillWithValue(VectorView<float> v, float x);
// Copies all of src to the front of dst; the two may overlap.
void copyInto(VectorView<float> dst, VectorView<const float> src);
// Drops the oldest newValues.size elements of buffer, moves the rest to the
// front and appends newValues.
void shiftIn(VectorView<float> buffer, VectorView<const float> newValues);
void fillLinearRamp(VectorView<float> v, float start, float end, bool includeEnd);

// count values from start in equal steps; with includeEnd the last one is end
// (a single value is start). Each value is computed from its own index.
void linspace(float* p, int count, float start, float end, bool includeEnd);

} // namespace tavrin

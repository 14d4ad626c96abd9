#pragma once

#include <cstddef>
#include <utility>

namespace tavrin {

// A fixed-size float array from the kernel table's allocator, so that the
// kernels see the alignment of the installed level. Zeroed on creation.
class FloatArray
{
public:
    FloatArray() = default;
    explicit FloatArray(std::size_t count);
    ~FloatArray();

    FloatArray(const FloatArray&) = delete;
    FloatArray& operator=(const FloatArray&) = delete;
    FloatArray(FloatArray&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0))
    {
    }
    FloatArray& operator=(FloatArray&& other) noexcept
    {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        return *this;
    }

    // Replaces the contents by `count` zeros.
    void resize(std::size_t count);

    float* data() { return data_; }
    const float* data() const { return data_; }
    std::size_t size() const { return size_; }
    int count() const { return static_cast<int>(size_); }
    float& operator[](std::size_t i) { return data_[i]; }
    const float& operator[](std::size_t i) const { return data_[i]; }

private:
    float* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace tavrin

// Layers of the runtime. Every layer works on a batched array whose first
// axis is the Keras batch axis: a bare layer sees [1, ...shape], a layer
// wrapped in TimeDistributed sees the frames as the batch.
#pragma once

#include "kernels.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <string>
#include <vector>

namespace fdeep::internal {

// Largest layer size or declared dimension a model may state; keeps every
// size product of the loader far from overflow.
inline constexpr std::int64_t kMaxDimension = std::int64_t{1} << 24;

// A shape during loading; -1 marks a free dimension.
using dyn_shape = std::vector<std::int64_t>;
std::string shape_text(const dyn_shape& s);

// std::allocator that leaves new floats uninitialised: every buffer below is
// written in full before it is read, so zero-filling would be wasted work.
template <class T>
struct uninit_allocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = uninit_allocator<U>;
    };
    uninit_allocator() = default;
    template <class U>
    uninit_allocator(const uninit_allocator<U>&) noexcept
    {
    }
    template <class U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using float_buffer = std::vector<float, uninit_allocator<float>>;

std::size_t volume(const std::vector<std::size_t>& dims);

// Values of one layer input or output, row-major. Either owned (`data`) or
// borrowed read-only from a caller's tensor or a larger array (`view`).
struct array {
    std::vector<std::size_t> dims;
    float_buffer data;
    const float* view = nullptr;

    const float* values() const { return view ? view : data.data(); }
    // Makes the values owned (copying borrowed ones) and writable.
    float* mutable_values()
    {
        if (view) {
            data.assign(view, view + volume(dims));
            view = nullptr;
        }
        return data.data();
    }
};

// Frames per chunk of a recurrent layer's input projection (default 1536:
// well under a megabyte per direction for the shipped models). Tests pin
// other sizes to check that results do not depend on it; 0 restores the
// default. Applies to runs started afterwards.
std::size_t recurrent_chunk_frames();
void set_recurrent_chunk_frames(std::size_t frames);

enum class activation { linear, relu, sigmoid, tanh, hard_sigmoid, softmax };

// Applies an element-wise activation in place; softmax runs over rows of
// `width` values.
void apply_activation(const kernel_set& k, activation a, float* x, std::size_t n, std::size_t width);

// The named float arrays of one layer in trainable_params.
class weight_source {
public:
    weight_source(const nlohmann::json* params, std::string layer_name)
        : params_(params), layer_(std::move(layer_name)) {}
    bool has(const std::string& key) const;
    // Throws fdeep::error when the array is missing or has not `expected`
    // values (expected 0: any length).
    std::vector<float> get(const std::string& key, std::size_t expected = 0) const;
    const std::string& layer_name() const { return layer_; }

private:
    const nlohmann::json* params_;
    std::string layer_;
};

class layer {
public:
    virtual ~layer() = default;
    // Output shape for a batched input shape; throws on a mismatch.
    virtual dyn_shape infer(const dyn_shape& in) const = 0;
    virtual void run(array& in, array& out) const = 0;
    virtual std::size_t parameter_count() const { return 0; }
};

// Creates the layer of Keras class `class_name` from its config. `in` is the
// batched input shape, known by then because layers are built in graph order.
std::unique_ptr<layer> make_layer(const std::string& class_name, const nlohmann::json& config,
                                  const dyn_shape& in, const weight_source& weights, const kernel_set& kernels,
                                  const std::string& context);

}  // namespace fdeep::internal

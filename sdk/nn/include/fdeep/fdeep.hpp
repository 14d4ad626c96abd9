// Inference runtime for Keras models stored in the fdeep JSON export format.
//
// Reads the architecture graph and the base64 float32 weights of a model made
// of InputLayer, TimeDistributed, Conv1D, MaxPooling1D, Dropout, Flatten,
// BatchNormalization, LSTM, Bidirectional(LSTM) and Dense layers, and runs it
// on one sequence at a time. Shapes never include the Keras batch axis.
//
//     std::istringstream text(modelJson);
//     const fdeep::model model = fdeep::read_model(text, false, fdeep::dev_null_logger);
//     const fdeep::tensors out = model.predict(
//         {fdeep::tensor(fdeep::tensor_shape(frames, 320), std::move(values))});
//     const float downbeat = out.front().get(fdeep::tensor_pos(frame, 1));
//
// Every malformed input (bad JSON, unknown layer class, missing or mis-sized
// weights, bad base64, shape mismatches, failing stored test) is reported by
// throwing fdeep::error; nothing is read outside the arrays given.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace fdeep {

using float_type = float;
using float_vec = std::vector<float_type>;
using shared_float_vec = std::shared_ptr<float_vec>;

// The one exception type of the runtime.
class error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Shape of a tensor without the batch axis, rank 1 to 5, row-major.
class tensor_shape {
public:
    explicit tensor_shape(std::size_t d0);
    tensor_shape(std::size_t d0, std::size_t d1);
    tensor_shape(std::size_t d0, std::size_t d1, std::size_t d2);
    tensor_shape(std::size_t d0, std::size_t d1, std::size_t d2, std::size_t d3);
    tensor_shape(std::size_t d0, std::size_t d1, std::size_t d2, std::size_t d3, std::size_t d4);
    explicit tensor_shape(std::vector<std::size_t> dims);

    std::size_t rank() const { return dims_.size(); }
    const std::vector<std::size_t>& dimensions() const { return dims_; }
    std::size_t operator[](std::size_t axis) const { return dims_.at(axis); }
    // Number of elements (the product of the dimensions).
    std::size_t volume() const;
    std::string to_string() const;

    friend bool operator==(const tensor_shape&, const tensor_shape&) = default;

private:
    std::vector<std::size_t> dims_;
};

// Position of one element; its rank must equal the tensor's.
class tensor_pos {
public:
    explicit tensor_pos(std::size_t i0) : idx_{i0} {}
    tensor_pos(std::size_t i0, std::size_t i1) : idx_{i0, i1} {}
    tensor_pos(std::size_t i0, std::size_t i1, std::size_t i2) : idx_{i0, i1, i2} {}
    tensor_pos(std::size_t i0, std::size_t i1, std::size_t i2, std::size_t i3) : idx_{i0, i1, i2, i3} {}
    tensor_pos(std::size_t i0, std::size_t i1, std::size_t i2, std::size_t i3, std::size_t i4)
        : idx_{i0, i1, i2, i3, i4} {}

    std::size_t rank() const { return idx_.size(); }
    const std::vector<std::size_t>& indices() const { return idx_; }

private:
    std::vector<std::size_t> idx_;
};

// A shape and its row-major float values. Copies share the values.
class tensor {
public:
    // An empty tensor: rank-1 shape of size 0.
    tensor();
    tensor(const tensor_shape& shape, const float_vec& values);
    tensor(const tensor_shape& shape, float_vec&& values);
    tensor(const tensor_shape& shape, shared_float_vec values);
    tensor(const tensor_shape& shape, float_type fill);

    const tensor_shape& shape() const { return shape_; }
    std::size_t rank() const { return shape_.rank(); }
    bool empty() const { return values_->empty(); }

    // Element access; throws fdeep::error when the position is outside.
    float_type get(const tensor_pos& pos) const;
    // Row and column of a rank-2 tensor.
    float_type get(std::size_t row, std::size_t column) const { return get(tensor_pos(row, column)); }

    const shared_float_vec& as_vector() const { return values_; }
    float_vec to_vector() const { return *values_; }

private:
    tensor_shape shape_;
    shared_float_vec values_;
};

using tensors = std::vector<tensor>;

// Custom layers are not supported: the argument exists so that calls read
// like the library's usual ones; a non-empty map is refused by read_model.
using layer_creators = std::map<std::string, std::function<void()>>;

void cout_logger(const std::string& message);
void dev_null_logger(const std::string& message);

namespace internal {
class model_impl;
}

class model {
public:
    // An unloaded model; predict refuses to run.
    model() = default;
    explicit model(std::shared_ptr<const internal::model_impl> impl) : impl_(std::move(impl)) {}

    // Runs the model on one tensor per model input and returns one tensor per
    // model output. A free (null) dimension of the stored shapes takes any size.
    tensors predict(const tensors& inputs) const;
    // The same, taking the inputs over: an input whose values nothing else
    // shares is freed as soon as the layers reading it have run.
    tensors predict(tensors&& inputs) const;

    const std::string& name() const;
    // The export's content hash as stored, or "" when it has none.
    const std::string& hash() const;
    // Stored input shapes; 0 stands for a free dimension.
    std::vector<std::vector<std::size_t>> get_input_shapes() const;
    std::vector<std::vector<std::size_t>> get_output_shapes() const;
    // Number of weight floats held by the layers.
    std::size_t parameter_count() const;

private:
    const internal::model_impl& impl() const;
    std::shared_ptr<const internal::model_impl> impl_;
};

// Reads a model export. With verify on, runs every stored test case and
// throws when any output element differs from the stored one by more than
// verify_epsilon (NaN matches NaN).
model read_model(std::istream& model_stream, bool verify = true,
                 const std::function<void(std::string)>& logger = cout_logger,
                 float_type verify_epsilon = 0.0001f,
                 const layer_creators& custom_layer_creators = layer_creators());

model read_model_from_string(const std::string& content, bool verify = true,
                             const std::function<void(std::string)>& logger = cout_logger,
                             float_type verify_epsilon = 0.0001f,
                             const layer_creators& custom_layer_creators = layer_creators());

}  // namespace fdeep

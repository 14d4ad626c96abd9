/*
 * Pairs a shape of one to five dimensions with a shared flat vector of floats. The constructors
 * make or check that the vector's length equals the shape's volume, and get() relies on this when
 * it turns a position into an index.
 */
#include <fdeep/fdeep.hpp>

#include <iostream>

namespace fdeep {

tensor_shape::tensor_shape(std::size_t d0) : dims_{d0} {}
tensor_shape::tensor_shape(std::size_t d0, std::size_t d1) : dims_{d0, d1} {}
tensor_shape::tensor_shape(std::size_t d0, std::size_t d1, std::size_t d2) : dims_{d0, d1, d2} {}
tensor_shape::tensor_shape(std::size_t d0, std::size_t d1, std::size_t d2, std::size_t d3) : dims_{d0, d1, d2, d3} {}
tensor_shape::tensor_shape(std::size_t d0, std::size_t d1, std::size_t d2, std::size_t d3, std::size_t d4)
    : dims_{d0, d1, d2, d3, d4}
{
}
tensor_shape::tensor_shape(std::vector<std::size_t> dims) : dims_(std::move(dims))
{
    // Tests the member, since the argument has already been moved from.
    if (dims_.empty() || dims_.size() > 5)
        throw error("fdeep: a tensor shape has rank 1 to 5");
}

std::size_t tensor_shape::volume() const
{
    std::size_t v = 1;
    for (std::size_t d : dims_)
        v *= d;
    return v;
}

std::string tensor_shape::to_string() const
{
    std::string out = "(";
    for (std::size_t i = 0; i < dims_.size(); ++i)
        out += (i ? ", " : "") + std::to_string(dims_[i]);
    return out + ")";
}

// Shape (0) has volume 0, which matches the empty vector.
tensor::tensor() : shape_(0), values_(std::make_shared<float_vec>()) {}

tensor::tensor(const tensor_shape& shape, const float_vec& values)
    : tensor(shape, std::make_shared<float_vec>(values))
{
}

tensor::tensor(const tensor_shape& shape, float_vec&& values)
    : tensor(shape, std::make_shared<float_vec>(std::move(values)))
{
}

tensor::tensor(const tensor_shape& shape, shared_float_vec values) : shape_(shape), values_(std::move(values))
{
    // Must precede the size check, which dereferences the pointer.
    if (!values_)
        throw error("fdeep: tensor values must not be null");
    if (values_->size() != shape_.volume())
        throw error("fdeep: tensor of shape " + shape_.to_string() + " needs " + std::to_string(shape_.volume()) +
                    " values, got " + std::to_string(values_->size()));
}

tensor::tensor(const tensor_shape& shape, float_type fill)
    : shape_(shape), values_(std::make_shared<float_vec>(shape.volume(), fill))
{
}

float_type tensor::get(const tensor_pos& pos) const
{
    if (pos.rank() != shape_.rank())
        throw error("fdeep: position of rank " + std::to_string(pos.rank()) + " for a tensor of rank " +
                    std::to_string(shape_.rank()));
    std::size_t index = 0;
    for (std::size_t i = 0; i < pos.rank(); ++i) {
        // Checked per axis: in shape (2, 3), position (0, 4) would otherwise give index 4, the
        // element at (1, 1).
        if (pos.indices()[i] >= shape_[i])
            throw error("fdeep: position outside the tensor of shape " + shape_.to_string());
        // Row-major, last axis fastest: shape (2, 3, 4) and position (1, 2, 3) give 1, then 5,
        // then 23, the last of 24 values.
        index = index * shape_[i] + pos.indices()[i];
    }
    return (*values_)[index];
}

// std::endl flushes, so each message is written out at once.
void cout_logger(const std::string& message) { std::cout << message << std::endl; }

void dev_null_logger(const std::string&) {}

}  // namespace fdeep

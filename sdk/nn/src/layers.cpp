/*
 * Implements the network layers and the factory, make_layer, that builds one from its JSON config.
 * A constructor checks the config against the incoming shape, loads weights through weight_source
 * and packs them where it needs a matrix product; infer then derives the output shape, and run
 * computes on real arrays. Dimension 0 is the batch, and a negative size in a dyn_shape means
 * unknown, so run repeats the shape checks on actual sizes. Some layers move the input array into
 * the output, so a caller must not rely on the input after run.
 */
#include "layers.hpp"

#include "base64.hpp"

#include <fdeep/fdeep.hpp>

#include <Eigen/Core>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace fdeep::internal {

// Unknown sizes print as a question mark: {-1, 128, 3} gives "(?, 128, 3)".
std::string shape_text(const dyn_shape& s)
{
    std::string out = "(";
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i)
            out += ", ";
        out += s[i] < 0 ? std::string("?") : std::to_string(s[i]);
    }
    return out + ")";
}

// An empty list gives 1, the empty product, and a zero anywhere gives 0.
std::size_t volume(const std::vector<std::size_t>& dims)
{
    std::size_t v = 1;
    for (std::size_t d : dims)
        v *= d;
    return v;
}

// Applies the activation in place. width matters to softmax alone, where it is the length of the
// row to normalise; the other functions treat x as one flat run of n values, so their callers may
// pass 0.
void apply_activation(const kernel_set& k, activation a, float* x, std::size_t n, std::size_t width)
{
    if (n == 0)
        return;
    Eigen::Map<Eigen::ArrayXf> v(x, static_cast<Eigen::Index>(n));
    switch (a) {
    case activation::linear:
        return;
    case activation::relu:
        v = v.max(0.0f);
        return;
    case activation::sigmoid:
        k.sigmoid(x, n);
        return;
    case activation::tanh:
        k.tanh(x, n);
        return;
    case activation::hard_sigmoid:
        v = (v * 0.2f + 0.5f).max(0.0f).min(1.0f);
        return;
    case activation::softmax:
        for (std::size_t r = 0; r + width <= n && width > 0; r += width) {
            float* row = x + r;
            // Subtracting the row maximum makes the largest exponent 0, so finite inputs cannot
            // overflow exp and the sum is at least 1. The result is unchanged by the shift: {1000,
            // 1000} gives {0.5, 0.5}.
            const float m = *std::max_element(row, row + width);
            float sum = 0.0f;
            for (std::size_t i = 0; i < width; ++i) {
                row[i] = std::exp(row[i] - m);
                sum += row[i];
            }
            for (std::size_t i = 0; i < width; ++i)
                row[i] /= sum;
        }
        return;
    }
}

// A null pointer or a value that is not an object counts as having no keys, so get reports a
// missing weight instead of failing inside the JSON library.
bool weight_source::has(const std::string& key) const
{
    return params_ != nullptr && params_->is_object() && params_->contains(key);
}

// Decodes one named array and checks its length. An expected count of 0 turns the length check
// off.
std::vector<float> weight_source::get(const std::string& key, std::size_t expected) const
{
    const std::string what = "layer '" + layer_ + "' weights '" + key + "'";
    if (!has(key))
        throw error("fdeep: missing " + what);
    std::vector<float> v = decode_floats(params_->at(key), what);
    if (expected != 0 && v.size() != expected)
        throw error("fdeep: " + what + " has " + std::to_string(v.size()) + " values, expected " +
                    std::to_string(expected));
    return v;
}

namespace {

// Marked noreturn so that a function returning a value may end in a call to it.
[[noreturn]] void fail(const std::string& context, const std::string& message)
{
    throw error("fdeep: " + context + ": " + message);
}

// The returned reference points into obj, so obj must outlive its use.
const nlohmann::json& required(const nlohmann::json& obj, const char* key, const std::string& context)
{
    if (!obj.is_object() || !obj.contains(key))
        fail(context, std::string("missing config key '") + key + "'");
    return obj.at(key);
}

// Accepts a plain integer or an array of one, so 5 and [5] are the same. [3, 3], 0, 2.0 and
// anything above kMaxDimension are refused, which is what lets callers cast the result to size_t.
std::int64_t positive_int(const nlohmann::json& v, const char* key, const std::string& context)
{
    const nlohmann::json& x = v.is_array() && v.size() == 1 ? v.front() : v;
    if (!x.is_number_integer() || x.get<std::int64_t>() <= 0 || x.get<std::int64_t>() > kMaxDimension)
        fail(context, std::string("'") + key + "' must be a positive integer up to " + std::to_string(kMaxDimension));
    return x.get<std::int64_t>();
}

std::int64_t int_key(const nlohmann::json& config, const char* key, const std::string& context)
{
    return positive_int(required(config, key, context), key, context);
}

// A missing key and an explicit null both select the fallback, while a value of another type, such
// as 1, is an error.
bool bool_key(const nlohmann::json& config, const char* key, bool fallback, const std::string& context)
{
    if (!config.contains(key) || config.at(key).is_null())
        return fallback;
    if (!config.at(key).is_boolean())
        fail(context, std::string("'") + key + "' must be true or false");
    return config.at(key).get<bool>();
}

// Follows the same rule as bool_key for a missing or null key. Names are compared exactly,
// including case.
activation activation_key(const nlohmann::json& config, const char* key, activation fallback,
                          const std::string& context)
{
    if (!config.contains(key) || config.at(key).is_null())
        return fallback;
    const nlohmann::json& v = config.at(key);
    if (!v.is_string())
        fail(context, std::string("'") + key + "' must be an activation name");
    const std::string& name = v.get_ref<const std::string&>();
    static constexpr std::pair<const char*, activation> kNames[] = {
        {"linear", activation::linear},   {"relu", activation::relu},
        {"sigmoid", activation::sigmoid}, {"tanh", activation::tanh},
        {"hard_sigmoid", activation::hard_sigmoid}, {"softmax", activation::softmax},
    };
    for (const auto& [n, a] : kNames)
        if (name == n)
            return a;
    fail(context, "unsupported activation '" + name + "'");
}

void expect_rank(const dyn_shape& in, std::size_t rank, const std::string& context)
{
    // Ranks here count the batch axis, but the message leaves it out: a required rank of 3 is
    // reported as 2, and the shape is printed without its first entry.
    if (in.size() != rank)
        fail(context, "expects an input of rank " + std::to_string(rank - 1) + ", got " +
                          shape_text(dyn_shape(in.begin() + 1, in.end())));
}

// The run-time counterpart of expect_rank, for arrays whose sizes are all known.
void check_dims(const std::vector<std::size_t>& dims, std::size_t rank, const char* what)
{
    if (dims.size() != rank)
        throw error(std::string("fdeep: ") + what + ": input of unexpected rank");
}

// Tests by division before multiplying, because an unsigned product wraps silently and would yield
// a buffer smaller than the loops that fill it expect.
std::size_t float_count(std::size_t a, std::size_t b)
{
    if (b != 0 && a > std::numeric_limits<std::size_t>::max() / b)
        throw error("fdeep: tensor size overflow");
    return a * b;
}

// ---------------------------------------------------------------------------

class identity_layer final : public layer {
public:
    dyn_shape infer(const dyn_shape& in) const override { return in; }
    // Moving hands the buffer on without copying the values.
    void run(array& in, array& out) const override { out = std::move(in); }
};

class flatten_layer final : public layer {
public:
    // Multiplies the dimensions after the batch. Once v is -1 it stays -1, so one unknown size
    // makes the result unknown: {-1, 20, 8} gives {-1, 160}, and {-1, -1, 8} gives {-1, -1}.
    dyn_shape infer(const dyn_shape& in) const override
    {
        std::int64_t v = 1;
        for (std::size_t i = 1; i < in.size(); ++i) {
            v = (v < 0 || in[i] < 0) ? -1 : v * in[i];
            // Tested after each factor and not once at the end, so the running product is bounded
            // before the next multiplication.
            if (v > kMaxDimension * 64)
                throw error("fdeep: Flatten: a frame of more than 2^30 values is not supported");
        }
        return {in[0], v};
    }
    void run(array& in, array& out) const override
    {
        // Both sizes are taken before the move, which may leave in.dims empty. The values are
        // already in the right order, so only the shape is replaced.
        const std::size_t batch = in.dims.empty() ? 0 : in.dims[0];
        const std::size_t rest = volume(std::vector<std::size_t>(in.dims.begin() + 1, in.dims.end()));
        out = std::move(in);
        out.dims = {batch, rest};
    }
};

// Conv1D, channels_last, valid, stride 1, dilation 1: one matrix product
// whose rows are the overlapping windows of all frames.
class conv1d_layer final : public layer {
public:
    // Refuses a stride, dilation, group count, padding or data format that run does not implement,
    // so such a model fails at load time and not with wrong numbers later. The input length may be
    // unknown here, but the channel count fixes the size of the weights and may not.
    conv1d_layer(const nlohmann::json& config, const dyn_shape& in, const weight_source& w, const kernel_set& k,
                 const std::string& context)
        : context_(context), kernels_(&k)
    {
        expect_rank(in, 3, context);
        filters_ = static_cast<std::size_t>(int_key(config, "filters", context));
        kernel_ = static_cast<std::size_t>(int_key(config, "kernel_size", context));
        if (config.contains("strides") && positive_int(config.at("strides"), "strides", context) != 1)
            fail(context, "only stride 1 is supported");
        if (config.contains("dilation_rate") &&
            positive_int(config.at("dilation_rate"), "dilation_rate", context) != 1)
            fail(context, "only dilation 1 is supported");
        if (config.contains("groups") && positive_int(config.at("groups"), "groups", context) != 1)
            fail(context, "only groups 1 is supported");
        const std::string padding = required(config, "padding", context).get<std::string>();
        if (padding != "valid")
            fail(context, "unsupported padding '" + padding + "' (only valid)");
        if (config.contains("data_format") && config.at("data_format") != "channels_last")
            fail(context, "only channels_last is supported");
        act_ = activation_key(config, "activation", activation::linear, context);
        const bool use_bias = bool_key(config, "use_bias", true, context);
        if (in[2] < 0)
            fail(context, "the channel count of the input must be known");
        channels_ = static_cast<std::size_t>(in[2]);

        // Length of one flattened window, which is the inner dimension of the matrix product: a
        // kernel of 3 over 8 channels gives 24.
        const std::size_t depth = float_count(kernel_, channels_);
        const std::vector<float> stored = w.get("weights", float_count(filters_, depth));
        // File order [filter][tap][channel]; the product wants [tap*C + channel][filter].
        std::vector<float> b(depth * filters_);
        // Transposes the stored weights. With 2 filters and a depth of 24, value 5 of filter 1
        // moves from stored[29] to b[11].
        for (std::size_t o = 0; o < filters_; ++o)
            for (std::size_t r = 0; r < depth; ++r)
                b[r * filters_ + o] = stored[o * depth + r];
        weights_ = k.pack(b.data(), depth, filters_);
        // A layer without bias gets zeros, so run can add the bias unconditionally; those zeros
        // are left out of the parameter count.
        bias_ = use_bias ? w.get("bias", filters_) : std::vector<float>(filters_, 0.0f);
        params_ = stored.size() + (use_bias ? filters_ : 0);
    }

    dyn_shape infer(const dyn_shape& in) const override
    {
        expect_rank(in, 3, context_);
        // An unknown channel count, -1, also fails here, since it cannot equal channels_.
        if (in[2] != static_cast<std::int64_t>(channels_))
            fail(context_, "input has " + std::to_string(in[2]) + " channels, the weights expect " +
                               std::to_string(channels_));
        // An unknown length stays unknown and is tested by run. A known one loses kernel_ - 1
        // steps: length 10 with a kernel of 3 gives 8.
        std::int64_t len = -1;
        if (in[1] >= 0) {
            len = in[1] - static_cast<std::int64_t>(kernel_) + 1;
            if (len <= 0)
                fail(context_, "input length " + std::to_string(in[1]) + " is shorter than the kernel");
        }
        return {in[0], len, static_cast<std::int64_t>(filters_)};
    }

    void run(array& in, array& out) const override
    {
        check_dims(in.dims, 3, context_.c_str());
        if (in.dims[2] != channels_)
            fail(context_, "input channel count mismatch");
        const std::size_t batch = in.dims[0];
        const std::size_t len = in.dims[1];
        // Must come before the subtraction below, which is unsigned and would wrap for a short
        // input.
        if (len < kernel_)
            fail(context_, "input length is shorter than the kernel");
        const std::size_t out_len = len - kernel_ + 1;
        out.dims = {batch, out_len, filters_};
        // The result goes into out.data, so a view left in out is dropped.
        out.view = nullptr;
        out.data.resize(float_count(batch, out_len * filters_));
        // With no frames the row count below would wrap for any kernel longer than 1.
        if (batch == 0)
            return;
        // Windows of all frames at once; the k - 1 windows that straddle two
        // frames are computed and dropped.
        const std::size_t rows = batch * len - (kernel_ - 1);
        // Two frames of length 10 with a kernel of 3 give 18 rows: rows 0 to 7 belong to the first
        // frame, 8 and 9 straddle, and 10 to 17 belong to the second.
        float_buffer full(rows * filters_);
        // The row stride is channels_ while a row is kernel_ * channels_ long, so each row starts
        // one time step after the one before it. This relies on the frames lying back to back in
        // memory.
        kernels_->matmul(rows, in.values(), channels_, weights_, full.data(), filters_);
        for (std::size_t f = 0; f < batch; ++f) {
            // Source frames are len rows apart and destination frames out_len rows apart; this
            // difference is what skips the straddling windows.
            const float* src = full.data() + f * len * filters_;
            float* dst = out.data.data() + f * out_len * filters_;
            for (std::size_t t = 0; t < out_len; ++t)
                for (std::size_t o = 0; o < filters_; ++o)
                    dst[t * filters_ + o] = src[t * filters_ + o] + bias_[o];
        }
        // A width of filters_ makes softmax normalise over the filters of each time step.
        apply_activation(*kernels_, act_, out.data.data(), out.data.size(), filters_);
    }

    std::size_t parameter_count() const override { return params_; }

private:
    std::string context_;
    // Not owned: the kernel set must outlive the layer. It has to stay the set that packed
    // weights_, because the packed layout belongs to it.
    const kernel_set* kernels_;
    std::size_t filters_ = 0, kernel_ = 0, channels_ = 0, params_ = 0;
    activation act_ = activation::linear;
    packed_matrix weights_;
    std::vector<float> bias_;
};

// Takes the maximum of each channel over windows of pool_ time steps. It has no weights and needs
// no kernel set. Steps at the end that do not fill a window are ignored.
class max_pooling1d_layer final : public layer {
public:
    max_pooling1d_layer(const nlohmann::json& config, const dyn_shape& in, const std::string& context)
        : context_(context)
    {
        expect_rank(in, 3, context);
        pool_ = static_cast<std::size_t>(int_key(config, "pool_size", context));
        // Without strides, or with null, the windows sit side by side without overlap.
        stride_ = pool_;
        if (config.contains("strides") && !config.at("strides").is_null())
            stride_ = static_cast<std::size_t>(positive_int(config.at("strides"), "strides", context));
        if (config.contains("padding") && config.at("padding") != "valid")
            fail(context, "only valid padding is supported");
        if (config.contains("data_format") && config.at("data_format") != "channels_last")
            fail(context, "only channels_last is supported");
    }

    dyn_shape infer(const dyn_shape& in) const override
    {
        expect_rank(in, 3, context_);
        std::int64_t len = -1;
        if (in[1] >= 0) {
            if (in[1] < static_cast<std::int64_t>(pool_))
                fail(context_, "input length " + std::to_string(in[1]) + " is shorter than the pool");
            // The division rounds down: length 7 with pool 2 and stride 2 gives 3 windows, and the
            // last step is unused.
            len = (in[1] - static_cast<std::int64_t>(pool_)) / static_cast<std::int64_t>(stride_) + 1;
        }
        return {in[0], len, in[2]};
    }

    void run(array& in, array& out) const override
    {
        check_dims(in.dims, 3, context_.c_str());
        const std::size_t batch = in.dims[0], len = in.dims[1], ch = in.dims[2];
        // Guards the unsigned subtraction below, for lengths that infer saw as unknown.
        if (len < pool_)
            fail(context_, "input length is shorter than the pool");
        const std::size_t out_len = (len - pool_) / stride_ + 1;
        out.dims = {batch, out_len, ch};
        out.view = nullptr;
        out.data.resize(float_count(batch, out_len * ch));
        for (std::size_t f = 0; f < batch; ++f) {
            const float* src = in.values() + f * len * ch;
            float* dst = out.data.data() + f * out_len * ch;
            for (std::size_t t = 0; t < out_len; ++t) {
                const float* first = src + t * stride_ * ch;
                float* row = dst + t * ch;
                // Starting from the window's first step and not from zero keeps the maximum right
                // when all values are negative.
                std::copy_n(first, ch, row);
                for (std::size_t j = 1; j < pool_; ++j)
                    for (std::size_t c = 0; c < ch; ++c)
                        row[c] = std::max(row[c], first[j * ch + c]);
            }
        }
    }

private:
    std::string context_;
    std::size_t pool_ = 2, stride_ = 2;
};

// Normalises each feature with the moving mean and variance stored in the model; no statistics are
// taken from the input. The constructor folds gamma, variance and epsilon into one factor, so run
// needs one subtraction, one multiplication and one addition per value.
class batch_normalization_layer final : public layer {
public:
    batch_normalization_layer(const nlohmann::json& config, const dyn_shape& in, const weight_source& w,
                              const std::string& context)
        : context_(context)
    {
        const nlohmann::json& axis_json = required(config, "axis", context);
        const nlohmann::json& a = axis_json.is_array() && axis_json.size() == 1 ? axis_json.front() : axis_json;
        if (!a.is_number_integer())
            fail(context, "'axis' must be an integer or an array of one integer");
        std::int64_t axis = a.get<std::int64_t>();
        const auto rank = static_cast<std::int64_t>(in.size());
        // A negative axis counts from the end, with the batch axis included in the rank: -1 on a
        // rank of 3 becomes 2.
        if (axis < 0)
            axis += rank;
        if (axis != rank - 1)
            fail(context, "'axis' " + a.dump() + " is not the last axis of " + shape_text(in) +
                              " (only the feature axis is supported)");
        axis_ = static_cast<std::size_t>(axis);
        if (in[axis_] < 0)
            fail(context, "the normalised axis must have a known size");
        const auto n = static_cast<std::size_t>(in[axis_]);
        const float epsilon = required(config, "epsilon", context).get<float>();
        const bool center = bool_key(config, "center", true, context);
        const bool scale = bool_key(config, "scale", true, context);
        const std::vector<float> mean = w.get("moving_mean", n);
        const std::vector<float> var = w.get("moving_variance", n);
        // A switched-off gamma becomes 1 and a switched-off beta 0, which leave the values
        // unchanged and let run use a single formula.
        const std::vector<float> gamma = scale ? w.get("gamma", n) : std::vector<float>(n, 1.0f);
        const std::vector<float> beta = center ? w.get("beta", n) : std::vector<float>(n, 0.0f);
        // Mean and variance count as parameters too: 64 features with both gamma and beta give
        // 256.
        params_ = n * (2 + (scale ? 1 : 0) + (center ? 1 : 0));
        mean_ = mean;
        beta_ = beta;
        factor_.resize(n);
        // The square root and division are done once here. A gamma of 1, a variance of 0.24 and an
        // epsilon of 0.01 give a factor of 1 / 0.5 = 2.
        for (std::size_t i = 0; i < n; ++i)
            factor_[i] = gamma[i] / std::sqrt(var[i] + epsilon);
    }

    dyn_shape infer(const dyn_shape& in) const override
    {
        if (in.size() <= axis_ || in[axis_] != static_cast<std::int64_t>(factor_.size()))
            fail(context_, "input " + shape_text(dyn_shape(in.begin() + 1, in.end())) + " does not have " +
                               std::to_string(factor_.size()) + " features on the normalised axis");
        return in;
    }

    void run(array& in, array& out) const override
    {
        if (in.dims.size() <= axis_ || in.dims[axis_] != factor_.size())
            fail(context_, "input shape mismatch");
        const std::size_t n = factor_.size();
        // Since the normalised axis is the last one, the axes before it can be treated as one long
        // list of rows. The max avoids a division by zero when there are no features.
        const std::size_t rows = volume(in.dims) / std::max<std::size_t>(n, 1);
        float* x = in.mutable_values();
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t i = 0; i < n; ++i)
                x[r * n + i] = (x[r * n + i] - mean_[i]) * factor_[i] + beta_[i];
        // The values were changed in place, so the same buffer becomes the output.
        out = std::move(in);
    }

    std::size_t parameter_count() const override { return params_; }

private:
    std::string context_;
    std::size_t axis_ = 1, params_ = 0;
    std::vector<float> mean_, factor_, beta_;
};

// Multiplies the last axis by a weight matrix, adds a bias and applies the activation. Leading
// axes are merged into rows, so a rank 3 input has the same weights applied at each time step.
class dense_layer final : public layer {
public:
    dense_layer(const nlohmann::json& config, const dyn_shape& in, const weight_source& w, const kernel_set& k,
                const std::string& context)
        : context_(context), kernels_(&k)
    {
        units_ = static_cast<std::size_t>(int_key(config, "units", context));
        act_ = activation_key(config, "activation", activation::linear, context);
        const bool use_bias = bool_key(config, "use_bias", true, context);
        if (in.size() < 2 || in.back() < 0)
            fail(context, "the last axis of the input must have a known size");
        inputs_ = static_cast<std::size_t>(in.back());
        // The array is passed to pack as it is, one row per input and one column per unit, with no
        // transposition as in the convolution.
        const std::vector<float> kernel = w.get("weights", float_count(inputs_, units_));
        weights_ = k.pack(kernel.data(), inputs_, units_);
        bias_ = use_bias ? w.get("bias", units_) : std::vector<float>(units_, 0.0f);
        params_ = kernel.size() + (use_bias ? units_ : 0);
    }

    dyn_shape infer(const dyn_shape& in) const override
    {
        if (in.size() < 2 || in.back() != static_cast<std::int64_t>(inputs_))
            fail(context_, "input " + shape_text(dyn_shape(in.begin() + 1, in.end())) + " does not end in " +
                               std::to_string(inputs_) + " features");
        // Only the last size changes; unknown leading sizes pass through.
        dyn_shape out = in;
        out.back() = static_cast<std::int64_t>(units_);
        return out;
    }

    void run(array& in, array& out) const override
    {
        if (in.dims.size() < 2 || in.dims.back() != inputs_)
            fail(context_, "input shape mismatch");
        // An input of {2, 8, 64} is treated as 16 rows of 64 values.
        const std::size_t rows = volume(in.dims) / inputs_;
        out.dims = in.dims;
        out.dims.back() = units_;
        out.view = nullptr;
        out.data.resize(float_count(rows, units_));
        kernels_->matmul(rows, in.values(), inputs_, weights_, out.data.data(), units_);
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t o = 0; o < units_; ++o)
                out.data[r * units_ + o] += bias_[o];
        // A width of units_ makes softmax normalise each row on its own.
        apply_activation(*kernels_, act_, out.data.data(), out.data.size(), units_);
    }

    std::size_t parameter_count() const override { return params_; }

private:
    std::string context_;
    const kernel_set* kernels_;
    std::size_t units_ = 0, inputs_ = 0, params_ = 0;
    activation act_ = activation::linear;
    packed_matrix weights_;
    std::vector<float> bias_;
};

constexpr std::size_t kMinChunkFrames = 32;

// LSTM, bare or in a Bidirectional wrapper. The input projections of both
// directions are one matrix product over a chunk of frames, computed just
// before the recurrence reaches it, so a long sequence never holds its whole
// projection (4 * units floats per frame and direction) at once; the
// recurrence then only adds h_{t-1} * U per step. Both directions advance in
// the same loop, each through its own chunk: the backward one from the last.
// Each direction uses only its own columns of a chunk, but projecting all of
// them keeps every value the same product, bit for bit, at every kernel level
// and chunk size (a product over a subset of columns is not always rounded
// the same way).
class lstm_layer final : public layer {
public:
    // Also decides the number of directions: none is a bare LSTM with one direction, the others
    // mean a forward and a backward pass whose states are combined as named.
    enum class merge { none, concat, sum, mul, ave };

    lstm_layer(const nlohmann::json& config, const dyn_shape& in, const weight_source& w, const kernel_set& k,
               merge merge_mode, const std::string& context)
        : context_(context), kernels_(&k), merge_(merge_mode)
    {
        expect_rank(in, 3, context);
        units_ = static_cast<std::size_t>(int_key(config, "units", context));
        cell_act_ = activation_key(config, "activation", activation::tanh, context);
        gate_act_ = activation_key(config, "recurrent_activation", activation::hard_sigmoid, context);
        // The step activates its values as flat runs with width 0, for which softmax would do
        // nothing.
        if (cell_act_ == activation::softmax || gate_act_ == activation::softmax)
            fail(context, "softmax is not supported inside a recurrent cell");
        const bool use_bias = bool_key(config, "use_bias", true, context);
        return_sequences_ = bool_key(config, "return_sequences", false, context);
        if (bool_key(config, "return_state", false, context))
            fail(context, "return_state is not supported");
        if (bool_key(config, "stateful", false, context))
            fail(context, "stateful recurrent layers are not supported");
        if (merge_ == merge::none && bool_key(config, "go_backwards", false, context))
            fail(context, "go_backwards is not supported");
        if (in[2] < 0)
            fail(context, "the feature count of the input must be known");
        inputs_ = static_cast<std::size_t>(in[2]);

        // Values per frame and direction: four blocks of u, three gates and the cell candidate.
        const std::size_t u = units_, g = 4 * u;
        dirs_ = merge_ == merge::none ? 1 : 2;
        // A bare layer looks up "weights", a wrapped one "forward_weights" and "backward_weights",
        // and likewise for the other arrays.
        const char* prefixes[2] = {merge_ == merge::none ? "" : "forward_", "backward_"};
        // Stored gate blocks are i, f, c, o per direction. The runtime keeps
        // the three sigmoid gates of all directions first and the cell
        // candidates after them, so each step activates two runs of values:
        //   column of (direction d, gate block b, unit j) = sigmoid_col or cell_col.
        const std::size_t zw = dirs_ * g;
        // Maps a stored column to its runtime place. With u = 2 and two directions, the candidate
        // (block 2) of direction 1, unit 0 goes to 12 + 2 + 0 = 14, and the output gate (block 3)
        // of direction 1, unit 1 goes to 6 + 4 + 1 = 11.
        auto column = [&](std::size_t d, std::size_t block, std::size_t j) {
            static constexpr std::size_t order[4] = {0, 1, 3, 2};  // i, f, c, o -> i, f, o | c
            const std::size_t b = order[block];
            return b < 3 ? d * 3 * u + b * u + j : dirs_ * 3 * u + d * u + j;
        };
        // Both directions share this matrix side by side, one row per input feature, so one
        // product projects a frame for both.
        std::vector<float> kernel(float_count(inputs_, zw));
        bias_.assign(zw, 0.0f);
        recurrent_.resize(dirs_);
        for (std::size_t d = 0; d < dirs_; ++d) {
            const std::string p = prefixes[d];
            const std::vector<float> wk = w.get(p + "weights", float_count(inputs_, g));
            const std::vector<float> wr = w.get(p + "recurrent_weights", float_count(u, g));
            const std::vector<float> b = use_bias ? w.get(p + "bias", g) : std::vector<float>(g, 0.0f);
            // Recurrent weights per direction: rows of [i f o | c].
            recurrent_[d].assign(u * g + kRecurrentPadding, 0.0f);
            for (std::size_t block = 0; block < 4; ++block)
                for (std::size_t j = 0; j < u; ++j) {
                    const std::size_t src = block * u + j;
                    const std::size_t dst = column(d, block, j);
                    // A recurrent matrix holds one direction, so its candidate columns start at 3
                    // * u, while column() places them behind the gates of all directions. With u =
                    // 2 and two directions, 12 is reduced by 6 to 6; with one direction nothing is
                    // subtracted.
                    const std::size_t rdst = column(0, block, j) - (block == 2 ? (dirs_ - 1) * 3 * u : 0);
                    for (std::size_t r = 0; r < inputs_; ++r)
                        kernel[r * zw + dst] = wk[r * g + src];
                    for (std::size_t r = 0; r < u; ++r)
                        recurrent_[d][r * g + rdst] = wr[r * g + src];
                    bias_[dst] = b[src];
                }
            // Sums over the directions, and leaves out the zero bias that stands in for an absent
            // one.
            params_ += wk.size() + wr.size() + (use_bias ? g : 0);
        }
        input_weights_ = k.pack(kernel.data(), inputs_, zw);
    }

    // Concatenation puts the two states side by side; the other modes give one state of units_
    // values.
    std::size_t out_width() const { return merge_ == merge::concat ? 2 * units_ : units_; }

    dyn_shape infer(const dyn_shape& in) const override
    {
        expect_rank(in, 3, context_);
        if (in[2] != static_cast<std::int64_t>(inputs_))
            fail(context_, "input has " + std::to_string(in[2]) + " features, the weights expect " +
                               std::to_string(inputs_));
        const auto w = static_cast<std::int64_t>(out_width());
        // An unknown step count is passed on as it is, since the recurrence works for any length.
        if (return_sequences_)
            return {in[0], in[1], w};
        return {in[0], w};
    }

    // Handles the sequences of the batch one after another. For each step it makes sure the chunk
    // needed by each direction is projected, then calls step, which appends the new states to a
    // history. That history is either the output itself or a buffer that write_output merges at
    // the end.
    void run(array& in, array& out) const override
    {
        check_dims(in.dims, 3, context_.c_str());
        if (in.dims[2] != inputs_)
            fail(context_, "input shape mismatch");
        const std::size_t batch = in.dims[0], steps = in.dims[1];
        const std::size_t u = units_, g = 4 * u, zw = dirs_ * g, hw = dirs_ * u;
        const std::size_t ow = out_width();
        if (return_sequences_)
            out.dims = {batch, steps, ow};
        else
            out.dims = {batch, ow};
        out.view = nullptr;
        // The zeros matter when there are no steps and only a final state is wanted: nothing else
        // writes to the output then.
        out.data.assign(float_count(batch, (return_sequences_ ? steps : 1) * ow), 0.0f);

        // Chunks of `size` frames, the last one taking the rest: no chunk is
        // shorter than kMinChunkFrames unless the whole sequence is, because
        // the generic kernel rounds products of very few rows differently
        // (they take its matrix-vector and coefficient-wise paths).
        const std::size_t size = std::max(recurrent_chunk_frames(), kMinChunkFrames);
        // With 4000 steps and a size of 1536 there are 2 chunks, the last one 4000 - 1536 = 2464
        // frames long. With 1000 steps there is one chunk of 1000.
        const std::size_t chunks = std::max<std::size_t>(1, steps / size);
        const std::size_t longest = steps - (chunks - 1) * size;
        // A sequence of one chunk is projected once for both directions.
        const std::size_t buffers = chunks == 1 ? 1 : dirs_;
        // Just the first `buffers` entries get memory; with a single chunk both directions read
        // z[0].
        float_buffer z[2];
        for (std::size_t d = 0; d < buffers; ++d)
            z[d].resize(float_count(longest, zw));
        // Concatenated or single-direction sequences are the state history
        // itself: the steps write their states straight into the output.
        const bool direct = return_sequences_ && (merge_ == merge::concat || merge_ == merge::none);
        // Reused for each sequence without clearing, because a step reads only the state written
        // by the step before it, and the first step reads zeros.
        float_buffer h(direct ? 0 : float_count(steps, hw));
        std::vector<float> cell(hw), gates(zw), tmp(hw), zero(units_, 0.0f);
        for (std::size_t b = 0; b < batch; ++b) {
            const float* x = in.values() + b * steps * inputs_;
            // In direct mode hw equals the output width, so a row of the history is exactly a row
            // of the output.
            float* states = direct ? out.data.data() + b * steps * hw : h.data();
            std::size_t held[2] = {chunks, chunks};  // chunk in each buffer; `chunks`: none
            const float* rows[2] = {nullptr, nullptr};
            // The cell state is carried from step to step, so it must be cleared here or one
            // sequence would influence the next.
            std::fill(cell.begin(), cell.end(), 0.0f);
            for (std::size_t s = 0; s < steps; ++s) {
                for (std::size_t d = 0; d < dirs_; ++d) {
                    // The backward direction walks through the frames from the last to the first.
                    const std::size_t t = d == 0 ? s : steps - 1 - s;
                    const std::size_t bd = d < buffers ? d : 0;
                    // The cap assigns the remainder to the last chunk: with 4000 steps and a size
                    // of 1536, frame 3500 would fall in chunk 2 but belongs to chunk 1.
                    const std::size_t c = std::min(t / size, chunks - 1);
                    // The projection is redone only when a direction enters another chunk. A
                    // shared buffer is filled once, by direction 0, and found ready by direction
                    // 1.
                    if (held[bd] != c) {
                        const std::size_t first = c * size, n = c + 1 == chunks ? steps - first : size;
                        kernels_->matmul(n, x + first * inputs_, inputs_, input_weights_, z[bd].data(), zw);
                        // The bias of all gates and candidates is added here, so step does not
                        // deal with it.
                        for (std::size_t r = 0; r < n; ++r)
                            for (std::size_t q = 0; q < zw; ++q)
                                z[bd][r * zw + q] += bias_[q];
                        held[bd] = c;
                    }
                    // Row of frame t inside its chunk: frame 3500 of chunk 1 is row 3500 - 1536 =
                    // 1964.
                    rows[d] = z[bd].data() + (t - c * size) * zw;
                }
                step(rows, states, s, steps, zero.data(), cell.data(), gates.data(), tmp.data());
            }
            if (!direct)
                write_output(h, steps, out.data.data() + b * (return_sequences_ ? steps : 1) * ow);
        }
    }

    std::size_t parameter_count() const override { return params_; }

private:
    // One time step of every direction: direction 0 reads frame s, direction
    // 1 frame steps - 1 - s, so the backward output stays aligned with input
    // time; z[d] is the projected frame direction d reads. Gates hold
    // [i f o] of each direction, then c of each direction.
    void step(const float* const* z, float* h, std::size_t s, std::size_t steps, const float* zero, float* c,
              float* gates, float* tmp) const
    {
        // sg is where the candidates begin, behind the gates of all directions: with u = 2 and two
        // directions, 12 of 16 values.
        const std::size_t u = units_, g = 4 * u, hw = dirs_ * u, sg = dirs_ * 3 * u;
        for (std::size_t d = 0; d < dirs_; ++d) {
            const std::size_t t = d == 0 ? s : steps - 1 - s;
            const float* zs = z[d] + d * 3 * u;
            const float* zc = z[d] + sg + d * u;
            float* gs = gates + d * 3 * u;
            float* gc = gates + sg + d * u;
            // The previous state in processing order is one row up for the forward direction and
            // one row down for the backward one. On the first step that row would lie outside the
            // history, so zeros are used.
            const float* hprev = s == 0 ? zero : h + (d == 0 ? t - 1 : t + 1) * hw + d * u;
            const float* rec = recurrent_[d].data();
            // Two calls are needed because, with two directions, a direction's gates and its
            // candidate are not adjacent in z. In rec they share rows of length g, so the
            // candidate call starts 3 * u further on.
            kernels_->recurrent_preactivation(zs, hprev, u, rec, g, 3 * u, gs);
            // This call uses the very end of the matrix, so reading whole registers here depends
            // on the padding that the constructor appended.
            kernels_->recurrent_preactivation(zc, hprev, u, rec + 3 * u, g, u, gc);
        }
        // One call covers the gates of all directions and the next one their candidates, which is
        // what the column order is arranged for.
        apply_activation(*kernels_, gate_act_, gates, sg, 0);
        apply_activation(*kernels_, cell_act_, gates + sg, hw, 0);
        for (std::size_t d = 0; d < dirs_; ++d) {
            const float* gs = gates + d * 3 * u;
            const float* gc = gates + sg + d * u;
            float* cd = c + d * u;
            // The new cell state is forget gate times old state plus input gate times candidate.
            // It is also copied to tmp, because the activation below must not alter the state
            // carried to the next step.
            for (std::size_t j = 0; j < u; ++j)
                tmp[d * u + j] = cd[j] = gs[u + j] * cd[j] + gs[j] * gc[j];
        }
        apply_activation(*kernels_, cell_act_, tmp, hw, 0);
        for (std::size_t d = 0; d < dirs_; ++d) {
            const std::size_t t = d == 0 ? s : steps - 1 - s;
            // The output gate is the third block of the direction's gates, after the input and
            // forget gates.
            const float* o = gates + d * 3 * u + 2 * u;
            // Stored at input time t, not at step s, so that both directions of a row describe the
            // same frame.
            float* hout = h + t * hw + d * u;
            for (std::size_t j = 0; j < u; ++j)
                hout[j] = o[j] * tmp[d * u + j];
        }
    }

    // The merged output from the state history h (steps x directions x u).
    void write_output(const float_buffer& h, std::size_t steps, float* out) const
    {
        const std::size_t u = units_, hw = dirs_ * u;
        // Without this test steps - 1 would wrap below. The output keeps the zeros it got in run.
        if (steps == 0)
            return;
        const std::size_t rows = return_sequences_ ? steps : 1;
        for (std::size_t r = 0; r < rows; ++r) {
            // Without sequences: the forward state after the last frame and
            // the backward state after the first.
            const float* fwd = h.data() + (return_sequences_ ? r : steps - 1) * hw;
            // In a history row the backward state follows the u forward values. With merge::none
            // there is no backward state, and the pointer is not read.
            const float* bwd = h.data() + (return_sequences_ ? r : 0) * hw + u;
            float* o = out + r * out_width();
            // none and concat arrive here only when a single final state is wanted, since run
            // writes their full sequences directly.
            switch (merge_) {
            case merge::none:
                std::copy_n(fwd, u, o);
                break;
            case merge::concat:
                std::copy_n(fwd, u, o);
                std::copy_n(bwd, u, o + u);
                break;
            case merge::sum:
                for (std::size_t j = 0; j < u; ++j)
                    o[j] = fwd[j] + bwd[j];
                break;
            case merge::mul:
                for (std::size_t j = 0; j < u; ++j)
                    o[j] = fwd[j] * bwd[j];
                break;
            case merge::ave:
                for (std::size_t j = 0; j < u; ++j)
                    o[j] = (fwd[j] + bwd[j]) / 2.0f;
                break;
            }
        }
    }

    std::string context_;
    const kernel_set* kernels_;
    merge merge_;
    std::size_t units_ = 0, inputs_ = 0, dirs_ = 1, params_ = 0;
    bool return_sequences_ = false;
    activation cell_act_ = activation::tanh, gate_act_ = activation::hard_sigmoid;
    // Input projection of all directions, packed by kernels_ and usable only with its matmul.
    packed_matrix input_weights_;
    // One unpacked matrix per direction, u rows of 4 * u floats followed by kRecurrentPadding
    // zeros.
    std::vector<std::vector<float>> recurrent_;
    std::vector<float> bias_;
};

}  // namespace

namespace {
constexpr std::size_t kDefaultRecurrentChunkFrames = 1536;
// Shared by the whole process. A run reads it once at its start, so a change affects later runs
// and not one in progress.
std::atomic<std::size_t> g_recurrent_chunk_frames{kDefaultRecurrentChunkFrames};
}  // namespace

std::size_t recurrent_chunk_frames() { return g_recurrent_chunk_frames.load(); }

// Zero restores the default. Small values are accepted here, but run raises them to
// kMinChunkFrames.
void set_recurrent_chunk_frames(std::size_t frames)
{
    g_recurrent_chunk_frames.store(frames == 0 ? kDefaultRecurrentChunkFrames : frames);
}

// Builds the layer for a class name, given the shape that will reach it. Each path either returns
// a layer or throws with the context in the message. The layers with packed weights keep a pointer
// to kernels, so it must outlive them.
std::unique_ptr<layer> make_layer(const std::string& class_name, const nlohmann::json& config,
                                  const dyn_shape& in, const weight_source& weights, const kernel_set& kernels,
                                  const std::string& context)
{
    // Dropout acts during training only, so at inference it passes its input through unchanged.
    if (class_name == "Dropout" || class_name == "InputLayer")
        return std::make_unique<identity_layer>();
    if (class_name == "Flatten") {
        // Flattening keeps the values in their stored order, which matches the model only when the
        // channels come last.
        if (config.contains("data_format") && config.at("data_format") != "channels_last")
            fail(context, "only channels_last is supported");
        return std::make_unique<flatten_layer>();
    }
    if (class_name == "Conv1D")
        return std::make_unique<conv1d_layer>(config, in, weights, kernels, context);
    if (class_name == "MaxPooling1D")
        return std::make_unique<max_pooling1d_layer>(config, in, context);
    if (class_name == "BatchNormalization")
        return std::make_unique<batch_normalization_layer>(config, in, weights, context);
    if (class_name == "Dense")
        return std::make_unique<dense_layer>(config, in, weights, kernels, context);
    if (class_name == "LSTM")
        return std::make_unique<lstm_layer>(config, in, weights, kernels, lstm_layer::merge::none, context);
    if (class_name == "Bidirectional") {
        // The wrapper holds the merge mode itself, while units, activations and the other cell
        // settings come from the config of the layer inside it.
        const nlohmann::json& inner = required(config, "layer", context);
        const std::string inner_class = required(inner, "class_name", context).get<std::string>();
        if (inner_class != "LSTM")
            fail(context, "Bidirectional wraps unsupported layer class '" + inner_class + "'");
        const nlohmann::json& mode_json = required(config, "merge_mode", context);
        // A null merge_mode is refused here as well, because the two directions must be combined
        // into one array.
        if (!mode_json.is_string())
            fail(context, "'merge_mode' must be one of concat, sum, mul, ave");
        const std::string mode = mode_json.get<std::string>();
        using merge = lstm_layer::merge;
        // merge::none is left out on purpose of this table, so a wrapped layer ends up with two
        // directions.
        static constexpr std::pair<const char*, merge> kModes[] = {
            {"concat", merge::concat}, {"sum", merge::sum}, {"mul", merge::mul}, {"ave", merge::ave}};
        for (const auto& [n, m] : kModes)
            if (mode == n)
                return std::make_unique<lstm_layer>(required(inner, "config", context), in, weights, kernels, m,
                                                    context);
        fail(context, "unsupported merge_mode '" + mode + "'");
    }
    fail(context, "unknown layer class '" + class_name + "'");
}

}  // namespace fdeep::internal

/*
 * Loads a Keras model from JSON text and evaluates it on tensors. load parses the text,
 * build_graph turns the layer list into nodes stored so that each one follows the node it reads,
 * and run_tests can then compare predictions with the stored test cases. predict walks the nodes
 * in that order, passing arrays from producer to consumer and dropping each one when its consumer
 * count reaches zero. Runs of TimeDistributed layers that feed only each other go through
 * run_chunked, other layers through run_node. The public model methods forward to the model_impl
 * that load filled.
 */
#include "base64.hpp"
#include "kernels.hpp"
#include "layers.hpp"

#include <fdeep/fdeep.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <unordered_map>

namespace fdeep {
namespace internal {

namespace {

using json = nlohmann::json;

// Frames per chunk when a run of TimeDistributed layers is evaluated chunk
// by chunk: small enough that the widest intermediate stays in the L2 cache.
constexpr std::size_t kChunkFloats = 1 << 16;

// Throws the library's own error type, so a failure raised inside load is not caught by its
// json::exception handler and keeps its message.
[[noreturn]] void fail(const std::string& message) { throw error("fdeep: " + message); }

// Returns a reference into obj, which therefore has to outlive the result. Only presence is
// checked here: a value of the wrong type makes the later get<>() throw a json exception, which
// load turns into an fdeep error.
const json& key(const json& obj, const char* name, const std::string& context)
{
    if (!obj.is_object() || !obj.contains(name))
        fail(context + ": missing key '" + name + "'");
    return obj.at(name);
}

// Maps null to -1, so [null, 32] becomes {-1, 32}. A literal -1 in the JSON is rejected, which
// leaves null as the one way to state a free dimension; 0 is accepted.
dyn_shape parse_shape(const json& j, const std::string& context)
{
    if (!j.is_array() || j.empty() || j.size() > 5)
        fail(context + ": a shape must be an array of 1 to 5 dimensions");
    dyn_shape s;
    for (const json& d : j) {
        if (d.is_null())
            s.push_back(-1);
        else if (d.is_number_integer() && d.get<std::int64_t>() >= 0 && d.get<std::int64_t>() <= kMaxDimension)
            s.push_back(d.get<std::int64_t>());
        else
            fail(context + ": invalid dimension " + d.dump());
    }
    return s;
}

// A free dimension matches any size, but the ranks must be equal: {-1, 32} agrees with {10, 32},
// while {10} and {10, 1} do not agree. The relation is not transitive, since {5} and {7} both
// agree with {-1}.
bool shapes_agree(const dyn_shape& a, const dyn_shape& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] >= 0 && b[i] >= 0 && a[i] != b[i])
            return false;
    return true;
}

// Takes the layer name out of a Keras connection such as ["dense", 0, 0]. Entries after the third
// are ignored. The two indices must be 0 because a node here stands for a whole layer with a
// single output.
std::string connection_layer(const json& c, const std::string& context)
{
    if (!c.is_array() || c.size() < 3 || !c[0].is_string() || !c[1].is_number_integer() ||
        !c[2].is_number_integer())
        fail(context + ": malformed connection " + c.dump());
    if (c[1].get<std::int64_t>() != 0 || c[2].get<std::int64_t>() != 0)
        fail(context + ": only the first node and tensor of a layer can be used, got " + c.dump());
    return c[0].get<std::string>();
}

}  // namespace

// One layer of the graph, with links to other nodes kept as indices into model_impl::nodes, so
// they stay valid when that vector grows.
struct node {
    std::string name;
    std::unique_ptr<layer> op;
    bool time_distributed = false;
    int input = -1;  // index of the producing node, -1 for a model input
    // Position in the architecture's input_layers, -1 for other nodes. predict fills nodes with a
    // value of 0 or more from the caller's tensors and does not run their op.
    int model_input = -1;
    // For a wrapped layer the first entry is the frame axis, which is part of this shape and not
    // the dropped batch axis.
    dyn_shape shape;  // output shape without the batch axis
    // Number of needed nodes that read this one, plus one for each time it is listed as a model
    // output. predict copies it into a countdown, so it has to be final when build_graph returns.
    int consumers = 0;
    bool is_output = false;
    bool needed = false;  // some model output depends on it
};

// Filled once by build_graph and only read afterwards: predict is const and keeps the state of a
// run in local variables.
class model_impl {
public:
    std::string name;
    std::string hash;
    // Each node comes after the node it reads. predict relies on this order and does no sorting of
    // its own.
    std::vector<node> nodes;
    std::vector<int> inputs;   // node per model input
    std::vector<int> outputs;  // node per model output
    // Without the batch axis and with -1 for free dimensions, in the order of input_layers and
    // output_layers.
    std::vector<dyn_shape> input_shapes, output_shapes;
    // Not owned; the kernel set has to outlive the model.
    const kernel_set* kernels = nullptr;
    std::size_t parameters = 0;

    // Inputs held only by `in` are released once their last consumer ran.
    tensors predict(tensors in) const;

private:
    void run_node(const node& n, array& in, array& out) const;
    void run_chunked(std::size_t first, std::size_t last, array& in, array& out) const;
};

namespace {

// A bare layer sees one batch entry; a wrapped one sees the frames as the batch.
dyn_shape batched(const node& n, const dyn_shape& s)
{
    // For example {-1, 64} stays as it is for a wrapped layer, whose frame axis serves as the
    // batch, and becomes {1, -1, 64} for a bare one.
    if (n.time_distributed)
        return s;
    dyn_shape b{1};
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

}  // namespace

void model_impl::run_node(const node& n, array& in, array& out) const
{
    if (n.time_distributed) {
        n.op->run(in, out);
        return;
    }
    // An input of {50, 64} reaches a bare layer as {1, 50, 64}, and a result of {1, 50, 32} is
    // stored as {50, 32}. The caller's `in` keeps the extra axis and may have lost its values to
    // the layer, so it must not be used again after this call.
    in.dims.insert(in.dims.begin(), 1);
    n.op->run(in, out);
    out.dims.erase(out.dims.begin());
}

// Runs nodes first..last (a chain of TimeDistributed layers) a few frames at
// a time, so that the per-frame intermediates stay small.
void model_impl::run_chunked(std::size_t first, std::size_t last, array& in, array& out) const
{
    const std::size_t frames = in.dims[0];
    std::vector<std::size_t> frame_dims(in.dims.begin() + 1, in.dims.end());
    const std::size_t in_frame = volume(frame_dims);
    // Widest per-frame intermediate of the chain, from the shapes of one frame.
    dyn_shape s{1};
    for (std::size_t d : frame_dims)
        s.push_back(static_cast<std::int64_t>(d));
    // The chunk size is set by the largest array the chain touches, so the input frame counts as
    // well as the layer outputs.
    std::size_t widest = in_frame;
    for (std::size_t i = first; i <= last; ++i) {
        // Infers with a batch of one frame, so the product of the remaining dimensions is the
        // number of floats per frame. After the loop, s holds the output shape of the last layer.
        s = nodes[i].op->infer(s);
        std::int64_t v = 1;
        for (std::size_t k = 1; k < s.size(); ++k)
            v *= s[k];
        widest = std::max(widest, static_cast<std::size_t>(std::max<std::int64_t>(v, 1)));
    }
    std::vector<std::size_t> out_frame_dims;
    for (std::size_t k = 1; k < s.size(); ++k)
        out_frame_dims.push_back(static_cast<std::size_t>(s[k]));
    const std::size_t out_frame = volume(out_frame_dims);
    // With a widest frame of 8192 floats a chunk has 65536 / 8192 = 8 frames. Frames wider than
    // 65536 floats would give 0, and the loop below would never advance, hence the lower bound of
    // 1.
    const std::size_t chunk = std::max<std::size_t>(1, kChunkFloats / std::max<std::size_t>(widest, 1));

    out.dims = {frames};
    out.dims.insert(out.dims.end(), out_frame_dims.begin(), out_frame_dims.end());
    // The allocator leaves these floats uninitialised; the chunks below cover all frames without
    // gaps and so write each of them.
    out.data.resize(frames * out_frame);
    for (std::size_t f0 = 0; f0 < frames; f0 += chunk) {
        // The last chunk may be shorter: 20 frames in chunks of 8 run as 8, 8 and 4, starting at
        // frames 0, 8 and 16.
        const std::size_t n = std::min(chunk, frames - f0);
        array a;
        a.dims = {n};
        a.dims.insert(a.dims.end(), frame_dims.begin(), frame_dims.end());
        // Borrows the chunk's frames from `in` without copying. A layer that asks for
        // mutable_values() gets its own copy of just this chunk, so the frames of later chunks
        // stay untouched.
        a.view = in.values() + f0 * in_frame;
        for (std::size_t i = first; i <= last; ++i) {
            array b;
            nodes[i].op->run(a, b);
            a = std::move(b);
        }
        // Guards the copy below, which trusts the size computed from infer. A layer whose run
        // disagrees with its infer would otherwise make it read past the end of `a`.
        if (volume(a.dims) != n * out_frame)
            fail("internal shape mismatch in a TimeDistributed chain");
        std::copy_n(a.values(), n * out_frame, out.data.begin() + static_cast<std::ptrdiff_t>(f0 * out_frame));
    }
    if (frames == 0)
        out.data.clear();
}

// Runs the needed nodes in stored order and returns one freshly allocated tensor per model output.
// `in` is taken by value so that its entries can be dropped during the run.
tensors model_impl::predict(tensors in) const
{
    if (in.size() != inputs.size())
        fail("the model takes " + std::to_string(inputs.size()) + " input tensor(s), got " +
             std::to_string(in.size()));
    // An empty entry is a node that has not run, was merged into a chain, or whose values its last
    // consumer has taken.
    std::vector<std::optional<array>> values(nodes.size());
    std::vector<int> pending(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i)
        pending[i] = nodes[i].consumers;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const tensor_shape& ts = in[i].shape();
        dyn_shape given(ts.dimensions().begin(), ts.dimensions().end());
        // The given shape is concrete, so this compares only the dimensions the model fixes. The
        // layers then run with the actual sizes.
        if (!shapes_agree(given, input_shapes[i]))
            fail("input " + std::to_string(i) + " has shape " + ts.to_string() + ", the model expects " +
                 shape_text(input_shapes[i]));
        array a;
        a.dims = ts.dimensions();
        // Borrowed from in[i], so that tensor has to stay alive while any array still views it;
        // the release step at the end of the loop checks for this.
        a.view = in[i].as_vector()->data();
        values[static_cast<std::size_t>(inputs[i])] = std::move(a);
    }

    // Hands over the input of node i. With two consumers the first call counts down from 2 to 1
    // and copies the array, and the second reaches 0 and moves it out, so the last consumer can
    // reuse the buffer. Copying a borrowed array copies only its pointer. Call it once per
    // consumer, or the count runs out early.
    auto take_input = [&](std::size_t i) {
        const auto src = static_cast<std::size_t>(nodes[i].input);
        array a;
        if (--pending[src] == 0 && !nodes[src].is_output)
            a = std::move(*values[src]), values[src].reset();
        else
            a = *values[src];
        return a;
    };

    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].model_input >= 0 || !nodes[i].needed)
            continue;
        // Extend over following TimeDistributed layers that only feed each other.
        std::size_t last = i;
        // If nodes 3, 4 and 5 are wrapped and each reads the one before, i = 3 and last = 5. The
        // results of 3 and 4 are then never stored in values, which is why a link may have only
        // one consumer and must not be a model output.
        if (nodes[i].time_distributed)
            while (last + 1 < nodes.size() && nodes[last + 1].time_distributed && nodes[last + 1].needed &&
                   nodes[last + 1].input == static_cast<int>(last) && nodes[last].consumers == 1 &&
                   !nodes[last].is_output)
                ++last;
        array a = take_input(i);
        array out;
        // A single layer has no intermediates to keep small, and a single frame cannot be split,
        // so both take the plain path.
        if (last > i && !a.dims.empty() && a.dims[0] > 1)
            run_chunked(i, last, a, out);
        else {
            for (std::size_t k = i; k <= last; ++k) {
                array b;
                run_node(nodes[k], a, b);
                a = std::move(b);
            }
            out = std::move(a);
        }
        values[last] = std::move(out);
        // Skips the nodes the chain has already covered; the loop increment then moves on to the
        // node after it.
        i = last;
        // A model input nothing else reads any more, not even through a
        // layer that passed its values on unchanged: drop this run's hold on
        // them (freed here when the caller handed them over).
        for (std::size_t k = 0; k < inputs.size(); ++k) {
            const auto n = static_cast<std::size_t>(inputs[k]);
            if (pending[n] != 0 || nodes[n].is_output || in[k].empty())
                continue;
            const float* first = in[k].as_vector()->data();
            const float* end = first + in[k].as_vector()->size();
            // Looks for a live array that points into this input's buffer. std::less and
            // std::less_equal are used because they give a total order for pointers into unrelated
            // buffers, which the built-in operators do not guarantee.
            const bool viewed = std::any_of(values.begin(), values.end(), [&](const std::optional<array>& v) {
                return v && v->view != nullptr && std::less_equal<>()(first, v->view) && std::less<>()(v->view, end);
            });
            if (!viewed)
                in[k] = tensor();
        }
    }

    tensors result;
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        array& a = *values[static_cast<std::size_t>(outputs[k])];
        dyn_shape got(a.dims.begin(), a.dims.end());
        // Checked again with the real sizes, since at load time a free dimension on either side
        // agrees with anything.
        if (!shapes_agree(got, output_shapes[k]))
            fail("output " + std::to_string(k) + " has shape " + shape_text(got) + ", the model declares " +
                 shape_text(output_shapes[k]));
        if (a.dims.empty() || a.dims.size() > 5)
            fail("output " + std::to_string(k) + " has an unsupported rank");
        // Copies the values because the array may still be a view of an input tensor; the result
        // must not depend on that tensor's lifetime.
        result.emplace_back(tensor_shape(a.dims), std::make_shared<float_vec>(a.values(), a.values() + volume(a.dims)));
    }
    return result;
}

namespace {

// Fills m from the parsed JSON and throws on the first mismatch, so m is usable only after a
// normal return. Layers are built in list order because each needs the shape of its input.
void build_graph(model_impl& m, const json& root, const kernel_set& kernels)
{
    const json& arch = key(root, "architecture", "model");
    const std::string cls = key(arch, "class_name", "architecture").get<std::string>();
    if (cls != "Functional" && cls != "Model")
        fail("architecture class '" + cls + "' is not supported (expected Functional or Model)");
    const json& config = key(arch, "config", "architecture");
    m.name = config.contains("name") && config.at("name").is_string() ? config.at("name").get<std::string>()
                                                                       : std::string();
    const json& format = key(root, "image_data_format", "model");
    if (format != "channels_last")
        fail("image_data_format must be channels_last");
    for (const json& s : key(root, "input_shapes", "model"))
        m.input_shapes.push_back(parse_shape(s, "input_shapes"));
    for (const json& s : key(root, "output_shapes", "model"))
        m.output_shapes.push_back(parse_shape(s, "output_shapes"));
    const json& params = key(root, "trainable_params", "model");
    // contains() simply returns false on a non-object, so without this check each layer would look
    // as if it had no weights.
    if (!params.is_object())
        fail("trainable_params must be an object");

    const json& input_layers = key(config, "input_layers", "architecture");
    const json& output_layers = key(config, "output_layers", "architecture");
    if (!input_layers.is_array() || input_layers.empty() || !output_layers.is_array() || output_layers.empty())
        fail("architecture: input_layers and output_layers must be non-empty arrays");
    // Equal counts make a position in input_names a valid index into m.input_shapes, which the
    // InputLayer branch below depends on.
    if (input_layers.size() != m.input_shapes.size())
        fail("architecture has " + std::to_string(input_layers.size()) + " inputs but input_shapes has " +
             std::to_string(m.input_shapes.size()));
    if (output_layers.size() != m.output_shapes.size())
        fail("architecture has " + std::to_string(output_layers.size()) + " outputs but output_shapes has " +
             std::to_string(m.output_shapes.size()));
    std::vector<std::string> input_names, output_names;
    for (const json& c : input_layers)
        input_names.push_back(connection_layer(c, "input_layers"));
    for (const json& c : output_layers)
        output_names.push_back(connection_layer(c, "output_layers"));

    std::unordered_map<std::string, int> index;
    const json& layers = key(config, "layers", "architecture");
    if (!layers.is_array())
        fail("architecture: layers must be an array");
    for (const json& l : layers) {
        const std::string name = key(l, "name", "layer").get<std::string>();
        const std::string context = "layer '" + name + "'";
        std::string lcls = key(l, "class_name", context).get<std::string>();
        // A pointer, because a TimeDistributed wrapper later redirects it to the config of the
        // layer inside.
        const json* lconfig = &key(l, "config", context);
        if (index.count(name))
            fail("duplicate " + context);
        node n;
        n.name = name;
        const json& inbound = key(l, "inbound_nodes", context);
        if (!inbound.is_array())
            fail(context + ": inbound_nodes must be an array");
        dyn_shape in_shape;
        if (lcls == "InputLayer") {
            if (!inbound.empty())
                fail(context + ": an InputLayer takes no inbound nodes");
            const auto it = std::find(input_names.begin(), input_names.end(), name);
            if (it == input_names.end())
                fail(context + " is not listed in input_layers");
            n.model_input = static_cast<int>(it - input_names.begin());
            dyn_shape declared = parse_shape(key(*lconfig, "batch_input_shape", context), context);
            // Drops the batch axis, so [null, 100, 8] is compared as {100, 8}. parse_shape rejects
            // an empty array, so there is an element to erase.
            declared.erase(declared.begin());
            const dyn_shape& stored = m.input_shapes[static_cast<std::size_t>(n.model_input)];
            if (!shapes_agree(declared, stored))
                fail(context + ": batch_input_shape " + shape_text(declared) + " disagrees with input_shapes " +
                     shape_text(stored));
            // Later layers see the shape from input_shapes, also where batch_input_shape leaves a
            // dimension free and this one fixes it, or the reverse.
            n.shape = stored;
            n.op = make_layer(lcls, *lconfig, {}, weight_source(nullptr, name), kernels, context);
        } else {
            // The expected form is [[["src", 0, 0]]]: one node holding one connection. Layers that
            // merge several inputs are refused here.
            if (inbound.size() != 1 || !inbound[0].is_array() || inbound[0].size() != 1)
                fail(context + ": expected exactly one inbound node with one tensor");
            const std::string src = connection_layer(inbound[0][0], context);
            // The index holds only layers already built, so a forward reference or a cycle fails
            // here. This is what guarantees the execution order of m.nodes.
            const auto it = index.find(src);
            if (it == index.end())
                fail(context + ": inbound layer '" + src + "' is unknown or not defined before it");
            n.input = it->second;
            m.nodes[static_cast<std::size_t>(n.input)].consumers += 1;
            in_shape = m.nodes[static_cast<std::size_t>(n.input)].shape;

            const json* wparams = params.contains(name) ? &params.at(name) : nullptr;
            // Looks up weights by the outer layer's name, also for a wrapped layer. It points into
            // the JSON tree, which load destroys before returning, so a layer must not keep it for
            // use in run.
            const weight_source weights(wparams, name);
            if (lcls == "TimeDistributed") {
                n.time_distributed = true;
                const json& inner = key(*lconfig, "layer", context);
                lcls = key(inner, "class_name", context).get<std::string>();
                lconfig = &key(inner, "config", context);
                if (lcls == "LSTM" || lcls == "Bidirectional" || lcls == "TimeDistributed" || lcls == "InputLayer")
                    fail(context + ": TimeDistributed(" + lcls + ") is not supported");
                // One axis is the frames and at least one more must remain for the wrapped layer.
                if (in_shape.size() < 2)
                    fail(context + ": TimeDistributed needs an input of rank 2 or more, got " +
                         shape_text(in_shape));
            }
            const dyn_shape bin = batched(n, in_shape);
            n.op = make_layer(lcls, *lconfig, bin, weights, kernels, context);
            dyn_shape bout = n.op->infer(bin);
            if (!n.time_distributed)
                bout.erase(bout.begin());
            n.shape = bout;
            if (n.time_distributed) {
                // Both stored values are ranks that include the frame axis: an input of {-1, 64}
                // needs td_input_len 2. Small whole numbers are exact in float, so a direct
                // comparison works.
                const float tin = weights.get("td_input_len", 1)[0];
                const float tout = weights.get("td_output_len", 1)[0];
                if (tin != static_cast<float>(in_shape.size()) || tout != static_cast<float>(n.shape.size()))
                    fail(context + ": td_input_len/td_output_len do not match the input and output ranks " +
                         std::to_string(in_shape.size()) + "/" + std::to_string(n.shape.size()));
            }
            m.parameters += n.op->parameter_count();
        }
        index[name] = static_cast<int>(m.nodes.size());
        m.nodes.push_back(std::move(n));
    }
    for (const std::string& in : input_names) {
        const auto it = index.find(in);
        if (it == index.end() || m.nodes[static_cast<std::size_t>(it->second)].model_input < 0)
            fail("input layer '" + in + "' is not an InputLayer of the model");
        // Stored in input_layers order, which is the order in which predict expects its tensors,
        // whatever the order of the layers list.
        m.inputs.push_back(it->second);
    }
    for (std::size_t k = 0; k < output_names.size(); ++k) {
        const auto it = index.find(output_names[k]);
        if (it == index.end())
            fail("output layer '" + output_names[k] + "' does not exist");
        node& n = m.nodes[static_cast<std::size_t>(it->second)];
        if (!shapes_agree(n.shape, m.output_shapes[k]))
            fail("output layer '" + n.name + "' gives shape " + shape_text(n.shape) +
                 " but output_shapes declares " + shape_text(m.output_shapes[k]));
        n.is_output = true;
        // No node counts this consumer down, so the value survives until predict builds its
        // results.
        n.consumers += 1;
        m.outputs.push_back(it->second);
    }
    // Layers no output depends on are never run; their inputs lose a consumer.
    for (int o : m.outputs)
        for (int i = o; i >= 0 && !m.nodes[static_cast<std::size_t>(i)].needed;
             i = m.nodes[static_cast<std::size_t>(i)].input)
            m.nodes[static_cast<std::size_t>(i)].needed = true;
    // A node read by one needed and one unneeded layer goes from 2 consumers to 1. Without this
    // its countdown would stop at 1, so its buffer would be held to the end of the run and it
    // could not be joined into a chain.
    for (const node& n : m.nodes)
        if (!n.needed && n.input >= 0)
            m.nodes[static_cast<std::size_t>(n.input)].consumers -= 1;
    m.kernels = &kernels;
}

// Builds a tensor from a shape and its encoded values. The shape must not contain null, because
// the tensor needs concrete sizes.
tensor parse_test_tensor(const json& j, const std::string& what)
{
    const dyn_shape s = parse_shape(key(j, "shape", what), what);
    std::vector<std::size_t> dims;
    for (std::int64_t d : s) {
        if (d < 0)
            fail(what + ": test tensors need a fixed shape");
        dims.push_back(static_cast<std::size_t>(d));
    }
    return tensor(tensor_shape(dims), decode_floats(key(j, "values", what), what));
}

// Throws at the first difference, so later cases are not run. epsilon is an absolute tolerance per
// element, not relative to the expected value.
void run_tests(const model_impl& m, const json& tests, float epsilon,
               const std::function<void(std::string)>& logger)
{
    if (!tests.is_array())
        fail("tests must be an array");
    for (std::size_t c = 0; c < tests.size(); ++c) {
        const std::string what = "test case " + std::to_string(c);
        tensors inputs, expected;
        for (const json& t : key(tests[c], "inputs", what))
            inputs.push_back(parse_test_tensor(t, what + " input"));
        for (const json& t : key(tests[c], "outputs", what))
            expected.push_back(parse_test_tensor(t, what + " output"));
        const tensors got = m.predict(inputs);
        if (got.size() != expected.size())
            fail(what + ": the model gives " + std::to_string(got.size()) + " outputs, the test expects " +
                 std::to_string(expected.size()));
        for (std::size_t k = 0; k < got.size(); ++k) {
            // Equal shapes also mean equal element counts, which keeps e[i] in range below.
            if (got[k].shape() != expected[k].shape())
                fail(what + ", output " + std::to_string(k) + ": shape " + got[k].shape().to_string() +
                     ", expected " + expected[k].shape().to_string());
            const float_vec& g = *got[k].as_vector();
            const float_vec& e = *expected[k].as_vector();
            for (std::size_t i = 0; i < g.size(); ++i) {
                if (std::isnan(g[i]) && std::isnan(e[i]))
                    continue;
                // Written as a negated <= so that a NaN on just one side fails: the comparison is
                // then false, whereas a plain > would let it pass.
                if (!(std::fabs(g[i] - e[i]) <= epsilon)) {
                    std::ostringstream msg;
                    // Nine significant digits are enough to tell any two different floats apart,
                    // so the message cannot show the same number twice for a mismatch.
                    msg.precision(9);
                    msg << what << ", output " << k << ", element " << i << ": got " << g[i] << ", expected "
                        << e[i] << " (tolerance " << epsilon << ")";
                    fail("verification failed: " + msg.str());
                }
            }
        }
        logger("fdeep: " + what + " passed");
    }
}

// Builds the whole model before handing it out: if parsing, building or verification throws, the
// caller gets no model. logger is called without a test, so it must hold a callable.
model load(const char* begin, const char* end, bool verify, const std::function<void(std::string)>& logger,
           float_type epsilon, const layer_creators& creators)
{
    if (!creators.empty())
        fail("custom layer creators are not supported");
    const auto start = std::chrono::steady_clock::now();
    auto m = std::make_shared<model_impl>();
    try {
        const json root = json::parse(begin, end);
        if (!root.is_object())
            fail("the model text is not a JSON object");
        const kernel_set& kernels = active_kernels();
        build_graph(*m, root, kernels);
        if (root.contains("hash") && root.at("hash").is_string())
            m->hash = root.at("hash").get<std::string>();
        // Taken before the tests, so the logged time covers parsing and building only.
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        logger("fdeep: loaded model '" + m->name + "' (" + std::to_string(m->parameters) + " parameters, " +
               kernels.name + " kernels) in " + std::to_string(secs) + " s");
        if (verify) {
            if (root.contains("tests"))
                run_tests(*m, root.at("tests"), epsilon, logger);
            else
                logger("fdeep: the model has no test cases to verify");
        }
    } catch (const json::exception& e) {
        fail(std::string("malformed model JSON: ") + e.what());
    }
    return model(std::move(m));
}

}  // namespace
}  // namespace internal

// The accessors below go through here, so a model without an implementation gives an error instead
// of a null dereference.
const internal::model_impl& model::impl() const
{
    if (!impl_)
        throw error("fdeep: the model is not loaded");
    return *impl_;
}

// With this overload the caller keeps holding the inputs, so dropping them inside predict frees
// nothing. The rvalue overload hands them over, and their memory can be freed in the middle of the
// run.
tensors model::predict(const tensors& inputs) const { return impl().predict(inputs); }
tensors model::predict(tensors&& inputs) const { return impl().predict(std::move(inputs)); }
const std::string& model::name() const { return impl().name; }
const std::string& model::hash() const { return impl().hash; }
std::size_t model::parameter_count() const { return impl().parameters; }

namespace {
// A free dimension is reported as 0, so {-1, 32} becomes {0, 32}. A dimension declared as 0 looks
// the same to the caller.
std::vector<std::vector<std::size_t>> public_shapes(const std::vector<internal::dyn_shape>& shapes)
{
    std::vector<std::vector<std::size_t>> out;
    for (const auto& s : shapes) {
        std::vector<std::size_t> d;
        for (std::int64_t v : s)
            d.push_back(v < 0 ? 0 : static_cast<std::size_t>(v));
        out.push_back(d);
    }
    return out;
}
}  // namespace

std::vector<std::vector<std::size_t>> model::get_input_shapes() const { return public_shapes(impl().input_shapes); }
std::vector<std::vector<std::size_t>> model::get_output_shapes() const
{
    return public_shapes(impl().output_shapes);
}

model read_model(std::istream& model_stream, bool verify, const std::function<void(std::string)>& logger,
                 float_type verify_epsilon, const layer_creators& custom_layer_creators)
{
    // Reads raw characters up to the end of the stream, including whitespace. The extra
    // parentheses around the first iterator keep the line from being parsed as a function
    // declaration. An empty stream gives empty text, which the JSON parser then rejects.
    std::string text((std::istreambuf_iterator<char>(model_stream)), std::istreambuf_iterator<char>());
    if (model_stream.bad())
        throw error("fdeep: could not read the model stream");
    return read_model_from_string(text, verify, logger, verify_epsilon, custom_layer_creators);
}

// content is needed only during the call, since the parsed JSON holds its own copies of the
// strings.
model read_model_from_string(const std::string& content, bool verify, const std::function<void(std::string)>& logger,
                             float_type verify_epsilon, const layer_creators& custom_layer_creators)
{
    return internal::load(content.data(), content.data() + content.size(), verify, logger, verify_epsilon,
                          custom_layer_creators);
}

}  // namespace fdeep

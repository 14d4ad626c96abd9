// Malformed exports and misuse are refused with fdeep::error naming the fault.
#include "nn_test_util.hpp"

#include "base64.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <typeinfo>
#include <sstream>

using json = nlohmann::json;
using ::testing::HasSubstr;

namespace {

// Runs f and returns the message of the fdeep::error it throws. When nothing is thrown the
// placeholder text comes back, so a HasSubstr check fails with a readable reason. Exceptions of
// other types are not caught here and fail the test.
std::string error_of(const std::function<void()>& f)
{
    try {
        f();
    } catch (const fdeep::error& e) {
        return e.what();
    }
    return "(no fdeep::error thrown)";
}

// Goes through the serialized text, as a real load does, so parsing is covered too. Verification
// is off by default, so a refusal then comes from the structure or weights and not from comparing
// stored outputs; with verify on, the loader's default epsilon applies.
std::string load_error(const json& j, bool verify = false)
{
    return error_of([&] { fdeep::read_model_from_string(j.dump(), verify, fdeep::dev_null_logger); });
}

// Parses a fresh copy on each call, so one test's edits never reach another.
json example() { return json::parse(nn_test::fixture("bilstm_dense_example.json")); }

// One edit to a valid export and a fragment of the message it must cause; the name only labels a
// failure.
struct mutation {
    const char* name;
    std::function<void(json&)> apply;
    const char* message;
};

TEST(LoadErrors, MalformedExportsAreRefusedWithAClearMessage)
{
    // In this export layer 0 is the input, layer 1 the bidirectional wrapper and layer 2 the
    // time-distributed one. Each edit must leave the checks that run earlier satisfied, or a
    // different message would appear.
    const mutation cases[] = {
        {"unknown layer class", [](json& j) { j["architecture"]["config"]["layers"][1]["class_name"] = "Conv2D"; },
         "unknown layer class 'Conv2D'"},
        {"unsupported wrapped class",
         [](json& j) { j["architecture"]["config"]["layers"][1]["config"]["layer"]["class_name"] = "GRU"; },
         "Bidirectional wraps unsupported layer class 'GRU'"},
        {"missing weights", [](json& j) { j["trainable_params"]["bidirectional"].erase("backward_bias"); },
         "missing layer 'bidirectional' weights 'backward_bias'"},
        {"layer without weights entry", [](json& j) { j["trainable_params"].erase("time_distributed"); },
         "missing layer 'time_distributed' weights 'weights'"},
        {"wrong weight size", [](json& j) { j["trainable_params"]["time_distributed"]["bias"] = {"AACAPwAAAEA="}; },
         "has 2 values, expected 3"},
        {"bad base64 character", [](json& j) { j["trainable_params"]["time_distributed"]["bias"] = {"AA*APw=="}; },
         "invalid base64 character"},
        {"bytes not whole floats", [](json& j) { j["trainable_params"]["time_distributed"]["bias"] = {"AAAA"}; },
         "not a multiple of 4"},
        {"padding inside the text",
         [](json& j) { j["trainable_params"]["time_distributed"]["bias"] = {"AACAPw==", "AACAPw=="}; },
         "invalid base64 character"},
        {"input width differs from the weights",
         [](json& j) {
             // Both places that state the input width change together; otherwise the disagreement
             // between them would be reported instead. The weights hold 32 values for 4 inputs, 8
             // per input, so a width of 5 calls for 40.
             j["input_shapes"] = json::parse("[[null, 5]]");
             j["architecture"]["config"]["layers"][0]["config"]["batch_input_shape"] = json::parse("[null, null, 5]");
         },
         "has 32 values, expected 40"},
        {"declared output shape differs", [](json& j) { j["output_shapes"] = json::parse("[[null, 4]]"); },
         "output_shapes declares"},
        {"input layer disagrees with input_shapes", [](json& j) { j["input_shapes"] = json::parse("[[null, 6]]"); },
         "disagrees with input_shapes"},
        {"channels first", [](json& j) { j["image_data_format"] = "channels_first"; }, "channels_last"},
        {"layer fed by a later layer",
         [](json& j) { j["architecture"]["config"]["layers"][1]["inbound_nodes"][0][0][0] = "time_distributed"; },
         "unknown or not defined before it"},
        {"two inbound tensors",
         [](json& j) {
             // Appending to the first inbound node gives that one node two tensors, which is
             // refused just like having two nodes.
             j["architecture"]["config"]["layers"][2]["inbound_nodes"][0].push_back(json::parse(R"(["input_1",0,0,{}])"));
         },
         "exactly one inbound node"},
        {"wrong time-distributed rank", [](json& j) { j["trainable_params"]["time_distributed"]["td_input_len"] = {"AABAQA=="}; },
         "td_input_len"},
        {"missing time-distributed rank", [](json& j) { j["trainable_params"]["time_distributed"].erase("td_output_len"); },
         "weights 'td_output_len'"},
        {"unknown activation",
         [](json& j) { j["architecture"]["config"]["layers"][2]["config"]["layer"]["config"]["activation"] = "gelu"; },
         "unsupported activation 'gelu'"},
        {"stateful recurrent layer",
         [](json& j) { j["architecture"]["config"]["layers"][1]["config"]["layer"]["config"]["stateful"] = true; },
         "stateful"},
        {"missing architecture", [](json& j) { j.erase("architecture"); }, "missing key 'architecture'"},
        {"wrong JSON type", [](json& j) { j["architecture"]["config"]["layers"][1]["config"]["layer"]["config"]["units"] = "two"; },
         "'units' must be a positive integer"},
        {"unknown output layer", [](json& j) { j["architecture"]["config"]["output_layers"][0][0] = "nope"; },
         "output layer 'nope' does not exist"},
    };
    for (const mutation& m : cases) {
        // A new copy per case keeps the edits from piling up, so each message belongs to a single
        // edit.
        json j = example();
        m.apply(j);
        EXPECT_THAT(load_error(j), HasSubstr(m.message)) << m.name;
    }
}

// Text that does not parse and text that parses to something other than an object get different
// messages: half a model ends in the middle of the JSON, while "[1, 2]" is valid JSON of the wrong
// kind.
TEST(LoadErrors, TextThatIsNotAModel)
{
    const std::string full = nn_test::fixture("bilstm_dense_example.json");
    EXPECT_THAT(error_of([&] { fdeep::read_model_from_string(full.substr(0, full.size() / 2), false); }),
                HasSubstr("malformed model JSON"));
    EXPECT_THAT(error_of([] { fdeep::read_model_from_string("[1, 2]", false); }), HasSubstr("not a JSON object"));
    EXPECT_THAT(error_of([] { fdeep::read_model_from_string("", false); }), HasSubstr("malformed model JSON"));
}

TEST(LoadErrors, CustomLayerCreatorsAreRefused)
{
    std::istringstream text(nn_test::fixture("bilstm_dense_example.json"));
    // The model uses no layer of this class, so a nonempty table is enough to be refused.
    fdeep::layer_creators creators{{"MyLayer", [] {}}};
    EXPECT_THAT(error_of([&] { fdeep::read_model(text, false, fdeep::dev_null_logger, 1e-4f, creators); }),
                HasSubstr("custom layer creators"));
}

// Walks one stored expected output through three states: within epsilon, off in its first element,
// and with a shape that does not fit its values.
TEST(Verification, FailsBeyondEpsilonAndNamesTheElement)
{
    json j = example();
    j["tests"][0]["outputs"][0]["values"] = {"ZccIPwtxsz6xAOw9+/MQPxbVrD7RC8U9NuoIP2D/lj5nWC4+"};
    EXPECT_NO_THROW(fdeep::read_model_from_string(j.dump(), true, fdeep::dev_null_logger, 1e-6f));
    // 0.5342925 -> 0.5 in the first element.
    j["tests"][0]["outputs"][0]["values"] = {"AAAAPwtxsz6xAOw9+/MQPxbVrD7RC8U9NuoIP2D/lj5nWC4+"};
    // The change of about 0.034 exceeds the loader's default epsilon, and the message locates it
    // by test case, output and element.
    EXPECT_THAT(load_error(j, true), HasSubstr("verification failed: test case 0, output 0, element 0"));
    // The same wrong values load without complaint once verification is off, so stored outputs are
    // compared only on request.
    EXPECT_NO_THROW(fdeep::read_model_from_string(j.dump(), false, fdeep::dev_null_logger));
    // A 3 by 2 shape needs 6 values but the list still holds 9, so the mismatch is reported before
    // any element is compared.
    j["tests"][0]["outputs"][0]["shape"] = {3, 2};
    EXPECT_THAT(load_error(j, true), HasSubstr("needs 6 values, got 9"));
}

// Forward and backward weights have equal sizes, so swapping them passes the size checks, and only
// running the stored test case reveals the mistake. The first load shows that the untouched
// fixture passes at the same epsilon.
TEST(Verification, CatchesSwappedDirectionsInAPyTorchExport)
{
    json j = json::parse(nn_test::fixture("beat_small.json"));
    EXPECT_NO_THROW(fdeep::read_model_from_string(j.dump(), true, fdeep::dev_null_logger, 1e-5f));
    // Must be a reference: the swap has to change j itself, because j is what gets dumped and
    // loaded below.
    auto& p = j["trainable_params"]["bidirectional_1"];
    for (const char* k : {"weights", "recurrent_weights", "bias"})
        std::swap(p[std::string("forward_") + k], p[std::string("backward_") + k]);
    EXPECT_THAT(error_of([&] { fdeep::read_model_from_string(j.dump(), true, fdeep::dev_null_logger, 1e-5f); }),
                HasSubstr("verification failed"));
}

// The first dimension is the free sequence length, shown as "?" in messages, while the rest must
// match exactly. Shape (2, 4, 1) holds the same 8 values as (2, 4) but is still refused because
// its rank differs.
TEST(PredictErrors, InputsMustMatchTheModel)
{
    const auto m = fdeep::read_model_from_string(nn_test::fixture("bilstm_dense_example.json"), false,
                                                 fdeep::dev_null_logger);
    const fdeep::tensor ok(fdeep::tensor_shape(2, 4), 0.5f);
    EXPECT_NO_THROW(m.predict({ok}));
    EXPECT_THAT(error_of([&] { m.predict({}); }), HasSubstr("takes 1 input tensor(s), got 0"));
    EXPECT_THAT(error_of([&] { m.predict({ok, ok}); }), HasSubstr("got 2"));
    EXPECT_THAT(error_of([&] { m.predict({fdeep::tensor(fdeep::tensor_shape(2, 5), 0.5f)}); }),
                HasSubstr("has shape (2, 5), the model expects (?, 4)"));
    EXPECT_THAT(error_of([&] { m.predict({fdeep::tensor(fdeep::tensor_shape(2, 4, 1), 0.5f)}); }),
                HasSubstr("the model expects"));
    // A default-constructed model holds no network, and predict reports that instead of
    // complaining about the empty input list.
    EXPECT_THAT(error_of([] { fdeep::model().predict({}); }), HasSubstr("not loaded"));
}

// Values are stored row by row: in a 2 by 3 tensor, (1, 2) is element 1 * 3 + 2 = 5 and (1, 0) is
// element 3. Construction checks the value count against the shape, and get checks both rank and
// range.
TEST(Tensor, SizesAndPositionsAreChecked)
{
    EXPECT_THAT(error_of([] { fdeep::tensor(fdeep::tensor_shape(2, 3), fdeep::float_vec(5)); }),
                HasSubstr("needs 6 values, got 5"));
    EXPECT_THAT(error_of([] { fdeep::tensor(fdeep::tensor_shape(2, 3), fdeep::shared_float_vec()); }),
                HasSubstr("null"));
    const fdeep::tensor t(fdeep::tensor_shape(2, 3), fdeep::float_vec{0, 1, 2, 3, 4, 5});
    EXPECT_EQ(t.get(1, 2), 5.0f);
    EXPECT_EQ(t.get(fdeep::tensor_pos(1, 0)), 3.0f);
    EXPECT_THAT(error_of([&] { t.get(2, 0); }), HasSubstr("outside"));
    EXPECT_THAT(error_of([&] { t.get(fdeep::tensor_pos(1)); }), HasSubstr("rank"));
}

// Float arrays may be lists of base64 strings or of plain numbers, but not a mix. Strings are
// joined before decoding, which is why one may break off anywhere and why padding is valid only at
// the very end.
TEST(FloatArrays, AllEncodingsDecode)
{
    using fdeep::internal::decode_floats;
    const auto one = std::vector<float>{1.0f};
    EXPECT_EQ(decode_floats(json{"AACAPw=="}, "x"), one);
    EXPECT_EQ(decode_floats(json{"AACA", "Pw=="}, "x"), one);  // split anywhere
    EXPECT_EQ(decode_floats(json{"AACAPw"}, "x"), one);        // padding left off
    // '/' and '_' stand for the same digit in the standard and URL-safe base64 alphabets, so both
    // spellings must give equal floats.
    EXPECT_EQ(decode_floats(json{"////Pw=="}, "x"), decode_floats(json{"____Pw=="}, "x"));
    EXPECT_EQ(decode_floats(json{"////Pw=="}, "x")[0], 1.99999988f);
    EXPECT_EQ(decode_floats(json{1.5, -2}, "x"), (std::vector<float>{1.5f, -2.0f}));
    EXPECT_TRUE(decode_floats(json::array(), "x").empty());
    // Five characters leave one over after a group of four, and its 6 bits cannot fill a byte.
    EXPECT_THAT(error_of([] { decode_floats(json{"AACAP"}, "x"); }), HasSubstr("impossible length"));
    EXPECT_THAT(error_of([] { decode_floats(json{1.5, "AACAPw=="}, "x"); }), HasSubstr("mixed"));
    // The doubled braces build an array inside an array, so the element is neither a string nor a
    // number.
    EXPECT_THAT(error_of([] { decode_floats(json{{"AACAPw=="}}, "x"); }), HasSubstr("base64 strings"));
    // Parentheses make a bare JSON string; braces, as used above, would wrap it in a one-element
    // array and it would decode.
    EXPECT_THAT(error_of([] { decode_floats(json("AACAPw=="), "x"); }), HasSubstr("expected an array"));
}

}  // namespace

namespace {

// Every value of a small export replaced, one at a time, by odd values: the
// loader and a following predict either work or throw fdeep::error; nothing
// else escapes and (under the sanitizers) nothing reads out of bounds.
TEST(LoadErrors, EveryValueReplacedByOddOnesNeverCrashes)
{
    const json base = json::parse(nn_test::fixture("conv_stack_example.json"));
    const json odd[] = {json(-1), json(0), json(1), json(7), json(1 << 30), json(1e30), json("x"), json(nullptr),
                        json::array(), json::object(), json(true), json::array({"AAAA"}), json::array({1, 2})};
    std::size_t loads = 0, refused = 0;
    // Visits children first and then replaces the node itself, so whole objects and arrays get odd
    // values too, up to the document root. The walked tree is only read; each replacement is made
    // in a new copy of base. It is a std::function because the lambda has to call itself.
    std::function<void(json&, const json::json_pointer&)> walk = [&](json& node, const json::json_pointer& at) {
        if (node.is_object() || node.is_array()) {
            // A float array (of base64 strings) is only replaced as a whole.
            if (!(node.is_array() && !node.empty() && node.front().is_string())) {
                // Object keys and array indexes are both collected as text, so one loop can extend
                // the JSON pointer for either kind; indexes are turned back into numbers for the
                // lookup.
                std::vector<std::string> keys;
                if (node.is_object())
                    for (auto it = node.begin(); it != node.end(); ++it)
                        keys.push_back(it.key());
                else
                    for (std::size_t i = 0; i < node.size(); ++i)
                        keys.push_back(std::to_string(i));
                for (const std::string& k : keys)
                    walk(node.is_object() ? node[k] : node[std::stoul(k)], at / k);
            }
        }
        for (const json& v : odd) {
            json j = base;
            j[at] = v;
            ++loads;
            try {
                const auto m = fdeep::read_model_from_string(j.dump(), true, fdeep::dev_null_logger, 1e-6f);
                // The input fits the unmodified model. If an edit changed the expected input and
                // the load still succeeded, predict has to refuse with fdeep::error, which counts
                // as refused too.
                m.predict({fdeep::tensor(fdeep::tensor_shape(2, 9, 1), 0.25f)});
            } catch (const fdeep::error&) {
                ++refused;
            } catch (const std::exception& e) {
                // Records a failure without stopping, so one run lists each offending location and
                // value.
                ADD_FAILURE() << at.to_string() << " = " << v.dump() << ": " << typeid(e).name() << " " << e.what();
            }
        }
    };
    json copy = base;
    walk(copy, json::json_pointer());
    // Guards against a walk that silently covers too little: with 13 odd values per visited node,
    // passing 1000 loads takes at least 77 nodes.
    EXPECT_GT(loads, 1000u);
    EXPECT_GT(refused, loads / 2);
}

}  // namespace

// Quantisation parameters and the per-channel rules, over library-built
// models: the readers of scale and zero-point initializers, the storing
// rule, QLinearConv biases, per-channel axes and who may read them.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "npu-ir/src/onnx/onnx_model.h"
#include "npu-ir/src/onnx/onnx_quantization.h"
#include "npu-ir/tests/onnx/onnx_builders.h"

namespace npu_ir {
namespace {

using onnx_testing::add_float_initializer;
using onnx_testing::add_int_initializer;
using onnx_testing::add_node;
using onnx_testing::describe;
using onnx_testing::import;
using onnx_testing::model_with_graph;
using onnx_testing::set_int_attribute;

// x [1, 2, 4, 4] and a per-channel Int8 weight w_q [2, 2, 3, 3] with scales
// [0.25, 2.0], dequantized into "w" and read by one node.
struct PerChannel {
  // 13 is the first operator set for which the reader rules are expected to apply. A case with 12
  // switches them off.
  std::int64_t opset = 13;
  // When empty, the attribute is left off the node altogether, so the operator's default axis is
  // what gets tested.
  std::optional<std::int64_t> axis;
  const char* reader = "Conv";  // nullptr: nobody reads "w"
};

// Builds the chain w_q -> DequantizeLinear -> w -> reader, where the reader takes "x" as data and
// "w" as its second input, the weight position.
onnx::ModelProto per_channel_model(const PerChannel& p) {
  onnx::ModelProto m = model_with_graph(p.opset);
  auto* g = m.mutable_graph();
  describe(g->add_input(), "x", onnx::TensorProto::FLOAT, {1, 2, 4, 4});
  // 2 * 2 * 3 * 3 = 36 elements. Dimensions 0 and 1 both have size 2, so two scales fit either
  // axis, and a refused axis is refused by the reader rule and not by a count mismatch.
  add_int_initializer(g, "w_q", onnx::TensorProto::INT8, std::vector<std::int32_t>(36, 1),
                      {2, 2, 3, 3});
  // Both scales are exact in binary, so the stored values can be compared with == against 0.25 and
  // 2.0.
  add_float_initializer(g, "w_scale", {0.25f, 2.0f}, {2});
  add_int_initializer(g, "w_zp", onnx::TensorProto::INT8, {0, 0}, {2});
  auto* dq = add_node(g, "DequantizeLinear", {"w_q", "w_scale", "w_zp"}, {"w"});
  if (p.axis) set_int_attribute(dq, "axis", *p.axis);
  // Without a reader, "w" is produced and then left unused, and the graph has no output.
  if (p.reader != nullptr) {
    add_node(g, p.reader, {"x", "w"}, {"y"});
    g->add_output()->set_name("y");
  }
  return m;
}

// Reduces an import to one string, so that accepted and refused models can share a table of
// expected texts.
std::string outcome(const onnx::ModelProto& m) {
  auto r = import(m);
  return r ? std::string("ok") : r.error().to_string();
}

// The message names "w_q", the tensor that holds the integers, even where the offending use is of
// the dequantized "w".
const std::string kActivation =
    "activation tensor \"w_q\" is per-channel quantized but per-channel quantization of "
    "activations is not supported";

TEST(PerChannelQuantization, ConsumerRules) {
  struct Case {
    PerChannel model;
    std::string expected;
  };
  // A negative axis counts from the end of the 4 dimensions: -4 + 4 = 0 is accepted for Conv,
  // while -5 + 4 = -1 fails the integer conversion. A too large axis such as 7 passes through
  // unchanged and is reported by the reader rule. Conv wants axis 0 and ConvTranspose wants axis
  // 1.
  const Case cases[] = {
      // No axis attribute on a 4-dimensional weight: axis 1.
      {{13, std::nullopt, "Conv"}, "Conv weight/bias should have quantization axis 0 (actual : 1)"},
      {{13, 0, "Conv"}, "ok"},
      {{13, -4, "Conv"}, "ok"},
      {{13, -5, "Conv"}, "out of range integral type conversion attempted"},
      {{13, 7, "Conv"}, "Conv weight/bias should have quantization axis 0 (actual : 7)"},
      {{13, 1, "ConvTranspose"}, "ok"},
      {{13, 0, "ConvTranspose"},
       "ConvTranspose weight should have quantization axis 1 (actual : 0)"},
      {{13, 0, "MatMul"},
       "per channel quantization is not implemented except for Conv/ConvTranspose (actual: "
       "MatMul)"},
      // Below operator set 13 no reader rule applies.
      {{12, 0, "MatMul"}, "ok"},
      {{12, std::nullopt, "Conv"}, "ok"},
      // A dequantized weight nobody reads.
      {{13, 0, nullptr}, kActivation},
  };
  for (const Case& c : cases) {
    // In the failure text, 99 stands for an absent axis and "-" for no reader.
    EXPECT_EQ(outcome(per_channel_model(c.model)), c.expected)
        << c.model.opset << " " << (c.model.axis ? *c.model.axis : 99) << " "
        << (c.model.reader ? c.model.reader : "-");
  }
}

TEST(PerChannelQuantization, AxesAreRecordedForTheQuantizedTensor) {
  auto r = import(per_channel_model({13, 0, "Conv"}));
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  // Scales and zero points are paired by index, one pair per channel. They are stored under the
  // quantized "w_q", not under the float "w".
  EXPECT_EQ(r->quantization_params.at("w_q"), (std::vector<ScaleZeroPoint>{{0.25, 0}, {2.0, 0}}));
}

TEST(PerChannelQuantization, ActivationsAndOtherReaders) {
  // The weight as the Conv's data input.
  onnx::ModelProto as_data = per_channel_model({13, 0, nullptr});
  // "w" fills both the data and the weight position. The use as data decides: being a valid weight
  // in the second position does not excuse it.
  add_node(as_data.mutable_graph(), "Conv", {"w", "w"}, {"y"});
  EXPECT_EQ(outcome(as_data), kActivation);
  // The quantized tensor read directly by a QLinearConv (as its weight).
  onnx::ModelProto direct = per_channel_model({13, 0, "Conv"});
  // "w_q" sits in the weight position and its first reader is a valid Conv chain, yet one extra
  // direct reader is enough to make the import treat it as an activation.
  add_node(direct.mutable_graph(), "QLinearConv",
           {"xq", "xs", "xz", "w_q", "w_scale", "w_zp", "ys", "yz"}, {"yq"});
  EXPECT_EQ(outcome(direct), kActivation);
  // ... or by any other operator.
  onnx::ModelProto other = per_channel_model({13, 0, "Conv"});
  // Identity is not among the operators allowed to read an Int8 tensor directly, so this fails
  // with the message about consumers and not with the per-channel one.
  add_node(other.mutable_graph(), "Identity", {"w_q"}, {"copy"});
  EXPECT_EQ(outcome(other),
            "in fully quantized graph, i8 tensor's consumer should be one of DequantizeLinear, "
            "QLinearConv, QLinearMatMul(actual : Identity)");
}

// A graph for the readers alone: nodes and initializers, no shape inference.
struct Reading {
  // Declared before the pointer below because members are initialised in this order. The pointer
  // refers into this object's own model, so a copy of a Reading would still point at the graph of
  // the one it was copied from.
  onnx::ModelProto model = model_with_graph();
  onnx::GraphProto* g = model.mutable_graph();

  // Decodes the model afresh on each call, so a test can edit the graph and run again. The
  // description table is left empty on purpose: a step that needs a tensor's description fails,
  // and one that does not need it can be tested without shapes. TRY returns early with the error.
  npu_utils::Result<std::unordered_map<std::string, std::vector<ScaleZeroPoint>>> run() const {
    const onnx_pb::ModelProto records = onnx_testing::decoded(model);
    std::unordered_map<std::string, std::vector<ScaleZeroPoint>> params;
    ValueInfoTable infos;
    TRY(collect_quantization_params(*records.graph, infos, params));
    return params;
  }
  std::string error() const {
    auto r = run();
    return r ? std::string("ok") : r.error().to_string();
  }
};

TEST(QuantizationParameters, ReadingScalesAndZeroPoints) {
  {
    // A scale that is no initializer: nothing, whatever the zero point.
    Reading r;
    add_node(r.g, "DequantizeLinear", {"t", "computed", "zp"}, {"o"});
    // FLOAT is not an accepted zero-point type, so an empty result instead of an error shows that
    // a missing scale ends the reading before this type matters.
    add_int_initializer(r.g, "zp", onnx::TensorProto::FLOAT, {1});
    EXPECT_TRUE(r.run()->empty());
  }
  {
    // A Float16 scale, with a zero point that is no initializer.
    Reading r;
    add_node(r.g, "DequantizeLinear", {"t", "s", "zp"}, {"o"});
    // The builder makes a FLOAT tensor and only its type is changed afterwards. "zp" has no
    // initializer, but the scale's type is still checked and reported.
    add_float_initializer(r.g, "s", {1})->set_data_type(onnx::TensorProto::FLOAT16);
    EXPECT_EQ(r.error(),
              "the data type (Some(Float16)) of tensor 's', which is a scale tensor, has to be "
              "Float");
  }
  {
    Reading r;
    add_node(r.g, "DequantizeLinear", {"t", "s", "zp"}, {"o"});
    add_float_initializer(r.g, "s", {1});
    add_float_initializer(r.g, "zp", {0});
    auto e = r.run().error();
    EXPECT_EQ(e.to_string(),
              "the data type (Some(Float)) of tensor 'zp', which is a zero-point tensor, has to "
              "be Uint8, Int8, or Int32");
    // The message is expected to carry an underlying cause, not just text.
    ASSERT_NE(e.source(), nullptr);
  }
  {
    // Scales from 10 raw bytes (2 values); zero points from raw bytes.
    Reading r;
    add_node(r.g, "QuantizeLinear", {"f", "s", "zu"}, {"u"});
    add_node(r.g, "QuantizeLinear", {"f", "s1", "zi"}, {"i"});
    auto* s = add_float_initializer(r.g, "s", {});
    // The length must be passed because the bytes contain zeros, at which a plain C string would
    // end. Ten bytes hold 10 / 4 = 2 whole floats, and the last two bytes are dropped.
    s->set_raw_data(std::string("\x00\x00\x80\x3f\x00\x00\x00\x40\x01\x02", 10));
    add_int_initializer(r.g, "zu", onnx::TensorProto::UINT8, {})->set_raw_data("\xff\x01");
    add_float_initializer(r.g, "s1", {0.5f});
    add_int_initializer(r.g, "zi", onnx::TensorProto::INT8, {})->set_raw_data("\xff");
    // A per-channel QuantizeLinear needs its input's description; "f" has none.
    EXPECT_EQ(r.error(),
              "failed to find information on tensor 'f' in the `input`, `output`, and "
              "`value_info` fields of the graph");
    // Pointing node 0 at the one-element scale and zero point makes it per-tensor. The missing
    // description of "f" no longer matters, and the same model now succeeds.
    r.g->mutable_node(0)->set_input(1, "s1");
    r.g->mutable_node(0)->set_input(2, "zi");
    auto params = r.run();
    ASSERT_TRUE(params.has_value()) << params.error().to_string();
    // The byte 0xff is read as Int8 here, which gives -1. The block below reads the same byte as
    // Uint8 and gets 255.
    EXPECT_EQ(params->at("u"), (std::vector<ScaleZeroPoint>{{0.5, -1}}));
  }
  {
    Reading r;
    add_node(r.g, "QuantizeLinear", {"f", "s", "z"}, {"u"});
    add_float_initializer(r.g, "s", {});
    add_int_initializer(r.g, "z", onnx::TensorProto::UINT8, {})->set_raw_data("\xff");
    // "s" was added first, so it is initializer 0. Its length is explicit because of the zero
    // bytes.
    r.g->mutable_initializer(0)->set_raw_data(std::string("\x00\x00\x80\x3f", 4));
    EXPECT_EQ(r.run()->at("u"), (std::vector<ScaleZeroPoint>{{1.0, 255}}));
  }
}

TEST(QuantizationParameters, InvalidValuesAndCounts) {
  struct Case {
    std::vector<float> scales;
    std::vector<std::int32_t> zero_points;
    std::string expected;
  };
  // One bad element refuses the whole list, and the message prints every scale, as in [0.5, 0.0].
  // The counts must also match: 3 scales against 1 zero point is an error, while 0 against 0 is
  // accepted.
  const Case cases[] = {
      {{0.5f, 0.0f},
       {0, 0},
       "tensor 's', a scale tensor of tensor 't', contains an invalid element that is infinite, "
       "NaN, or nonpositive: [0.5, 0.0]"},
      {{std::nanf("")},
       {0},
       "tensor 's', a scale tensor of tensor 't', contains an invalid element that is infinite, "
       "NaN, or nonpositive: [NaN]"},
      {{-1.0f},
       {0},
       "tensor 's', a scale tensor of tensor 't', contains an invalid element "
       "that is infinite, NaN, or nonpositive: [-1.0]"},
      {{1.0f, 2.0f, 3.0f},
       {0},
       "tensor 's', a scale tensor of tensor 't', has 3 element(s) whereas tensor 'z', a "
       "zero-point tensor of tensor 't', has 1 element(s)"},
      {{}, {}, "ok"},
  };
  for (const Case& c : cases) {
    Reading r;
    add_node(r.g, "DequantizeLinear", {"t", "s", "z"}, {"o"});
    add_float_initializer(r.g, "s", c.scales);
    // INT32 is one of the accepted zero-point types, so none of these cases can fail on the type.
    add_int_initializer(r.g, "z", onnx::TensorProto::INT32, c.zero_points);
    EXPECT_EQ(r.error(), c.expected);
    if (c.expected == "ok") {
      // Both empty: an empty list, stored as per-tensor parameters.
      EXPECT_TRUE(r.run()->at("t").empty());
    }
  }
}

TEST(QuantizationParameters, OneTensorQuantizedTwice) {
  // Both nodes describe "t". The parameters are compared by value: (0.5, 3) from two different
  // initializers is accepted, while (0.5, 3) against (0.5, 4) is refused.
  for (bool same : {true, false}) {
    Reading r;
    add_node(r.g, "DequantizeLinear", {"t", "s", "z1"}, {"a"});
    add_node(r.g, "DequantizeLinear", {"t", "s", "z2"}, {"b"});
    add_float_initializer(r.g, "s", {0.5f});
    add_int_initializer(r.g, "z1", onnx::TensorProto::INT8, {3});
    add_int_initializer(r.g, "z2", onnx::TensorProto::INT8, {same ? 3 : 4});
    EXPECT_EQ(r.error(), same ? "ok"
                              : "quantization parameters of a tensor(t) from "
                                "QuantzeLinear/DequantizeLinear/QLinearOp should be same");
  }
}

TEST(QuantizationParameters, QLinearConvBias) {
  Reading r;
  // Inputs come in threes of tensor, scale and zero point: 0 to 2 for x and 3 to 5 for w.
  // Positions 6 and 7 are the scale and zero point of the output, and position 8 is the bias.
  add_node(r.g, "QLinearConv", {"x", "xs", "xz", "w", "ws", "wz", "ys", "yz", "bias"}, {"y"});
  add_float_initializer(r.g, "xs", {0.5f});
  add_int_initializer(r.g, "xz", onnx::TensorProto::UINT8, {128});
  add_float_initializer(r.g, "ws", {0.25f, 2.0f});
  add_int_initializer(r.g, "wz", onnx::TensorProto::INT8, {0, 0});
  add_float_initializer(r.g, "ys", {0.125f});
  add_int_initializer(r.g, "yz", onnx::TensorProto::UINT8, {5});
  auto params = r.run();
  ASSERT_TRUE(params.has_value()) << params.error().to_string();
  // The bias has no parameters of its own. Each scale is the x scale times one w scale, 0.5 * 0.25
  // = 0.125 and 0.5 * 2.0 = 1.0, and the zero point is 0 although x has 128.
  EXPECT_EQ(params->at("bias"), (std::vector<ScaleZeroPoint>{{0.125, 0}, {1.0, 0}}));
  EXPECT_EQ(params->at("x"), (std::vector<ScaleZeroPoint>{{0.5, 128}}));
  // These come from inputs 6 and 7 but are stored under the name of the node's output.
  EXPECT_EQ(params->at("y"), (std::vector<ScaleZeroPoint>{{0.125, 5}}));
  // No parameters for w: the bias gets none either.
  r.g->mutable_node(0)->set_input(4, "computed");
  // Input 4 is the scale of w. Its new name has no initializer, so one factor of the product is
  // unknown, and the bias is skipped without an error.
  EXPECT_EQ(r.run()->count("bias"), 0u);
}

TEST(QuantizationParameters, NodesShortOfInputsAreRefused) {
  // The lists refer to arrays that live as long as the table, because it is initialised in place.
  // A Case copied out of this function would refer to arrays that are gone.
  struct Case {
    const char* op;
    std::initializer_list<std::string> inputs;
    std::initializer_list<std::string> outputs;
  };
  // QLinearConv has 7 inputs and lacks the output's zero point. QLinearMatMul has all 8 inputs but
  // no output. The last two leave out the zero point, which ONNX makes optional but this reader
  // requires.
  const Case cases[] = {
      {"QLinearConv", {"x", "xs", "xz", "w", "ws", "wz", "ys"}, {"y"}},
      {"QLinearMatMul", {"a", "as", "az", "b", "bs", "bz", "ys", "yz"}, {}},
      {"QuantizeLinear", {"x", "s"}, {"y"}},
      {"DequantizeLinear", {"x", "s"}, {"y"}},
  };
  for (const Case& c : cases) {
    Reading r;
    add_node(r.g, c.op, c.inputs, c.outputs)->set_name("n");
    const std::string e = r.error();
    // Checks the start of the message only, so the wording of the counts after "has" is free to
    // change.
    EXPECT_EQ(e.rfind(std::string(c.op) + " node 'n' has ", 0), 0u) << e;
  }
}

}  // namespace
}  // namespace npu_ir

// The placement table row by row: an ONNX node and the facts of its
// tensors in, the kinds written and their filled options out, or the
// reason the node stays in a sub-model.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "npu-ir/src/common/operator/operator_kinds.h"
#include "platform-sim/compiler/src/placement_table.h"
#include "platform-sim/compiler/tests/onnx_graph.h"

namespace platform_sim::bridge {
namespace {

using namespace testing;
namespace op = npu_ir::op;
using npu_ir_common::TensorIndex;

// A node over named tensors of given types and sizes (and values).
struct Row {
  std::string what;
  onnx::NodeProto node;
  // The set version handed to place_node with the node. The same operator can be placed at one
  // version and refused at another, as HardSwish is at 14 and at 13.
  std::int64_t opset;
  // Keyed by the names the node uses, its output "y" included. A name left out is looked up as
  // null.
  std::map<std::string, TensorFacts> facts;
  // The kinds written, stages first; empty with a refusal.
  std::vector<std::string> kinds;
  // Chooses the branch of the test: when it is not empty the node must be refused with exactly
  // this text, and neither the kinds nor the check is looked at.
  std::string refusal;
  // Checks of the final operator's options (and the operands' count).
  std::function<void(const npu_ir::OperatorOption&, const Placed&)> check = {};
};

onnx::NodeProto node(const std::string& op, std::initializer_list<std::string> inputs,
                     std::initializer_list<onnx::AttributeProto> attributes = {},
                     const std::string& domain = "") {
  onnx::NodeProto n;
  n.set_op_type(op);
  if (!domain.empty()) n.set_domain(domain);
  for (const auto& i : inputs) n.add_input(i);
  // The one output is always "y", which is why the facts of the rows give the result's type and
  // sizes under that name.
  n.add_output("y");
  for (const auto& a : attributes) *n.add_attribute() = a;
  return n;
}

// Without a constant the tensor counts as computed at run time, which is what the row "Clip of a
// computed bound" relies on. Only the pointer is passed on, so the tensor behind it has to outlive
// the facts; the rows point at the constants of namespace scope below.
TensorFacts tensor(int type, std::vector<std::uint64_t> sizes,
                   const onnx::TensorProto* constant = nullptr) {
  return {type, std::move(sizes), constant, std::nullopt};
}

onnx::TensorProto eight_bit_tensor(int type, const Dims& dims, std::vector<std::int32_t> values) {
  onnx::TensorProto t;
  t.set_data_type(type);
  for (std::int64_t d : dims) t.add_dims(d);
  // ONNX keeps INT8 elements in int32_data, one int32 for each element, so negative codes such as
  // -3 are stored as they are and not packed into bytes.
  for (std::int32_t v : values) t.add_int32_data(v);
  return t;
}

// Paired with kHigh, which is 1: a lower bound of 2 lies above it, so a Clip given both has its
// bounds out of order.
const onnx::TensorProto kLow = float_tensor("low", {}, {2.0f});
// Three scales for an axis of size 3. They fit axis 1 of a {2, 3} tensor and axis 0 of a {3, 2}
// one, but not axis 0 of {2, 3}, which has only two slices; one row is refused for that.
const onnx::TensorProto kScales = float_tensor("s", {3}, {0.5f, 0.25f, 0.125f});
// One nonzero entry is enough to need the subtraction, so these give Dequantize, Sub, Mul, while
// kNoZeros below gives Dequantize, Mul.
const onnx::TensorProto kZeros = eight_bit_tensor(onnx::TensorProto::INT8, {3}, {-3, 0, 7});
const onnx::TensorProto kNoZeros = eight_bit_tensor(onnx::TensorProto::INT8, {3}, {0, 0, 0});
const onnx::TensorProto kHigh = float_tensor("high", {}, {1.0f});

// Places each row's node alone, without a graph or a program, then either compares the refusal or
// builds the operators with made-up tensor numbers and compares their kinds. The numbers are what
// lets a check tell which operand or earlier result an operator reads.
TEST(PlacementTable, EachRowPlacesItsNodeOrSaysWhyNot) {
  const auto f23 = tensor(kFloat, {2, 3});
  const auto f32 = tensor(kFloat, {3, 2});
  const auto f22 = tensor(kFloat, {2, 2});
  Row rows[] = {
      {"Add", node("Add", {"a", "b"}), 13, {{"a", f23}, {"b", f23}, {"y", f23}}, {"Add"}, ""},
      {"Relu as a requantisation held to [0, inf)",
       node("Relu", {"a"}),
       13,
       {{"a", f23}, {"y", f23}},
       {"Requantize"},
       "",
       [](const npu_ir::OperatorOption& o, const Placed&) {
         const auto* k = o.get_if<op::Requantize>();
         // A fatal assertion inside a check leaves only that lambda: it guards the reads of k
         // below, and the loop still goes on to the next row.
         ASSERT_NE(k, nullptr);
         EXPECT_EQ(k->clipping.min, 0.0);
         EXPECT_EQ(k->clipping.max, std::numeric_limits<double>::infinity());
       }},
      {"Clip of set 6 without bounds: the float range",
       node("Clip", {"a"}),
       6,
       {{"a", f23}, {"y", f23}},
       {"Requantize"},
       "",
       [](const npu_ir::OperatorOption& o, const Placed&) {
         const auto* k = o.get_if<op::Requantize>();
         ASSERT_NE(k, nullptr);
         // The limits are those of float, not of double and not infinities: this is where a Clip
         // without bounds differs from a Relu, whose upper limit is infinite.
         EXPECT_EQ(k->clipping.min, std::numeric_limits<float>::lowest());
         EXPECT_EQ(k->clipping.max, std::numeric_limits<float>::max());
       }},
      {"LeakyRelu's alpha",
       node("LeakyRelu", {"a"}, {real("alpha", 0.25f)}),
       13,
       {{"a", f23}, {"y", f23}},
       {"LeakyRelu"},
       "",
       [](const npu_ir::OperatorOption& o, const Placed&) {
         ASSERT_NE(o.get_if<op::LeakyRelu>(), nullptr);
         EXPECT_EQ(o.get_if<op::LeakyRelu>()->alpha, 0.25);
       }},
      {"Neg as a product by -1",
       node("Neg", {"a"}),
       13,
       {{"a", f23}, {"y", f23}},
       {"Mul"},
       "",
       [](const npu_ir::OperatorOption& o, const Placed& p) {
         const auto* k = o.get_if<op::Mul>();
         ASSERT_NE(k, nullptr);
         // Operands are numbered from 0 in their order, so 0 is the node's input and 1 is the
         // constant -1 that the row adds.
         EXPECT_EQ(k->rhs, TensorIndex(1));
         ASSERT_EQ(p.operands.size(), 2u);
         EXPECT_EQ(p.operands[1].constant->buffer().as_typed_slice<float>()[0], -1.0f);
       }},
      {"HardSigmoid's alpha and beta, held within [0, 1]",
       node("HardSigmoid", {"a"}, {real("alpha", 0.25f), real("beta", 0.75f)}),
       13,
       {{"a", f23}, {"y", f23}},
       {"Mul", "Add", "Requantize"},
       "",
       [](const npu_ir::OperatorOption& o, const Placed& p) {
         const auto* k = o.get_if<op::Requantize>();
         ASSERT_NE(k, nullptr);
         // The three operands take 0 to 2, the Mul's result is 3 and the Add's is 4, so the clamp
         // must read 4. Any other number would mean that it skips a stage.
         EXPECT_EQ(k->input, TensorIndex(4));
         EXPECT_EQ(k->clipping.min, 0.0);
         EXPECT_EQ(k->clipping.max, 1.0);
         ASSERT_EQ(p.operands.size(), 3u);
         EXPECT_EQ(p.operands[1].constant->buffer().as_typed_slice<float>()[0], 0.25f);
         EXPECT_EQ(p.operands[2].constant->buffer().as_typed_slice<float>()[0], 0.75f);
       }},
      {"HardSwish: x times HardSigmoid of 1/6 and 0.5",
       node("HardSwish", {"a"}),
       14,
       {{"a", f23}, {"y", f23}},
       {"Mul", "Add", "Requantize", "Mul"},
       "",
       [](const npu_ir::OperatorOption& o, const Placed& p) {
         const auto* k = o.get_if<op::Mul>();
         ASSERT_NE(k, nullptr);
         // The last Mul goes back to the node's own input, operand 0, and multiplies it by the
         // clamp's result. With three operands and the stages Mul, Add and Requantize numbered 3,
         // 4 and 5, that result is 5.
         EXPECT_EQ(k->lhs, TensorIndex(0));
         EXPECT_EQ(k->rhs, TensorIndex(5));
         // The division is done in float because 1/6 has no exact binary form: a quotient taken in
         // double would not compare equal to the stored float.
         EXPECT_EQ(p.operands[1].constant->buffer().as_typed_slice<float>()[0], 1.0f / 6.0f);
         EXPECT_EQ(p.operands[2].constant->buffer().as_typed_slice<float>()[0], 0.5f);
       }},
      {"HardSwish of a set before it",
       node("HardSwish", {"a"}),
       13,
       {{"a", f23}, {"y", f23}},
       {},
       "opset 13 is not mapped"},
      {"Gemm with C, transposed B",
       node("Gemm", {"a", "b", "c"}, {integer("transB", 1), real("alpha", 0.5f)}),
       13,
       {{"a", f23}, {"b", f23}, {"c", tensor(kFloat, {2})}, {"y", f22}},
       {"Gemm"},
       "",
       [](const npu_ir::OperatorOption& o, const Placed& p) {
         const auto* k = o.get_if<op::Gemm>();
         ASSERT_NE(k, nullptr);
         // B is {2, 3} like A, so only its transpose, {3, 2}, gives the {2, 2} output. The node
         // sets neither transA nor beta, so the values expected for them are ONNX's defaults, 0
         // and 1.
         EXPECT_TRUE(k->trans_b);
         EXPECT_FALSE(k->trans_a);
         EXPECT_EQ(k->alpha, 0.5f);
         EXPECT_EQ(k->beta, 1.0f);
         ASSERT_EQ(p.operands.size(), 3u);
         // Here input is a position in the node's input list: operand 2 is the node's own C and
         // not a constant made by the row.
         EXPECT_EQ(p.operands[2].input, 2u);
       }},
      {"Gemm without C: a zero bias of the output's columns",
       node("Gemm", {"a", "b"}),
       13,
       {{"a", f23}, {"b", f32}, {"y", f22}},
       {"Gemm"},
       "",
       [](const npu_ir::OperatorOption&, const Placed& p) {
         ASSERT_EQ(p.operands.size(), 3u);
         // An operand comes from a node input or from a constant; no input here means that the
         // bias was made by the row. Its size of 2 is the column count of the {2, 2} output.
         EXPECT_FALSE(p.operands[2].input);
         ASSERT_TRUE(p.operands[2].constant);
         EXPECT_EQ(p.operands[2].constant->shape().sizes(), (std::vector<std::uint64_t>{2}));
       }},
      {"Transpose",
       node("Transpose", {"a"}, {ints("perm", {1, 0})}),
       13,
       {{"a", f23}, {"y", f32}},
       {"Permute"},
       "",
       [](const npu_ir::OperatorOption& o, const Placed&) {
         ASSERT_NE(o.get_if<op::Permute>(), nullptr);
         EXPECT_EQ(o.get_if<op::Permute>()->perm, (std::vector<std::uint64_t>{1, 0}));
       }},
      {"Concat on the last axis, counted from the end",
       node("Concat", {"a", "b"}, {integer("axis", -1)}),
       13,
       {{"a", f23}, {"b", f23}, {"y", tensor(kFloat, {2, 6})}},
       {"Concatenation"},
       "",
       [](const npu_ir::OperatorOption& o, const Placed&) {
         ASSERT_NE(o.get_if<op::Concatenation>(), nullptr);
         // The axis counts from the end, so -1 of a rank-2 tensor is -1 + 2 = 1. The kind must
         // hold the resolved axis.
         EXPECT_EQ(o.get_if<op::Concatenation>()->axis.value(), 1);
       }},
      {"Softmax: the row's maximum (a MaxPool2d of the rows seen as NCHW) taken off first",
       node("Softmax", {"a"}),
       13,
       {{"a", f23}, {"y", f23}},
       {"Reshape", "MaxPool2d", "Reshape", "Reshape", "Sub", "Softmax"},
       ""},
      {"Reshape of any carried type",
       node("Reshape", {"a", "s"}),
       13,
       {{"a", tensor(kInt64, {2, 3})}, {"s", tensor(kInt64, {1})}, {"y", tensor(kInt64, {6})}},
       {"Reshape"},
       ""},
      // Refusals, with the reason the compile log gives.
      {"Add of integers",
       node("Add", {"a", "b"}),
       13,
       {{"a", tensor(kInt64, {2})}, {"b", tensor(kInt64, {2})}, {"y", tensor(kInt64, {2})}},
       {},
       "input 0 is INT64, the kind's rows take FLOAT"},
      {"MatMul of a stack by a matrix: the stack's rows by the matrix",
       node("MatMul", {"a", "b"}),
       13,
       {{"a", tensor(kFloat, {3, 4, 5})},
        {"b", tensor(kFloat, {1, 5, 2})},
        {"y", tensor(kFloat, {3, 4, 2})}},
       {"MatMul"},
       "",
       [](const npu_ir::OperatorOption&, const Placed& p) {
         using Sizes = std::vector<std::uint64_t>;
         // All three are optional and are read below, so they are tested first. A shape is present
         // where the kind sees a tensor with other sizes than the model gives it.
         ASSERT_TRUE(p.operands[0].shape && p.operands[1].shape && p.output_shape);
         // The stack's 3 matrices of 4 rows become one matrix of 3 * 4 = 12 rows. Each row is
         // multiplied by the same {5, 2} matrix, so the {12, 2} result holds the 24 elements of
         // {3, 4, 2} in the same order.
         EXPECT_EQ(p.operands[0].shape->sizes(), (Sizes{12, 5}));
         EXPECT_EQ(p.operands[1].shape->sizes(), (Sizes{5, 2}));
         EXPECT_EQ(p.output_shape->sizes(), (Sizes{12, 2}));
       }},
      {"MatMul of batches that match, as it is",
       node("MatMul", {"a", "b"}),
       13,
       {{"a", tensor(kFloat, {1, 3, 4, 5})},
        {"b", tensor(kFloat, {3, 5, 2})},
        {"y", tensor(kFloat, {1, 3, 4, 2})}},
       {"MatMul"},
       "",
       [](const npu_ir::OperatorOption&, const Placed& p) {
         // Batches {1, 3} and {3} pair one matrix with one matrix, so nothing is folded and the
         // tensors keep the model's sizes.
         EXPECT_FALSE(p.operands[0].shape || p.operands[1].shape || p.output_shape);
       }},
      {"MatMul whose batches repeat the right operand's matrix",
       node("MatMul", {"a", "b"}),
       13,
       {{"a", tensor(kFloat, {3, 4, 5})},
        {"b", tensor(kFloat, {1, 1, 5, 2})},
        {"y", tensor(kFloat, {1, 3, 4, 2})}},
       {"MatMul"},
       "",
       [](const npu_ir::OperatorOption&, const Placed& p) {
         // Tested before it is read. The right operand is one matrix behind two axes of size 1, so
         // the left one's 3 * 4 rows fold to 12 even though the output has four axes.
         ASSERT_TRUE(p.output_shape);
         EXPECT_EQ(p.output_shape->sizes(), (std::vector<std::uint64_t>{12, 2}));
       }},
      {"MatMul whose batches repeat the left operand's matrix",
       node("MatMul", {"a", "b"}),
       13,
       {{"a", tensor(kFloat, {1, 4, 5})},
        {"b", tensor(kFloat, {3, 5, 2})},
        {"y", tensor(kFloat, {3, 4, 2})}},
       {},
       "its batch axes broadcast a size of 1 (the kind repeats no operand)"},
      {"MatMul of a vector",
       node("MatMul", {"a", "b"}),
       13,
       {{"a", tensor(kFloat, {3})}, {"b", f32}, {"y", tensor(kFloat, {2})}},
       {},
       "a 1-D operand (the kind multiplies matrices)"},
      {"Clip of bounds out of order",
       node("Clip", {"a", "low", "high"}),
       13,
       {{"a", f23},
        {"low", tensor(kFloat, {}, &kLow)},
        {"high", tensor(kFloat, {}, &kHigh)},
        {"y", f23}},
       {},
       "its bounds are out of order or NaN"},
      {"Clip of a computed bound",
       node("Clip", {"a", "low"}),
       13,
       {{"a", f23}, {"low", tensor(kFloat, {})}, {"y", f23}},
       {},
       "bound 1 is not a float constant"},
      {"BatchNormalization in training",
       node("BatchNormalization", {"a", "s", "b", "m", "v"}, {integer("training_mode", 1)}),
       15,
       {{"a", f23},
        {"s", tensor(kFloat, {3})},
        {"b", tensor(kFloat, {3})},
        {"m", tensor(kFloat, {3})},
        {"v", tensor(kFloat, {3})},
        {"y", f23}},
       {},
       "training_mode=1"},
      {"Conv of a rank-2 input",
       node("Conv", {"a", "w"}),
       13,
       {{"a", f23}, {"w", f23}, {"y", f23}},
       {},
       "not a 1-D, 2-D or 3-D convolution"},
      // Per axis: the codes as floats, less the zero points (none when all
      // are 0), times the scales, both broadcast along the axis.
      {"DequantizeLinear per axis",
       node("DequantizeLinear", {"q", "s", "z"}),
       13,
       {{"q", tensor(onnx::TensorProto::INT8, {2, 3})},
        {"s", tensor(kFloat, {3}, &kScales)},
        {"z", tensor(onnx::TensorProto::INT8, {3}, &kZeros)},
        {"y", f23}},
       {"Dequantize", "Sub", "Mul"},
       "",
       [](const npu_ir::OperatorOption& last, const Placed& p) {
         ASSERT_EQ(p.operands.size(), 3u);
         // The node gives no axis, so ONNX's default of 1 holds. The three scales take the shape
         // {1, 3} to broadcast along the columns of the {2, 3} codes.
         EXPECT_EQ(p.operands[1].constant->shape().sizes(), (std::vector<std::uint64_t>{1, 3}));
         const auto* mul = last.get_if<op::Mul>();
         ASSERT_NE(mul, nullptr);
         // The codes, scales and zero points are 0 to 2 and the Dequantize's result is 3, which
         // makes the Sub's 4. The zero points must come off before the scales, operand 1, are
         // applied.
         EXPECT_EQ(mul->lhs, TensorIndex(4));  // the Sub's result
         EXPECT_EQ(mul->rhs, TensorIndex(1));
       }},
      {"DequantizeLinear per axis, zero points 0",
       node("DequantizeLinear", {"q", "s", "z"}, {integer("axis", 0)}),
       13,
       {{"q", tensor(onnx::TensorProto::INT8, {3, 2})},
        {"s", tensor(kFloat, {3}, &kScales)},
        {"z", tensor(onnx::TensorProto::INT8, {3}, &kNoZeros)},
        {"y", f32}},
       {"Dequantize", "Mul"},
       ""},
      {"DequantizeLinear per axis of another size",
       node("DequantizeLinear", {"q", "s"}, {integer("axis", 0)}),
       13,
       {{"q", tensor(onnx::TensorProto::INT8, {2, 3})},
        {"s", tensor(kFloat, {3}, &kScales)},
        {"y", f23}},
       {},
       "its scales are not one per slice of its axis"},
      {"DequantizeLinear per axis before set 13",
       node("DequantizeLinear", {"q", "s"}),
       11,
       {{"q", tensor(onnx::TensorProto::INT8, {2, 3})},
        {"s", tensor(kFloat, {3}, &kScales)},
        {"y", f23}},
       {},
       "its scale is not one FLOAT constant (per-axis or computed)"},
      {"an operator without a row",
       node("Hardmax", {"a"}),
       13,
       {{"a", f23}, {"y", f23}},
       {},
       "no native kind"},
      {"a set after the rows' range",
       node("Add", {"a", "b"}),
       18,
       {{"a", f23}, {"b", f23}, {"y", f23}},
       {},
       "opset 18 is not mapped"},
      {"a Slice of a set before its rows",
       node("Slice", {"a"}, {ints("starts", {0}), ints("ends", {1})}),
       9,
       {{"a", f23}, {"y", tensor(kFloat, {1, 3})}},
       {},
       "opset 9 is not mapped"},
      {"another domain",
       node("Gelu", {"a"}, {}, "com.microsoft"),
       13,
       {{"a", f23}, {"y", f23}},
       {},
       "domain \"com.microsoft\" has no native kinds"},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Returns a pointer into the row's own map, which stays valid because the rows outlive the
    // call. A name without facts gives null instead of a failure.
    auto lookup = [&row](const std::string& name) -> const TensorFacts* {
      auto f = row.facts.find(name);
      return f == row.facts.end() ? nullptr : &f->second;
    };
    const auto placed = place_node(NodeView{row.node, row.opset, lookup});
    if (!row.refusal.empty()) {
      // A fatal failure here, unlike one in a check, ends the whole test, so the rows after it do
      // not run.
      ASSERT_FALSE(placed);
      EXPECT_EQ(placed.error(), row.refusal);
      continue;
    }
    ASSERT_TRUE(placed) << placed.error();
    std::vector<TensorIndex> indexes;
    // One number for each operand and then one for each stage's result: 3 operands and 2 stages
    // give 0 to 4. The checks count on this order.
    for (std::size_t i = 0; i < placed->operands.size() + placed->stages.size(); ++i)
      indexes.push_back(TensorIndex(i));
    std::vector<std::string> kinds;
    // Stage k is shown only the operands and the results of the stages before it. Its own output
    // gets a number from 100 up, apart from the ones being read.
    for (std::size_t k = 0; k < placed->stages.size(); ++k)
      kinds.emplace_back(
          placed->stages[k]
              .make(std::span(indexes).first(placed->operands.size() + k), TensorIndex(100 + k))
              .name());
    // The final operator is kept apart from the stages and sees every operand and every stage's
    // result. It is named last, so the kinds compare in the order in which they run.
    const npu_ir::OperatorOption last = placed->make(indexes, TensorIndex(99));
    kinds.emplace_back(last.name());
    EXPECT_EQ(kinds, row.kinds);
    if (row.check) row.check(last, *placed);
  }
}

// Every row names an operator of the default domain once per set range,
// and its ranges lie within the sets the compiler reads natively.
TEST(PlacementTable, RowsDoNotOverlap) {
  // The set ranges met so far for each operator, both ends included.
  std::map<std::string, std::vector<std::pair<std::int64_t, std::int64_t>>> ranges;
  for (const PlacementRow& row : placement_table()) {
    EXPECT_LE(row.since, row.until) << row.op_type;
    // 17 is the last set the rows may cover, in keeping with the row above that expects an Add of
    // set 18 to be refused.
    EXPECT_LE(row.until, 17) << row.op_type;
    // Compares the row with the earlier ones of its operator, none for the first. Ranges 6 to 10
    // and 11 to 17 pass, while 6 to 11 and 11 to 17 fail because both hold 11.
    for (const auto& [since, until] : ranges[std::string(row.op_type)])
      EXPECT_TRUE(row.until < since || row.since > until) << row.op_type;
    // Added only after the loop: put in sooner, the row would be compared with itself and would
    // overlap.
    ranges[std::string(row.op_type)].emplace_back(row.since, row.until);
  }
}

}  // namespace
}  // namespace platform_sim::bridge

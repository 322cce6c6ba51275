// Input and output lists of operators, positional access, and the identity
// test with its tensor-map and address-map rules.
#include "npu-ir/src/common/operator/operator_inputs.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <vector>

#include "npu-config/src/global_config.h"
#include "npu-config/src/presets.h"
#include "npu-ir-common/src/shape/labeled_shape.h"
#include "npu-ir-common/src/shape/lowered_activation.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir-common/src/velkops/aten_operator.h"
#include "npu-ir/src/common/operator/operator_kinds.h"
#include "npu-ir/tests/operator/operator_print_samples.h"
#include "npu-utils/src/invariant.h"

namespace npu_ir {
namespace {

using npu_ir_common::Axis;
using npu_ir_common::AxisIndex;
using npu_ir_common::AxisSizeMap;
using npu_ir_common::Clipping;
using npu_ir_common::ElementType;
using npu_ir_common::LabeledShape;
using npu_ir_common::Tensor;
using npu_ir_common::TensorMap;
using npu_ir_common::TensorShape;

using testing::t;
// Order and repeats are kept, so an expected list built here also pins the order of the tensors:
// {3, 1, 2} does not match {1, 2, 3}.
std::vector<TensorIndex> ts(std::initializer_list<std::uint64_t> vs) {
  std::vector<TensorIndex> out;
  for (auto v : vs) out.push_back(t(v));
  return out;
}

// One row of the list test: an operator and the complete lists expected from inputs() and
// outputs(). The label only serves to name the row when a comparison fails.
struct ListCase {
  std::string label;
  OperatorOption option;
  std::vector<TensorIndex> inputs;
  std::vector<TensorIndex> outputs;
};

// The indices follow the expected order of the input list, not the order of assignment: trf is 3
// and so has to appear between sram_inputs (1, 2) and vrfs (4). Outputs start at 20 to keep them
// apart from the inputs.
op::CorvantaCommand corvanta_command(bool with_optionals) {
  op::CorvantaCommand k;
  k.sram_inputs = ts({1, 2});
  k.vrfs = ts({4});
  k.lookup_table = ts({5, 6});
  k.custom_snoop_bitmap = ts({7});
  k.outputs = ts({20, 21});
  // An unset optional is left out of the list and leaves no placeholder: without these fields the
  // expected inputs are 1, 2, 4, 5, 6, 7.
  if (with_optionals) {
    k.trf = t(3);
    k.vacc = t(8);
    k.branch_log = t(9);
    k.vrf_cache_scratchpad = t(10);
    // Despite its name this tensor is expected as the last input, 11, while the outputs stay 20
    // and 21.
    k.shared_output = t(11);
  }
  return k;
}

// Expected lists are written by hand, so a change to the order in which a kind reports its tensors
// fails here. Callers address tensors by position, which makes that order part of the contract.
std::vector<ListCase> list_cases() {
  std::vector<ListCase> cases;
  cases.push_back(
      {"Conv2d", op::Conv2d{t(1), t(2), t(3), t(4), {}, {}, {}, {}, 1}, ts({1, 2, 3}), ts({4})});
  cases.push_back({"Add", op::Add{t(5), t(6), t(7)}, ts({5, 6}), ts({7})});
  // Falling indices show that operand order is kept without sorting, and index 0 is a tensor like
  // the others, not a mark for "none".
  cases.push_back({"Pow", op::Pow{t(2), t(1), t(0)}, ts({2, 1}), ts({0})});
  cases.push_back({"Where", op::Where{t(3), t(1), t(2), t(4)}, ts({3, 1, 2}), ts({4})});
  // The output is the second field of this kind, so the inputs have to step over it: 1, then 2 and
  // 3, with 9 as the output.
  cases.push_back({"Repartition", op::Repartition{t(1), t(9), t(2), t(3)}, ts({1, 2, 3}), ts({9})});
  // Kinds with many fields are filled by name in a lambda that is called on the spot; the braces
  // give the fields not named here their default values.
  cases.push_back({"LowLevelMaxPool2d",
                   [] {
                     op::LowLevelMaxPool2d k{};
                     k.input = t(1);
                     k.filter = t(2);
                     k.output = t(3);
                     return OperatorOption(k);
                   }(),
                   ts({1, 2}), ts({3})});
  // The two zeros between the tensors are plain parameters and must not turn up in either list.
  cases.push_back(
      {"TestDynamicCode", op::TestDynamicCode{t(1), t(2), 0, 0, t(3)}, ts({1, 2}), ts({3})});
  cases.push_back({"NormalizeExps", op::NormalizeExps{t(1), t(2), t(3), t(4), 1.0f, {}},
                   ts({1, 2, 3}), ts({4})});
  cases.push_back({"BatchNormalization",
                   op::BatchNormalization{t(1), t(2), t(3), t(4), t(5), t(6), 0.0f},
                   ts({1, 2, 3, 4, 5}), ts({6})});
  // Helper tensors such as the scratchpad count as inputs too, which gives this kind six.
  cases.push_back({"LowLevelSoftmax",
                   [] {
                     op::LowLevelSoftmax k{};
                     k.input = t(1);
                     k.table = t(2);
                     k.lookup_values = t(3);
                     k.max_bitmap = t(4);
                     k.scratchpad = t(5);
                     k.num_dummy = t(6);
                     k.output = t(7);
                     return OperatorOption(k);
                   }(),
                   ts({1, 2, 3, 4, 5, 6}), ts({7})});
  cases.push_back(
      {"BcqLinear", op::BcqLinear{t(1), t(2), t(3), t(4), t(5)}, ts({1, 2, 3, 4}), ts({5})});
  // The list starts with its highest index, so sorted inputs would fail. The axis is a parameter
  // and is not listed.
  cases.push_back({"Concatenation", op::Concatenation{ts({3, 1, 2}), t(4), AxisIndex(0)},
                   ts({3, 1, 2}), ts({4})});
  // The model comes after the model inputs: input 0 is the first model input.
  cases.push_back({"Tflite",
                   [] {
                     op::Tflite k{};
                     k.inputs = ts({1, 2});
                     k.outputs = ts({5, 6});
                     k.model = t(9);
                     return OperatorOption(k);
                   }(),
                   ts({1, 2, 9}), ts({5, 6})});
  // Model index 0 still comes last, after input 3: position is set by the field, not by the value
  // of the index.
  cases.push_back({"OnnxRuntime",
                   [] {
                     op::OnnxRuntime k{};
                     k.inputs = ts({3});
                     k.outputs = ts({4});
                     k.model = t(0);
                     return OperatorOption(k);
                   }(),
                   ts({3, 0}), ts({4})});
  // The bias is set, yet the expected inputs hold only the list 1, 2. LowLevelTuContraction below
  // differs: there a set bias is an input.
  cases.push_back({"Einsum with bias",
                   [] {
                     op::Einsum k{};
                     k.inputs = ts({1, 2});
                     k.output = t(3);
                     k.bias_opt = t(4);
                     return OperatorOption(k);
                   }(),
                   ts({1, 2}), ts({3})});
  cases.push_back({"LowLevelTranspose Direct",
                   [] {
                     op::LowLevelTranspose k{};
                     k.input = t(1);
                     k.output = t(2);
                     k.broadcast_type = BroadcastTranspose{};
                     return OperatorOption(k);
                   }(),
                   ts({1}), ts({2})});
  // This input sits inside the broadcast type: only the Custom form carries a tensor, 7, and it is
  // listed after the plain input. The Transpose form in the previous case adds nothing.
  cases.push_back({"LowLevelTranspose Custom",
                   [] {
                     op::LowLevelTranspose k{};
                     k.input = t(1);
                     k.output = t(2);
                     k.broadcast_type = BroadcastCustom{t(7)};
                     return OperatorOption(k);
                   }(),
                   ts({1, 7}), ts({2})});
  cases.push_back({"LowLevelTuContraction without bias",
                   [] {
                     op::LowLevelTuContraction k;
                     k.input = t(1);
                     k.filter = t(2);
                     k.output = t(3);
                     return OperatorOption(k);
                   }(),
                   ts({1, 2}), ts({3})});
  // The bias takes the place after the filter. With it unset, as in the case before, the list
  // simply ends at the filter.
  cases.push_back({"LowLevelTuContraction with bias",
                   [] {
                     op::LowLevelTuContraction k;
                     k.input = t(1);
                     k.filter = t(2);
                     k.bias_opt = t(5);
                     k.output = t(3);
                     return OperatorOption(k);
                   }(),
                   ts({1, 2, 5}), ts({3})});
  // The tensor of each scratchpad pair follows the inputs, in list order.
  cases.push_back({"LowLevelPassOps",
                   [] {
                     op::LowLevelPassOps k;
                     k.inputs = ts({1, 2});
                     k.output = t(3);
                     // Pass ids (4, 0) and tensors (5, 4) both fall, so sorting by either one
                     // would give 4, 5 and fail. The pass ids themselves are not tensors and stay
                     // out of the list.
                     k.scratchpads = {{vector_ops::PassId{4}, t(5)}, {vector_ops::PassId{0}, t(4)}};
                     return OperatorOption(k);
                   }(),
                   ts({1, 2, 5, 4}), ts({3})});
  // The optional trf follows the whole input list; the next case leaves it unset and expects the
  // list alone.
  cases.push_back({"TamrelCommand with trf",
                   [] {
                     op::TamrelCommand k;
                     k.inputs = ts({1, 2});
                     k.trf = t(3);
                     k.output = t(4);
                     return OperatorOption(k);
                   }(),
                   ts({1, 2, 3}), ts({4})});
  cases.push_back({"TamrelCommand without trf",
                   [] {
                     op::TamrelCommand k;
                     k.inputs = ts({1});
                     k.output = t(4);
                     return OperatorOption(k);
                   }(),
                   ts({1}), ts({4})});
  cases.push_back({"CorvantaCommand", corvanta_command(true),
                   ts({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), ts({20, 21})});
  cases.push_back({"CorvantaCommand without optionals", corvanta_command(false),
                   ts({1, 2, 4, 5, 6, 7}), ts({20, 21})});
  // The spec adds no tensors of its own: both lists are exactly those of the command it wraps.
  cases.push_back({"CorvantaCommandSpec",
                   [] {
                     op::CorvantaCommandSpec k;
                     k.inner = OperatorOption(corvanta_command(true));
                     return OperatorOption(k);
                   }(),
                   ts({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), ts({20, 21})});
  // The inputs 1 and 2 are set but expected to be absent: for this kind inputs() reports an empty
  // list, and only the output is visible.
  cases.push_back({"VirtualTensorUnit",
                   [] {
                     op::VirtualTensorUnit k;
                     k.inputs = ts({1, 2});
                     k.output = t(3);
                     return OperatorOption(k);
                   }(),
                   {},
                   ts({3})});
  cases.push_back({"SubGraph",
                   [] {
                     op::SubGraph k;
                     k.inputs = ts({1, 2});
                     k.outputs = ts({3, 4});
                     return OperatorOption(k);
                   }(),
                   ts({1, 2}), ts({3, 4})});
  cases.push_back({"Mlir",
                   [] {
                     op::Mlir k{};
                     k.inputs = ts({2});
                     k.outputs = ts({3, 4});
                     return OperatorOption(k);
                   }(),
                   ts({2}), ts({3, 4})});
  return cases;
}

TEST(OperatorInputs, ListsPerKindInOrder) {
  for (const ListCase& c : list_cases()) {
    EXPECT_EQ(inputs(c.option), c.inputs) << c.label;
    EXPECT_EQ(outputs(c.option), c.outputs) << c.label;
  }
}

// Runs over the kind count, so a kind added later is checked without a new row here. The options
// are default built, which means the test covers the presence of the lists, not their contents.
TEST(OperatorInputs, EveryKindHasItsListsAndOneOutputAtLeast) {
  for (std::uint32_t kind = 0; kind < kOperatorKindCount; ++kind) {
    // The spec's lists are an error unless it wraps a command, and the value() calls below need a
    // result. CommandSpecNeedsACommandInside covers the error.
    if (kind == 125) continue;  // its default inner option is not a command
    const OperatorOption option = testing::default_option(kind);
    const auto in = inputs(option).value();
    const auto out = outputs(option).value();
    // Kinds whose tensors are lists default to empty lists.
    if (out.empty()) {
      // A kind that is not named here and has no output by default fails. A new kind that keeps
      // its outputs in a list has to be added to this condition.
      EXPECT_TRUE(kind == 45 || kind == 46 || kind == 73 || kind == 124 || kind == 126 ||
                  kind == 130)
          << "kind " << kind;
    }
    // Six bounds the default options only. Kinds with lists can hold more: the full
    // CorvantaCommand above has eleven inputs.
    EXPECT_LE(in.size(), 6u) << "kind " << kind;
  }
}

// Positions count from 0, and input0 and output0 are shorthands for position 0. Add has two inputs
// and one output, so 2 and 1 are the first positions past the end.
TEST(OperatorInputs, PositionalAccess) {
  const OperatorOption add = op::Add{t(5), t(6), t(7)};
  EXPECT_EQ(input(add, 1).value(), t(6));
  EXPECT_EQ(input0(add).value(), t(5));
  EXPECT_EQ(output0(add).value(), t(7));
  EXPECT_EQ(input(add, 2).error().message(), "invalid input index#2");
  EXPECT_EQ(output(add, 1).error().message(), "invalid output index#1");

  // With an empty list even position 0 is out of range, and input0 reports it with the same
  // message as input would.
  const OperatorOption empty = op::Concatenation{};
  EXPECT_TRUE(inputs(empty)->empty());
  EXPECT_EQ(input0(empty).error().message(), "invalid input index#0");
}

// A decoded program may hold any kind inside a command spec: the lists are
// then an error value, never a stop.
TEST(OperatorInputs, CommandSpecNeedsACommandInside) {
  // Add has lists of its own, 1 and 2 with output 3. The spec must not pass them on, because it
  // stands for a CorvantaCommand only.
  op::CorvantaCommandSpec spec;
  spec.inner = OperatorOption(op::Add{t(1), t(2), t(3)});
  const OperatorOption option(spec);
  const auto in = inputs(option);
  ASSERT_FALSE(in.has_value());
  EXPECT_EQ(in.error().message(), "inner must be CorvantaCommand");
  ASSERT_FALSE(outputs(option).has_value());
  EXPECT_EQ(outputs(option).error().message(), "inner must be CorvantaCommand");
  // Positional access hands on the error of the list instead of replacing it with an invalid index
  // message.
  EXPECT_EQ(input0(option).error().message(), "inner must be CorvantaCommand");

  // Decoded from bytes (kind 125, a transfer mode, then an Add inside).
  const std::vector<std::uint8_t> bytes = codec::encode(option);
  // Decoding succeeds, so the codec does not check what kind is inside. Code that handles decoded
  // options therefore has to expect the error from the lists.
  const auto decoded = codec::decode<OperatorOption>(bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(outputs(*decoded).error().message(), "inner must be CorvantaCommand");
}

// --- identity test -------------------------------------------------------

class IdentityTest : public ::testing::Test {
 protected:
  // Registers a tensor that has only a shape and a type, without data. The type defaults to
  // float32, so tests that care about shapes alone can leave it out.
  void put(std::uint64_t index, TensorShape shape, ElementType type = ElementType::float32()) {
    tensors_.insert(t(index), Tensor::without_buffer(std::move(shape), std::move(type)));
  }
  // An error is recorded as a test failure before it becomes false. Without that,
  // EXPECT_FALSE(identity(...)) would also pass when a lookup failed. Tests that want the error
  // call is_identity directly.
  bool identity(const OperatorOption& option, const AddressMap& addresses = {}) {
    auto r = is_identity(option, tensors_, addresses);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r.value_or(false);
  }

  // GoogleTest builds a new fixture for each test, so the map starts empty and holds only what the
  // test or its SetUp puts there.
  TensorMap tensors_;
};

// The map is empty here, so a lookup of tensor 1 or 2 would end in an error and fail the helper.
TEST_F(IdentityTest, BridgeAndNoopNeedNoTensors) {
  EXPECT_TRUE(identity(op::Bridge{t(1), t(2)}));
  EXPECT_TRUE(identity(op::Noop{t(1), t(2)}));
}

// The number of inputs alone decides: one is an identity, two are not. No tensor is registered, so
// the shapes cannot take part.
TEST_F(IdentityTest, ConcatenationsOfOneInput) {
  EXPECT_TRUE(identity(op::Concatenation{ts({1}), t(2), AxisIndex(0)}));
  EXPECT_FALSE(identity(op::Concatenation{ts({1, 3}), t(2), AxisIndex(0)}));
  EXPECT_TRUE(identity(op::LowLevelConcatenation{ts({1}), t(2), AxisIndex(0)}));
  EXPECT_TRUE(identity(op::Coalesce{ts({1}), t(2), {}, AxisIndex(0)}));
  // No input at all is not an identity either; the rule is exactly one, not at most one.
  EXPECT_FALSE(identity(op::Coalesce{{}, t(2), {}, AxisIndex(0)}));
}

// Tensors 1 and 2 agree in shape and differ in type; 1 and 3 agree in type (the default is
// float32) and differ in shape. Each pair thus isolates one of the two properties.
TEST_F(IdentityTest, ShapeKindsCompareShapesOnly) {
  put(1, LabeledShape::new_1d(4), ElementType::float32());
  put(2, LabeledShape::new_1d(4), ElementType::int64());
  put(3, LabeledShape::new_1d(5));
  EXPECT_TRUE(identity(op::Reshape{t(1), t(2)}));
  EXPECT_FALSE(identity(op::Reshape{t(1), t(3)}));
  EXPECT_TRUE(identity(op::Transpose{t(1), t(2)}));
  EXPECT_TRUE(identity(op::Broadcast{t(1), t(2)}));
  EXPECT_FALSE(identity(op::AlignedRepartition{t(1), t(3)}));
  // Types decide Quantize, Dequantize and Retype.
  EXPECT_FALSE(identity(op::Retype{t(1), t(2)}));
  // Lengths 4 and 5 differ, yet the result is true: this rule looks at the types and leaves the
  // shapes out.
  EXPECT_TRUE(identity(op::Retype{t(1), t(3)}));
  EXPECT_TRUE(identity(op::Quantize{t(3), t(1)}));
}

// Equal shapes are not enough for a slice, since a negative step keeps the sizes and changes the
// order of the data. The lists hold a start and a step for each axis.
TEST_F(IdentityTest, SlicesOfEqualShapesThatWalkBackwardsAreComputed) {
  const auto hw = [](std::uint64_t h, std::uint64_t w) {
    const std::vector<AxisSizeMap::Entry> pairs = {{Axis::Height, h}, {Axis::Width, w}};
    return LabeledShape::from_pairs(pairs);
  };
  put(1, hw(3, 4));
  put(2, hw(3, 4));
  put(3, hw(1, 4));
  put(4, hw(1, 4));
  EXPECT_TRUE(identity(op::Slice{t(1), t(2), {0, 0}, {1, 1}}));
  // Empty starts and steps select nothing special, so equal shapes settle it.
  EXPECT_TRUE(identity(op::Slice{t(1), t(2), {}, {}}));
  // Either axis reversed whole: the same sizes, other data.
  EXPECT_FALSE(identity(op::Slice{t(1), t(2), {2, 0}, {-1, 1}}));
  // Start 3 with step -1 on a Width of 4 reads positions 3, 2, 1, 0.
  EXPECT_FALSE(identity(op::Slice{t(1), t(2), {0, 3}, {1, -1}}));
  // An axis of one position reads the same backwards.
  EXPECT_TRUE(identity(op::Slice{t(3), t(4), {0, 0}, {-1, 1}}));
  // The single Height position is harmless as before, but Width still runs backwards, and one such
  // axis is enough.
  EXPECT_FALSE(identity(op::Slice{t(3), t(4), {0, 3}, {-1, -1}}));
}

TEST_F(IdentityTest, MissingTensorIsTheError) {
  put(1, LabeledShape::new_1d(4));
  // Tensor 1 exists and 8 does not. The message has to name the missing index, so the result is
  // inspected here without the helper.
  auto r = is_identity(op::Reshape{t(1), t(8)}, tensors_, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "no tensor exists for 8");
  // The input is looked up first.
  r = is_identity(op::Retype{t(7), t(8)}, tensors_, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "no tensor exists for 7");
}

// Two conditions must hold together: input and output have the same type, and the clipping covers
// all of that type's range. Tensors 1 and 2 share a type; tensor 3 differs from them only in the
// first argument of its type.
TEST_F(IdentityTest, RequantizeCoversTheWholeRange) {
  const ElementType u8 = ElementType::uint8_from_scale(128, 0.5).value();
  const ElementType other = ElementType::uint8_from_scale(0, 0.5).value();
  put(1, LabeledShape::new_1d(4), u8);
  put(2, LabeledShape::new_1d(4), u8);
  put(3, LabeledShape::new_1d(4), other);
  put(4, LabeledShape::new_1d(4), ElementType::float32());
  put(5, LabeledShape::new_1d(4), ElementType::float8e4m3());
  // The bounds are taken from the type, so the cases below test the exact edges without repeating
  // its range as numbers.
  const auto [min, max] = u8.quantization_range();
  EXPECT_TRUE(identity(op::Requantize{t(1), t(2), Clipping{}}));
  EXPECT_TRUE(identity(op::Requantize{t(1), t(2), Clipping{min, max}}));
  // Moving one bound inwards by 1 already cuts off representable values; the next line does the
  // same at the lower end.
  EXPECT_FALSE(identity(op::Requantize{t(1), t(2), Clipping{min, max - 1}}));
  EXPECT_FALSE(identity(op::Requantize{t(1), t(2), Clipping{min + 1, max}}));
  // The default clipping covers everything, so the differing types alone make this false.
  EXPECT_FALSE(identity(op::Requantize{t(1), t(3), Clipping{}}));
  // A float type's range is (-inf, inf): only a clipping without bounds covers it.
  EXPECT_TRUE(identity(op::Requantize{t(4), t(4), Clipping{}}));
  // Types without one quantisation range have no range to cover.
  EXPECT_FALSE(identity(op::Requantize{t(5), t(5), Clipping{}}));
}

// The types that are not quantised have one range each.
TEST_F(IdentityTest, RequantizeOfTypesWithOneFixedRange) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // This is 2^63, which a double holds exactly. The largest int64, 2^63 - 1, has no exact double
  // and rounds to this value, so it serves as the upper bound in the table.
  constexpr double two63 = 9223372036854775808.0;
  // Comparisons with NaN are false, so a NaN bound cannot count as covering the range.
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  const std::array<double, 2> scales{0.5, 0.25};
  put(1, LabeledShape::new_1d(4), ElementType::float32());
  put(2, LabeledShape::new_1d(4), ElementType::int64());
  put(3, LabeledShape::new_1d(4), ElementType::boolean());
  put(4, LabeledShape::new_1d(4), ElementType::bfloat16());
  put(5, LabeledShape::new_1d(4), ElementType::float8e5m2());
  // Two positions, one for each scale. With a scale per position there is no single range, so even
  // infinite bounds are not an identity for tensor 6.
  put(6, LabeledShape::new_1d(2), ElementType::int32_per_axis_from_scales(scales, 0).value());
  // Each row uses one tensor as input and output, so the types always match and only the clipping
  // decides. Boolean spans 0 to 1: {-1, 2} covers it, {0, 0.5} does not. For int64, 1e18 lies
  // below 2^63 (about 9.22e18) and cuts the range.
  const struct {
    std::uint32_t tensor;
    Clipping clipping;
    bool identity;
  } cases[] = {
      {1, {-inf, inf}, true},     {1, {-1e300, inf}, false},  {1, {-inf, 1e300}, false},
      {4, {-inf, inf}, true},     {2, {-two63, two63}, true}, {2, {-two63, 1e18}, false},
      {2, {-1e18, two63}, false}, {3, {0, 1}, true},          {3, {-1, 2}, true},
      {3, {0, 0.5}, false},       {3, {0.5, 1}, false},       {3, {0, nan}, false},
      {5, {-inf, inf}, false},    {6, {-inf, inf}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(identity(op::Requantize{t(c.tensor), t(c.tensor), c.clipping}), c.identity)
        << c.tensor << " " << c.clipping.min << " " << c.clipping.max;
  }
}

// No tensors are registered, so each result here comes from the operator's own parameters.
TEST_F(IdentityTest, ParameterOnlyKinds) {
  EXPECT_TRUE(identity(op::LowLevelIntraPad{t(1), t(2), {}}));
  op::LowLevelIntraPad pad{t(1), t(2), {}};
  // A single entry is enough, even with a 0 on one side of the pair.
  pad.output_pad.push_back({npu_ir_common::AxisTag::label("H"), {0, 1}});
  EXPECT_FALSE(identity(pad));
  // The last field decides: with 0 the mask is an identity although the third field is 3, and with
  // 1 it is not although the third field is 0.
  EXPECT_TRUE(identity(op::LowLevelMask{t(1), t(2), 3, 0}));
  EXPECT_FALSE(identity(op::LowLevelMask{t(1), t(2), 0, 1}));
  // The order must map each position to itself. Swapping 1 and 2 breaks that, while an empty order
  // counts as no change.
  EXPECT_TRUE(identity(op::Permute{t(1), {0, 1, 2, 3}, t(2)}));
  EXPECT_FALSE(identity(op::Permute{t(1), {0, 2, 1, 3}, t(2)}));
  EXPECT_TRUE(identity(op::Permute{t(1), {}, t(2)}));
  // Kinds without a rule are never identities.
  EXPECT_FALSE(identity(op::Add{t(1), t(2), t(3)}));
}

TEST_F(IdentityTest, TransposesNeedEmptySlicesAndEqualShapes) {
  put(1, LabeledShape::new_1d(4));
  put(2, LabeledShape::new_1d(4));
  op::LowLevelTranspose k{};
  k.input = t(1);
  k.output = t(2);
  EXPECT_TRUE(identity(k));
  // The shapes of the two tensors stay equal, so the slice entry alone turns the result to false.
  k.input_slice.push_back({Axis::Height, {0, 1}});
  EXPECT_FALSE(identity(k));
  op::LowLevelTranspose2 k2{};
  k2.input = t(1);
  k2.output = t(2);
  EXPECT_TRUE(identity(k2));
}

// The shapes compared are the two stored in the operator. Tensors 1 and 2 stay equal throughout,
// and the result still changes.
TEST_F(IdentityTest, LowLevelBroadcastComparesTheOriginalShapes) {
  put(1, LabeledShape::new_1d(4));
  put(2, LabeledShape::new_1d(4));
  op::LowLevelBroadcast k{t(1), t(2), LabeledShape::new_1d(4), LabeledShape::new_1d(4)};
  EXPECT_TRUE(identity(k));
  // The sizes remain 4 on both sides; this flag is part of shape equality and is enough to make
  // them differ.
  k.original_output_shape.filter_hw_broadcasted = true;
  EXPECT_FALSE(identity(k));
}

TEST_F(IdentityTest, AddressRules) {
  put(1, LabeledShape::new_1d(4));
  put(2, LabeledShape::new_1d(4));
  // The size differs from tensor 1, so a true result for the pair 1 and 3 can only come from their
  // addresses.
  put(3, LabeledShape::new_1d(8));
  const AddressMap same = {{t(1), 10}, {t(3), 10}};
  const AddressMap apart = {{t(1), 10}, {t(3), 11}};
  // Expand and reshape: equal addresses, else the shapes.
  EXPECT_TRUE(identity(op::LowLevelReshape{t(1), t(3)}, same));
  EXPECT_FALSE(identity(op::LowLevelReshape{t(1), t(3)}, apart));
  EXPECT_TRUE(identity(op::LowLevelExpand{t(1), t(2)}, {}));
  // Retype and move: equal addresses only.
  EXPECT_TRUE(identity(op::LowLevelRetype{t(1), t(3)}, same));
  // Equal shapes do not help a move: without addresses it is not known to stay in place, and the
  // answer is false.
  EXPECT_FALSE(identity(op::Move{t(1), t(2)}, {}));
  EXPECT_FALSE(identity(op::Move{t(1), t(3)}, apart));
  // Neither tensor is in the map, yet there is no error: for a move the addresses are decided
  // without looking the tensors up.
  EXPECT_TRUE(identity(op::Move{t(7), t(8)}, {{t(7), 1}, {t(8), 1}}));
}

// Adds what the address rule for slices needs: an input with a lowered shape and a known access
// width. Tensor 2 differs in shape from tensor 1 and tensor 3 equals it, so the fallback to shapes
// can be told apart from the address rule.
class SliceInPlaceTest : public IdentityTest {
 protected:
  void SetUp() override {
    // Batch, HeightOuter, ChannelOuter | Height 4, Channel 2, Width 8: a slice
    // of 64 elements, 16 per row of Height.
    const auto shape = npu_ir_common::LoweredActivationShape::from_fields(
        AxisSizeMap::from_pairs({{Axis::Batch, 1},
                                 {Axis::HeightOuter, 1},
                                 {Axis::ChannelOuter, 1},
                                 {Axis::Height, 4},
                                 {Axis::Channel, 2},
                                 {Axis::Width, 8}}),
        3, 8);
    put(1, shape);
    put(2, LabeledShape::new_1d(3));
    put(3, shape);
  }
  // Only the access width matters to these tests, so the rest comes from a preset. Each test has
  // to install the result itself.
  npu_config::Config config() {
    npu_config::Config c = npu_config::tamrel_preset();
    // One address step is 16 bytes. The worked byte positions in the tests depend on this number.
    c.sram_access_width = 16;
    return c;
  }
};

TEST_F(SliceInPlaceTest, OutputAtTheSelectedRowIsInPlace) {
  // is_identity takes no config argument, so the width reaches it through the global one. The
  // object needs a name to keep the config in force until the end of the test.
  npu_config::ScopedGlobalConfig scoped(config());
  // Address 10 is byte 160; Height rows are 16 apart: 160 + 16 × 2 = 192 =
  // address 12. Channel planes are 32 apart: 160 + 32 = 192 as well.
  const op::LowLevelSlice slice{t(1), t(2), 2, AxisIndex(3)};
  EXPECT_TRUE(identity(slice, {{t(1), 10}, {t(2), 12}}));
  // Address 13 is byte 208, one step past the selected row at 192.
  EXPECT_FALSE(identity(slice, {{t(1), 10}, {t(2), 13}}));
  // Axis positions follow the order in SetUp: 3 is Height, 4 is Channel, 5 is Width. The step of
  // each is 64 divided by its size, here 64 / 2 = 32.
  EXPECT_TRUE(identity(op::LowLevelSlice{t(1), t(2), 1, AxisIndex(4)}, {{t(1), 10}, {t(2), 12}}));
  // Width steps of 8 bytes: 168 lands between two addresses, not in place.
  EXPECT_FALSE(identity(op::LowLevelSlice{t(1), t(2), 1, AxisIndex(5)}, {{t(1), 10}, {t(2), 10}}));
  // Byte 168 is 10.5 addresses, so neither 10 nor 11 may match; rounding either way would wrongly
  // accept one of them.
  EXPECT_FALSE(identity(op::LowLevelSlice{t(1), t(2), 1, AxisIndex(5)}, {{t(1), 10}, {t(2), 11}}));
  // Two Width steps give 160 + 16 = 176, which is address 11 exactly.
  EXPECT_TRUE(identity(op::LowLevelSlice{t(1), t(2), 2, AxisIndex(5)}, {{t(1), 10}, {t(2), 11}}));
  // No addresses: the shapes decide.
  EXPECT_FALSE(identity(slice, {}));
  // Tensor 3 has the shape of tensor 1, so without addresses the same kind of slice is an
  // identity.
  EXPECT_TRUE(identity(op::LowLevelSlice{t(1), t(3), 0, AxisIndex(3)}, {}));
}

// A start that cannot be computed is neither an error nor a match. The shapes decide instead, and
// as tensors 1 and 2 differ, each case is false.
TEST_F(SliceInPlaceTest, UncomputableStartsFallBackToShapes) {
  npu_config::ScopedGlobalConfig scoped(config());
  // An axis position past the shape, an overflowing start, an input without
  // a storage volume.
  EXPECT_FALSE(identity(op::LowLevelSlice{t(1), t(2), 2, AxisIndex(9)}, {{t(1), 10}, {t(2), 12}}));
  EXPECT_FALSE(identity(
      op::LowLevelSlice{t(1), t(2), std::numeric_limits<std::uint64_t>::max(), AxisIndex(3)},
      {{t(1), 10}, {t(2), 14}}));
  // The operands are swapped: tensor 2 has a plain labelled shape and becomes the input. Equal
  // addresses and position 0 would look in place if the missing volume were ignored.
  EXPECT_FALSE(identity(op::LowLevelSlice{t(2), t(1), 0, AxisIndex(0)}, {{t(1), 10}, {t(2), 10}}));
}

}  // namespace
}  // namespace npu_ir

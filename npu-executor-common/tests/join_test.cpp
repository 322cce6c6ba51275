// The joining family through the execution entry (from the record and
// decoded): Concatenation against ONNX Runtime's Concat on both of its
// routes and several element widths, the two concatenation kinds giving the
// same bytes, the requantising route, Alias's bands, Coalesce's offsets, and
// the refusals a decoded program can reach.
#include <gtest/gtest.h>

#include "npu-executor-common/src/operator/calculate/calculate.h"
#include "npu-executor-common/tests/support/coverage_rows.h"
#include "npu-executor-common/tests/support/onnx_oracle.h"
#include "npu-executor-common/tests/support/operator_runner.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir/src/common/operator/kinds/data_movement.h"

namespace npu_executor::testing {
namespace {

using npu_ir::OperatorOption;
using npu_ir_common::AxisIndex;
namespace op = npu_ir::op;
using I8 = std::vector<std::int8_t>;

// Yields ix(0) to ix(n - 1). The tests hand map_of their inputs first and the output last, so
// these name the inputs and ix(n) the output.
std::vector<TensorIndex> first_indexes(std::size_t n) {
  std::vector<TensorIndex> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(ix(i));
  return out;
}

TEST(JoinArms, ConcatenationMatchesOnnxRuntimeOnBothRoutes) {
  // Axis 0 (and axes after leading 1s) append bytes; inner axes interleave.
  struct Case {
    std::vector<std::vector<std::uint64_t>> inputs;
    std::uint8_t axis;
  };
  // The output of {3, 2} and {3, 5} on axis 1 is {3, 7}: each row takes two elements of the first
  // input, then five of the second. In the {1, 2, 3} case the axis before the joined one has size
  // 1, so whole inputs simply follow one another.
  const std::vector<Case> cases = {
      {{{2, 3}, {1, 3}, {4, 3}}, 0},
      {{{1, 2, 3}, {1, 4, 3}}, 1},
      {{{2, 3, 2}, {2, 1, 2}, {2, 2, 2}}, 1},
      {{{3, 2}, {3, 5}}, 1},
      {{{2, 2, 1}, {2, 2, 3}}, 2},
  };
  // Inputs and output share one element type, parameters included, so qi8(1, 0.5) needs no
  // requantising here and its stored bytes can be compared directly with a plain Concat.
  for (const ElementType& type : {qi8(1, 0.5), ElementType::float16(), ElementType::float32(),
                                  ElementType::int64(), ElementType::float64()})
    for (const Case& c : cases) {
      std::vector<Tensor> tensors;
      // The operand list starts empty and is filled in the loop below, in the same order as the
      // tensors, since the order of operands decides the order of the joined data.
      OnnxNode node{"Concat", {}, {{"axis", static_cast<std::int64_t>(c.axis)}}, type};
      std::vector<std::uint64_t> joined = c.inputs[0];
      // The joined axis restarts at 0 because the loop adds the size of each input, the first
      // included. For {2, 3}, {1, 3} and {4, 3} on axis 0 this gives 2 + 1 + 4 = 7, so {7, 3}.
      joined[c.axis] = 0;
      for (std::size_t i = 0; i < c.inputs.size(); ++i) {
        TensorShape shape = npu_ir_common::UnlabeledShape{c.inputs[i]};
        tensors.push_back(patterned(shape, type, static_cast<std::uint8_t>(i + 1)));
        node.operands.push_back({"x" + std::to_string(i), tensors.back()});
        joined[c.axis] += c.inputs[i][c.axis];
      }
      // Pushed after the loop so that its position equals the input count, which is the index used
      // for the output below.
      tensors.push_back(declared(npu_ir_common::UnlabeledShape{joined}, type));
      const auto inputs = first_indexes(c.inputs.size());
      const TensorIndex out = ix(c.inputs.size());
      const auto ours =
          run_operator(op::Concatenation{inputs, out, AxisIndex(c.axis)}, map_of(tensors));
      // The assertion leaves the test on an error, so the dereference further down is reached with
      // a result present.
      ASSERT_TRUE(ours) << ours.error().to_string();
      const auto theirs = run_onnx_node(node);
      ASSERT_TRUE(theirs) << theirs.error().to_string();
      EXPECT_EQ(bytes_of(*ours), *theirs) << display_string(type) << " axis " << int(c.axis);
      const auto low =
          run_operator(op::LowLevelConcatenation{inputs, out, AxisIndex(c.axis)}, map_of(tensors));
      ASSERT_TRUE(low) << low.error().to_string();
      EXPECT_EQ(bytes_of(*low), bytes_of(*ours));
    }
}

TEST(JoinArms, QuantisedInputsOfOtherParametersAreRequantised) {
  // Zero point 2 scale 0.5, and the output's zero point 0 scale 1: real
  // values 1, 2, -1, 0 and the first input's 3, 4.
  const Tensor a = tensor_of(labeled("HW", {1, 2}), qi8(0, 1.0), I8{3, 4});
  // A stored value q stands for (q - 2) * 0.5, so 4 is 1, 6 is 2, 0 is -1 and 2 is 0. With the
  // output's scale 1 and zero point 0 those real values are also the stored results.
  const Tensor b = tensor_of(labeled("HW", {1, 4}), qi8(2, 0.5), I8{4, 6, 0, 2});
  const Tensor out = declared(labeled("HW", {1, 6}), qi8(0, 1.0));
  const auto joined =
      run_operator(op::Concatenation{{ix(0), ix(1)}, ix(2), AxisIndex(1)}, map_of({a, b, out}));
  ASSERT_TRUE(joined) << joined.error().to_string();
  EXPECT_EQ(values_of<std::int8_t>(*joined), (I8{3, 4, 1, 2, -1, 0}));
  // Uint8 into Int8 the same way.
  const Tensor u =
      tensor_of(labeled("HW", {1, 2}), qu8(128, 1.0), std::vector<std::uint8_t>{120, 130});
  // With zero point 128 and scale 1, the stored 120 becomes -8 and 130 becomes 2. The first input
  // already has the output's parameters, so 3 and 4 stay as they are.
  const auto mixed = run_operator(op::Concatenation{{ix(0), ix(1)}, ix(2), AxisIndex(1)},
                                  map_of({a, u, declared(labeled("HW", {1, 4}), qi8(0, 1.0))}));
  ASSERT_TRUE(mixed) << mixed.error().to_string();
  EXPECT_EQ(values_of<std::int8_t>(*mixed), (I8{3, 4, -8, 2}));
  // Rows of both inputs interleave: each input keeps its own parameters.
  const Tensor rows_a = tensor_of(labeled("HW", {3, 2}), qi8(0, 1.0), I8{1, 2, 3, 4, 5, 6});
  // The one-element rows 4, 6, 0 become 1, 2, -1, and each lands behind a two-element row of the
  // first input. Using one input's parameters for a whole output row would give other numbers.
  const Tensor rows_b = tensor_of(labeled("HW", {3, 1}), qi8(2, 0.5), I8{4, 6, 0});
  const auto interleaved =
      run_operator(op::Concatenation{{ix(0), ix(1)}, ix(2), AxisIndex(1)},
                   map_of({rows_a, rows_b, declared(labeled("HW", {3, 3}), qi8(0, 1.0))}));
  ASSERT_TRUE(interleaved) << interleaved.error().to_string();
  EXPECT_EQ(values_of<std::int8_t>(*interleaved), (I8{1, 2, 1, 3, 4, 2, 5, 6, -1}));
}

TEST(JoinArms, AliasStacksBandsOfItsInputs) {
  // Two NHWC inputs of 8 channels, width 2: rows 2-4 of the first, rows
  // 0-1 of the second, lowered into 8 rows (rows 5-7 of the zero point).
  const ElementType i8 = qi8(-3, 1.0);
  // A row is width 2 times 8 channels, so 16 one-byte elements; the factor 16 below is this row
  // size.
  std::vector<std::int8_t> first(6 * 16), second(4 * 16);
  for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<std::int8_t>(i);
  // The sum passes 127 from i = 28 on and wraps to negative values, which is harmless because the
  // bands are compared as bytes.
  for (std::size_t i = 0; i < second.size(); ++i) second[i] = static_cast<std::int8_t>(100 + i);
  std::vector<std::byte> band;
  // Appends whole rows to the dense band. Elements are one byte wide, so a row offset times 16 is
  // also the byte offset.
  auto take = [&](const std::vector<std::int8_t>& v, std::size_t from, std::size_t rows) {
    const auto* p = reinterpret_cast<const std::byte*>(v.data()) + from * 16;
    band.insert(band.end(), p, p + rows * 16);
  };
  // These two calls mirror the Alias fields used below: 2 is the starting row in the first input,
  // {3, 2} the rows taken from each. The second input starts at its row 0.
  take(first, 2, 3);
  take(second, 0, 2);
  // The two bands fill 5 * 16 = 80 bytes; resize keeps them and gives the remaining 48, which are
  // rows 5 to 7, the zero point's bit pattern.
  band.resize(8 * 16, std::byte(static_cast<std::uint8_t>(-3)));
  const TensorShape lowered = lowered_nhocohcw(1, 8, 8, 1, 1, 2);
  // The band's 128 bytes are spread over lowered rows of width 2 aligned to 32. Slots 0 and 1 of
  // each 32 carry data, which is why the loop below overwrites those from 2 upwards.
  std::vector<std::byte> expected = lowered_storage(band, 1, {1, 8, 2, 8}, {1, 8, 8, 1, 1, 2}, 32);
  // Alignment slots of a lowered tensor hold the zero point too.
  for (std::size_t slot = 0; slot < expected.size(); ++slot)
    if (slot % 32 >= 2) expected[slot] = std::byte(static_cast<std::uint8_t>(-3));
  const Tensor a = tensor_of(nhwc(1, 6, 2, 8), i8, first);
  const Tensor b = tensor_of(nhwc(1, 4, 2, 8), i8, second);
  // A third input without a height is ignored.
  const auto out = run_operator(op::Alias{{ix(0), ix(1), ix(2)}, ix(3), 2, {3, 2}},
                                map_of({a, b, a, declared(lowered, i8)}));
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(bytes_of(*out), expected);
  // A lowered input gives the same band as its labeled form.
  const Tensor a_lowered = lowered_from(a, lowered);
  const auto again = run_operator(op::Alias{{ix(0), ix(1)}, ix(2), 2, {3, 2}},
                                  map_of({a_lowered, b, declared(lowered, i8)}));
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(bytes_of(*again), expected);
}

TEST(JoinArms, CoalescePlacesEachInputAtItsOffset) {
  const ElementType i8 = qi8(0, 1.0);
  // Coalesce needs inputs of a StridedShape; the refusal test below shows that labeled ones are
  // turned down.
  auto strided = [&](std::vector<std::uint64_t> sizes, I8 values) {
    return tensor_of(npu_ir_common::StridedShape::contiguous(sizes), i8, std::move(values));
  };
  // Three inputs and two offsets: the third is not written; the axis field
  // plays no part; positions no input covers read 0.
  const auto out = run_operator(op::Coalesce{{ix(0), ix(1), ix(2)}, ix(3), {4, 0}, AxisIndex(1)},
                                map_of({strided({2, 2}, I8{1, 2, 3, 4}), strided({3}, I8{5, 6, 7}),
                                        strided({1}, I8{9}), declared(unlabeled({10}), i8)}));
  ASSERT_TRUE(out) << out.error().to_string();
  // Offset 4 puts the flattened 2 x 2 input at positions 4 to 7 and offset 0 puts 5, 6, 7 at 0 to
  // 2. Positions 3, 8 and 9 stay uncovered, and the third input's 9 appears nowhere.
  EXPECT_EQ(values_of<std::int8_t>(*out), (I8{5, 6, 7, 0, 1, 2, 3, 4, 0, 0}));
}

TEST(JoinArms, RefusalsOfWhatADecodedProgramMayHold) {
  const ElementType i8 = qi8(0, 1.0);
  const Tensor row = zeros_of(labeled("HW", {1, 2}), i8);
  const ElementType i4 = *ElementType::int4_from_scale(0, 1.0);
  Tensor packed = declared(labeled("HW", {2, 2}), i4);
  // Four 4-bit elements pack into two bytes, so the 2 x 2 tensor gets a two-byte buffer.
  packed.buffer_mut() = Buffer::copy_bytes(std::vector<std::byte>(2));
  const ElementType di4 = *ElementType::double_int4_from_scale(0, 1.0);
  struct Case {
    OperatorOption option;
    std::vector<Tensor> tensors;
    std::string text;
  };
  // Each case breaks one condition. In the first, two rows of two bytes meet an output declared
  // with three, so the write runs out of room; in the last, Alias asks for 7 rows of an input that
  // has 6. Tensors are listed in index order, with the output last.
  const std::vector<Case> cases = {
      {op::Concatenation{{ix(0), ix(1)}, ix(2), AxisIndex(0)},
       {row, row, declared(labeled("HW", {1, 3}), i8)},
       "failed to write whole buffer"},
      {op::Concatenation{{ix(0), ix(1)}, ix(2), AxisIndex(1)},
       {packed, packed, declared(labeled("HW", {2, 4}), i8)},
       "not implemented: concatenate for i4"},
      {op::Concatenation{{ix(0), ix(1)}, ix(2), AxisIndex(1)},
       {zeros_of(labeled("HW", {2, 2}), di4), zeros_of(labeled("HW", {2, 2}), di4),
        declared(labeled("HW", {2, 4}), i8)},
       "not implemented: concatenate for double i4"},
      {op::Concatenation{{ix(0), ix(1)}, ix(2), AxisIndex(1)},
       {zeros_of(labeled("HW", {2, 2}), ElementType::float32()),
        zeros_of(labeled("HW", {2, 2}), ElementType::float64()),
        declared(labeled("HW", {2, 4}), ElementType::float32())},
       "Invalid type reference of `f32` to tensor of type `Float64`"},
      {op::Coalesce{{ix(0), ix(1)}, ix(2), {0, 2}, AxisIndex(0)},
       {row, row, declared(unlabeled({4}), i8)},
       "set_base_offset only works for StridedShape"},
      {op::Alias{{ix(0)}, ix(1), 0, {1}},
       {zeros_of(unlabeled({1, 2, 2, 8}), i8), declared(lowered_nhocohcw(1, 8, 8, 1, 1, 2), i8)},
       "assertion failed: tensor.shape.is_labeled()"},
      {op::Alias{{ix(0)}, ix(1), 0, {7}},
       {zeros_of(nhwc(1, 6, 2, 8), i8), declared(lowered_nhocohcw(1, 8, 8, 1, 1, 2), i8)},
       "sliced size must be smaller or equal to original size"},
  };
  // The whole text is compared, so a change of wording in a refusal fails here too.
  for (const Case& c : cases)
    EXPECT_EQ(error_text(run_operator(c.option, map_of(c.tensors))), c.text) << c.option.name();
  // Joined sizes that disagree off the axis are the array layer's shape
  // error.
  const auto uneven =
      run_operator(op::Concatenation{{ix(0), ix(1)}, ix(2), AxisIndex(1)},
                   map_of({zeros_of(labeled("HW", {2, 2}), ElementType::float32()),
                           zeros_of(labeled("HW", {3, 2}), ElementType::float32()),
                           declared(labeled("HW", {2, 4}), ElementType::float32())}));
  // Heights 2 and 3 differ while axis 1 is joined. Just a fragment of the message is matched, and
  // the full text is printed if it is not found.
  EXPECT_NE(error_text(uneven).find("incompatible"), std::string::npos) << error_text(uneven);
}

}  // namespace
}  // namespace npu_executor::testing

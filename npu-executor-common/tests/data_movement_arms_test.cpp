// The data-movement family through the execution entry (from the record and
// decoded): Slice, Pad and Transpose against ONNX Runtime's single-node
// models on the same data (pure moves, bit for bit), the arms' own edge
// cases and refusals, the re-pitching of LowLevelReshape, LowLevelTrim's
// masking, Unpack, TestDynamicCode's values, and the lookup order.
#include <gtest/gtest.h>

#include "npu-executor-common/src/operator/calculate/calculate.h"
#include "npu-executor-common/src/operator/calculate/data_movement/repitch.h"
#include "npu-executor-common/tests/support/onnx_oracle.h"
#include "npu-executor-common/tests/support/operator_runner.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir/src/common/operator/kinds/data_movement.h"
#include "npu-ir/src/common/operator/kinds/device_command.h"
#include "npu-ir/src/common/operator/kinds/tensor_layout.h"

namespace npu_executor::testing {
namespace {

using npu_ir::OperatorOption;
using npu_ir_common::PadValue;
namespace op = npu_ir::op;

using I8 = std::vector<std::int8_t>;

// Our output's bytes, or the error as a test failure.
std::vector<std::byte> ours(const OperatorOption& option, const TensorMap& tensors) {
  // A failure here is recorded without stopping the test, and the empty vector lets the caller's
  // loop go on to its next case. The comparison that follows then normally fails too, so one error
  // can show up twice in the log.
  auto out = run_operator(option, tensors);
  if (!out) {
    // ASSERT macros return nothing and so cannot be used in a function with a return value, hence
    // ADD_FAILURE and an explicit return.
    ADD_FAILURE() << option.name() << ": " << out.error().to_string();
    return {};
  }
  return bytes_of(*out);
}

// The reference side, with the same contract as ours: the bytes ONNX Runtime gives for the node,
// or an empty vector after a recorded failure. If both sides fail, the two empty vectors compare
// equal, but the test still fails through the recorded errors.
std::vector<std::byte> theirs(const OnnxNode& node) {
  auto out = run_onnx_node(node);
  if (!out) {
    ADD_FAILURE() << node.op_type << ": " << out.error().to_string();
    return {};
  }
  return *out;
}

TEST(DataMovementArms, SliceMatchesOnnxRuntime) {
  // A 4 x 5 x 6 tensor of three element types; per axis (start, size,
  // step), ONNX's (start, end) computed from them. Negative steps walk down.
  struct Cut {
    // The size counts kept elements, not a distance: start 1, size 2, step 3 keeps positions 1 and
    // 4.
    std::uint64_t start, size;
    std::int64_t step;
  };
  // Each cut must stay inside its axis of 4, 5 or 6, since the ends below are computed without a
  // range check. For example {4, 3, -2} on the axis of 5 visits 4, 2 and 0. With a size of 1 the
  // step has no effect on what is kept, which the last row tries with 5 and -3.
  const std::vector<std::vector<Cut>> cases = {
      {{1, 2, 1}, {0, 5, 1}, {2, 3, 1}},
      {{3, 2, -1}, {4, 3, -2}, {0, 3, 2}},
      {{0, 4, 1}, {1, 2, 3}, {5, 6, -1}},
      {{2, 1, 5}, {4, 5, -1}, {1, 1, -3}},
  };
  // The second member is the element's width in bytes and must agree with the type, because it
  // sizes the raw input: 120 = 4 x 5 x 6 elements.
  const std::vector<std::pair<ElementType, std::size_t>> types = {
      {qi8(-5, 0.5), 1}, {ElementType::float32(), 4}, {qi32(0.25), 4}};
  for (const auto& [type, width] : types)
    for (const auto& cuts : cases) {
      std::vector<std::byte> data(120 * width);
      // The conversion to a byte wraps modulo 256. As 37 is odd, any 256 consecutive bytes are all
      // different, so a misplaced element shows. The float elements are arbitrary bit patterns,
      // which is fine because results are compared as bytes.
      for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::byte(i * 37 + 11);
      Tensor input = declared(labeled("NHW", {4, 5, 6}), type);
      input.buffer_mut() = Buffer::copy_bytes(data);
      // The slice record carries only offsets and steps; the kept sizes reach the arm through the
      // shape of this output tensor.
      const Tensor output =
          declared(labeled("NHW", {cuts[0].size, cuts[1].size, cuts[2].size}), type);
      op::Slice slice{ix(0), ix(1), {}, {}};
      std::vector<std::int64_t> starts, ends, axes, steps;
      for (std::size_t a = 0; a < 3; ++a) {
        const Cut& c = cuts[a];
        slice.offset.push_back(c.start);
        slice.steps.push_back(c.step);
        // The casts keep the sum signed, so that a negative step can walk down. With start 4, size
        // 3 and step -2, last is 0 and last - 1 is -1, which ONNX would read as the final element;
        // the far negative end used instead is clamped to before the first.
        const auto last =
            static_cast<std::int64_t>(c.start) + c.step * (static_cast<std::int64_t>(c.size) - 1);
        starts.push_back(static_cast<std::int64_t>(c.start));
        // One past the last kept position in the step's direction (-1 - n
        // reads as "before the first" for a negative step).
        ends.push_back(c.step > 0 ? last + 1 : (last - 1 < 0 ? -1000 : last - 1));
        axes.push_back(static_cast<std::int64_t>(a));
        steps.push_back(c.step);
      }
      OnnxNode node{"Slice",
                    {{"x", input},
                     {"starts", i64_values(starts), true},
                     {"ends", i64_values(ends), true},
                     {"axes", i64_values(axes), true},
                     {"steps", i64_values(steps), true}},
                    {},
                    type};
      EXPECT_EQ(ours(slice, map_of({input, output})), theirs(node)) << display_string(type);
    }
}

TEST(DataMovementArms, PadMatchesOnnxRuntime) {
  // Zero fills with the zero point on quantised types (ONNX's constant is
  // that stored value), Min with the type's smallest value.
  struct Case {
    ElementType type;
    PadValue value;
    std::vector<std::byte> constant;
  };
  // The byte count follows the argument's type, and the loop takes the element width from it. The
  // literals in the table therefore need their exact types: a plain -5 would give four bytes for
  // an 8-bit element.
  auto one = [](auto v) { return bytes_of_values(std::vector<decltype(v)>{v}); };
  const std::vector<Case> cases = {
      {qi8(-5, 0.5), PadValue::Zero, one(std::int8_t{-5})},
      {qi8(-5, 0.5), PadValue::Min, one(std::int8_t{-128})},
      {qu8(17, 0.5), PadValue::Zero, one(std::uint8_t{17})},
      {qu8(17, 0.5), PadValue::Min, one(std::uint8_t{0})},
      {qi32(0.5), PadValue::Min, one(std::numeric_limits<std::int32_t>::min())},
      {ElementType::float32(), PadValue::Zero, one(0.0f)},
  };
  // One (before, after) pair per axis, while ONNX wants all the befores and then all the afters:
  // 1, 2, 0 followed by 0, 1, 3. The two spellings must be changed together, along with the output
  // shape: 1+2+0 = 3, 2+3+1 = 6, 0+2+3 = 5.
  const std::vector<npu_ir::PadPair> pads = {{1, 0}, {2, 1}, {0, 3}};
  for (const Case& c : cases) {
    const std::size_t width = c.constant.size();
    std::vector<std::byte> data(2 * 3 * 2 * width);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::byte(i * 29 + 3);
    Tensor input = declared(labeled("NHW", {2, 3, 2}), c.type);
    input.buffer_mut() = Buffer::copy_bytes(data);
    // ONNX takes the fill value as a scalar tensor of the data's own type, hence the empty shape.
    Tensor constant = declared(unlabeled({}), c.type);
    constant.buffer_mut() = Buffer::copy_bytes(c.constant);
    OnnxNode node{
        "Pad",
        {{"x", input}, {"pads", i64_values({1, 2, 0, 0, 1, 3}), true}, {"value", constant, true}},
        {{"mode", std::string("constant")}},
        c.type};
    const Tensor output = declared(labeled("NHW", {3, 6, 5}), c.type);
    EXPECT_EQ(ours(op::Pad{ix(0), ix(1), pads, c.value}, map_of({input, output})), theirs(node))
        << display_string(c.type);
  }
}

TEST(DataMovementArms, TransposeMatchesOnnxRuntime) {
  // Channels last to first and back, and a three-axis reorder, by labels.
  struct Case {
    // The arm gets no permutation, only the axis labels of its two tensors; perm is for ONNX
    // alone. Entry i is the position in "from" of the i-th letter of "to": for NHWC to NCHW, C
    // sits at 3, giving {0, 3, 1, 2}.
    std::string from, to;
    std::vector<std::uint64_t> sizes;
    std::vector<std::int64_t> perm;
  };
  // The sizes within a case are all different, so a wrong axis order cannot hide behind two equal
  // extents.
  const std::vector<Case> cases = {
      {"NHWC", "NCHW", {2, 3, 4, 5}, {0, 3, 1, 2}},
      {"NCHW", "NHWC", {2, 5, 3, 4}, {0, 2, 3, 1}},
      {"HWC", "CWH", {3, 4, 5}, {2, 1, 0}},
  };
  for (const Case& c : cases)
    for (const ElementType& type : {qi8(3, 0.5), ElementType::float32()}) {
      // Everything that is not Int8 counts as four bytes wide, which holds for the two types in
      // this loop; another type added there needs its width handled here.
      const std::size_t width = type.kind() == npu_ir_common::ElementKind::Int8 ? 1 : 4;
      std::uint64_t n = 1;
      for (std::uint64_t s : c.sizes) n *= s;
      std::vector<std::byte> data(n * width);
      for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::byte(i * 13 + 1);
      // Each character is one axis, paired with the size at the same place, and the order of the
      // pairs is the order of the axes. Labels longer than one letter do not fit this helper.
      auto shape_of = [](const std::string& axes, const std::vector<std::uint64_t>& sizes) {
        std::vector<npu_ir_common::AxisSizeMap::Entry> pairs;
        for (std::size_t i = 0; i < axes.size(); ++i)
          pairs.emplace_back(*npu_ir_common::parse_axis(axes.substr(i, 1)), sizes[i]);
        return TensorShape(npu_ir_common::LabeledShape::from_pairs(pairs));
      };
      std::vector<std::uint64_t> out_sizes;
      // Output axis i takes the size of input axis perm[i]: {2, 3, 4, 5} under {0, 3, 1, 2}
      // becomes {2, 5, 3, 4}.
      for (std::int64_t p : c.perm) out_sizes.push_back(c.sizes[static_cast<std::size_t>(p)]);
      Tensor input = declared(shape_of(c.from, c.sizes), type);
      input.buffer_mut() = Buffer::copy_bytes(data);
      OnnxNode node{"Transpose", {{"x", input}}, {{"perm", c.perm}}, type};
      EXPECT_EQ(ours(op::Transpose{ix(0), ix(1)},
                     map_of({input, declared(shape_of(c.to, out_sizes), type)})),
                theirs(node))
          << c.from << " to " << c.to;
    }
}

TEST(DataMovementArms, SliceEdges) {
  const ElementType i8 = qi8(0, 1.0);
  // Each value is 10 plus its position, so an expected string reads directly as the list of
  // positions visited.
  const Tensor row = tensor_of(labeled("HW", {1, 4}), i8, I8{10, 11, 12, 13});
  struct Case {
    std::vector<std::uint64_t> offset;
    std::vector<std::int64_t> steps;
    std::uint64_t size;
    std::string result;
  };
  const std::vector<Case> cases = {
      // An offset past the end starts at the last position.
      {{0, 9}, {1, 1}, 1, "13"},
      // Offset 3, size 2, step -1: positions 3 and 2.
      {{0, 3}, {1, -1}, 2, "13 12"},
      // The whole row backwards (every position, by step -1 and -2).
      {{0, 3}, {1, -1}, 4, "13 12 11 10"},
      {{0, 3}, {1, -2}, 2, "13 11"},
      // Lists shorter than the rank leave the other axes whole.
      {{0}, {1}, 4, "10 11 12 13"},
      {{0, 0}, {1, 1}, 5, "sliced size must be smaller or equal to original size"},
      {{0, 0}, {1, 0}, 2, "assertion failed: step != 0"},
  };
  for (const Case& c : cases) {
    auto out = run_operator(op::Slice{ix(0), ix(1), c.offset, c.steps},
                            map_of({row, declared(labeled("HW", {1, c.size}), i8)}));
    // Values and error text end up in the same string, so one comparison covers both outcomes, and
    // an unexpected refusal shows its message in the failure.
    std::string got;
    if (!out) {
      got = out.error().to_string();
    } else {
      for (std::int8_t v : values_of<std::int8_t>(*out))
        got += (got.empty() ? "" : " ") + std::to_string(v);
    }
    EXPECT_EQ(got, c.result);
  }
}

TEST(DataMovementArms, RefusalsOfWhatADecodedProgramMayHold) {
  const ElementType i8 = qi8(0, 1.0);
  const ElementType f32 = ElementType::float32();
  const Tensor grid = tensor_of(labeled("HW", {2, 2}), i8, I8{1, 2, 3, 4});
  // The parentheses choose the constructor taking a count and a value: 2048 bytes, each 1.
  const Tensor lowered = tensor_of(lowered_nhocohcw(1, 8, 8, 1, 1, 3), i8, I8(64 * 32, 1));
  // Storage that ends inside the trimmed block: 100 of 64 x 32 bytes.
  Tensor short_storage = Tensor::without_buffer(lowered_nhocohcw(1, 8, 8, 1, 1, 3), i8);
  // With 32 bytes to a row, 100 bytes are three full rows and four bytes of the fourth. Trimming W
  // to 1 masks from the second byte of each row, so in the fourth row 97 to 99 still fit and 100
  // is the first position outside.
  short_storage.buffer_mut() = Buffer::from_vec(I8(100, 1));
  // The tensors take indexes 0, 1 and so on in the order listed. A case with one tensor leaves
  // index 1 absent, so its refusal has to come without that lookup, which would answer "no tensor
  // exists for 1" instead.
  struct Case {
    OperatorOption option;
    std::vector<Tensor> tensors;
    std::string text;
  };
  const std::vector<Case> cases = {
      {op::LowLevelSlice{ix(0), ix(1), 0, npu_ir_common::AxisIndex(4)},
       {tensor_of(nhwc(1, 1, 1, 4), i8, I8{1, 2, 3, 4}), declared(nhwc(1, 1, 1, 2), i8)},
       "invalid slice axis(4)"},
      {op::Transpose{ix(0), ix(1)},
       {grid, declared(unlabeled({2, 2}), i8)},
       "AxisSizeMap cannot be retreived"},
      {op::LowLevelExpand{ix(0), ix(1)},
       {grid, declared(labeled("NHW", {1, 2, 2}), i8)},
       "itertools: .zip_eq() reached end of one iterator before the other"},
      {op::LowLevelExpand{ix(0), ix(1)},
       {grid, declared(labeled("HW", {1, 2}), i8)},
       "attempt to subtract with overflow"},
      {op::Unpack{ix(0), ix(1)},
       {grid, declared(labeled("NHW", {1, 3, 3}), i8)},
       "itertools: .zip_eq() reached end of one iterator before the other"},
      {op::Unpack{ix(0), ix(1)},
       {grid, declared(labeled("HW", {3, 3}), f32)},
       "Invalid type reference of `i8` to tensor of type `Float32`"},
      {op::Pad{ix(0), ix(1), {{std::uint64_t{1} << 63, 0}}, PadValue::Zero},
       {grid},
       "padding of 9223372036854775808 elements does not fit a signed 64-bit count"},
      {op::LowLevelReshape{ix(0), ix(1)},
       {grid, declared(labeled("HW", {2, 2}), i8)},
       "the input of LowLevelReshape has no storage volume: [HxW] 2x2"},
      {op::LowLevelReshape{ix(0), ix(1)},
       {lowered, declared(lowered_nhocohcw(1, 8, 8, 1, 1, 3), f32)},
       "LowLevelReshape between element widths of 64 and 256 bytes"},
      {op::LowLevelTrim{ix(0), ix(1), npu_ir_common::AxisTag::label("W"), 1, 0.0f},
       {tensor_of(lowered_nhocohcw(1, 8, 8, 1, 1, 3), qu8(0, 1.0),
                  std::vector<std::uint8_t>(64 * 32)),
        declared(labeled("HW", {1, 1}), i8)},
       "not implemented"},
      {op::LowLevelTrim{ix(0), ix(1), npu_ir_common::AxisTag::label("W"), 1, 0.0f},
       {grid},
       "not implemented"},
      {op::LowLevelTrim{ix(0), ix(1), npu_ir_common::AxisTag::label("C"), 1, 0.0f},
       {lowered},
       "called `Option::unwrap()` on a `None` value"},
      {op::LowLevelTrim{ix(0), ix(1), npu_ir_common::AxisTag::label("Q"), 1, 0.0f},
       {lowered},
       "Invalid axis string: Q"},
      {op::LowLevelTrim{ix(0), ix(1), npu_ir_common::AxisTag::label("W"), 1, 0.0f},
       {short_storage},
       "LowLevelTrim position 100 lies outside a buffer of 100 bytes"},
      {op::TestDynamicCode{ix(0), ix(0), 1, 0, ix(1)},
       {tensor_of(unlabeled({2}), i8, I8{1, 2})},
       "the input of TestDynamicCode holds 2 bytes, not whole 32-bit values"},
      {op::TestDynamicCode{ix(0), ix(0), 1, 0, ix(1)},
       {tensor_of(unlabeled({6}), i8, I8{1, 2, 3, 4, 5, 6})},
       "the input of TestDynamicCode holds 6 bytes, not whole 32-bit values"},
  };
  // On the dispatcher: the entry's identity test would take the equal
  // shapes of some cases before the arm.
  for (const Case& c : cases)
    EXPECT_EQ(error_text(calculate(c.option, map_of(c.tensors))), c.text) << c.option.name();
}

TEST(DataMovementArms, ReshapeRepitchesOrSharesTheStorage) {
  // The re-pitching's own cases: chunks of 4 to 6, and of 4 to 3.
  std::vector<std::byte> ten(10);
  for (std::size_t i = 0; i < ten.size(); ++i) ten[i] = std::byte(i + 1);
  // Ten bytes in chunks of 4 make three chunks, the last one short (9, 10). Each goes to the start
  // of its own 6-byte slot and the rest is zero, giving 18 bytes.
  auto grown = rechunk_bytes(ten, 4, 6);
  ASSERT_TRUE(grown);
  EXPECT_EQ(values_of<std::uint8_t>(*grown),
            (std::vector<std::uint8_t>{1, 2, 3, 4, 0, 0, 5, 6, 7, 8, 0, 0, 9, 10, 0, 0, 0, 0}));
  // Shrinking drops the end of each chunk: bytes 4 and 8 are lost. The short last chunk still
  // fills a whole slot, so 9, 10 gains one zero and the total is 9 bytes.
  auto cut = rechunk_bytes(ten, 4, 3);
  ASSERT_TRUE(cut);
  EXPECT_EQ(values_of<std::uint8_t>(*cut), (std::vector<std::uint8_t>{1, 2, 3, 5, 6, 7, 9, 10, 0}));
  EXPECT_EQ(error_text(rechunk_bytes(ten, 0, 3)), "chunks cannot have a size of zero");
  // One piece into its slot: cut, zero-filled, or copied whole.
  const std::pair<std::size_t, std::vector<std::uint8_t>> pieces[] = {
      {2, {1, 2}}, {4, {1, 2, 3, 0}}, {3, {1, 2, 3}}, {0, {}}};
  for (const auto& [length, expected] : pieces) {
    // The slot starts with a non-zero pattern, so the trailing 0 expected for length 4 must have
    // been written by the call and cannot be left over.
    std::vector<std::byte> slot(length, std::byte{0xAA});
    rechunk_piece(std::span(ten).first(3), slot);
    std::vector<std::uint8_t> got;
    for (const std::byte b : slot) got.push_back(static_cast<std::uint8_t>(b));
    EXPECT_EQ(got, expected) << length;
  }

  // Equal storage volumes: the input's own storage.
  const TensorShape s = lowered_nhocohcw(1, 8, 8, 1, 1, 3);
  // The two tensors differ only in their zero points, 0 and 2. The storage is shared all the same,
  // so the stored bytes are not requantised.
  const TensorMap same =
      map_of({tensor_of(s, qi8(0, 1.0), I8(64 * 32, 5)), declared(s, qi8(2, 1.0))});
  // Called on the dispatcher, so that the sharing is the arm's own result and not that of the
  // entry's identity test on equal shapes.
  auto out = calculate(op::LowLevelReshape{ix(0), ix(1)}, same);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->shares_storage_with(same[ix(0)].buffer()));
}

TEST(DataMovementArms, TrimMasksTheTailOnly) {
  // A projection input: its own layout, W of 3 in an aligned tail of 32.
  const TensorShape lowered = lowered_nhocohcw(1, 8, 8, 1, 1, 3);
  const TensorShape projection = projection_of(lowered, nhwc(1, 8, 3, 8));
  I8 storage(64 * 32);
  // Each byte holds its column within its 32-byte row, so a kept byte can be told from a masked
  // one: the kept column 0 stays 0, and the mask is -1.
  for (std::size_t i = 0; i < storage.size(); ++i) storage[i] = static_cast<std::int8_t>(i % 32);
  // Mask 1.3 at scale 0.5, zero point -4: round(2.6) - 4 = -1.
  for (const TensorShape& shape : {lowered, projection}) {
    // Only the input is supplied, although the record names index 1 as output; the run has to
    // succeed without that tensor.
    const TensorMap tensors = map_of({tensor_of(shape, qi8(-4, 0.5), storage)});
    auto out = run_operator(
        op::LowLevelTrim{ix(0), ix(1), npu_ir_common::AxisTag::label("W"), 1, 1.3f}, tensors);
    ASSERT_TRUE(out) << out.error().to_string();
    // An extent of 1 keeps column 0 and masks 1 to 31, which takes in both the remaining W
    // positions and the alignment padding. The unmasked columns must match the input exactly.
    I8 expected = storage;
    for (std::size_t i = 0; i < expected.size(); ++i)
      if (i % 32 >= 1) expected[i] = -1;
    EXPECT_EQ(values_of<std::int8_t>(*out), expected) << to_string(shape);
    // Nothing beyond the extent: the storage itself comes back.
    auto whole = calculate(
        op::LowLevelTrim{ix(0), ix(1), npu_ir_common::AxisTag::label("W"), 32, 1.3f}, tensors);
    ASSERT_TRUE(whole) << whole.error().to_string();
    EXPECT_TRUE(whole->shares_storage_with(tensors[ix(0)].buffer()));
  }
}

TEST(DataMovementArms, UnpackWritesTheInputAtTheOriginOfFreshStorage) {
  const ElementType i8 = qi8(0, 1.0);
  // The output is filled with 9, a value the input does not hold, so any of its old data reaching
  // the result would be seen.
  Tensor output = tensor_of(labeled("HW", {2, 3}), i8, I8{9, 9, 9, 9, 9, 9});
  const TensorMap tensors = map_of({tensor_of(labeled("HW", {2, 2}), i8, I8{1, 2, 3, 4}), output});
  auto out = run_operator(op::Unpack{ix(0), ix(1)}, tensors);
  ASSERT_TRUE(out) << out.error().to_string();
  // The output's own data is never copied: uncovered positions are 0.
  EXPECT_EQ(values_of<std::int8_t>(*out), (I8{1, 2, 0, 3, 4, 0}));
}

TEST(DataMovementArms, TestDynamicCodeAddsTheTriangularNumber) {
  struct Case {
    std::vector<std::uint32_t> input;
    std::uint64_t degree;
    std::vector<std::uint32_t> output;
  };
  // The first value grows by degree x (degree - 1) / 2, and the others come out as 0: for degree 4
  // that is 4 x 3 / 2 = 6, and 5 + 6 = 11. Degrees 0 and 1 add nothing. The sum is kept in 32
  // bits, so 0xFFFFFFFF + 1 gives 0. In the last row the added number is 2^63 - 2^31, whose low 32
  // bits are 2147483648, so the result is 2147483649.
  const std::vector<Case> cases = {
      {{5, 7, 9}, 4, {11, 0, 0}},
      {{5, 7, 9}, 0, {5, 0, 0}},
      {{5, 7, 9}, 1, {5, 0, 0}},
      {{0xFFFFFFFFu}, 2, {0}},
      // 2^32 x (2^32 - 1) / 2 wraps in 64 bits before it is halved.
      {{1},
       std::uint64_t{1} << 32,
       {1u + static_cast<std::uint32_t>(
                 ((std::uint64_t{1} << 32) * ((std::uint64_t{1} << 32) - 1)) / 2)}},
  };
  for (const Case& c : cases) {
    // The output index 9 is absent: never looked up.
    auto out =
        calculate(op::TestDynamicCode{ix(0), ix(0), c.degree, 0, ix(9)},
                  map_of({tensor_of(unlabeled({c.input.size()}), qi32(1.0),
                                    std::vector<std::int32_t>(c.input.begin(), c.input.end()))}));
    ASSERT_TRUE(out) << out.error().to_string();
    // The inputs were stored through int32_t, where 0xFFFFFFFF becomes -1 with the same bits;
    // reading the result as unsigned makes it comparable with the table again.
    EXPECT_EQ(values_of<std::uint32_t>(*out), c.output) << c.degree;
  }
}

// Each arm's lookups in order, on the dispatcher: everything missing gives
// the first lookup's index.
TEST(DataMovementArms, LookupOrder) {
  // Index 3 is the input and 4 the output, so the second member tells which of them the arm asks
  // for first. The extra index 5 in the TestDynamicCode record must not be looked up: neither
  // check below accepts an error naming it.
  const std::vector<std::pair<OperatorOption, std::uint64_t>> cases = {
      {op::Slice{ix(3), ix(4), {}, {}}, 4},
      {op::LowLevelSlice{ix(3), ix(4), 0, {}}, 4},
      {op::Transpose{ix(3), ix(4)}, 4},
      {op::Pad{ix(3), ix(4), {}, PadValue::Zero}, 3},
      {op::LowLevelExpand{ix(3), ix(4)}, 3},
      {op::LowLevelReshape{ix(3), ix(4)}, 3},
      {op::LowLevelTrim{ix(3), ix(4), {}, 0, 0.0f}, 3},
      {op::Unpack{ix(3), ix(4)}, 4},
      {op::TestDynamicCode{ix(3), ix(5), 0, 0, ix(4)}, 3},
  };
  const Tensor t = tensor_of(labeled("HW", {2, 2}), qi8(0, 1.0), I8{1, 2, 3, 4});
  for (const auto& [option, first] : cases) {
    EXPECT_EQ(error_text(calculate(option, TensorMap())),
              "no tensor exists for " + std::to_string(first))
        << option.name();
    // With the first one there, the other of the two reads comes next.
    TensorMap m;
    // The tensor goes in under the index just reported missing, so the arm gets past its first
    // lookup and the next error shows what it asks for after that.
    m.insert(ix(first), t);
    const std::string second = error_text(calculate(option, m));
    // The check is conditional because not every arm looks up both: LowLevelTrim and
    // TestDynamicCode run without their output tensor. Such an arm may succeed or refuse for
    // another reason, and neither says anything about lookup order.
    if (second.starts_with("no tensor exists for ")) {
      EXPECT_EQ(second, "no tensor exists for " + std::to_string(first == 3 ? 4 : 3))
          << option.name();
    }
  }
}

}  // namespace
}  // namespace npu_executor::testing

// The lowered-layout moves through the execution entry (from the record and
// decoded): LowLevelPad's halos between height partitions, LowLevelMask's
// band over the whole height, LowLevelTranspose between two lowered layouts
// of one tensor (against lowering it directly) and back, the tag-named
// transposes on buffer shapes, LowLevelIntraPad's inner window, and the
// refusals a decoded program can reach.
#include <gtest/gtest.h>

#include "npu-alu/src/requant_params.h"
#include "npu-executor-common/src/operator/calculate/calculate.h"
#include "npu-executor-common/src/operator/calculate/data_movement/data_movement_arms.h"
#include "npu-executor-common/tests/support/operator_runner.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir-common/src/shape/buffer_shape.h"
#include "npu-ir-common/src/shape/lowered_bias.h"
#include "npu-ir/src/common/operator/kinds/convolution.h"
#include "npu-ir/src/common/operator/kinds/data_movement.h"
#include "npu-ir/src/common/operator/kinds/tensor_layout.h"

namespace npu_executor::testing {
namespace {

using npu_ir::OperatorOption;
using npu_ir_common::Axis;
using npu_ir_common::AxisSizeMap;
using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagSize;
namespace op = npu_ir::op;
using I8 = std::vector<std::int8_t>;

// A lowered activation N 1, Ho `parts`, Co 1, H `rows`, C 1, W 2 with rows
// of 32 aligned elements, as a decoded program may carry it (any number of
// partitions).
TensorShape partitions_of_rows(std::uint64_t parts, std::uint64_t rows) {
  return npu_ir_common::LoweredActivationShape::from_fields(
      AxisSizeMap::from_pairs({{Axis::Batch, 1},
                               {Axis::HeightOuter, parts},
                               {Axis::ChannelOuter, 1},
                               {Axis::Height, rows},
                               {Axis::Channel, 1},
                               {Axis::Width, 2}}),
      3, 32);
}

TEST(LoweredMoves, LowLevelPadCopiesHalosBetweenPartitions) {
  // P = 3 partitions of R = 4 rows; T top and B bottom rows. Row r of
  // partition k holds 10 k + r in both columns; alignment slots read 0.
  const std::int8_t zp = -3;
  const ElementType type = qi8(zp, 0.5);
  const std::uint64_t parts = 3, rows = 4;
  std::vector<std::int8_t> storage(parts * rows * 32, 0);
  for (std::uint64_t k = 0; k < parts; ++k)
    for (std::uint64_t r = 0; r < rows; ++r)
      for (std::uint64_t w = 0; w < 2; ++w)
        storage[(k * rows + r) * 32 + w] = static_cast<std::int8_t>(10 * k + r);
  const Tensor input = tensor_of(partitions_of_rows(parts, rows), type, storage);
  struct Case {
    std::uint64_t top, bottom;
  };
  for (const Case& c : {Case{1, 1}, Case{2, 0}, Case{0, 3}, Case{1, 2}}) {
    // The value of row i of output partition k: its own rows shifted by
    // `top`, the neighbours' rows around them, the zero point at the ends.
    std::vector<std::int8_t> expected;
    const std::uint64_t out_rows = c.top + rows + c.bottom;
    for (std::uint64_t k = 0; k < parts; ++k)
      for (std::uint64_t i = 0; i < out_rows; ++i) {
        const std::int64_t global =
            static_cast<std::int64_t>(k * rows + i) - static_cast<std::int64_t>(c.top);
        const bool inside = global >= 0 && global < static_cast<std::int64_t>(parts * rows);
        const std::int8_t v =
            inside ? static_cast<std::int8_t>(10 * (global / 4) + global % 4) : zp;
        for (std::uint64_t w = 0; w < 32; ++w) expected.push_back(w < 2 ? v : std::int8_t{0});
      }
    const auto out =
        run_operator(op::LowLevelPad{ix(0), ix(1), c.top, c.bottom},
                     map_of({input, declared(partitions_of_rows(parts, out_rows), type)}));
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(values_of<std::int8_t>(*out), expected) << c.top << " " << c.bottom;
  }
  // No padding hands the input on.
  const auto same = run_operator(op::LowLevelPad{ix(0), ix(1), 0, 0},
                                 map_of({input, declared(input.shape(), type)}));
  ASSERT_TRUE(same);
  EXPECT_EQ(values_of<std::int8_t>(*same), storage);
}

TEST(LoweredMoves, LowLevelMaskSetsABandOfTheWholeHeightToZero) {
  // 64 slices of one row: rows 3 and 4 of the whole height (HeightOuter 3
  // and 4) take the zero point 128; after lowering again, alignment slots
  // hold it too.
  const ElementType type = qu8(128, 0.5);
  const TensorShape lowered = lowered_nhocohcw(1, 8, 8, 1, 1, 2);
  std::vector<std::uint8_t> storage(64 * 32, 0);
  for (std::size_t s = 0; s < 64; ++s)
    for (std::size_t w = 0; w < 2; ++w) storage[s * 32 + w] = static_cast<std::uint8_t>(s * 2 + w);
  std::vector<std::uint8_t> expected(storage.size(), 128);
  for (std::size_t ho = 0; ho < 8; ++ho)
    for (std::size_t co = 0; co < 8; ++co)
      for (std::size_t w = 0; w < 2; ++w) {
        const std::size_t s = ho * 8 + co;
        if (ho != 3 && ho != 4) expected[s * 32 + w] = storage[s * 32 + w];
      }
  const Tensor input = tensor_of(lowered, type, storage);
  const auto out =
      run_operator(op::LowLevelMask{ix(0), ix(1), 3, 2}, map_of({input, declared(lowered, type)}));
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(values_of<std::uint8_t>(*out), expected);
  EXPECT_EQ(error_text(run_operator(op::LowLevelMask{ix(0), ix(1), 7, 2},
                                    map_of({input, declared(lowered, type)}))),
            "LowLevelMask rows 7 to 9 lie beyond a height of 8");
}

TEST(LoweredMoves, LowLevelTransposeBetweenLoweredLayoutsEqualsLoweringDirectly) {
  // One NHWC tensor lowered into N Ho Co H C W and into N Ho Co H W C: the
  // transpose of the first is the second, and back.
  const ElementType type = qi8(0, 1.0);
  const Tensor plain = patterned(nhwc(1, 8, 3, 16), type);
  const TensorShape chw = lowered_nhocohcw(1, 8, 8, 1, 2, 3);
  const TensorShape hwc =
      *npu_ir_common::LoweredActivationShape::new_n_ho_co_h_w_c(1, 8, 8, 1, 3, 2);
  const Tensor a = lowered_from(plain, chw);
  const Tensor b = lowered_from(plain, hwc);
  const auto there = run_operator(op::LowLevelTranspose{ix(0), ix(1), {}, {}, {}, {}},
                                  map_of({a, declared(hwc, type)}));
  ASSERT_TRUE(there) << there.error().to_string();
  EXPECT_EQ(bytes_of(*there), bytes_of(b.buffer()));
  const auto back = run_operator(op::LowLevelTranspose{ix(0), ix(1), {}, {}, {}, {}},
                                 map_of({b, declared(chw, type)}));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(bytes_of(*back), bytes_of(a.buffer()));
}

TEST(LoweredMoves, LowLevelTransposeSliceEntriesAreOffsetAndSize) {
  // Six rows of two columns (row r holds 10 r + w): the input entry
  // (Height, 1, 3) keeps rows 1 to 3 and the output entry (Height, 2, 3)
  // puts them at rows 2 to 4 of five, after two rows of the zero point.
  // Read as trims from each end, the first entry would keep two rows.
  const std::int8_t zp = -3;
  const ElementType type = qi8(zp, 0.5);
  std::vector<std::int8_t> storage(6 * 32, 0);
  for (std::size_t r = 0; r < 6; ++r)
    for (std::size_t w = 0; w < 2; ++w) storage[r * 32 + w] = static_cast<std::int8_t>(10 * r + w);
  const Tensor input = tensor_of(partitions_of_rows(1, 6), type, storage);
  std::vector<std::int8_t> expected(5 * 32, zp);
  for (std::size_t r = 2; r < 5; ++r)
    for (std::size_t w = 0; w < 2; ++w)
      expected[r * 32 + w] = static_cast<std::int8_t>(10 * (r - 1) + w);
  const auto out = run_operator(
      op::LowLevelTranspose{
          ix(0), ix(1), {}, {{Axis::Height, {1, 3}}}, {{Axis::Height, {2, 3}}}, {}},
      map_of({input, declared(partitions_of_rows(1, 5), type)}));
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(values_of<std::int8_t>(*out), expected);
}

// An input slice entry for an axis the input's shape lacks fails with the
// axis map's lookup error; nothing is cut.
TEST(LoweredMoves, LowLevelTransposeSliceEntryForAMissingAxisFails) {
  const ElementType type = qi8(0, 0.5);
  const Tensor input = tensor_of(partitions_of_rows(1, 6), type, std::vector<std::int8_t>(6 * 32));
  const auto out =
      run_operator(op::LowLevelTranspose{ix(0), ix(1), {}, {{Axis::Group, {0, 1}}}, {}, {}},
                   map_of({input, declared(partitions_of_rows(1, 6), type)}));
  EXPECT_EQ(error_text(out), "Group does not exist in [NxHoxCoxHxCxW] 1x1x1x6x1x2.");
}

TensorShape buffer_of(std::vector<std::pair<std::string, std::uint64_t>> axes) {
  std::vector<AxisTagSize> entries;
  for (const auto& [label, size] : axes)
    entries.push_back(AxisTagSize::from_label_text(label, size));
  return npu_ir_common::BufferShape({}, std::move(entries), {}, 1);
}

AxisTag tag(std::string label) {
  return AxisTag::label_owned(std::move(label));
}

TEST(LoweredMoves, TagNamedTransposesMoveWindowsByTag) {
  const ElementType i8 = qi8(0, 1.0);
  const Tensor grid = tensor_of(buffer_of({{"A", 2}, {"B", 3}}), i8, iota_values<std::int8_t>(6));
  // A plain exchange of the two axes.
  const auto swapped = run_operator(op::LowLevelTranspose2{ix(0), ix(1), {}, {}, {}},
                                    map_of({grid, declared(buffer_of({{"B", 3}, {"A", 2}}), i8)}));
  ASSERT_TRUE(swapped) << swapped.error().to_string();
  EXPECT_EQ(values_of<std::int8_t>(*swapped), (I8{0, 3, 1, 4, 2, 5}));
  // Columns 1 and 2 of row 1, placed at column 0 of a 1 x 3 output whose
  // A axis repeats... the window: rows 1..2 of A, columns 1..3 of B.
  const auto window = run_operator(
      op::LowLevelTranspose2{
          ix(0), ix(1), {{tag("A"), {1, 1}}, {tag("B"), {1, 2}}}, {{tag("B"), {0, 2}}}, {}},
      map_of({grid, declared(buffer_of({{"A", 1}, {"B", 3}}), i8)}));
  ASSERT_TRUE(window) << window.error().to_string();
  EXPECT_EQ(values_of<std::int8_t>(*window), (I8{4, 5, 0}));
  // A broadcast axis repeats its first position to the output's size.
  const Tensor row = tensor_of(buffer_of({{"A", 1}, {"B", 3}}), i8, I8{7, 8, 9});
  const auto repeated = run_operator(op::LowLevelTranspose2{ix(0), ix(1), {}, {}, {tag("A")}},
                                     map_of({row, declared(buffer_of({{"A", 2}, {"B", 3}}), i8)}));
  ASSERT_TRUE(repeated) << repeated.error().to_string();
  EXPECT_EQ(values_of<std::int8_t>(*repeated), (I8{7, 8, 9, 7, 8, 9}));
  // LowLevelIntraPad keeps the inner part of B (one pad on each side) and
  // writes zeros around it.
  const Tensor wide =
      tensor_of(buffer_of({{"A", 2}, {"B", 4}}), i8, iota_values<std::int8_t>(8, 1));
  const auto inner = run_operator(op::LowLevelIntraPad{ix(0), ix(1), {{tag("B"), {1, 1}}}},
                                  map_of({wide, declared(wide.shape(), i8)}));
  ASSERT_TRUE(inner) << inner.error().to_string();
  EXPECT_EQ(values_of<std::int8_t>(*inner), (I8{0, 2, 3, 0, 0, 6, 7, 0}));
  // Trims that cover the whole axis keep nothing: all of it is zero.
  const auto none_kept = run_operator(op::LowLevelIntraPad{ix(0), ix(1), {{tag("B"), {2, 2}}}},
                                      map_of({wide, declared(wide.shape(), i8)}));
  ASSERT_TRUE(none_kept) << none_kept.error().to_string();
  EXPECT_EQ(values_of<std::int8_t>(*none_kept), I8(8, 0));
}

TEST(LoweredMoves, AnnotateBiasAppendsEachChannelsRequantisationWords) {
  // Two groups of four channels, one bias row, channels on Width: per
  // channel the words bias, left shift, multiplier, right shift. Scales 0.1
  // and 3 give shifts -3 and +2.
  const npu_ir_common::LoweredBiasShape shape{AxisSizeMap::from_pairs({{Axis::HeightOuter, 1},
                                                                       {Axis::GroupOuter, 2},
                                                                       {Axis::WidthOuter, 1},
                                                                       {Axis::Width, 4},
                                                                       {Axis::Height, 1},
                                                                       {Axis::Channel, 1}}),
                                              4, 2, 4, false};
  std::vector<std::int32_t> values(8);
  for (int c = 0; c < 8; ++c) values[c] = 100 + c;
  const Tensor bias = tensor_of(TensorShape(shape), qi32(0.5), values);
  for (const std::vector<double>& scales :
       std::vector<std::vector<double>>{{0.1, 3, 0.1, 3, 0.1, 3, 0.1, 3}, {0.1}}) {
    const auto params = npu_alu::ConvRequantParams::create(scales, 0, {0}, 0, 1.0, 1.0);
    ASSERT_TRUE(params);
    std::vector<std::int32_t> expected;
    for (int c = 0; c < 8; ++c) {
      const std::size_t k = scales.size() == 1 ? 0 : static_cast<std::size_t>(c);
      const int shift = params->left_shift[k];
      EXPECT_EQ(shift, scales[k] < 1 ? -3 : 2);
      expected.insert(expected.end(),
                      {100 + c, std::max(shift, 0), params->multiplier[k], std::max(-shift, 0)});
    }
    const auto out = run_operator(op::AnnotateBias{ix(0), ix(1), 1.0, 1.0, scales},
                                  map_of({bias, declared(unlabeled({32}), qi32(0.5))}));
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(values_of<std::int32_t>(*out), expected);
  }
  EXPECT_EQ(error_text(run_operator(op::AnnotateBias{ix(0), ix(1), 1.0, 1.0, {}},
                                    map_of({bias, declared(unlabeled({32}), qi32(0.5))}))),
            "AnnotateBias needs at least one filter scale");
  // The channels' words come first: a negative scale product is named even
  // for a bias that is not laid out as one.
  EXPECT_EQ(error_text(run_operator(op::AnnotateBias{ix(0), ix(1), -1.0, 1.0, {0.5}},
                                    map_of({zeros_of(unlabeled({32}), qi32(0.5)),
                                            declared(unlabeled({32}), qi32(0.5))}))),
            "assertion failed: input_product_scale >= 0.");
  // The right shift is negated in eight bits.
  const std::vector<std::int8_t> shifts = {5, -4, -128, 0};
  const std::vector<std::int32_t> multipliers = {7, 8, 9, 10};
  const std::vector<std::array<std::int32_t, 3>> triples = {
      {5, 7, 0}, {0, 8, 4}, {0, 9, 0}, {0, 10, 0}};
  EXPECT_EQ(requant_triples(shifts, multipliers), triples);
}

TEST(LoweredMoves, RefusalsOfWhatADecodedProgramMayHold) {
  const ElementType i8 = qi8(0, 1.0);
  const Tensor rows = zeros_of(partitions_of_rows(2, 4), i8);
  const Tensor grid = zeros_of(buffer_of({{"A", 2}, {"B", 3}}), i8);
  Tensor packed = declared(partitions_of_rows(2, 4), *ElementType::int4_from_scale(0, 1.0));
  packed.buffer_mut() = Buffer::copy_bytes(std::vector<std::byte>(packed.byte_size()));
  struct Case {
    OperatorOption option;
    std::vector<Tensor> tensors;
    std::string text;
  };
  const std::vector<Case> cases = {
      {op::LowLevelPad{ix(0), ix(1), 1, 0},
       {packed, declared(partitions_of_rows(2, 5), packed.element_type())},
       "not implemented: low_level_pad for i4"},
      {op::LowLevelPad{ix(0), ix(1), 1, 0},
       {zeros_of(labeled("HW", {2, 2}), i8), declared(labeled("HW", {3, 2}), i8)},
       "tensor shape([HxW] 2x2) should be a lowered activation."},
      {op::LowLevelMask{ix(0), ix(1), 0, 1},
       {packed, declared(packed.shape(), packed.element_type())},
       "not implemented: low_level_mask for i4"},
      {op::LowLevelIntraPad{ix(0), ix(1), {{tag("B"), {2, 2}}}},
       {grid, declared(grid.shape(), i8)},
       "LowLevelIntraPad pads 2 and 2 exceed axis B of 3"},
      {op::LowLevelIntraPad{ix(0), ix(1), {{tag("Z"), {0, 0}}}},
       {grid, declared(grid.shape(), i8)},
       "called `Option::unwrap()` on a `None` value"},
      {op::LowLevelIntraPad{ix(0), ix(1), {{tag("B"), {0, 0}}, {tag("Z"), {0, 0}}}},
       {grid, declared(grid.shape(), i8)},
       "called `Option::unwrap()` on a `None` value"},
      {op::LowLevelTranspose2{ix(0), ix(1), {}, {{tag("B"), {2, 2}}}, {}},
       {grid, declared(grid.shape(), i8)},
       "a window of 2 elements from 2 does not fit axis B of 3"},
      {op::LowLevelTranspose{ix(0), ix(1), {}, {}, {}, {Axis::Group}},
       {rows, declared(partitions_of_rows(2, 8), i8)},
       "LowLevelTranspose repeats G but neither the output nor its slices name it"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_text(run_operator(c.option, map_of(c.tensors))), c.text) << c.option.name();
}

}  // namespace
}  // namespace npu_executor::testing

// The parallelogram kinds through the execution entry (from the record and
// decoded), against references written from their row statements: each
// output slice of ParallelogramCopy continues with the rows that follow (or
// precede) it in the input's global row order, ParallelogramSlice takes each
// slice's rows from its offset; reheight_shape's worked example; row ranges
// that do not fit and Int32 inputs are errors.
#include <gtest/gtest.h>

#include "npu-config/src/global_config.h"
#include "npu-executor-common/src/operator/calculate/data_movement/data_movement_arms.h"
#include "npu-executor-common/tests/support/operator_runner.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir-common/src/shape/buffer_shape.h"
#include "npu-ir/src/common/operator/kinds/data_movement.h"

namespace npu_executor::testing {
namespace {

namespace op = npu_ir::op;

// Lowered N 1, Ho 8, Co 8, H rows, C 1, W 2: rows of 32 aligned bytes.
constexpr std::size_t kRow = 32;

// Row r of slice (ho, co): its two values, from the global row ho x rows + r.
std::vector<std::uint8_t> rows_storage(std::uint64_t rows) {
  // The whole storage starts at zero and just the first two bytes of each 32-byte row are written
  // below, so the other 30 alignment bytes of an input row stay zero.
  std::vector<std::uint8_t> s(64 * rows * kRow, 0);
  // Blocks lie in (ho, co) order, 64 in all, each holding its rows one after another. The value
  // depends on the global row, so a row taken from the wrong slice shows up: with 3 rows, ho 1, co
  // 0, r 0 is global row 3 and starts with (3 * 8 + 0) * 2 + 0 + 1 = 49. The cast wraps, so values
  // repeat every 16 global rows.
  for (std::uint64_t ho = 0; ho < 8; ++ho)
    for (std::uint64_t co = 0; co < 8; ++co)
      for (std::uint64_t r = 0; r < rows; ++r)
        for (std::size_t w = 0; w < 2; ++w)
          s[((ho * 8 + co) * rows + r) * kRow + w] =
              static_cast<std::uint8_t>(((ho * rows + r) * 8 + co) * 2 + w + 1);
  return s;
}

TEST(Parallelogram, CopyContinuesEachSliceWithItsNeighboursRows) {
  const ElementType type = qu8(128, 0.5);
  struct Case {
    std::uint64_t in_h, valid, out_h;
  };
  // Three of the heights are the smallest that fit, in_h + 7 * d: 3 + 7 * 2 = 17, 4 + 7 * 2 = 18
  // and 3 + 7 * 1 = 10. The case {4, 4, 6} has d = 0 and two rows to spare.
  for (const Case& c : {Case{3, 5, 17}, Case{4, 4, 6}, Case{4, 2, 18}, Case{3, 4, 10}}) {
    const std::vector<std::uint8_t> in = rows_storage(c.in_h);
    // Equal heights count as down with d = 0: no slice borrows rows, but the last slice still gets
    // the zero point in its spare rows.
    const bool down = c.in_h <= c.valid;
    const std::uint64_t d = down ? c.valid - c.in_h : c.in_h - c.valid;
    // Going down, a slice's own rows sit at the start of its output and the borrowed ones follow.
    // Going up they sit at the end, after the borrowed ones: for {4, 2, 18} they begin at row 18 -
    // 4 = 14.
    const std::uint64_t top = down ? 0 : c.out_h - c.in_h;
    // Whole aligned rows: global row g of channel block co, or a row of
    // the zero point past the last row (the fill covers alignment slots).
    auto global_row = [&](std::int64_t g, std::uint64_t co, std::uint8_t* dst) {
      // The fill value 128 is the zero point of the element type above. A negative g asks for the
      // fill outright, which the last slice uses below.
      if (g < 0 || g >= static_cast<std::int64_t>(8 * c.in_h)) {
        std::fill(dst, dst + kRow, std::uint8_t{128});
        return;
      }
      // A global row splits back into its slice and the row within it: with in_h 3, g = 7 is row 1
      // of slice 2. The channel block co stays the same, since rows continue along the height
      // alone.
      const std::uint64_t ho = static_cast<std::uint64_t>(g) / c.in_h;
      const std::uint64_t r = static_cast<std::uint64_t>(g) % c.in_h;
      std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(((ho * 8 + co) * c.in_h + r) * kRow),
                  kRow, dst);
    };
    // Rows that no rule below selects stay zero, not the zero point, and the comparison at the end
    // covers them as well.
    std::vector<std::uint8_t> expected(64 * c.out_h * kRow, 0);
    for (std::uint64_t j = 0; j < 8; ++j)
      for (std::uint64_t co = 0; co < 8; ++co)
        for (std::uint64_t r = 0; r < c.out_h; ++r) {
          std::uint8_t* dst = expected.data() + ((j * 8 + co) * c.out_h + r) * kRow;
          // Signed arithmetic is needed because this is computed before the row is known to be
          // wanted: slice 0, row 0 with top 14 gives -14, which the condition below then leaves
          // out.
          const auto own = static_cast<std::int64_t>(j * c.in_h) + static_cast<std::int64_t>(r) -
                           static_cast<std::int64_t>(top);
          // Slice j holds its own rows plus d * (j + 1) following rows going down, or j * d
          // preceding rows going up. For {3, 5, 17}, slice 0 fills rows 0 to 4, the last two being
          // global rows 3 and 4 from slice 1. Slice 6 fills all 17 rows, and those from global row
          // 24 on are zero point. For {4, 2, 18}, slice 1 fills from row 12, which is global row 4
          // + 12 - 14 = 2.
          if ((r >= top && r < top + c.in_h) || (down && j == 7) ||
              (down && r < c.in_h + d * (j + 1)) || (!down && r >= top - j * d && r < top))
            global_row(down && j == 7 && r >= c.in_h ? -1 : own, co, dst);
        }
    const auto out =
        run_operator(op::ParallelogramCopy{ix(0), ix(1), c.valid},
                     map_of({tensor_of(lowered_nhocohcw(1, 8, 8, c.in_h, 1, 2), type, in),
                             declared(lowered_nhocohcw(1, 8, 8, c.out_h, 1, 2), type)}));
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(values_of<std::uint8_t>(*out), expected)
        << c.in_h << " " << c.valid << " " << c.out_h;
  }
}

TEST(Parallelogram, SliceTakesEachSlicesRowsFromItsOffset) {
  const ElementType type = qi8(0, 1.0);
  struct Case {
    std::uint64_t ho, in_h, out_h;
    bool upward;
  };
  // The upward case has 14 spare rows over 8 slices, a step of 14 / 8 = 1, so offsets run from 7
  // down to 0. The downward one divides by 7, a step of 2, so offsets run from 0 up to 14 and the
  // last slice ends exactly at row 17. Equal heights give offset 0 throughout.
  for (const Case& c :
       {Case{8, 17, 3, true}, Case{8, 17, 3, false}, Case{8, 5, 5, true}, Case{1, 6, 2, false}}) {
    // Keeps ho * co at 64 blocks, so the buffer sizes below hold for one height slice as well as
    // for eight.
    const std::uint64_t co = 64 / c.ho;
    std::vector<std::int8_t> in(64 * c.in_h * kRow);
    // Alignment bytes get values too, unlike in rows_storage, while the expectation leaves them
    // zero: the output must carry over just the two real values of each row.
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::int8_t>(i * 7 + 3);
    std::vector<std::int8_t> expected(64 * c.out_h * kRow, 0);
    for (std::uint64_t k = 0; k < c.ho; ++k) {
      // A single downward slice has no step to divide by, since ho - 1 is zero, so its offset is
      // 0.
      const std::uint64_t offset = c.upward   ? ((c.in_h - c.out_h) / c.ho) * (c.ho - 1 - k)
                                   : c.ho < 2 ? 0
                                              : ((c.in_h - c.out_h) / (c.ho - 1)) * k;
      for (std::uint64_t b = 0; b < co; ++b)
        for (std::uint64_t r = 0; r < c.out_h; ++r)
          for (std::size_t w = 0; w < 2; ++w)
            expected[((k * co + b) * c.out_h + r) * kRow + w] =
                in[((k * co + b) * c.in_h + offset + r) * kRow + w];
    }
    const auto out =
        run_operator(op::ParallelogramSlice{ix(0), ix(0), ix(1), c.upward},
                     map_of({tensor_of(lowered_nhocohcw(1, c.ho, co, c.in_h, 1, 2), type, in),
                             declared(lowered_nhocohcw(1, c.ho, co, c.out_h, 1, 2), type)}));
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(values_of<std::int8_t>(*out), expected) << c.ho << " " << c.upward;
  }
}

TEST(Parallelogram, ReheightShapeOfAProjection) {
  using npu_ir_common::AxisTagSize;
  auto tags = [](std::vector<std::pair<std::string, std::uint64_t>> v) {
    std::vector<AxisTagSize> out;
    for (const auto& [l, s] : v) out.push_back(AxisTagSize::from_label_text(l, s));
    return npu_ir_common::StridedShape::from_tagged_sizes(out);
  };
  const std::uint64_t mac = npu_config::global_config().mac_width;
  const npu_ir_common::ProjectionShape p(tags({{"A", 2}, {"H", 3}, {"B", 4}}),
                                         tags({{"H", 5}, {"X", 6}, {"Y", 7}}),
                                         tags({{"Z", 8}, {"U", 2}}), mac);
  // The partition axis whose label matches the first in-slice axis, H, becomes the outer height 3.
  // A before it becomes N = 2 and B after it becomes Co = 4. The remaining in-slice axes multiply
  // to C = 6 * 7 = 42 and the tail to W = 8 * 2 = 16.
  const auto shape = reheight_shape(npu_ir_common::TensorShape(p), 1);
  ASSERT_TRUE(shape) << shape.error().to_string();
  EXPECT_EQ(shape->axis_size_map().sizes(), (std::vector<std::uint64_t>{2, 3, 4, 5, 42, 16}));
  // The same shape is refused for two-byte elements, so the element size passed in must agree with
  // the shape's alignment.
  EXPECT_EQ(reheight_shape(npu_ir_common::TensorShape(p), 2).error().to_string(),
            "cannot convert to LoweredActivationShape");
  EXPECT_EQ(reheight_shape(labeled("HW", {2, 2}), 1).error().to_string(), "unsupported shape");
}

TEST(Parallelogram, ReheightShapeCases) {
  using npu_ir_common::AxisTagSize;
  using npu_ir_common::ProjectionShape;
  using npu_ir_common::TensorShape;
  using Tags = std::vector<std::pair<std::string, std::uint64_t>>;
  auto tags = [](const Tags& v) {
    std::vector<AxisTagSize> out;
    for (const auto& [l, s] : v) out.push_back(AxisTagSize::from_label_text(l, s));
    return npu_ir_common::StridedShape::from_tagged_sizes(out);
  };
  const std::uint64_t mac = npu_config::global_config().mac_width;
  struct Case {
    Tags parts, in_slice, tail;
    std::uint64_t alignment;
    std::size_t element_size;
    std::vector<std::uint64_t> sizes;  // N, Ho, Co, H, C, W when built
    std::string error;
  };
  // Without in-slice axes there is no height to match, and with A as the sole partition axis
  // nothing matches H. Both are refused with their own message.
  const std::vector<Case> cases = {
      {{{"A", 2}}, {}, {{"Z", 8}}, mac, 1, {}, "invalid projection shape"},
      {{{"A", 2}}, {{"H", 5}}, {{"Z", 8}}, mac, 1, {}, "no outer partitining axis"},
      {{{"H", 2}},
       {{"H", 5}},
       {{"Z", 8}},
       mac * 2,
       1,
       {},
       "cannot convert to LoweredActivationShape"},
      // The element size is checked before the in-slice axes.
      {{{"A", 2}}, {}, {}, mac, 2, {}, "cannot convert to LoweredActivationShape"},
      // Matching axis first (N = 1), single in-slice entry (C = 1), empty tail (W = 1).
      {{{"H", 2}, {"B", 4}}, {{"H", 5}}, {}, mac, 1, {1, 2, 4, 5, 1, 1}, ""},
      // Matching axis last (Co = 1); the first matching entry is taken.
      {{{"A", 2}, {"H", 4}, {"H", 3}}, {{"H", 5}}, {}, mac, 1, {2, 4, 3, 5, 1, 1}, ""},
  };
  for (const Case& c : cases) {
    const auto shape = reheight_shape(
        TensorShape(ProjectionShape(tags(c.parts), tags(c.in_slice), tags(c.tail), c.alignment)),
        c.element_size);
    if (c.error.empty()) {
      ASSERT_TRUE(shape) << shape.error().to_string();
      EXPECT_EQ(shape->axis_size_map().sizes(), c.sizes);
    } else {
      // A shape that builds against expectation is reported as "built", so the comparison fails
      // readably without asking a successful result for its error.
      EXPECT_EQ(shape ? std::string("built") : shape.error().to_string(), c.error);
    }
  }

  // A lowered activation loses its GroupOuter axis (folded into the channel
  // outer axis); one without it comes back unchanged, whatever the element size.
  using npu_ir_common::Axis;
  const auto grouped = npu_ir_common::LoweredActivationShape::from_fields(
      npu_ir_common::AxisSizeMap::from_pairs({{Axis::Batch, 1},
                                              {Axis::GroupOuter, 2},
                                              {Axis::HeightOuter, 1},
                                              {Axis::ChannelOuter, 1},
                                              {Axis::Height, 4},
                                              {Axis::Channel, 2},
                                              {Axis::Width, 8}}),
      4, mac);
  const auto folded = reheight_shape(TensorShape(grouped), 7);
  ASSERT_TRUE(folded) << folded.error().to_string();
  // The group count 2 times the channel outer size 1 gives Co = 2, and the other sizes carry over.
  EXPECT_EQ(folded->axis_size_map().sizes(), (std::vector<std::uint64_t>{1, 1, 2, 4, 2, 8}));
  const auto plain = reheight_shape(TensorShape(*folded), 7);
  ASSERT_TRUE(plain) << plain.error().to_string();
  EXPECT_EQ(*plain, *folded);
}

TEST(Parallelogram, Refusals) {
  const ElementType i8 = qi8(0, 1.0);
  const Tensor rows4 = zeros_of(lowered_nhocohcw(1, 8, 8, 4, 1, 2), i8);
  // Each slice lacks 6 - 4 = 2 rows, so the outputs need 4 + 7 * 2 = 18 rows.
  EXPECT_EQ(
      error_text(run_operator(op::ParallelogramCopy{ix(0), ix(1), 6},
                              map_of({rows4, declared(lowered_nhocohcw(1, 8, 8, 8, 1, 2), i8)}))),
      "ParallelogramCopy of 8 slices of 4 rows, 6 valid, needs slices of at least 18 rows, not 8");
  // A slice of 6 rows cannot be cut from 4, whatever the offset.
  EXPECT_EQ(
      error_text(run_operator(op::ParallelogramSlice{ix(0), ix(0), ix(1), false},
                              map_of({rows4, declared(lowered_nhocohcw(1, 8, 8, 6, 1, 2), i8)}))),
      "ParallelogramSlice takes 8 slices of 6 rows from 8 slices of 4");
  // In the type refusals from here on, valid equals the input height and 5 output rows are enough,
  // so the element type is the one thing left to refuse.
  const Tensor wide = zeros_of(lowered_nhocohcw(1, 8, 8, 4, 1, 2), qi32(1.0));
  EXPECT_EQ(error_text(run_operator(
                op::ParallelogramCopy{ix(0), ix(1), 4},
                map_of({wide, declared(lowered_nhocohcw(1, 8, 8, 5, 1, 2), qi32(1.0))}))),
            "not implemented: ParallelogramCopy for i32");
  EXPECT_EQ(error_text(run_operator(
                op::ParallelogramCopy{ix(0), ix(1), 4},
                map_of({zeros_of(lowered_nhocohcw(1, 8, 8, 4, 1, 2), ElementType::float32()),
                        declared(lowered_nhocohcw(1, 8, 8, 5, 1, 2), ElementType::float32())}))),
            "assertion failed: self.is_per_tensor_quantized()");
  EXPECT_EQ(error_text(run_operator(
                op::ParallelogramCopy{ix(0), ix(1), 4},
                map_of({zeros_of(lowered_nhocohcw(1, 8, 8, 4, 1, 2), ElementType::boolean()),
                        declared(lowered_nhocohcw(1, 8, 8, 5, 1, 2), ElementType::boolean())}))),
            "not implemented");
}

}  // namespace
}  // namespace npu_executor::testing

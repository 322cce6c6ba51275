// The shared list and stream computations of the stage models, on their
// worked values.
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <span>

#include <gtest/gtest.h>

#include "npu-ir/src/tu_ops/stage_helpers.h"
#include "npu-ir/tests/tu_ops/corvanta_chip.h"
#include "npu-utils/src/invariant.h"

namespace npu_ir::tu_ops {
namespace {

using npu_ir_common::AxisSelector;
using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagLabel;
using npu_ir_common::AxisTagSize;
using npu_ir_common::BufferShape;
using npu_ir_common::ElementKind;
using npu_ir_common::ElementType;
using testing::label;

using U = std::vector<std::uint64_t>;

// Runs the small list and stream functions on inputs whose results can be worked out by hand. Most
// cases turn on an edge: a position past the end, a short last row, a slice that ends inside a
// row, a sum that overflows. Functions that can refuse their input return a result that tests
// false, while a zero alignment for the axis pairs throws. The functions are independent of each
// other, so the tests can run in any order; the canonicalizing checks at the end run under an
// installed chip config.
TEST(StageHelpers, SizesAndPositions) {
  const BufferShape shape({{label("a"), 4}, {label("b"), 8}, {label("c"), 16}},
                          {{label("i"), 3}, {label("j"), 5}}, {{label("t"), 7}}, 8);
  const std::vector<std::uint64_t> two_zero = {2, 0};
  // Sizes come back in the order asked for, not in axis order: position 2 is c with 16, position 0
  // is a with 4.
  EXPECT_EQ(partition_sizes_at(shape, two_zero).value(), (U{16, 4}));
  EXPECT_EQ(partition_sizes_at(shape, {}).value(), U{});
  const std::vector<std::uint64_t> past = {3};
  // With three partitioning axes the last position is 2, so 3 is an error.
  EXPECT_FALSE(partition_sizes_at(shape, past));
  EXPECT_EQ(
      buffer_shape_sizes(BufferShape({{label("p"), 2}}, {{label("i"), 3}, {label("j"), 4}}, {}, 1)),
      (U{2, 3, 4}));
  const std::vector<AxisTagSize> tail = {{label("x"), 9}};
  // Partitioning and in-slice sizes are followed by the tail passed in; the shape's own tail of 7
  // does not appear.
  EXPECT_EQ(dot_product_output_sizes(shape, tail), (U{4, 8, 16, 3, 5, 9}));
  const std::vector<std::uint64_t> listed = {1, 3, 7};
  // The range is half open: 0 to 3 without 1 and 3 leaves 0 and 2, and the listed 7 lies outside
  // and has no effect.
  EXPECT_EQ(unlisted_positions(0, 4, listed), (U{0, 2}));
  EXPECT_EQ(unlisted_positions(2, 2, listed), U{});
  // Counts are running products, so each size is a count divided by the one before it, ending with
  // the total: {2, 12} of 48 gives 2, 12 / 2 = 6 and 48 / 12 = 4. The divisor applies to the first
  // size only: {6} of 48 with divisor 3 gives 6 / 3 = 2, then 48 / 6 = 8.
  const struct {
    U counts;
    std::uint64_t total, divisor;
    U sizes;
  } levels[] = {
      {{2, 12}, 48, 1, {2, 6, 4}}, {{4, 10}, 48, 1, {4, 2, 4}},  // rounded down
      {{}, 48, 1, {48}},           {{}, 48, 5, {9}},
      {{6}, 48, 3, {2, 8}},
  };
  for (const auto& l : levels) EXPECT_EQ(level_sizes(l.counts, l.total, l.divisor), l.sizes);
  const std::vector<AxisTagSize> axes = {
      {AxisTag::label_stride(AxisTagLabel::fixed("C"), 4), 2}, {label("W"), 3}, {label("C"), 5}};
  // Axes match by label whatever their stride, so C with stride 4 and plain C are both found, each
  // with its position in the list.
  const auto matched = matching_axes(axes, label("C"));
  ASSERT_EQ(matched.size(), 2u);
  EXPECT_EQ(matched[0].first, 0u);
  EXPECT_EQ(matched[1].first, 2u);
  EXPECT_TRUE(matching_axes(axes, AxisTag::none()).empty());
}

TEST(StageHelpers, CastAndPadChunks) {
  std::vector<std::uint32_t> words(10);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint32_t>(i + 1);
  // Ten words in one slice, cut into rows of 4 and padded to 6, make three rows and 18 bytes. The
  // last row has only 9 and 10 and gets four zeros.
  const auto rows =
      cast_and_pad_chunks(testing::element(ElementKind::Int8), words, 10, 4, 6).value();
  const std::vector<std::uint8_t> expected = {1, 2, 3, 4, 0,  0, 5, 6, 7,
                                              8, 0, 0, 9, 10, 0, 0, 0, 0};
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(static_cast<std::uint8_t>(rows[i]), expected[i]);

  // Starting from zero bits lets a one- or two-byte result be compared as a number. The width of 1
  // counts elements, not bytes, since Int16 gives two bytes for it.
  auto one = [](ElementKind kind, std::uint32_t word) {
    const std::vector<std::uint32_t> w = {word};
    const auto out = cast_and_pad_chunks(testing::element(kind), w, 1, 1, 1).value();
    std::uint32_t bits = 0;
    std::memcpy(&bits, out.data(), out.size());
    return bits;
  };
  auto f = [](float x) { return std::bit_cast<std::uint32_t>(x); };
  // Integer casts keep the low bits and do not saturate: 300 is 0x12C, which leaves 0x2C = 44, and
  // -129 leaves 0x7F = 127.
  EXPECT_EQ(one(ElementKind::Int8, 300), 44u);
  EXPECT_EQ(one(ElementKind::Int8, static_cast<std::uint32_t>(-129)), 127u);
  EXPECT_EQ(one(ElementKind::Int16, 300), 300u);
  // Int4 keeps four bits and extends their sign over the byte: 15 is binary 1111, that is -1 or
  // 0xFF, while 16 has four zero bits and gives 0.
  EXPECT_EQ(one(ElementKind::Int4, 15), 0xFFu);
  EXPECT_EQ(one(ElementKind::Int4, 7), 7u);
  EXPECT_EQ(one(ElementKind::Int4, 16), 0u);
  EXPECT_EQ(one(ElementKind::Int4, static_cast<std::uint32_t>(-8)), 0xF8u);
  // Subnormal floats become zero but keep their sign; NaNs lose both sign and payload and become
  // the one quiet pattern.
  EXPECT_EQ(one(ElementKind::Bfloat16, 0x80000001u), 0x8000u);
  EXPECT_EQ(one(ElementKind::Bfloat16, 0x00000001u), 0x0000u);
  EXPECT_EQ(one(ElementKind::Bfloat16, 0xFFC12345u), 0x7FC0u);
  // 1 + 2^-8 lies halfway between 0x3F80 and 0x3F81 and goes to the even one.
  EXPECT_EQ(one(ElementKind::Bfloat16, f(1.00390625f)), 0x3F80u);
  EXPECT_EQ(one(ElementKind::Float16, 0xFFC12345u), 0x7E00u);
  // 65520 lies halfway between the largest finite half, 65504, and 65536, and rounds up to
  // infinity.
  EXPECT_EQ(one(ElementKind::Float16, f(65520.0f)), 0x7C00u);
  // The same sizes work for Int8 above, so it is the element kind that is refused. The next three
  // fail for a row of 0, a slice of 0 and a row of 4 that does not fit a width of 3.
  EXPECT_FALSE(cast_and_pad_chunks(testing::element(ElementKind::Float32), words, 10, 4, 6));
  EXPECT_FALSE(cast_and_pad_chunks(testing::element(ElementKind::Int8), words, 10, 0, 6));
  EXPECT_FALSE(cast_and_pad_chunks(testing::element(ElementKind::Int8), words, 0, 4, 6));
  EXPECT_FALSE(cast_and_pad_chunks(testing::element(ElementKind::Int8), words, 10, 4, 3));
  // Short slices keep every row within them: no row longer than a slice.
  EXPECT_TRUE(cast_and_pad_chunks(testing::element(ElementKind::Int8), words, 2, 4, 3));
}

// Rows restart at every slice: a slice shorter than a row ends its row.
TEST(StageHelpers, CastRowsRestartPerSlice) {
  auto bytes = [](std::size_t n, std::size_t slice, std::size_t row, std::size_t width) {
    std::vector<std::uint32_t> words(n);
    for (std::size_t i = 0; i < n; ++i) words[i] = static_cast<std::uint32_t>(i + 1);
    const std::vector<std::byte> cast =
        cast_and_pad_chunks(testing::element(ElementKind::Int8), words, slice, row, width).value();
    std::vector<int> out;
    for (const std::byte b : cast) out.push_back(static_cast<int>(b));
    return out;
  };
  EXPECT_EQ(bytes(6, 6, 4, 8), (std::vector<int>{1, 2, 3, 4, 0, 0, 0, 0, 5, 6, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(bytes(8, 8, 4, 4), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  // Slices are {1, 2, 3}, {4, 5, 6} and {7, 8}; the words 3 and 6 end their slices and so stand
  // alone in a padded row.
  EXPECT_EQ(bytes(8, 3, 2, 2), (std::vector<int>{1, 2, 3, 0, 4, 5, 6, 0, 7, 8}));
  EXPECT_TRUE(bytes(0, 6, 4, 8).empty());
}

TEST(StageHelpers, Rows) {
  const std::vector<int> seven = {1, 2, 3, 4, 5, 6, 7};
  // Rows are {1, 2, 3}, {4, 5, 6} and a lone 7. The first two entries of each full row are kept,
  // and the incomplete row is dropped.
  EXPECT_EQ(keep_row_prefix<int>(seven, 3, 2).value(), (std::vector<int>{1, 2, 4, 5}));
  EXPECT_FALSE(keep_row_prefix<int>(seven, 3, 4));
}

// The padded group stream with a fixed fill count (the pass widening): a
// short group, at a slice's end or the input's, gets the full fill too.
TEST(StageHelpers, PaddedGroupsWithAFixedFill) {
  auto widened = [](const std::vector<int>& in, std::size_t slice, std::size_t group,
                    std::size_t fill) {
    std::vector<int> out;
    // The fill count comes from a function, which here ignores its argument so that each group
    // gets the same fill.
    collect_padded_groups(
        std::span<const int>(in), slice, group, std::identity{}, 0,
        [fill](std::size_t) { return fill; }, out);
    return out;
  };
  const std::vector<int> five = {1, 2, 3, 4, 5};
  EXPECT_EQ(widened(five, 5, 2, 1), (std::vector<int>{1, 2, 0, 3, 4, 0, 5, 0}));
  EXPECT_EQ(widened(five, 5, 2, 0), five);
  EXPECT_EQ(widened({1, 2, 3, 4, 5, 6}, 6, 4, 4),
            (std::vector<int>{1, 2, 3, 4, 0, 0, 0, 0, 5, 6, 0, 0, 0, 0}));
  // Groups restart at the slice border: {1, 2}, {3}, {4, 5}, {6}, each followed by one zero.
  EXPECT_EQ(widened({1, 2, 3, 4, 5, 6}, 3, 2, 1), (std::vector<int>{1, 2, 0, 3, 0, 4, 5, 0, 6, 0}));
  EXPECT_TRUE(widened({}, 3, 2, 1).empty());
  // A slice size of 0 yields nothing instead of looping or failing.
  EXPECT_TRUE(widened(five, 0, 2, 1).empty());
  // One slice with a fixed fill: the rows of the pass widening.
  std::vector<int> rows;
  pad_chunks_with_entry<int>(five, 2, 0, 1, rows);
  EXPECT_EQ(rows, (std::vector<int>{1, 2, 0, 3, 4, 0, 5, 0}));
}

TEST(StageHelpers, AxisFilters) {
  std::vector<AxisSelector> selectors = {
      AxisSelector::tag(label("interleave")),
      AxisSelector::tag(AxisTag::label_stride(AxisTagLabel::fixed("interleave"), 1)),
      AxisSelector::last(), AxisSelector::tag(label("W"))};
  remove_interleave_tags(selectors);
  // Only one of the two interleave entries goes, so last() moves from index 2 to 1.
  EXPECT_EQ(selectors.size(), 3u);
  EXPECT_EQ(selectors[1], AxisSelector::last());

  std::vector<AxisTagSize> axes = {
      {label("a"), 1}, {label("b"), 2}, {label("c"), 3}, {label("d"), 4}};
  // Positions refer to the list as it was passed in: a and c go, although removing a moves c to
  // index 1. Position 9 is past the end and is ignored.
  const std::vector<std::uint64_t> positions = {0, 2, 9};
  remove_axes_at_positions(axes, positions);
  EXPECT_EQ(axes, (std::vector<AxisTagSize>{{label("b"), 2}, {label("d"), 4}}));
  const std::vector<AxisTag> tags = {label("d")};
  remove_axes_with_tags(axes, tags);
  EXPECT_EQ(axes, (std::vector<AxisTagSize>{{label("b"), 2}}));

  const npu_ir_common::StridedShape shape(
      {{label("x"), 2, 8}, {label("y"), 4, 2}, {label("z"), 2, 1}});
  // x sits at position 0, before the limit of 1, and is dropped. last() means z at position 2. The
  // kept selectors stay in their own order, not the shape's.
  const auto kept = keep_axes_from_position(
      {AxisSelector::tag(label("x")), AxisSelector::last(), AxisSelector::tag(label("y"))}, shape,
      1);
  EXPECT_EQ(kept.value(),
            (std::vector<AxisSelector>{AxisSelector::last(), AxisSelector::tag(label("y"))}));
  // A selector that names no axis is an error even when the limit would keep every axis.
  EXPECT_FALSE(keep_axes_from_position({AxisSelector::tag(label("q"))}, shape, 0));
}

TEST(StageHelpers, UnalignedAxisPairs) {
  using Axis = npu_ir_common::AxisTagSizeStride;
  auto strides_of = [](std::vector<std::int64_t> strides) {
    std::vector<Axis> axes;
    for (const auto s : strides) axes.push_back({AxisTag::none(), 2, s});
    return axes;
  };
  struct Case {
    std::vector<std::int64_t> strides;
    std::uint64_t alignment;
    std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  };
  // Pairing starts at the first stride that is no multiple of the alignment and then joins
  // neighbours up to the end. With 4, the strides 64 and 16 are skipped and 3 starts, which gives
  // (3, 1).
  const std::vector<Case> cases = {
      {{64, 16, 3, 1}, 4, {{3, 1}}},
      {{6, 8, 2}, 4, {{6, 8}, {8, 2}}},  // an aligned entry after the first unaligned one stays
      {{32, 8, -4, 0}, 4, {}},           // negative and zero multiples are aligned
      {{32, 8, 3}, 4, {}},               // the last entry alone makes no pair
      {{}, 4, {}},
      {{5, 3}, 1, {}},
  };
  for (const auto& c : cases) {
    // The list needs a name of its own, because the pairs refer into it and would dangle if it
    // were a temporary.
    const auto axes = strides_of(c.strides);
    std::vector<std::pair<std::int64_t, std::int64_t>> got;
    for (const auto [outer, inner] : unaligned_axis_pairs(axes, c.alignment)) {
      got.emplace_back(outer.stride, inner.stride);
    }
    EXPECT_EQ(got, c.pairs) << ::testing::PrintToString(c.strides);
  }
  const auto axes = strides_of({6, 8});
  // The pairs refer to the list's own entries.
  const auto pairs = UnalignedAxisPairs(axes, 4);
  EXPECT_EQ(&(*pairs.begin()).outer, &axes[0]);
  EXPECT_THROW(UnalignedAxisPairs(axes, 0), npu_utils::InvariantViolation);
}

TEST(StageHelpers, StreamsAndAccumulation) {
  const std::vector<float> three = {1, 2, 3};
  const std::vector<float> five = {1, 1, 1, 1, 1};
  // The result is as long as the shorter stream; the last two entries of five are not used.
  EXPECT_EQ(add_streams_f32(three, five), (std::vector<float>{2, 3, 4}));
  EXPECT_EQ(mul_streams_f32(three, five), three);
  const std::vector<std::int32_t> one = {1}, two = {2}, zero = {0};
  // (2147483647 + 1) * 2 + 0 in 32 bits: the sum wraps to -2^31 and doubling it wraps to 0.
  EXPECT_EQ(fused_add_mul_add_i32({2147483647}, one, two, zero), (std::vector<std::int32_t>{0}));
  EXPECT_EQ(accumulate_i32(2147483647, 1), -2147483648);
  // 0x01 is the smallest subnormal of the format, 2^-9.
  EXPECT_EQ(f8_e4_bytes_to_f32(std::vector<std::uint8_t>{0x00, 0x01}),
            (std::vector<float>{0.0f, 0.001953125f}));
  const npu_config::ScopedGlobalConfig chip(testing::named_chip("corvanta"));
  const float subnormal = std::bit_cast<float>(0x80000001u);
  const auto canonical = canonicalized_group_values(std::vector<float>{subnormal, NAN, 1.5f});
  // Bits are compared because -0.0f equals 0.0f and a NaN equals nothing, so a float comparison
  // could not check either value.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(canonical[0]), 0x80000000u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(canonical[1]), 0x7FC00000u);
  EXPECT_EQ(canonical[2], 1.5f);
  // The sign shows the order of steps: the sum is taken first and its subnormal result is flushed
  // to -0. Flushing the input first would give -0 + 0 = +0.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(accumulate_f32(subnormal, 0.0f)), 0x80000000u);
}

}  // namespace
}  // namespace npu_ir::tu_ops

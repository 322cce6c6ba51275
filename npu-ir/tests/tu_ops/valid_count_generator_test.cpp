// The valid-count generator: the worked example, its layout checks, the
// merging of count axes, and its flags against brute force over random
// layouts (each slot's coordinates summed from its axes' label strides and
// compared with the original sizes), through the walk, the mask and the
// masked buffer.
#include <bit>
#include <cstring>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "npu-ir/src/tu_ops/corvanta/vector_stages.h"
#include "npu-ir/src/tu_ops/valid_count_generator.h"
#include "npu-ir/tests/tu_ops/corvanta_chip.h"
#include "npu-utils/src/invariant.h"

namespace npu_ir::tu_ops {
namespace {

using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagLabel;
using npu_ir_common::AxisTagSize;
using npu_ir_common::BufferShape;
using testing::CorvantaChip;

// A buffer axis that holds part of a labelled axis: each index step moves the coordinate by
// `stride`, so piece("C", 32, 4) covers C at 0, 32, 64 and 96. An inner piece of stride 1 and size
// 32 fills the gaps between them.
AxisTagSize piece(const char* label, std::uint64_t stride, std::uint64_t size) {
  return {AxisTag::label_stride(AxisTagLabel::fixed(label), stride), size};
}
// An axis before any split: a plain label and its full size. That size is the limit which
// coordinates summed from the pieces must stay below.
AxisTagSize original(const char* label, std::uint64_t size) {
  return {AxisTag::label(label), size};
}

// Drains a fresh iterator into one flag per slot, so the length of the result is also the slot
// count. The loop ends when next() returns an empty optional; a slot whose flag is false still
// holds a value and does not stop it.
std::vector<bool> walk(const ValidCountGenerator& g) {
  std::vector<bool> flags;
  auto it = g.iter();
  while (auto f = it.next()) flags.push_back(*f);
  return flags;
}

using ValidCounts = CorvantaChip;

TEST_P(ValidCounts, WorkedExample) {
  // Four steps of 32 over a tail of 32 give 4 x 32 = 128 slots. The outer stride equals the inner
  // extent, so both pieces count as one axis of 128 with stride 1, and slots 100 to 127 lie past
  // the size of 100.
  const BufferShape shape({}, {piece("C", 32, 4)}, {piece("C", 1, 32)}, 32);
  const auto g = ValidCountGenerator::execute(shape, {original("C", 100)});
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_EQ(g->count_axes().value(), (std::vector<CountAxis>{{128, 1, 0, BufferAxisKind::Tail}}));
  EXPECT_EQ(g->original_limits(), std::vector<std::uint64_t>{100});
  const auto flags = walk(*g);
  ASSERT_EQ(flags.size(), 128u);
  for (std::size_t i = 0; i < 128; ++i) EXPECT_EQ(flags[i], i < 100) << i;
}

TEST_P(ValidCounts, AxesThatNeedNoChecking) {
  // No buffer axis carries B; A fills its axis exactly: nothing is checked,
  // every slot is valid, and neither counts toward the limit of four.
  const BufferShape shape({}, {piece("A", 8, 3)}, {piece("A", 1, 8)}, 8);
  const auto g = ValidCountGenerator::execute(shape, {original("A", 24), original("B", 5)});
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_TRUE(g->axis_map().empty());
  const auto flags = walk(*g);
  EXPECT_EQ(flags.size(), 24u);
  EXPECT_TRUE(std::ranges::all_of(flags, [](bool f) { return f; }));
  // A tail of no original axis: its alignment slots count as valid.
  const BufferShape untagged({}, {piece("A", 1, 3)}, {{AxisTag::none(), 5}}, 8);
  const auto u = ValidCountGenerator::execute(untagged, {original("A", 2)});
  ASSERT_TRUE(u) << u.error().message();
  // Three rows of eight slots. Row index is the coordinate of A, so rows 0 and 1 are valid as a
  // whole, their alignment slots 5 to 7 included, and row 2 is invalid as a whole.
  const auto uflags = walk(*u);
  ASSERT_EQ(uflags.size(), 24u);
  for (std::size_t i = 0; i < 24; ++i) EXPECT_EQ(uflags[i], i < 16) << i;
}

TEST_P(ValidCounts, TailAlignmentAndMergeLimit) {
  // C of 24 in a tail aligned to 32: slots 24 .. 31 of every row are padding.
  const BufferShape shape({}, {{AxisTag::none(), 2}}, {piece("C", 1, 24)}, 32);
  // C fills its 24 tail positions exactly, yet it must still be checked: alignment extends the row
  // to 32 and the extra positions run on to coordinates 24 to 31.
  const auto g = ValidCountGenerator::execute(shape, {original("C", 24)});
  ASSERT_TRUE(g) << g.error().message();
  const auto flags = walk(*g);
  ASSERT_EQ(flags.size(), 64u);
  for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(flags[i], i % 32 < 24) << i;
  // Two axes of one slot whose product passes 65535 stay apart.
  const BufferShape big({}, {piece("C", 256, 512)}, {piece("C", 1, 256)}, 256);
  const auto b = ValidCountGenerator::execute(big, {original("C", 1000)});
  ASSERT_TRUE(b) << b.error().message();
  // 512 x 256 = 131072 is over the merge limit, although the strides line up just as in the worked
  // example, where 4 x 32 = 128 did merge.
  EXPECT_EQ(b->count_axes()->size(), 2u);
}

TEST_P(ValidCounts, LayoutErrors) {
  struct Case {
    BufferShape shape;
    std::vector<AxisTagSize> originals;
    std::string text;
  };
  // Each of the five axes has three buffer positions for two coordinates, so each one needs
  // checking. With an original size of 3 they would fill their axes and not count toward the
  // limit.
  const auto five = [] {
    std::vector<AxisTagSize> in_slice;
    std::vector<AxisTagSize> originals;
    for (const char* l : {"A", "B", "E", "F", "G"}) {
      in_slice.push_back(piece(l, 1, 3));
      originals.push_back(original(l, 2));
    }
    return Case{BufferShape({}, in_slice, {}, 1), originals, "too many original axes"};
  };
  // Layouts that break one rule each, with the exact message expected. For example, stride 5 over
  // an inner piece of 4 x 1 leaves coordinate 4 without a slot, and a lone piece of stride 2
  // reaches even coordinates only. In the margin case, 11 coordinates in steps of 4 need three
  // in-slice positions, but the axis has four.
  const std::vector<Case> cases = {
      {BufferShape({}, {{AxisTag::label("C"), 4}}, {}, 1),
       {original("C", 3)},
       "mapped axes should be AxisTag::LabelStride"},
      {BufferShape({}, {piece("C", 2, 4)}, {}, 1),
       {original("C", 3)},
       "minimum stride should be 1"},
      {BufferShape({}, {}, {piece("C", 4, 2), piece("C", 1, 4), {AxisTag::none(), 2}}, 1),
       {original("C", 7)},
       "all tail axes should be mapped to one original axis"},
      {BufferShape({}, {}, {piece("C", 1, 4), piece("C", 4, 2)}, 1),
       {original("C", 7)},
       "all tail axes should be sorted and be placed innermost"},
      {BufferShape({}, {piece("C", 5, 2)}, {piece("C", 1, 4)}, 1),
       {original("C", 7)},
       "outer_stride should be product of inner limit and stride"},
      {BufferShape({piece("C", 8, 2)}, {}, {piece("C", 1, 8)}, 8),
       {original("C", 13)},
       "original axis cannot split to both tail and partitioning axes"},
      {BufferShape({piece("C", 1, 4), piece("C", 4, 2)}, {}, {}, 1),
       {original("C", 7)},
       "all partitioning axes should be sorted"},
      {BufferShape({piece("C", 8, 2), piece("C", 1, 4)}, {piece("C", 4, 2)}, {}, 1),
       {original("C", 13)},
       "all partitioning axes should be placed together"},
      {BufferShape({piece("C", 1, 4)}, {piece("C", 4, 4)}, {}, 1),
       {original("C", 11)},
       "in_slice axes should not have margin in size when transposed"},
      five(),
      {BufferShape({}, {piece("B", 1, 3)}, {}, 1),
       {original("B", 2), original("B", 2)},
       "original axes should not have duplicate labels"},
      {BufferShape({}, {piece("B", 1, 3)}, {}, 1),
       {{AxisTag::label_stride(AxisTagLabel::fixed("B"), 2), 2}},
       "original axes should not have none-one tag stride"},
  };
  for (const auto& c : cases) {
    const auto g = ValidCountGenerator::execute(c.shape, c.originals);
    ASSERT_FALSE(g) << c.text;
    EXPECT_EQ(g.error().message(), c.text);
  }
  // Four are accepted; duplicates of untagged axes do not count.
  auto four = five();
  // Keeps the first four in-slice axes. The new shape is built completely before the assignment
  // replaces the one it copies from.
  four.shape = BufferShape(
      {}, {four.shape.in_slice_shape().begin(), four.shape.in_slice_shape().begin() + 4}, {}, 1);
  four.originals.resize(4);
  four.originals.push_back({AxisTag::none(), 3});
  four.originals.push_back({AxisTag::none(), 3});
  EXPECT_TRUE(ValidCountGenerator::execute(four.shape, four.originals));
}

// The flags as their definition gives them: slot by slot in layout order,
// each original axis's coordinate the sum of index x label stride over its
// buffer axes (the tail position counting along the tail's own axis).
std::vector<bool> brute_force(const BufferShape& shape, const std::vector<AxisTagSize>& originals) {
  // Axes are listed from outermost to innermost: partitioning, in-slice, then a single axis for
  // the whole tail.
  std::vector<AxisTagSize> axes = shape.partitioning_shape();
  axes.insert(axes.end(), shape.in_slice_shape().begin(), shape.in_slice_shape().end());
  std::uint64_t tail = 1;
  for (const auto& t : shape.tail_shape()) tail *= t.size;
  const std::uint64_t a = shape.tail_shape_alignment();
  // Rounds the tail up to a multiple of the alignment, which must not be zero: 24 with alignment
  // 32 gives 24 + 32 - 24 = 32. With no tail axes the product stays 1 and the result is the
  // alignment itself.
  const std::uint64_t aligned = tail % a == 0 ? tail : tail + a - tail % a;
  // A lone tail axis keeps its tag, so its padding positions continue its coordinate past the
  // limit. Any other number of tail axes becomes one untagged axis that takes no part in the
  // check, so tagged tails must come as a single axis, as random_layout makes them.
  AxisTagSize tail_axis = shape.tail_shape().size() == 1 ? shape.tail_shape()[0]
                                                         : AxisTagSize{AxisTag::none(), aligned};
  tail_axis.size = aligned;
  axes.push_back(tail_axis);
  std::map<std::string, std::uint64_t> limits;
  for (const auto& o : originals) limits[std::string(o.tag.label_text())] = o.size;
  std::uint64_t total = 1;
  for (const auto& x : axes) total *= x.size;
  std::vector<bool> flags;
  for (std::uint64_t slot = 0; slot < total; ++slot) {
    std::map<std::string, std::uint64_t> coordinate;
    std::uint64_t rest = slot;
    // Splits the slot number into one index per axis, innermost first. With axes of 4 and 32, slot
    // 100 gives index 4 in the inner axis and 3 in the outer, and strides 1 and 32 sum them back
    // to coordinate 100.
    for (std::size_t k = axes.size(); k-- > 0;) {
      const std::uint64_t index = rest % axes[k].size;
      rest /= axes[k].size;
      // Axes whose tag has no stride still use up their digit of the slot number above, but add to
      // no coordinate.
      if (const auto stride = axes[k].tag.stride()) {
        coordinate[std::string(axes[k].tag.label_text())] += index * *stride;
      }
    }
    bool valid = true;
    for (const auto& [label, c] : coordinate) {
      // The contains test comes first because limits[label] would insert a limit of zero for a
      // label without an original axis and make its slots invalid.
      if (limits.contains(label) && c >= limits[label]) valid = false;
    }
    flags.push_back(valid);
  }
  return flags;
}

// Up to four original axes, each split into an outer and an inner piece
// (sizes leaving padding), placed in partitioning, in-slice or tail lists,
// with untagged axes between them.
std::pair<BufferShape, std::vector<AxisTagSize>> random_layout(std::mt19937& rng) {
  // Both bounds are inclusive.
  auto pick = [&](std::uint64_t lo, std::uint64_t hi) {
    return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng);
  };
  static const char* const kLabels[] = {"A", "B", "C", "D"};
  const std::size_t n = pick(1, 4);
  std::vector<AxisTagSize> partitioning, in_slice, tail, originals;
  // In three of four layouts, on average, the first axis owns the tail; otherwise the tail is
  // untagged.
  const bool tail_owner = pick(0, 3) != 0;
  std::uint64_t alignment = 1;
  for (std::size_t k = 0; k < n; ++k) {
    const char* l = kLabels[k];
    const std::uint64_t inner = pick(1, 4);
    const std::uint64_t size = pick(1, 12);
    if (k == 0 && tail_owner) {
      alignment = pick(1, 3) * inner;
      // About half the time the alignment is redrawn without regard to `inner`, so it may be
      // smaller than the tail or not a multiple of it.
      if (pick(0, 1)) alignment = pick(1, 8);
      // The outer piece has to step by the aligned row, not by `inner`, because padding positions
      // carry coordinates too. With inner 3 and alignment 4 the row is 4; a size of 10 then needs
      // (10 + 3) / 4 = 3 rows, or 4 with the optional spare one.
      const std::uint64_t row = (inner + alignment - 1) / alignment * alignment;
      const std::uint64_t outer = (size + row - 1) / row + pick(0, 1);
      tail.push_back(piece(l, 1, inner));
      in_slice.push_back(piece(l, row, outer));
      originals.push_back(original(l, size));
      continue;
    }
    // Rounds up so that the pieces cover the axis, then sometimes adds a whole spare step: size 7
    // with inner 3 gives 3 or 4 outer steps, that is 9 or 12 positions for 7 coordinates.
    const std::uint64_t outer = (size + inner - 1) / inner + pick(0, 1);
    // The outer piece is pushed before the inner one, since strides must fall toward the innermost
    // axis. The inner piece across slices with the outer one inside is not drawn; LayoutErrors has
    // a layout of that form which is rejected.
    switch (pick(0, 2)) {
      case 0:  // both in the slice
        in_slice.push_back(piece(l, inner, outer));
        in_slice.push_back(piece(l, 1, inner));
        break;
      case 1:  // both across slices
        partitioning.push_back(piece(l, inner, outer));
        partitioning.push_back(piece(l, 1, inner));
        break;
      default:  // the outer piece across slices, the inner one in the slice
        partitioning.push_back(piece(l, inner, outer));
        in_slice.push_back(piece(l, 1, inner));
        break;
    }
    if (pick(0, 2) == 0) in_slice.push_back({AxisTag::none(), pick(1, 3)});
    originals.push_back(original(l, size));
  }
  if (!tail_owner) tail.push_back({AxisTag::none(), pick(1, 4)});
  if (!tail_owner) alignment = pick(1, 4);
  // Gives the originals an order unrelated to the buffer axes, so that matching has to go by label
  // and not by position.
  std::ranges::shuffle(originals, rng);
  return {BufferShape(partitioning, in_slice, tail, alignment), originals};
}

TEST_P(ValidCounts, AgreeWithBruteForce) {
  // The seed is fixed, but the standard leaves the algorithm of uniform_int_distribution open, so
  // another standard library may draw other layouts.
  std::mt19937 rng(20261218);
  int checked = 0;
  for (int trial = 0; trial < 400; ++trial) {
    auto [shape, originals] = random_layout(rng);
    // Small enough to enumerate quickly.
    while (shape.aligned_volume() > 3000) std::tie(shape, originals) = random_layout(rng);
    const auto g = ValidCountGenerator::execute(shape, originals);
    ASSERT_TRUE(g) << npu_ir_common::to_string(shape) << ": " << g.error().message();
    const auto expected = brute_force(shape, originals);
    ASSERT_EQ(walk(*g), expected) << npu_ir_common::to_string(shape);
    // The same flags marked a run at a time, after a few single steps and
    // in two pieces.
    auto runs = g->iter();
    std::vector<bool> by_runs;
    // Takes zero to two single steps, so that the runs may start in the middle of a row. The inner
    // test covers walks shorter than that.
    for (std::uint64_t k = rng() % 3; k > 0; --k) {
      if (const auto f = runs.next()) by_runs.push_back(*f);
    }
    // Two bytes more than there are slots left. With 10 left, the buffer has 12 and the pieces are
    // 5 and 7 bytes; the second call must report 5, the slots it really had, and leave the last
    // byte at zero.
    std::vector<std::uint8_t> marked(runs.remaining() + 2, 0);
    const std::uint64_t first = runs.remaining() / 2;
    ASSERT_EQ(runs.mark_valid(std::span(marked).first(first)), first);
    ASSERT_EQ(runs.mark_valid(std::span(marked).subspan(first)), marked.size() - 2 - first);
    EXPECT_EQ(runs.remaining(), 0u);
    EXPECT_EQ(marked[marked.size() - 1], 0);
    by_runs.insert(by_runs.end(), marked.begin(), marked.end() - 2);
    ASSERT_EQ(by_runs, expected) << npu_ir_common::to_string(shape);
    const auto mask = g->valid_mask().value();
    ASSERT_EQ(mask, std::vector<std::uint8_t>(expected.begin(), expected.end()))
        << npu_ir_common::to_string(shape);
    // The masked buffer keeps the valid words and fills the others.
    std::vector<std::uint32_t> words(expected.size() + 3);
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint32_t>(i + 1);
    const auto masked = g->mask_buffer(npu_ir_common::Buffer::from_vec(words), -1.5f).value();
    // The length is in bytes, four for each word.
    ASSERT_EQ(masked.len(), expected.size() * 4);
    const auto* out = reinterpret_cast<const std::uint32_t*>(masked.as_slice().data());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      // Compared as bit patterns, because the kept words are integers that merely pass through a
      // call with a float fill.
      ASSERT_EQ(out[i], expected[i] ? words[i] : std::bit_cast<std::uint32_t>(-1.5f)) << i;
    }
    // Word selection over the same walk, in two runs that carry the counter on.
    const auto axes = g->count_axes().value();
    const auto limits = g->original_limits();
    std::vector<std::uint64_t> counter(axes.size(), 0);
    std::vector<std::uint32_t> selected;
    selected.reserve(expected.size());
    // The split point may be 0 or the full size, so either run can be empty. The second call
    // continues from the counter the first one left behind.
    const std::uint64_t middle = rng() % (expected.size() + 1);
    select_valid_words(counter, axes, limits, words, 0xDEADu, 0, middle, selected);
    select_valid_words(counter, axes, limits, words, 0xDEADu, middle, expected.size(), selected);
    ASSERT_EQ(selected.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(selected[i], expected[i] ? words[i] : 0xDEADu) << i;
    }
    // Counts the layouts with at least one invalid slot, so the final check fails if the
    // comparisons above mostly ran on layouts without padding.
    checked += std::ranges::count(expected, false) > 0;
  }
  EXPECT_GT(checked, 200);  // most layouts have padding to find
}

TEST(ValidWordSelection, CounterOrderRangesAndMisuse) {
  // Two count axes of sizes 2 and 3; the second counts an axis of 2 coordinates.
  const std::vector<CountAxis> axes = {{2, 1, kNoSlot, BufferAxisKind::Tail},
                                       {3, 1, 0, BufferAxisKind::InSlice}};
  const std::vector<std::uint64_t> limits = {2};
  const std::vector<std::uint32_t> source = {10, 11, 12, 13, 14, 15, 16};
  // The first digit moves fastest here, the reverse of the shape lists, where the innermost axis
  // comes last.
  std::vector<std::uint64_t> counter = {0, 0};
  std::vector<std::uint32_t> out;
  out.reserve(8);
  // Counters [0,0] [1,0] [0,1] [1,1] [0,2] [1,2]: the last two are past the limit.
  select_valid_words(counter, axes, limits, source, 99, 0, 6, out);
  EXPECT_EQ(out, (std::vector<std::uint32_t>{10, 11, 12, 13, 99, 99}));
  EXPECT_EQ(counter, (std::vector<std::uint64_t>{0, 0}));  // wrapped
  // An empty range appends nothing and leaves the counter where it was.
  select_valid_words(counter, axes, limits, source, 99, 3, 3, out);
  EXPECT_EQ(out.size(), 6u);
  EXPECT_EQ(counter, (std::vector<std::uint64_t>{0, 0}));
  // The range picks the source words while the counter alone decides validity: position 6 is
  // tested with the wrapped counter [0,0], so source[6] = 16 is kept and the first digit advances.
  select_valid_words(counter, axes, limits, source, 99, 6, 7, out);
  EXPECT_EQ(out.back(), 16u);
  EXPECT_EQ(counter, (std::vector<std::uint64_t>{1, 0}));
  // No digits: every position is tested with the empty counter.
  select_valid_words({}, axes, limits, source, 99, 0, 2, out);
  // Six words, then one, then the two just added.
  EXPECT_EQ(out.size(), 9u);

  // Three digits against two count axes break the precondition that the counter has one digit per
  // axis.
  std::vector<std::uint64_t> three = {0, 0, 0};
  EXPECT_THROW(select_valid_words(three, axes, limits, source, 0, 0, 1, out),
               npu_utils::InvariantViolation);
  // The range ends at 8, but the source has seven words.
  EXPECT_THROW(select_valid_words(counter, axes, limits, source, 0, 0, 8, out),
               npu_utils::InvariantViolation);
  // Both rejected calls threw before appending anything.
  EXPECT_EQ(out.size(), 9u);
}

TEST_P(ValidCounts, MaskBufferWithIntegerFillAndShortBuffers) {
  // Eight slots for six coordinates: only slots 6 and 7 are padding.
  const BufferShape shape({}, {piece("C", 4, 2)}, {piece("C", 1, 4)}, 4);
  const auto g = ValidCountGenerator::execute(shape, {original("C", 6)}).value();
  const std::vector<std::int32_t> words = {1, 2, 3, 4, 5};
  // A buffer shorter than the layout is accepted and keeps its length. Its five words all lie in
  // valid slots, so nothing is replaced.
  const auto masked = g.mask_buffer(npu_ir_common::Buffer::from_vec(words), std::int32_t{-7});
  ASSERT_TRUE(masked) << masked.error().message();
  EXPECT_EQ(
      testing::bytes_of(*masked),
      testing::bytes_of(npu_ir_common::Buffer::from_vec(std::vector<std::int32_t>{1, 2, 3, 4, 5})));
  const std::vector<std::int32_t> eight = {1, 2, 3, 4, 5, 6, 7, 8};
  const auto full = g.mask_buffer(npu_ir_common::Buffer::from_vec(eight), std::int32_t{-7});
  EXPECT_EQ(testing::bytes_of(*full), testing::bytes_of(npu_ir_common::Buffer::from_vec(
                                          std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, -7, -7})));
  // Six bytes are one and a half 4-byte words, and the call must report an error.
  EXPECT_FALSE(g.mask_buffer(npu_ir_common::Buffer::from_vec(std::vector<std::uint8_t>(6)),
                             std::int32_t{0}));
}

TEST_P(ValidCounts, LocalReduceTreeLayoutAndMasks) {
  corvanta::LocalVectorReduceTree tree;
  tree.input_shape =
      BufferShape({{AxisTag::label("P"), 4}}, {{AxisTag::label("a"), 2}, {AxisTag::label("b"), 3}},
                  {{AxisTag::label("t"), 8}}, 8);
  // The partitioning axes and the alignment carry over, the in-slice axes disappear, and the tail
  // becomes one untagged element. An input without axes gives the same tail.
  EXPECT_EQ(tree.output_shape(),
            BufferShape({{AxisTag::label("P"), 4}}, {}, {{AxisTag::none(), 1}}, 8));
  tree.input_shape = BufferShape({}, {}, {}, 8);
  EXPECT_EQ(tree.output_shape(), BufferShape({}, {}, {{AxisTag::none(), 1}}, 8));

  tree.input_shape = BufferShape({}, {piece("C", 4, 2)}, {piece("C", 1, 4)}, 4);
  tree.original_shape = npu_ir_common::TaggedShape({original("C", 6)});
  const std::vector<float> values = {1, 2, 3, 4, 5, 6, 7, 8};
  const auto f = tree.mask_invalid_f32(npu_ir_common::Buffer::from_vec(values), -0.0f);
  ASSERT_TRUE(f) << f.error().message();
  // Compares bytes because -0.0f == 0.0f holds for floats; a fill that lost its sign would
  // otherwise go unnoticed.
  EXPECT_EQ(testing::bytes_of(*f), testing::bytes_of(npu_ir_common::Buffer::from_vec(
                                       std::vector<float>{1, 2, 3, 4, 5, 6, -0.0f, -0.0f})));
  // The integer fill goes into the same float buffer as raw 4-byte words, so the result is read
  // back as integers and only the two padding words are checked.
  const auto i = tree.mask_invalid_i32(npu_ir_common::Buffer::from_vec(values), 9);
  ASSERT_TRUE(i) << i.error().message();
  const auto* words = reinterpret_cast<const std::int32_t*>(i->as_slice().data());
  EXPECT_EQ(words[6], 9);
  EXPECT_EQ(words[7], 9);
  // The label C appears twice, which the layout checks refuse; the mask call must pass that on as
  // an error result.
  tree.original_shape = npu_ir_common::TaggedShape({original("C", 6), original("C", 6)});
  EXPECT_FALSE(tree.mask_invalid_i32(npu_ir_common::Buffer::from_vec(values), 0));
}

// Runs each TEST_P of this suite once per entry of kCorvantaChips. ValidWordSelection is a plain
// TEST, as select_valid_words gets its axes and limits as arguments.
INSTANTIATE_TEST_SUITE_P(Chips, ValidCounts, testing::kCorvantaChips);

TEST(ValidCountsFirstGeneration, LayoutErrorsComeFirst) {
  // Must be a named object: a temporary would be destroyed at the end of this statement, before
  // the calls below.
  const npu_config::ScopedGlobalConfig chip(testing::named_chip("tamrel"));
  const BufferShape shape({}, {piece("C", 32, 4)}, {piece("C", 1, 32)}, 32);
  // The layout of the worked example, which passes every layout check, so the chip is the only
  // reason left to refuse it.
  EXPECT_EQ(ValidCountGenerator::execute(shape, {original("C", 100)}).error().message(),
            "not supported in tamrel");
  // A layout that breaks a rule reports that rule even on this chip, so the layout checks must
  // stay ahead of the chip check.
  EXPECT_EQ(
      ValidCountGenerator::execute(BufferShape({}, {piece("C", 2, 4)}, {}, 1), {original("C", 3)})
          .error()
          .message(),
      "minimum stride should be 1");
}

}  // namespace
}  // namespace npu_ir::tu_ops

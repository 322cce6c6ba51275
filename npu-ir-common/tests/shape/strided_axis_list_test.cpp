// Axis-list edits of strided shapes by selector, and the sequencer form.
#include <gtest/gtest.h>

#include "npu-ir-common/src/shape/strided_shape.h"
#include "npu-ir-common/tests/shape/test_support.h"

namespace npu_ir_common {
namespace {

using testing::entry;
using testing::ls;
using testing::size_strides;
using testing::SS;

// Sizes (4, 6), strides (6, 1), offset 0.
StridedShape four_by_six() {
  return StridedShape({entry(4, 6), entry(6, 1)}, 0);
}

// The blocks build their own shapes because the edits work in place. A failed or skipped edit is
// compared with a fresh four_by_six() to show that nothing moved.
TEST(StridedAxisList, SplitSlideNarrowStepAlign) {
  StridedShape s = four_by_six();
  auto tags = s.split_axis(AxisSelector::last(), 3);
  // The result has two layers: the outer one carries an error, the inner one is empty when the
  // edit does not apply. Both must be checked before the tags are read.
  ASSERT_TRUE(tags && *tags);
  // Size 6 with stride 1 splits into an outer axis of 6 / 3 = 2 with stride 3 x 1 = 3, and an
  // inner axis of 3 that keeps stride 1.
  EXPECT_EQ(size_strides(s), (SS{{4, 6}, {2, 3}, {3, 1}}));
  // The returned pair points at the tags inside the shape, so a write through it retags the axis.
  EXPECT_EQ((*tags)->first, &s.axes_mut()[1].tag);
  *(*tags)->second = AxisTag::label("inner");
  EXPECT_EQ(s.axes()[2].tag, AxisTag::label("inner"));
  StridedShape t = four_by_six();
  // An inner size that does not divide the axis, or a tag that no axis carries, counts as a
  // skipped edit. A selector past the last axis and an inner size of zero are errors.
  EXPECT_EQ(t.split_axis(AxisSelector::last(), 4).value(), std::nullopt);
  EXPECT_EQ(t, four_by_six());
  EXPECT_EQ(t.split_axis(AxisSelector::tag(AxisTag::label("x")), 2).value(), std::nullopt);
  EXPECT_FALSE(t.split_axis(AxisSelector::end(), 2));
  EXPECT_FALSE(t.split_axis(AxisSelector::last(), 0));

  StridedShape w({entry(4, 6), AxisTagSizeStride{ls("W", 1), 6, 1}}, 0);
  ASSERT_TRUE(w.slide_axis(AxisSelector::last(), 3));
  // A window of 3 over 6 elements has 6 - 3 + 1 = 4 starting positions, and both new axes keep the
  // old stride.
  EXPECT_EQ(size_strides(w), (SS{{4, 6}, {4, 1}, {3, 1}}));
  EXPECT_EQ(w.axes()[1].tag, ls("W/f", 1));
  EXPECT_EQ(w.axes()[2].tag, ls("W/w", 1));
  StridedShape l({entry("H", 4, 1)}, 0);
  ASSERT_TRUE(l.slide_axis(AxisSelector::last(), 2));
  EXPECT_EQ(l.axes()[0].tag, AxisTag::label("H"));
  EXPECT_EQ(l.axes()[1].tag, AxisTag::label("H"));
  // The slide above left axis 0 with 4 - 2 + 1 = 3 positions.
  EXPECT_FALSE(l.slide_axis(AxisSelector::index(0), 4));  // larger than the axis

  StridedShape n = four_by_six();
  ASSERT_TRUE(n.narrow_axis(AxisSelector::index(0), 1, 3));
  EXPECT_EQ(n.axes()[0].size, 2u);
  // Starting at index 1 moves the base by one stride of 6.
  EXPECT_EQ(n.offset(), 6);
  const StridedShape fresh = four_by_six();
  struct Bad {
    std::uint64_t begin, end;
    const char* error;
  };
  // The range 3..2 passes both bound checks and fails only when the size is computed.
  for (const Bad& b : std::vector<Bad>{
           {4, 4, "assertion failed: begin < self.size()"},
           {0, 0, "assertion failed: end != 0 && end <= self.size()"},
           {0, 5, "assertion failed: end != 0 && end <= self.size()"},
           {3, 2, "narrowing None=4:6 to 3..2 would give a negative size"},
       }) {
    StridedShape c = fresh;
    EXPECT_EQ(c.narrow_axis(AxisSelector::index(0), b.begin, b.end).error().message(), b.error);
    EXPECT_EQ(c, fresh);
  }
  StridedShape empty = fresh;
  // An empty range is accepted as long as its end is not zero, unlike 0..0 above.
  ASSERT_TRUE(empty.narrow_axis(AxisSelector::index(0), 2, 2));
  EXPECT_EQ(empty.axes()[0].size, 0u);

  StridedShape st = four_by_six();
  ASSERT_TRUE(st.step_axis(AxisSelector::last(), 4));
  // Steps of 4 through 6 elements visit 0 and 4, so the size rounds up to 2.
  EXPECT_EQ(size_strides(st), (SS{{4, 6}, {2, 4}}));
  EXPECT_FALSE(st.step_axis(AxisSelector::last(), 0));
  StridedShape al({entry(4, 6), entry(6, 1)}, 0);
  ASSERT_TRUE(al.align_axis_size(AxisSelector::last(), 4));
  EXPECT_EQ(al.axes()[1].size, 8u);
  ASSERT_TRUE(al.align_axis_size(AxisSelector::last(), 4));
  EXPECT_EQ(al.axes()[1].size, 8u);
  EXPECT_FALSE(al.align_axis_size(AxisSelector::last(), 0));
  EXPECT_FALSE(al.align_axis_size(AxisSelector::end(), 4));
}

TEST(StridedAxisList, InsertRetainAndChain) {
  StridedShape s = four_by_six();
  // For insertion, end() means append. The new axis has stride 0, and the success value leads back
  // to the same shape, so the next edit also changes s.
  auto chained = s.insert_axis(AxisSelector::end(), 2, std::string("B"));
  ASSERT_TRUE(chained);
  ASSERT_TRUE((*chained)->step_axis(AxisSelector::index(0), 2));
  EXPECT_EQ(size_strides(s), (SS{{2, 12}, {6, 1}, {2, 0}}));
  EXPECT_EQ(s.axes()[2].tag, AxisTag::label("B"));
  // A numeric position must name an existing axis: with three axes 3 is refused, although end()
  // could append.
  EXPECT_FALSE(s.insert_axis(std::size_t{3}, 1, AxisTag::none()));
  ASSERT_TRUE(s.insert_axis(std::size_t{0}, 5, AxisTag::label("Z")));
  EXPECT_EQ(s.axes()[0].size, 5u);
  EXPECT_EQ(s.axis_position(AxisSelector::from_back(0)), 3u);
  EXPECT_EQ(s.axis_entry(AxisSelector::end()), nullptr);
  EXPECT_EQ(s.axis_entry(AxisSelector::tag(AxisTag::label("B")))->size, 2u);

  const StridedShape before = s;
  EXPECT_FALSE(s.retain_axis_tags(AxisTag::label("nowhere")));
  EXPECT_EQ(s, before);
  const std::vector<AxisSelector> keep{AxisSelector::last()};
  // Retaining tags clears the tags of the unselected axes; the axes themselves stay, so Z loses
  // its tag and B keeps it.
  ASSERT_TRUE(s.retain_axis_tags(keep));
  EXPECT_TRUE(s.axes()[0].tag.is_none());
  EXPECT_EQ(s.axes()[3].tag, AxisTag::label("B"));
}

TEST(StridedAxisList, Compact) {
  const StridedShape base({entry(2, 3), entry(1, 7), entry(3, 1)}, 0);
  StridedShape merged = base;
  merged.compact_axes(true, std::vector<AxisSelector>{});
  // The size-1 axis is dropped first; then 2:3 and 3:1 merge, because the outer stride 3 equals 3
  // x 1.
  EXPECT_EQ(size_strides(merged), (SS{{6, 1}}));
  StridedShape kept = base;
  kept.compact_axes(false, std::vector<AxisSelector>{});
  EXPECT_EQ(size_strides(kept), (SS{{2, 3}, {3, 1}}));
  StridedShape anchored = base;
  // A selected axis survives even with size 1, and its neighbours no longer merge across it. A
  // selector that matches no axis is ignored.
  anchored.compact_axes(true, std::vector<AxisSelector>{AxisSelector::index(1),
                                                        AxisSelector::tag(AxisTag::label("no"))});
  EXPECT_EQ(size_strides(anchored), (SS{{2, 3}, {1, 7}, {3, 1}}));

  StridedShape big({entry(256, 256), entry(256, 1)}, 0);
  // The strides would allow a merge, but the merged size of 65536 is one more than 16 bits can
  // hold.
  big.compact_axes(true, std::vector<AxisSelector>{});
  EXPECT_EQ(big.ndim(), 2u);
  StridedShape fused({entry("W/o+W/i", 2, 3), entry("W", 3, 1)}, 0);
  fused.compact_axes(true, std::vector<AxisSelector>{});
  // Here the strides fit as well (3 = 3 x 1), yet the two differently tagged axes stay apart.
  EXPECT_EQ(fused.ndim(), 2u);
}

TEST(StridedAxisList, SequencerForm) {
  StridedShape s({entry(2, 3), entry(3, 1)}, 5);
  const SequencerForm form = s.to_sequencer_form().value();
  // Entries run from the innermost axis outwards; unused places hold size 1 and stride 0.
  EXPECT_EQ(form.sizes.entries, (std::array<std::uint16_t, 8>{3, 2, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(form.strides.entries, (std::array<std::int32_t, 8>{1, 3, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(form.base, 5u);

  std::vector<AxisTagSizeStride> nine(9, entry(1, 1));
  EXPECT_EQ(StridedShape(nine, 0).to_sequencer_form().error().message(),
            "insufficient sequencer entries: required 9");
  // Sizes must fit 16 unsigned bits, the base 32 unsigned bits and strides 32 signed bits. The
  // cases below step just outside those ranges.
  EXPECT_EQ(StridedShape({entry(3, 1), entry(70000, 1)}, 0).to_sequencer_form().error().message(),
            "70000 is too large for Limit");
  EXPECT_EQ(StridedShape({entry(3, 1)}, 4294967296).to_sequencer_form().error().message(),
            "out of range integral type conversion attempted");
  EXPECT_EQ(StridedShape({entry(3, 1)}, -1).to_sequencer_form().error().message(),
            "out of range integral type conversion attempted");
  EXPECT_EQ(
      StridedShape({entry(3, std::int64_t{1} << 31)}, 0).to_sequencer_form().error().message(),
      "out of range integral type conversion attempted");
}

}  // namespace
}  // namespace npu_ir_common

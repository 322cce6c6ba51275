/*
 * Checks strided shapes from construction through printing, offset walks and byte conversion to
 * edits of the axis list. Expected values are mostly size and stride pairs listed from the
 * outermost axis to the innermost, with the offset compared separately. An element's address is
 * the offset plus the sum of index times stride, and the walks, the aligned volume and narrowing
 * all rest on that sum. Edits change the shape in place, so many checks reuse one object and
 * depend on the order of the calls before them. Several tests confirm that a refused edit leaves
 * the shape as it was.
 */
#include "npu-ir-common/src/shape/strided_shape.h"

#include <gtest/gtest.h>

#include "npu-ir-common/src/shape/strided_offsets.h"
#include "npu-ir-common/tests/shape/test_support.h"
#include "npu-utils/src/ndarray/fixed_rank_offsets.h"

namespace npu_ir_common {
namespace {

using testing::entry;
using testing::ls;
using testing::stop_text;

using testing::size_strides;
using testing::SS;

TEST(StridedShape, ContiguousConstruction) {
  std::vector<std::uint64_t> sizes{2, 3, 4};
  // Strides build up from the back: 1 for the last axis, then 4 x 1 = 4, then 3 x 4 = 12.
  EXPECT_EQ(size_strides(StridedShape::contiguous(sizes)), (SS{{2, 12}, {3, 4}, {4, 1}}));
  std::vector<std::uint64_t> one{5};
  EXPECT_EQ(size_strides(StridedShape::contiguous(one)), (SS{{5, 1}}));
  StridedShape empty = StridedShape::contiguous({});
  EXPECT_EQ(empty.ndim(), 0u);
  // Without axes the product of sizes is empty, so the volume is 1: a single element at the base.
  EXPECT_EQ(empty.volume(), 1u);
  EXPECT_EQ(empty.offset(), 0);
}

// Running products from the back; reversed without the total they are the
// row-major strides the contiguous forms use.
TEST(StridedShape, SuffixProducts) {
  using Sizes = std::vector<std::uint64_t>;
  // The base starts the running product, and skip leaves out that many leading sizes. With sizes
  // 2, 3, 4 and skip 1 the 2 is left out, which ends the list at 12.
  struct Case {
    Sizes sizes;
    std::uint64_t base;
    std::size_t skip;
    Sizes products;
  };
  // A skip equal to or beyond the number of sizes leaves just the base. A size of zero turns the
  // products from there on to zero, while those behind it keep their values.
  const std::vector<Case> cases = {
      {{2, 3, 4}, 1, 0, {1, 4, 12, 24}},
      {{2, 3, 4}, 1, 1, {1, 4, 12}},
      {{2, 3, 4}, 8, 0, {8, 32, 96, 192}},
      {{2, 3, 4}, 5, 3, {5}},
      {{2, 3, 4}, 5, 7, {5}},
      {{}, 3, 0, {3}},
      {{2, 0, 4}, 1, 0, {1, 4, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(suffix_products(c.sizes, c.base, c.skip), c.products)
        << ::testing::PrintToString(c.sizes) << " " << c.base << " " << c.skip;
  }
  EXPECT_EQ(row_major_strides(Sizes{2, 3, 4}), (Sizes{12, 4, 1}));
  EXPECT_EQ(row_major_strides(Sizes{}), Sizes{});
  const std::vector<AxisTagSize> axes = {{AxisTag::none(), 2}, {AxisTag::none(), 3}};
  // The last argument picks the size out of a structured axis, so tagged axes need no separate
  // list of sizes.
  EXPECT_EQ(suffix_products(axes, 1, 0, &AxisTagSize::size), (Sizes{1, 3, 6}));
}

TEST(StridedShape, WithTagsChecksTheCount) {
  std::vector<std::uint64_t> sizes{2, 3, 4};
  auto two = StridedShape::contiguous(sizes).with_tags({AxisTag::label("A"), AxisTag::label("B")});
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error().message(), "expected 3 tag(s) but got 2 tag(s)");
  StridedShape base = StridedShape::contiguous(sizes);
  base.set_offset(7);
  // The tags go onto a copy, which leaves base unchanged for the comparison. The offset of 7 must
  // come through along with the sizes and strides.
  auto three =
      StridedShape(base).with_tags({AxisTag::label("A"), AxisTag::label("B"), AxisTag::label("C")});
  ASSERT_TRUE(three.has_value());
  EXPECT_EQ(three->offset(), 7);
  EXPECT_EQ(size_strides(*three), size_strides(base));
  EXPECT_EQ(three->axes()[2].tag, AxisTag::label("C"));
}

TEST(StridedShape, PrintedForms) {
  StridedShape s({entry("C", 2, 8), entry("W", 3, 1)}, 10);
  EXPECT_EQ(s.display_text(), "[C=(size: 2, stride: 8), W=(size: 3, stride: 1)]\noffset: 10");
  EXPECT_EQ(s.compact_text(), "base: 10, [C=2:8, W=3:1]");
  EXPECT_EQ(s.strided_layout(), (StridedLayout{{2, 3}, {8, 1}, 10}));
  // An index past the last axis gives a null pointer, so a caller must test it before use.
  EXPECT_EQ(s.axis(2), nullptr);
  // The largest offset is 10 + 1 x 8 + 2 x 1 = 20, and the span counts from zero, which makes 21.
  EXPECT_EQ(s.aligned_volume(), 21u);
  // Negative strides reach below the base; the span ends at the largest
  // offset. A size-0 axis addresses nothing.
  EXPECT_EQ(StridedShape({entry(3, -2), entry(2, 1)}, 10).aligned_volume(), 12u);
  EXPECT_EQ(StridedShape({entry(0, 5), entry(2, 1)}, 10).aligned_volume(), 0u);
  EXPECT_EQ(StridedShape({}, 4).aligned_volume(), 5u);

  StridedShape neg({entry("H", 2, -4)}, -3);
  EXPECT_EQ(neg.compact_text(), "base: -3, [H=2:-4]");
  // Offsets and strides are signed, so the minus sign has to survive in the table and alternate
  // debug forms too. The rest of the table layout is left open.
  EXPECT_NE(npu_utils::debug_alt(neg).find("-4"), std::string::npos);
  EXPECT_NE(neg.fmt_table().find("-4"), std::string::npos);
  EXPECT_TRUE(neg.fmt_table().starts_with("base: -3\n"));
  EXPECT_EQ(npu_utils::debug(StridedShape({entry(2, 1)}, 4)),
            "StridedShape { axes: [AxisTagSizeStride { tag: None, size: 2, stride: 1 }], "
            "offset: 4 }");
}

TEST(StridedShape, OffsetEnumeration) {
  struct Case {
    StridedShape shape;
    std::vector<std::int64_t> offsets;
  };
  // The last axis moves fastest. With base 5 and strides 10 and 1, the walk gives 5, 6, 7 and then
  // 15, 16, 17. A stride of 0 revisits the same offsets for each outer index, and a size of 0
  // gives no offsets at all.
  const std::vector<Case> cases = {
      {StridedShape({entry(2, 10), entry(3, 1)}, 5), {5, 6, 7, 15, 16, 17}},
      {StridedShape({entry(2, -1)}, 0), {0, -1}},
      {StridedShape({}, 9), {9}},
      {StridedShape({entry(3, 1), entry(0, 1)}, 0), {}},
      {StridedShape({entry(4, 0), entry(3, 1)}, 0), {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2}},
  };
  for (const auto& c : cases) {
    StridedOffsets it = strided_offsets_iter(c.shape);
    // The count is known before the walk begins, and collecting uses the walk up, so it must read
    // zero afterwards.
    EXPECT_EQ(it.remaining(), c.offsets.size());
    EXPECT_EQ(it.collect(), c.offsets) << c.shape.compact_text();
    EXPECT_EQ(it.remaining(), 0u);
  }
}

TEST(StridedShape, OffsetEnumerationWithATable) {
  StridedShape s({entry(2, 100), entry(3, 1)}, 0);
  // The table replaces index times stride on axis 1, while axis 0 keeps its stride of 100. Index
  // (1, 2) therefore gives 100 + 9 = 109.
  EXPECT_EQ(StridedOffsets(s, 1, {0, 7, 9}).collect(),
            (std::vector<std::int64_t>{0, 7, 9, 100, 107, 109}));
  // The table must cover the whole axis: with two entries for size 3, the third index stops the
  // program.
  EXPECT_EQ(stop_text([&] { StridedOffsets(s, 1, {0, 7}).collect(); }),
            "index out of bounds: the len is 2 but the index is 2");
}

// The fixed-rank walk visits the same offsets in the same order for every
// rank it is made for. An axis of size 0 does not end it by itself (its
// creators do not start a walk over an empty space): one axis of 0 still
// gives the all-zero index once.
TEST(StridedShape, FixedRankOffsetEnumeration) {
  using Values = std::vector<std::uint64_t>;
  struct Case {
    Values dims, strides, offsets;
  };
  // Twelve axes of 2 with strides 2048 .. 1 count 0 .. 4095.
  Values binary, counted;
  for (int a = 11; a >= 0; --a) binary.push_back(std::uint64_t{1} << a);
  for (std::uint64_t k = 0; k < 4096; ++k) counted.push_back(k);
  const std::vector<Case> cases = {
      {{}, {}, {0}},
      {{2, 3}, {3, 1}, {0, 1, 2, 3, 4, 5}},
      {{2, 3}, {1, 2}, {0, 2, 4, 1, 3, 5}},
      {{2, 2}, {0, 1}, {0, 1, 0, 1}},
      {{0}, {5}, {0}},
      // Wrapping arithmetic: a stride of -1 as a 64-bit pattern.
      {{3}, {~std::uint64_t{0}}, {0, ~std::uint64_t{0}, ~std::uint64_t{1}}},
      {Values(12, 2), binary, counted},
  };
  // The rank is a template argument, so the switch turns the run-time number of dims into a
  // constant. A case of another rank needs its own branch, since it would otherwise be compared
  // with an empty list.
  auto collect = [](const Case& c) {
    auto run = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
      npu_utils::nd::FixedRankOffsets<N> walk(c.dims, c.strides);
      Values out;
      while (auto o = walk.next()) out.push_back(*o);
      // A finished walk must keep answering with nothing when asked again.
      EXPECT_EQ(walk.next(), std::nullopt);
      return out;
    };
    switch (c.dims.size()) {
      case 0:
        return run(std::integral_constant<std::size_t, 0>{});
      case 1:
        return run(std::integral_constant<std::size_t, 1>{});
      case 2:
        return run(std::integral_constant<std::size_t, 2>{});
      case 12:
        return run(std::integral_constant<std::size_t, 12>{});
    }
    return Values{};
  };
  for (const Case& c : cases) EXPECT_EQ(collect(c), c.offsets) << c.dims.size();
}

TEST(StridedShape, ByteLayouts) {
  StridedShape f32({entry(4, 1)}, 3);
  // At 32 bits an element takes 4 bytes: the offset goes from 3 to 12, the stride from 1 to 4, and
  // a new innermost axis of 4 bytes with stride 1 is added.
  f32.to_byte_layout(32);
  EXPECT_EQ(f32.offset(), 12);
  EXPECT_EQ(size_strides(f32), (SS{{4, 4}, {4, 1}}));

  StridedShape i4({entry(2, 8), entry(6, 1)}, 4);
  // Elements below a byte get no byte axis. Two 4-bit values share a byte, so the innermost size 6
  // becomes 3, the outer stride 8 becomes 4 and the offset 4 becomes 2.
  i4.to_byte_layout(4);
  EXPECT_EQ(i4.offset(), 2);
  EXPECT_EQ(size_strides(i4), (SS{{2, 4}, {3, 1}}));

  StridedShape by_type({entry(4, 1)}, 3);
  by_type.to_byte_layout(ElementType::float64());
  EXPECT_EQ(by_type.offset(), 24);
  EXPECT_EQ(size_strides(by_type), (SS{{4, 8}, {8, 1}}));

  StridedShape odd({entry(3, 1)}, 0);
  // Three elements of 4 bits make 12 bits, which is no whole number of bytes, so the conversion
  // stops instead of rounding.
  EXPECT_EQ(stop_text([&] { odd.to_byte_layout(4); }), "assertion failed: (size * bits) % 8 == 0");

  // Strides alone, divided toward zero (-3 x 4 / 8 is -1, not -2); sizes and
  // offset stay.
  StridedShape strides({entry(2, 8), entry(6, -3)}, 5);
  EXPECT_EQ(
      size_strides(StridedShape(strides.strides_to_bytes(*ElementType::int4_from_scale(0, 1.0)))),
      (SS{{2, 4}, {6, -1}}));
  EXPECT_EQ(strides.offset(), 5);

  StridedShape inner({entry(3, 1)}, 1);
  // Old strides and the offset are multiplied by the new size, which makes room for an innermost
  // axis of 2 with stride 1.
  inner.append_inner_axis(2);
  EXPECT_EQ(inner.offset(), 2);
  EXPECT_EQ(size_strides(inner), (SS{{3, 2}, {2, 1}}));
}

TEST(StridedShape, SplitSlideInsertAndPermute) {
  StridedShape s({entry(8, 1)}, 0);
  // Splitting by position yields no value both when 3 does not divide 8 and when the position is
  // past the last axis.
  EXPECT_FALSE(s.split_axis(0, 3).has_value());
  EXPECT_EQ(size_strides(s), (SS{{8, 1}}));
  EXPECT_FALSE(s.split_axis(1, 2).has_value());
  ASSERT_TRUE(s.split_axis(0, 4).has_value());
  EXPECT_EQ(size_strides(s), (SS{{2, 4}, {4, 1}}));

  StridedShape h({entry("H", 12, 5), entry("W", 5, 1)}, 0);
  // The outer part has 12 / 4 = 3 elements and stride 4 x 5 = 20; the inner part keeps stride 5.
  // The returned tags name the outer axis first.
  auto tags = h.split_axis_by_label(Axis::Height, 4);
  ASSERT_TRUE(tags.has_value());
  EXPECT_EQ(tags->first, AxisTag::label("H/o"));
  EXPECT_EQ(tags->second, AxisTag::label("H/i"));
  EXPECT_EQ(size_strides(h), (SS{{3, 20}, {4, 5}, {5, 1}}));
  EXPECT_FALSE(h.split_axis_by_label(Axis::Channel, 2).has_value());

  // By letter: the label text of any tag kind, compared exactly.
  const StridedShape lettered({{ls("W", 2), 4, 1}, entry("H/o", 2, 4), entry("H", 3, 8)}, 0);
  EXPECT_EQ(lettered.axis_by_label(Axis::Width), 0u);
  EXPECT_EQ(lettered.axis_by_label(Axis::Height), 2u);
  // The axis labelled H/o is not found under HeightOuter here: this lookup compares against the
  // axis letter alone.
  EXPECT_EQ(lettered.axis_by_label(Axis::HeightOuter), std::nullopt);
  EXPECT_EQ(lettered.axis_by_label(Axis::Channel), std::nullopt);

  StridedShape w({entry(5, 2)}, 0);
  w.slide_axis(0, 3);
  // There are 5 - 3 + 1 = 3 window positions, and both axes step by the old stride of 2, so
  // elements of overlapping windows share offsets.
  EXPECT_EQ(size_strides(w), (SS{{3, 2}, {3, 2}}));
  StridedShape t({{ls("H", 1), 10, 3}}, 0);
  t.slide_axis(0, 3);
  // Ten elements and a window of 3 give 8 positions. The stride tag keeps its number on both axes
  // while the label gains /f or /w.
  EXPECT_EQ(t.axes()[0], (AxisTagSizeStride{ls("H/f", 1), 8, 3}));
  EXPECT_EQ(t.axes()[1], (AxisTagSizeStride{ls("H/w", 1), 3, 3}));

  StridedShape b({entry(3, 1)}, 0);
  b.insert_broadcast_axis(0, 4, AxisTag::none());
  EXPECT_EQ(size_strides(b), (SS{{4, 0}, {3, 1}}));
  // The shape has two axes by now, so position 2 would append, and this call accepts just
  // positions of existing axes.
  EXPECT_EQ(stop_text([&] { b.insert_broadcast_axis(2, 1, AxisTag::none()); }),
            "assertion failed: position < axes_.size()");

  StridedShape p({entry(2, 3), entry(3, 1)}, 0);
  std::vector<std::uint64_t> swap{1, 0};
  // Entry i of the permutation names the old axis that moves to place i.
  ASSERT_TRUE(p.permute_axes(swap).has_value());
  EXPECT_EQ(size_strides(p), (SS{{3, 1}, {2, 3}}));
  struct Bad {
    std::vector<std::uint64_t> permutation;
    std::string message;
  };
  // The length is checked before the positions, which is why {5} is reported as a wrong length.
  // The sizes still show the earlier swap after each refusal.
  for (const auto& c : std::vector<Bad>{
           {{0}, "the length of permutation should be 2."},
           {{0, 2}, "position 2 of permutation [0, 2] is out of range for 2 axes"},
           {{5}, "the length of permutation should be 2."},
           {{1, 0, 5}, "the length of permutation should be 2."},
       }) {
    auto r = p.permute_axes(c.permutation);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(size_strides(p), (SS{{3, 1}, {2, 3}}));
  }
  // A repeated position repeats that axis.
  std::vector<std::uint64_t> twice{0, 0};
  // This call is looser than reorder_by_tags and apply_edits, which both refuse a repeated
  // position.
  ASSERT_TRUE(p.permute_axes(twice).has_value());
  EXPECT_EQ(size_strides(p), (SS{{3, 1}, {3, 1}}));
}

// Reordering by tags gives the positions the axes came from; a tag no axis
// carries, or a list of the wrong length, leaves the shape as it was.
TEST(StridedShape, ReordersByTags) {
  const StridedShape nhw({entry("N", 2, 12), entry("H", 3, 4), entry("W", 4, 1)}, 0);
  StridedShape s = nhw;
  const std::vector<AxisTag> whn{AxisTag::label("W"), AxisTag::label("H"), AxisTag::label("N")};
  auto permutation = s.reorder_by_tags(whn);
  ASSERT_TRUE(permutation.has_value()) << permutation.error().to_string();
  // Entry i is the old position of the i-th requested tag: W was at 2, H at 1 and N at 0.
  EXPECT_EQ(*permutation, (std::vector<std::uint64_t>{2, 1, 0}));
  EXPECT_EQ(size_strides(s), (SS{{4, 1}, {3, 4}, {2, 12}}));
  struct Bad {
    std::vector<AxisTag> tags;
    std::string message;
  };
  // A tag given twice resolves to the same position twice, so N, N, W becomes [0, 0, 2] and is
  // refused as a permutation.
  for (const auto& c : std::vector<Bad>{
           {{AxisTag::label("N"), AxisTag::label("H")}, "the length of permutation should be 3."},
           {{AxisTag::label("N"), AxisTag::label("H"), AxisTag::label("C")},
            "C does not exist in base: 0, [N=2:12, H=3:4, W=4:1]"},
           {{AxisTag::label("N"), AxisTag::label("N"), AxisTag::label("W")},
            "invalid permutation [0, 0, 2] for 3 axes"},
       }) {
    StridedShape t = nhw;
    auto r = t.reorder_by_tags(c.tags);
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(t, nhw);
  }
}

TEST(StridedShape, AppliesQueuedEdits) {
  StridedShape s({entry(8, 1), entry(2, 8)}, 0);
  // Edits run in order, and their axis numbers refer to the list as the edits before them left it.
  // A split that does not divide is passed over without an error.
  std::vector<StridedShapeEdit> edits{
      {StridedShapeEdit::Split{0, 4}},         // [(2,4),(4,1),(2,8)]
      {StridedShapeEdit::Split{0, 3}},         // skipped: 3 does not divide 2
      {StridedShapeEdit::Extend{1, 1}},        // [(2,4),(5,1),(2,8)]
      {StridedShapeEdit::Permute{{2, 0, 1}}},  // [(2,8),(2,4),(5,1)]
  };
  ASSERT_TRUE(s.apply_edits(edits).has_value());
  EXPECT_EQ(size_strides(s), (SS{{2, 8}, {2, 4}, {5, 1}}));
  std::vector<StridedShapeEdit> failing{{StridedShapeEdit::Extend{0, 1}},
                                        {StridedShapeEdit::Permute{{0, 0, 1}}}};
  EXPECT_EQ(s.apply_edits(failing).error().message(), "invalid permutation [0, 0, 1] for 3 axes");
  // The extension of axis 0 is valid and comes first, yet no trace of it remains: a failing edit
  // discards the whole queue.
  EXPECT_EQ(size_strides(s), (SS{{2, 8}, {2, 4}, {5, 1}}));
}

TEST(StridedShape, NarrowingAnAxisMovesTheBase) {
  AxisTagSizeStride a = entry(5, 3);
  // The return value is the distance the base must move, 2 x 3 = 6; the axis itself has no offset
  // to update.
  EXPECT_EQ(a.narrow({2, 5}), 6);
  EXPECT_EQ(a.size, 3u);
  struct Bad {
    AxisRange range;
    std::string text;
  };
  for (const auto& c : std::vector<Bad>{
           {{0, 6}, "assertion failed: end != 0 && end <= self.size()"},
           {{-1, 2}, "assertion failed: begin < self.size()"},
           {{5, 5}, "assertion failed: begin < self.size()"},
           {{0, 0}, "assertion failed: end != 0 && end <= self.size()"},
           {{3, 2}, "narrowing None=5:3 to 3..2 would give a negative size"},
       }) {
    AxisTagSizeStride b = entry(5, 3);
    EXPECT_EQ(stop_text([&] { b.narrow(c.range); }), c.text);
    EXPECT_EQ(b.size, 5u);
  }
  AxisTagSizeStride empty = entry(0, 1);
  // Both bounds are wrong for an axis of size 0, and the text shows that the begin check runs
  // first. Such an axis cannot be narrowed even to an empty range.
  EXPECT_EQ(stop_text([&] { empty.narrow({0, 0}); }), "assertion failed: begin < self.size()");

  StridedShape s({entry(4, 10), entry(6, 1)}, 1);
  // The closed range 2 to 2 keeps one element, so the base moves from 1 to 1 + 2 x 10 = 21.
  s.slice_axis(AxisSelector::index(0), AxisRange::closed(2, 2));
  EXPECT_EQ(s.offset(), 21);
  EXPECT_EQ(s.axes()[0].size, 1u);
  s.slice_axis(AxisSelector::last(), {1, 4});
  // The second slice builds on the first: 21 + 1 x 1 = 22.
  EXPECT_EQ(s.offset(), 22);
  EXPECT_EQ(s.axes()[1].size, 3u);
  StridedShape one({entry(4, 1)}, 0);
  // With one axis, from_back(0) would be the last valid selector from the back; from_back(1) and
  // end() both fall outside.
  EXPECT_EQ(stop_text([&] { one.slice_axis(AxisSelector::from_back(1), {0, 1}); }),
            "the axis selector denotes no axis of the strided shape");
  EXPECT_EQ(stop_text([&] { one.slice_axis(AxisSelector::end(), {0, 1}); }),
            "the axis selector denotes no axis of the strided shape");
}

}  // namespace
}  // namespace npu_ir_common

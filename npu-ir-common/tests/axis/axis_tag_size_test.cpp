/*
 * Checks the arithmetic of axis entries that carry a size and optionally a stride, then the
 * selectors and list functions that work on sequences of them. The splitting and tiling calls
 * modify the entry in place: after a split it holds the inner part and the outer part is returned,
 * while after tile() it holds the tile count and a remainder is returned. Merging reverses a
 * split. Several tests compare the entry again after a refused or stopped call, because such a
 * call must leave it as it was.
 */
#include "npu-ir-common/src/axis/axis_tag_size.h"

#include <gtest/gtest.h>

#include "npu-ir-common/src/axis/axis_selector.h"
#include "npu-ir-common/src/axis/tag_lists.h"
#include "npu-ir-common/tests/axis/tag_builders.h"
#include "npu-ir-common/tests/stop_text.h"

namespace npu_ir_common {
namespace {

using npu_utils::debug;
using testing::stop_text;

using testing::owned_tags::lb;
using testing::owned_tags::ls;

TEST(AxisTagSize, PrintedForms) {
  EXPECT_EQ(fmt::format("{}", AxisTagSize{ls("H", 16), 14}), "H_16=14");
  AxisTagSizeStride e{AxisTag::label("H"), 14, -2};
  EXPECT_EQ(fmt::format("{}", e), "H=(size: 14, stride: -2)");
  // The compact form drops the field names and writes size:stride, keeping the minus sign of a
  // negative stride.
  EXPECT_EQ(compact_form(e), "H=14:-2");
  EXPECT_EQ(debug(AxisTagSize{AxisTag(), 3}), "AxisTagSize { tag: None, size: 3 }");
  EXPECT_EQ(debug(e),
            "AxisTagSizeStride { tag: Label { inner: AxisTagLabel { inner: \"H\" } }, size: 14, "
            "stride: -2 }");
}

TEST(AxisTagSize, Conversions) {
  AxisTagSize s = AxisTagSize::from_label_text("Hx", 5);
  EXPECT_TRUE(s.tag.get_label()->is_owned());
  // A plain size has no stride, so widening fills in 0. Narrowing simply drops the stride, here 9,
  // so a round trip does not restore it.
  EXPECT_EQ(s.to_strided(), (AxisTagSizeStride{lb("Hx"), 5, 0}));
  EXPECT_EQ((AxisTagSizeStride{lb("Hx"), 5, 9}).to_tag_size(), s);
  EXPECT_EQ(AxisTagSizeStride::untagged(4), (AxisTagSizeStride{AxisTag(), 4, 0}));
  EXPECT_EQ(AxisTagSizeStride::from_tag_size(s), s.to_strided());
}

TEST(AxisTagSize, Splits) {
  AxisTagSize e{AxisTag::label("H"), 12};
  // 12 is not a multiple of 5, so nothing is returned and the entry keeps its label and size. With
  // 4 the split succeeds: 3 outer steps of 4 inner elements.
  EXPECT_EQ(e.split_exact(5), std::nullopt);
  EXPECT_EQ(e, (AxisTagSize{AxisTag::label("H"), 12}));
  EXPECT_EQ(e.split_exact(4), (AxisTagSize{lb("H/o"), 3}));
  EXPECT_EQ(e, (AxisTagSize{lb("H/i"), 4}));

  AxisTagSize r{ls("W", 2), 10};
  // A tag with a stride records the split in that stride instead of a suffix: the outer one
  // becomes 2 * 4 = 8 and the inner one stays 2. The outer size is 10 / 4 rounded up, so 3 * 4 =
  // 12 covers more than the original 10.
  EXPECT_EQ(r.split_ceil(4), (AxisTagSize{ls("W", 8), 3}));
  EXPECT_EQ(r, (AxisTagSize{ls("W", 2), 4}));

  AxisTagSize z{AxisTag(), 8};
  // The exact form fails in its remainder test and the rounding form in its division. Both stop
  // before writing, so the size is still 8 afterwards.
  EXPECT_EQ(stop_text([&] { (void)z.split_exact(0); }),
            "attempt to calculate the remainder with a divisor of zero");
  EXPECT_EQ(stop_text([&] { (void)z.split_ceil(0); }), "attempt to divide by zero");
  EXPECT_EQ(z.size, 8u);
}

TEST(AxisTagSizeStride, Tile) {
  AxisTagSizeStride a{AxisTag(), 10, 1};
  // Ten elements in tiles of 4 need 3 tiles, each 4 strides apart. The returned value is (10 - 1)
  // % 4 = 1, the offset of the last element within the last tile; for tiles of 5 it is 9 % 5 = 4,
  // a full tile.
  EXPECT_EQ(a.tile(4), 1u);
  EXPECT_EQ(a, (AxisTagSizeStride{AxisTag(), 3, 4}));
  AxisTagSizeStride b{AxisTag(), 10, 1};
  EXPECT_EQ(b.tile(5), 4u);
  EXPECT_EQ(b, (AxisTagSizeStride{AxisTag(), 2, 5}));

  AxisTagSizeStride c{AxisTag(), 10, 1};
  EXPECT_EQ(stop_text([&] { c.tile(0); }), "attempt to divide by zero");
  // The tile size has to fit a signed 64-bit integer before it can scale the stride, and 2^63 is
  // one too large.
  EXPECT_EQ(stop_text([&] { c.tile(std::uint64_t{1} << 63); }),
            "called `Result::unwrap()` on an `Err` value: TryFromIntError(())");
  AxisTagSizeStride d{AxisTag(), 10, std::int64_t{1} << 62};
  // Here the tile size converts, but 2^62 * 4 = 2^64 exceeds the signed stride. The size must not
  // have been reduced to the tile count by then, as the check on d shows.
  EXPECT_EQ(stop_text([&] { d.tile(4); }), "attempt to multiply with overflow");
  EXPECT_EQ(c, (AxisTagSizeStride{AxisTag(), 10, 1}));
  EXPECT_EQ(d.size, 10u);
}

TEST(AxisTagSizeStride, SplitAndSplitExact) {
  AxisTagSizeStride a{AxisTag::label("W"), 10, 1};
  // The outer part matches what tile(4) would leave, and rest is the value tile(4) would return.
  // The entry itself becomes the inner part, with size 4 and its old stride.
  auto [outer, rest] = a.split(4);
  EXPECT_EQ(outer, (AxisTagSizeStride{lb("W/o"), 3, 4}));
  EXPECT_EQ(rest, 1u);
  EXPECT_EQ(a, (AxisTagSizeStride{lb("W/i"), 4, 1}));

  AxisTagSizeStride b{AxisTag::label("W"), 10, 1};
  // A refusal must also keep the label, so no "/i" suffix may appear before the divisibility test
  // has passed.
  EXPECT_EQ(b.split_exact(4), std::nullopt);
  EXPECT_EQ(b, (AxisTagSizeStride{AxisTag::label("W"), 10, 1}));
  EXPECT_EQ(b.split_exact(5), (AxisTagSizeStride{lb("W/o"), 2, 5}));
  EXPECT_EQ(b, (AxisTagSizeStride{lb("W/i"), 5, 1}));

  AxisTagSizeStride zero{AxisTag(), 0, 1};
  // A zero size is rejected by both forms, even though 0 is a multiple of 2.
  EXPECT_EQ(stop_text([&] { zero.split(2); }), "assertion failed: size != 0");
  EXPECT_EQ(stop_text([&] { (void)zero.split_exact(2); }), "assertion failed: size != 0");
  AxisTagSizeStride c{AxisTag(), 8, 1};
  EXPECT_EQ(stop_text([&] { c.split(0); }), "attempt to divide by zero");
  EXPECT_EQ(stop_text([&] { (void)c.split_exact(0); }),
            "attempt to calculate the remainder with a divisor of zero");
  EXPECT_EQ(c, (AxisTagSizeStride{AxisTag(), 8, 1}));
}

TEST(AxisTagSizeStride, AlignAndSlide) {
  AxisTagSizeStride a{AxisTag(), 10, 3};
  // The size is rounded up to a multiple, 10 to 16, and a size that already is one stays put, so
  // repeating the call changes nothing.
  a.align_size(8);
  EXPECT_EQ(a.size, 16u);
  a.align_size(8);
  EXPECT_EQ(a.size, 16u);
  // An empty axis stays empty (no wrap-around of size - 1).
  AxisTagSizeStride empty{AxisTag(), 0, 1};
  empty.align_size(3);
  EXPECT_EQ(empty.size, 0u);
  EXPECT_EQ(stop_text([&] { a.align_size(0); }), "attempt to divide by zero");

  AxisTagSizeStride s{lb("T"), 7, 2};
  // A window of 3 fits into 7 elements at 7 - 3 + 1 = 5 positions. The entry becomes the axis of
  // positions, the returned one runs inside the window, and both keep stride 2.
  AxisTagSizeStride w = s.slide(3, lb("P"), lb("Q"));
  EXPECT_EQ(s, (AxisTagSizeStride{lb("P"), 5, 2}));
  EXPECT_EQ(w, (AxisTagSizeStride{lb("Q"), 3, 2}));
  AxisTagSizeStride t{lb("T"), 2, 1};
  // A window of size + 1 is the largest allowed: it leaves 2 - 3 + 1 = 0 positions without
  // wrapping below zero.
  EXPECT_EQ(t.slide(3, lb("P"), lb("Q")).size, 3u);
  EXPECT_EQ(t.size, 0u);
  AxisTagSizeStride u{lb("T"), 2, 1};
  EXPECT_EQ(stop_text([&] { u.slide(4, lb("P"), lb("Q")); }),
            "assertion failed: window <= size + 1");
  EXPECT_EQ(u, (AxisTagSizeStride{lb("T"), 2, 1}));
}

TEST(AxisTagSizeStride, CanMergeAndMergeOuter) {
  using E = AxisTagSizeStride;
  struct Case {
    E outer, inner;
    bool ok;
    std::uint64_t size;
  };
  // The outer stride must equal the inner size times the inner stride, as 8 = 8 * 1 in the first
  // row. That is not sufficient: the second row meets it with 256 = 256 * 1 and is still refused.
  // Tags must fit as well: strided tags need the same label, and a plain label does not combine
  // with a strided one. A refused pair reports size 0.
  const Case cases[] = {
      {{AxisTag(), 4, 8}, {AxisTag(), 8, 1}, true, 32},
      {{AxisTag(), 300, 256}, {AxisTag(), 256, 1}, false, 0},
      {{AxisTag(), 4, 9}, {AxisTag(), 8, 1}, false, 0},
      {{lb("W/o"), 3, 4}, {lb("W/i"), 4, 1}, true, 12},
      {{lb("W"), 3, 4}, {lb("H"), 4, 1}, false, 0},
      {{ls("C", 4), 2, 4}, {ls("C", 1), 4, 1}, true, 8},
      {{ls("C", 4), 2, 4}, {ls("D", 1), 4, 1}, false, 0},
      {{lb("C"), 2, 4}, {ls("C", 1), 4, 1}, false, 0},
  };
  for (const Case& c : cases) {
    auto [ok, size] = E::can_merge(c.outer, c.inner);
    EXPECT_EQ(ok, c.ok) << debug(c.outer);
    EXPECT_EQ(size, c.size) << debug(c.outer);
  }
  E inner{lb("W/i"), 4, 1};
  EXPECT_TRUE(inner.merge_outer(E{lb("W/o"), 3, 4}));
  // The merged entry keeps the inner stride, and plain labels are joined with the outer one first.
  // For strided tags the inner tag survives unchanged, as in the C_1 case below.
  EXPECT_EQ(inner, (E{lb("W/o+W/i"), 12, 1}));
  E inner2{ls("C", 1), 4, 1};
  EXPECT_TRUE(inner2.merge_outer(E{ls("C", 4), 2, 4}));
  EXPECT_EQ(inner2, (E{ls("C", 1), 8, 1}));
  E keep{AxisTag(), 8, 1};
  EXPECT_FALSE(keep.merge_outer(E{AxisTag(), 4, 9}));
  EXPECT_EQ(keep, (E{AxisTag(), 8, 1}));
}

TEST(AxisSelector, Resolve) {
  std::vector<AxisTagSizeStride> three{{lb("A"), 1, 1}, {lb("B"), 1, 1}, {lb("A"), 1, 1}};
  std::vector<AxisTagSizeStride> none;
  // Front indices run from 0 to length - 1, and from_back(0) is the last entry, so from_back(3) is
  // already outside a list of three.
  EXPECT_EQ(resolve_axis_position(AxisSelector::index(3), three), std::nullopt);
  EXPECT_EQ(resolve_axis_position(AxisSelector::index(2), three), 2u);
  EXPECT_EQ(resolve_axis_position(AxisSelector::from_back(0), three), 2u);
  EXPECT_EQ(resolve_axis_position(AxisSelector::from_back(3), three), std::nullopt);
  EXPECT_EQ(resolve_axis_position(AxisSelector::last(), three), 2u);
  // end() resolves to the length, one past the last entry, so it also works on an empty list,
  // where last() finds nothing.
  EXPECT_EQ(resolve_axis_position(AxisSelector::end(), three), 3u);
  // Two entries carry the tag A; the first one wins.
  EXPECT_EQ(resolve_axis_position(AxisSelector::tag(lb("A")), three), 0u);
  EXPECT_EQ(resolve_axis_position(AxisSelector::tag(lb("C")), three), std::nullopt);
  EXPECT_EQ(resolve_axis_position(AxisSelector::last(), none), std::nullopt);
  EXPECT_EQ(resolve_axis_position(AxisSelector::end(), none), 0u);
  EXPECT_EQ(*AxisSelector::tag(lb("A")).as_tag(), lb("A"));
  EXPECT_EQ(AxisSelector::last().as_tag(), nullptr);
  EXPECT_EQ(debug(AxisSelector::from_back(1)), "FromBack(1)");
  EXPECT_EQ(debug(AxisSelector::end()), "End");
  EXPECT_EQ(AxisSelector::index(1), AxisSelector::index(1));
  EXPECT_NE(AxisSelector::index(1), AxisSelector::from_back(1));
}

TEST(TagLists, MergeSizesByTag) {
  std::vector<AxisTagSize> left{{AxisTag::label("C"), 8}, {AxisTag::label("H"), 4}};
  std::vector<AxisTagSize> right{{AxisTag::label("C"), 6}, {AxisTag::label("H"), 5}};
  auto r = merge_sizes_by_tag(left, right);
  ASSERT_TRUE(r.has_value());
  // Each tag takes the smaller of its two sizes: min(8, 6) = 6 for C and min(4, 5) = 4 for H.
  EXPECT_EQ(*r, (std::vector<AxisTagSize>{{AxisTag::label("C"), 6}, {AxisTag::label("H"), 4}}));
  std::vector<AxisTagSize> only_c{{AxisTag::label("C"), 6}};
  // Unequal lengths are an error whichever side is shorter, so no entry is dropped silently.
  EXPECT_EQ(merge_sizes_by_tag(left, only_c).error().to_string(), "invalid axis match");
  EXPECT_EQ(merge_sizes_by_tag(only_c, left).error().to_string(), "invalid axis match");
  std::vector<AxisTagSize> other{{AxisTag::label("C"), 6}, {AxisTag::label("W"), 5}};
  EXPECT_EQ(merge_sizes_by_tag(left, other).error().to_string(), "invalid axis match");
  EXPECT_TRUE(merge_sizes_by_tag({}, {})->empty());
}

TEST(TagLists, GroupByBaseLabel) {
  std::vector<AxisTagSizeStride> e{
      {lb("H/o"), 2, 8}, {lb("W"), 3, 1}, {lb("H/i"), 4, 2}, {ls("H", 1), 5, 1}, {lb("H+W"), 6, 1}};
  // The groups hold pointers into e, so e must stay alive and must not reallocate while they are
  // used. Within a group the input order is kept. The joined label H+W has no single base and
  // forms its own group instead of entering H or W.
  auto g = group_by_base_label(e);
  ASSERT_EQ(g.size(), 3u);
  ASSERT_EQ(g["H"].size(), 3u);
  EXPECT_EQ(g["H"][0], &e[0]);
  EXPECT_EQ(g["H"][1], &e[2]);
  EXPECT_EQ(g["H"][2], &e[3]);
  EXPECT_EQ(g["H+W"].size(), 1u);
  std::vector<AxisTagSizeStride> unnamed{{AxisTag(), 2, 1}};
  EXPECT_EQ(stop_text([&] { group_by_base_label(unnamed); }),
            "assertion failed: all axis should be labeled");
}

TEST(TagLists, MergeEqualTagRuns) {
  std::vector<AxisTagSize> e{{ls("H", 1), 2}, {ls("H", 1), 3}, {ls("W", 1), 4}, {ls("H", 1), 5}};
  // Just neighbouring entries with equal tags combine, and their sizes multiply: 2 * 3 = 6. The
  // last H is separated by W and stays on its own.
  EXPECT_EQ(merge_equal_tag_runs(e),
            (std::vector<AxisTagSize>{{ls("H", 1), 6}, {ls("W", 1), 4}, {ls("H", 1), 5}}));
  std::vector<AxisTagSize> strides{{ls("H", 1), 2}, {ls("H", 2), 3}};
  EXPECT_EQ(merge_equal_tag_runs(strides).size(), 2u);
  std::vector<AxisTagSizeStride> s{{lb("H"), 2, 3}, {lb("H"), 3, 1}};
  // The run covers 2 * 3 = 6 elements and takes the stride of its first entry, 3, not that of the
  // last.
  EXPECT_EQ(merge_equal_tag_runs(s), (std::vector<AxisTagSizeStride>{{lb("H"), 6, 3}}));
  EXPECT_TRUE(merge_equal_tag_runs(std::span<const AxisTagSize>{}).empty());
}

TEST(TagLists, UnsignedStrides) {
  std::vector<std::int64_t> ok{4, 0, 1};
  EXPECT_EQ(*to_unsigned_strides(ok), (std::vector<std::uint64_t>{4, 0, 1}));
  std::vector<std::int64_t> bad{4, -1, -2};
  // Zero is accepted, and the message names the first negative stride, -1, rather than the later
  // -2.
  EXPECT_EQ(to_unsigned_strides(bad).error().to_string(), "Only supports stride >= 0, but got -1");
}

}  // namespace
}  // namespace npu_ir_common

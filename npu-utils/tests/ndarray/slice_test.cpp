// Slicing and the other axis operations of views: per-axis ranges with
// positive and negative steps, negative positions, empty ranges, their stop
// texts, and index_axis / insert_axis / permuted_axes / reversed_axes.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <vector>

#include "npu-utils/src/ndarray/broadcast_axis.h"
#include "npu-utils/src/ndarray/ndarray.h"
#include "npu-utils/tests/ndarray/test_support.h"

namespace npu_utils::nd {
namespace {

using testing::iota_vec;
using testing::Sizes;
using testing::stop_text;

// Checks view operations that select, drop, add or reorder axes, mostly by changing shape, strides
// and offset over an iota buffer, where a value equals its storage position. A range is first cut
// to start and end, and then stepped, from the last position backwards if the step is negative.
// Tables and hand-worked values come first, and random slices are compared with a plain loop. Bad
// arguments are expected to stop with an exact text, which stop_text captures. Reshaping instead
// returns an error value.
struct SliceCase {
  std::int64_t start;
  std::optional<std::int64_t> end;
  std::int64_t step;
  std::vector<int> selected;  // positions of an axis of extent 5
};

TEST(SliceTest, OneAxisTable) {
  // Negative positions count from the end and the end is exclusive: {-3, -1, -1} covers positions
  // 2 and 3 and walks them as 3, 2. An end before the start selects nothing, and so does a start
  // equal to the length.
  const std::vector<SliceCase> cases = {
      {0, std::nullopt, 1, {0, 1, 2, 3, 4}},
      {1, 4, 1, {1, 2, 3}},
      {0, 5, 2, {0, 2, 4}},
      {0, 5, -2, {4, 2, 0}},
      {1, 4, -1, {3, 2, 1}},
      {1, std::nullopt, -2, {4, 2}},
      {0, 4, -3, {3, 0}},
      {-2, std::nullopt, 1, {3, 4}},
      {0, -1, 1, {0, 1, 2, 3}},
      {-3, -1, -1, {3, 2}},
      {-5, std::nullopt, 1, {0, 1, 2, 3, 4}},
      {0, 3, 10, {0}},
      {0, 3, -10, {2}},
      {3, 1, 1, {}},
      {3, 1, -1, {}},
      {2, 2, 1, {}},
      {2, 2, 3, {}},
      {5, std::nullopt, 1, {}},
      {5, std::nullopt, -1, {}},
  };
  const auto data = iota_vec(5);
  const auto v = *View<int>::from_shape(data, Sizes{5});
  for (const auto& c : cases) {
    const auto s = v.slice_axis(0, {c.start, c.end, c.step});
    EXPECT_EQ(s.to_vec(), c.selected)
        << "start " << c.start << " end " << c.end.value_or(99) << " step " << c.step;
    EXPECT_EQ(s.len(), c.selected.size());
    // An axis of at most one element gets stride 0.
    if (s.len() <= 1) {
      // With no second element to step to, the stride has no effect on reads, and the slice is
      // expected to normalise it whatever the step was.
      EXPECT_EQ(s.strides()[0], 0);
    }
  }
}

TEST(SliceTest, StopsOnRangesOutsideTheAxis) {
  struct StopCase {
    SliceRange range;
    const char* text;
  };
  // On an axis of 5, -6 lies before the first element and stops just like 6. The last row has both
  // positions outside and expects the start to be reported.
  const std::vector<StopCase> cases = {
      {{6, std::nullopt, 1}, "assertion failed: start <= axis_len"},
      {{-6, std::nullopt, 1}, "assertion failed: start <= axis_len"},
      {{0, 6, 1}, "assertion failed: end <= axis_len"},
      {{0, -6, 1}, "assertion failed: end <= axis_len"},
      {{0, 5, 0}, "assertion failed: step != 0"},
      {{7, 6, 1}, "assertion failed: start <= axis_len"},
  };
  const auto data = iota_vec(5);
  const auto v = *View<int>::from_shape(data, Sizes{5});
  for (const auto& c : cases)
    EXPECT_EQ(stop_text([&] { (void)v.slice_axis(0, c.range); }), c.text) << c.text;
  EXPECT_EQ(stop_text([&] { (void)v.slice_axis(1, SliceRange::all()); }),
            "axis 1 is out of bounds for an array of 1 axes");
  // More ranges than axes is an error, while fewer ranges are allowed, as the next test shows.
  EXPECT_EQ(stop_text([&] { (void)v.slice({SliceRange::all(), SliceRange::all()}); }),
            "2 slice ranges for an array of 1 axes");
}

TEST(SliceTest, FourAxisSliceSelectsStridedElements) {
  const auto data = iota_vec(2 * 3 * 4 * 5);
  const auto v = *View<int>::from_shape(data, Sizes{2, 3, 4, 5});
  const auto s = v.slice({SliceRange::range(0, 2), SliceRange::range(0, 3, 2),
                          SliceRange::range(1, 4), SliceRange::range(1, 4, 2)});
  ASSERT_EQ(std::vector<std::size_t>(s.shape().begin(), s.shape().end()), (Sizes{2, 2, 3, 2}));
  for_each_index(s.shape(), [&](std::span<const std::size_t> i) {
    // Maps each slice index back by start + step * index, so index 1 on the last axis is position
    // 1 + 2 * 1 = 3.
    EXPECT_EQ(s.at(i), v.at({i[0], 2 * i[1], 1 + i[2], 1 + 2 * i[3]}));
  });
  // Fewer ranges than axes leave the remaining axes whole.
  EXPECT_EQ(v.slice({SliceRange::from(1)}).len(), 60u);
}

// The positions a range selects on an axis of extent n, by the plain rule.
std::vector<std::size_t> reference_positions(std::size_t n, const SliceRange& r) {
  // Signed positions are needed because end - 1 below can reach -1. The caller must pass a step
  // other than 0 and positions from -n to n.
  const auto len = static_cast<std::int64_t>(n);
  std::int64_t start = r.start < 0 ? len + r.start : r.start;
  std::int64_t end = r.end ? (*r.end < 0 ? len + *r.end : *r.end) : len;
  // Turns an end before the start into an empty range, so both loops below run zero times.
  end = std::max(end, start);
  std::vector<std::size_t> out;
  if (r.step > 0) {
    for (std::int64_t i = start; i < end; i += r.step) out.push_back(static_cast<std::size_t>(i));
  } else {
    // A negative step begins at the last position inside the range, not at start. For n = 5, start
    // 1, no end and step -2 this gives 4, then 2.
    for (std::int64_t i = end - 1; i >= start; i += r.step)
      out.push_back(static_cast<std::size_t>(i));
  }
  return out;
}

TEST(SliceTest, RandomSlicesOfStridedViewsMatchThePlainRule) {
  std::mt19937 rng(7);
  const Sizes shape = {4, 5, 6};
  const auto data = iota_vec(4 * 5 * 6);
  const auto base = *View<int>::from_shape(data, shape);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 300; ++round) {
    // Start from a permuted, partly reversed view so strides are mixed.
    const bool permute = pick(0, 1) == 1;
    // Permuting {4, 5, 6} by {2, 0, 1} gives shape {6, 4, 5} with strides {1, 30, 6}, so the axes
    // are no longer in memory order.
    auto v = permute ? base.permuted_axes({2, 0, 1}) : base;
    if (pick(0, 1) == 1) v = v.inverted_axis(static_cast<std::size_t>(pick(0, 2)));
    std::vector<SliceRange> ranges;
    std::vector<std::vector<std::size_t>> positions;
    for (std::size_t k = 0; k < 3; ++k) {
      const auto n = static_cast<int>(v.shape()[k]);
      // Both bounds of pick are inclusive, so a start equal to n occurs and tests the empty range
      // at the end of the axis.
      SliceRange r{pick(-n, n), std::nullopt, pick(1, 4) * (pick(0, 1) == 1 ? 1 : -1)};
      // About one range in four keeps an open end and runs to the end of the axis.
      if (pick(0, 3) != 0) r.end = pick(-n, n);
      positions.push_back(reference_positions(v.shape()[k], r));
      ranges.push_back(r);
    }
    const auto s = v.slice(ranges);
    // The lengths must match before the loop below, which uses slice indices to look into the
    // position lists.
    for (std::size_t k = 0; k < 3; ++k) ASSERT_EQ(s.shape()[k], positions[k].size());
    for_each_index(s.shape(), [&](std::span<const std::size_t> i) {
      // The axes are cut independently, so a slice element is found by looking up its position on
      // each axis separately.
      ASSERT_EQ(s.at(i), v.at({positions[0][i[0]], positions[1][i[1]], positions[2][i[2]]}));
    });
    EXPECT_EQ(s.to_owned().as_span().size(), s.len());
  }
}

TEST(AxisOpsTest, IndexAxisRemovesTheAxis) {
  const auto data = iota_vec(24);
  const auto v = *View<int>::from_shape(data, Sizes{2, 3, 4});
  const auto row = v.index_axis(1, 2);
  EXPECT_EQ(row.ndim(), 2u);
  // Row 2 of each block of 3 x 4 starts at 2 * 4 = 8 in the first block and at 12 + 8 = 20 in the
  // second.
  EXPECT_EQ(row.to_vec(), (std::vector<int>{8, 9, 10, 11, 20, 21, 22, 23}));
  // Each call removes axis 0, so the next axis takes its number: 1 * 12 + 0 * 4 + 3 = 15. The
  // remaining view has no axes and is read with an empty index.
  EXPECT_EQ(v.index_axis(0, 1).index_axis(0, 0).index_axis(0, 3).at({}), 15);
  EXPECT_EQ(stop_text([&] { (void)v.index_axis(2, 4); }), "assertion failed: index < axis_len");
  EXPECT_EQ(stop_text([&] { (void)v.index_axis(3, 0); }),
            "axis 3 is out of bounds for an array of 3 axes");
}

TEST(AxisOpsTest, InsertAxisRepeatsTheElements) {
  const auto data = iota_vec(6);
  const auto v = *View<int>::from_shape(data, Sizes{2, 3});
  const auto front = v.insert_axis(0, 4);
  // The new axis gets stride 0, so its four slices read the same storage and nothing is copied.
  EXPECT_EQ(std::vector<std::ptrdiff_t>(front.strides().begin(), front.strides().end()),
            (std::vector<std::ptrdiff_t>{0, 3, 1}));
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(front.index_axis(0, k).to_vec(), v.to_vec());
  const auto back = v.insert_axis(2, 5);
  EXPECT_EQ(back.at({1, 2, 4}), 5);
  EXPECT_EQ(v.insert_axis(1).len(), 6u);
  EXPECT_TRUE(v.insert_axis(1, 0).is_empty());
  // Two index steps leave the element at row 1, column 1, which is 1 * 3 + 1 = 4. Widening this
  // rank 0 view by 3 repeats it.
  const auto scalar = v.index_axis(0, 1).index_axis(0, 1);
  EXPECT_EQ(scalar.insert_axis(0, 3).to_vec(), (std::vector<int>{4, 4, 4}));
  // Position 2 would still append after the last axis, so 3 is the first invalid position for two
  // axes.
  EXPECT_EQ(stop_text([&] { (void)v.insert_axis(3); }),
            "cannot insert an axis at 3 into an array of 2 axes");
  // The named broadcast insertion changes the view in place.
  View<int> widened = v;
  insert_broadcast_axis(widened, 2, 5);
  EXPECT_EQ(std::vector<std::ptrdiff_t>(widened.strides().begin(), widened.strides().end()),
            (std::vector<std::ptrdiff_t>{3, 1, 0}));
  EXPECT_EQ(widened.at({1, 2, 4}), 5);
  // The view already has three axes after the insertion above, which moves the first invalid
  // position to 4.
  EXPECT_EQ(stop_text([&] { insert_broadcast_axis(widened, 4, 1); }),
            "insertion index (is 4) should be <= len (is 3)");
}

// The broadcast insertion in place: shapes and strides after it, and the
// stops (a negative stride before a bad position) that leave the view as it
// was.
TEST(AxisOpsTest, BroadcastInsertionTable) {
  using Strides = std::vector<std::ptrdiff_t>;
  struct Case {
    const char* name;
    Sizes shape;
    Strides strides;
    // For strides {3, -1} an offset of 2 makes the rows read 2, 1, 0 and 5, 4, 3, within the eight
    // stored elements.
    std::ptrdiff_t offset;
    std::size_t position, length;
    Sizes want_shape;
    Strides want_strides;
    // Expected stop text, or null when the insertion succeeds. The wanted shape and strides are
    // left empty in rows that stop.
    const char* stop;
  };
  const char* negative = "called `Result::unwrap()` on an `Err` value";
  // A negative stride is refused even for length 1, where the new axis would repeat nothing. An
  // existing stride of 0 is accepted, and the five-axis row grows to six axes.
  const std::vector<Case> cases = {
      {"front", {2, 3}, {3, 1}, 0, 0, 4, {4, 2, 3}, {0, 3, 1}, nullptr},
      {"back", {2, 3}, {3, 1}, 0, 2, 5, {2, 3, 5}, {3, 1, 0}, nullptr},
      {"length 0", {2, 3}, {3, 1}, 0, 1, 0, {2, 0, 3}, {3, 0, 1}, nullptr},
      {"a stride-0 axis already",
       {4, 2, 3},
       {0, 3, 1},
       0,
       0,
       2,
       {2, 4, 2, 3},
       {0, 0, 3, 1},
       nullptr},
      {"no axes", {}, {}, 5, 0, 3, {3}, {0}, nullptr},
      {"five axes",
       {1, 2, 1, 2, 1},
       {4, 2, 2, 1, 1},
       0,
       5,
       2,
       {1, 2, 1, 2, 1, 2},
       {4, 2, 2, 1, 1, 0},
       nullptr},
      {"negative stride, length 1", {2, 3}, {3, -1}, 2, 0, 1, {}, {}, negative},
      {"negative stride and a bad position", {2, 3}, {3, -1}, 2, 3, 1, {}, {}, negative},
      {"bad position",
       {2, 3},
       {3, 1},
       0,
       3,
       1,
       {},
       {},
       "insertion index (is 3) should be <= len (is 2)"},
  };
  const auto data = iota_vec(8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    View<int> view =
        *View<int>::from_strided(std::span<const int>(data), c.shape, c.strides, c.offset);
    // Copied out beforehand because the insertion changes the view itself, leaving nothing to
    // compare against later.
    const std::vector<int> before = view.to_vec();
    if (c.stop) {
      EXPECT_EQ(stop_text([&] { insert_broadcast_axis(view, c.position, c.length); }), c.stop);
      EXPECT_EQ(Sizes(view.shape().begin(), view.shape().end()), c.shape);
      EXPECT_EQ(Strides(view.strides().begin(), view.strides().end()), c.strides);
      continue;
    }
    insert_broadcast_axis(view, c.position, c.length);
    EXPECT_EQ(Sizes(view.shape().begin(), view.shape().end()), c.want_shape);
    EXPECT_EQ(Strides(view.strides().begin(), view.strides().end()), c.want_strides);
    // Every slice along the new axis is the view as it was.
    for (std::size_t k = 0; k < c.length; ++k)
      EXPECT_EQ(view.index_axis(c.position, k).to_vec(), before);
  }
}

TEST(AxisOpsTest, PermutedAxesReorderAndCheckThePermutation) {
  const auto data = iota_vec(24);
  const auto v = *View<int>::from_shape(data, Sizes{2, 3, 4});
  const auto p = v.permuted_axes({1, 2, 0});
  EXPECT_EQ(std::vector<std::size_t>(p.shape().begin(), p.shape().end()), (Sizes{3, 4, 2}));
  for_each_index(p.shape(), [&](std::span<const std::size_t> i) {
    // Axis k of the result is axis perm[k] of the input, so the index goes back inverted: i[0]
    // belongs to axis 1, i[1] to axis 2 and i[2] to axis 0.
    EXPECT_EQ(p.at(i), v.at({i[2], i[0], i[1]}));
  });
  EXPECT_FALSE(p.is_standard_layout());
  // {2, 0, 1} undoes {1, 2, 0}, which restores the original axis order and with it row-major
  // layout.
  EXPECT_TRUE(p.permuted_axes({2, 0, 1}).is_standard_layout());
  // The three bad lists cover a repeated axis, a missing one and one out of range.
  EXPECT_EQ(stop_text([&] { (void)v.permuted_axes({0, 0, 1}); }),
            "[0, 0, 1] is not a permutation of the axes of an array of 3 axes");
  EXPECT_EQ(stop_text([&] { (void)v.permuted_axes({0, 1}); }),
            "[0, 1] is not a permutation of the axes of an array of 3 axes");
  EXPECT_EQ(stop_text([&] { (void)v.permuted_axes({0, 1, 3}); }),
            "[0, 1, 3] is not a permutation of the axes of an array of 3 axes");
}

TEST(AxisOpsTest, ReversedAxesTransposes) {
  const auto data = iota_vec(6);
  const auto v = *View<int>::from_shape(data, Sizes{2, 3});
  // Transposing 2 x 3 reads the columns in turn: 0, 3, then 1, 4, then 2, 5. Inverting axis 1
  // keeps the shape and reverses each row.
  EXPECT_EQ(v.reversed_axes().to_vec(), (std::vector<int>{0, 3, 1, 4, 2, 5}));
  EXPECT_EQ(v.inverted_axis(1).to_vec(), (std::vector<int>{2, 1, 0, 5, 4, 3}));
}

TEST(AxisOpsTest, StandardLayoutSkipsAxesOfSizeOne) {
  const auto data = iota_vec(12);
  const auto v = *View<int>::from_shape(data, Sizes{3, 1, 4});
  // A size-1 axis with any stride does not break row-major order.
  const auto odd =
      *View<int>::from_strided(data, Sizes{3, 1, 4}, testing::SignedStrides{4, 99, 1}, 0);
  EXPECT_TRUE(odd.is_standard_layout());
  EXPECT_EQ(odd.as_contiguous_span()->size(), 12u);
  EXPECT_TRUE(v.slice_axis(0, SliceRange::range(1, 2)).is_standard_layout());
  // Taking two of four columns leaves gaps, since the rows sit at 0, 1 and 4, 5 and 8, 9. A slice
  // of whole rows, as above, has none.
  EXPECT_FALSE(v.slice_axis(2, SliceRange::range(0, 2)).is_standard_layout());
  EXPECT_FALSE(v.slice_axis(2, SliceRange::range(0, 2)).as_contiguous_span().has_value());
  EXPECT_FALSE(v.inverted_axis(2).is_standard_layout());
  const auto tail = v.slice_axis(0, SliceRange::from(1));
  ASSERT_TRUE(tail.as_contiguous_span().has_value());
  // The span must begin at the view's own first element, storage position 4, not at the start of
  // the buffer.
  EXPECT_EQ(tail.as_contiguous_span()->front(), 4);
}

TEST(AxisOpsTest, IntoShapeNeedsRowMajorOrderAndTheSameCount) {
  const auto data = iota_vec(12);
  const auto v = *View<int>::from_shape(data, Sizes{3, 4});
  // Rows 1 and 2 hold the unbroken values 4 to 11, so they can be regrouped as {2, 2, 2}. Index
  // {1, 0, 1} is then 4 + 4 + 0 + 1 = 9.
  auto r = v.slice_axis(0, SliceRange::from(1)).into_shape(Sizes{2, 2, 2});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->at({1, 0, 1}), 9);
  // 5 * 2 = 10 does not match the 12 elements, so the shape itself is refused.
  auto bad = v.into_shape(Sizes{5, 2});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "ShapeError/IncompatibleShape: incompatible shapes");
  // The count matches here, but the transposed view is not in row-major order, so the error names
  // the layout instead of the shape.
  auto strided = v.reversed_axes().into_shape(Sizes{12});
  ASSERT_FALSE(strided);
  EXPECT_EQ(strided.error().message(), "ShapeError/IncompatibleLayout: incompatible memory layout");
}

}  // namespace
}  // namespace npu_utils::nd

// Broadcasting views to larger shapes, broadcasting two shapes together, and
// the element-wise map / zip helpers.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "npu-utils/src/ndarray/ndarray.h"
#include "npu-utils/tests/ndarray/test_support.h"

namespace npu_utils::nd {
namespace {

using testing::iota_vec;
using testing::Sizes;
using testing::stop_text;

// One row of the table. An empty stride list can stand for failure because each target shape that
// is compatible here has at least one axis.
struct BroadcastCase {
  Sizes from;
  Sizes to;
  std::vector<std::ptrdiff_t> strides;  // empty: incompatible
};

TEST(BroadcastTest, ToShapeTable) {
  // Shapes are matched from the last axis. An axis that is added in front, or stretched from
  // extent 1, gets stride 0, so its steps read the same element: {1, 3} to {5, 4, 3} gives 0, 0,
  // 1. An extent of 1 may also shrink to 0, but 0 cannot grow to 2, and a target with fewer axes
  // than the source is refused.
  const std::vector<BroadcastCase> cases = {
      {{3}, {2, 3}, {0, 1}},    {{2, 1}, {2, 4}, {1, 0}}, {{1, 3}, {5, 4, 3}, {0, 0, 1}},
      {{2, 3}, {2, 3}, {3, 1}}, {{}, {2, 2}, {0, 0}},     {{1}, {0}, {0}},
      {{2, 1}, {2, 0}, {1, 0}}, {{3}, {4}, {}},           {{2, 3}, {3}, {}},
      {{2, 3}, {3, 3}, {}},     {{0}, {2}, {}},
  };
  const auto data = iota_vec(6);
  for (const auto& c : cases) {
    // The storage is cut to the source's own element count, which is 1 for the shape without axes
    // and 0 for {0}.
    const auto count = checked_element_count(c.from).value();
    const auto v = *View<int>::from_shape(std::span(data).first(count), c.from);
    const auto b = v.broadcast_to(c.to);
    if (c.strides.empty()) {
      ASSERT_FALSE(b.has_value());
      EXPECT_EQ(b.error().message(),
                fmt::format("cannot broadcast an array of shape {} to shape {}",
                            display_list(c.from), display_list(c.to)));
      continue;
    }
    ASSERT_TRUE(b.has_value()) << display_list(c.from) << " to " << display_list(c.to);
    EXPECT_TRUE(std::ranges::equal(b->shape(), c.to));
    EXPECT_TRUE(std::ranges::equal(b->strides(), c.strides)) << display_list(b->strides());
  }
}

TEST(BroadcastTest, BroadcastElementsRepeat) {
  const std::vector<int> column = {1, 2};
  const auto v = *View<int>::from_shape(column, Sizes{2, 1});
  const auto b = *v.broadcast_to(Sizes{2, 2, 3});
  // Each value repeats three times along the last axis, and the whole 2x3 block then repeats for
  // the new first axis.
  EXPECT_EQ(b.to_vec(), (std::vector<int>{1, 1, 1, 2, 2, 2, 1, 1, 1, 2, 2, 2}));
  // The shapes are compatible, but 2^62 * 2 * 4 is 2^65 elements. The count is checked although
  // broadcasting itself stores nothing.
  auto too_big = v.broadcast_to(Sizes{std::size_t{1} << 62, 2, 4});
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().message(),
            "ShapeError/Overflow: the shape does not fit in type limits");
}

TEST(BroadcastTest, ShapesTogether) {
  // Matched from the right, 4 meets 1, 1 meets 3, and 2 has no partner, which gives {2, 3, 4}.
  // Either side may be the one that stretches.
  EXPECT_EQ(*broadcast_shapes(Sizes{2, 1, 4}, Sizes{3, 1}), (Shape{2, 3, 4}));
  EXPECT_EQ(*broadcast_shapes(Sizes{}, Sizes{5}), (Shape{5}));
  // Against an extent of 1 the other extent wins even when it is 0, so the result may be empty.
  EXPECT_EQ(*broadcast_shapes(Sizes{1, 0}, Sizes{7, 1}), (Shape{7, 0}));
  auto bad = broadcast_shapes(Sizes{2, 3}, Sizes{4, 3});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "ShapeError/IncompatibleShape: incompatible shapes");
}

TEST(MapZipTest, MapWalksLogicalOrder) {
  const auto data = iota_vec(6);
  const auto v = *View<int>::from_shape(data, Sizes{2, 3});
  // The transposed view reads 0, 3, 1, 4, 2, 5, so the halves come out in that order when the
  // result is walked logically.
  const Array<double> m = map(v.reversed_axes(), [](int x) { return x * 0.5; });
  EXPECT_TRUE(std::ranges::equal(m.shape(), Sizes{3, 2}));
  EXPECT_EQ(m.view().to_vec(), (std::vector<double>{0.0, 1.5, 0.5, 2.0, 1.0, 2.5}));
  // The transposed input is contiguous: the result keeps its memory order.
  EXPECT_EQ(std::vector<double>(m.begin(), m.end()),
            (std::vector<double>{0.0, 0.5, 1.0, 1.5, 2.0, 2.5}));
  const auto a = *Array<std::int8_t>::from_vec({2}, {-3, 4});
  // The element type of the result comes from the function: -3000 would not fit the 8-bit input
  // type.
  const Array<std::int32_t> widened = map(a, [](std::int8_t x) { return std::int32_t{x} * 1000; });
  EXPECT_EQ(widened.as_span()[0], -3000);
}

TEST(MapZipTest, ZipPairsElementsAtTheSameIndex) {
  const auto left = iota_vec(6);
  const std::vector<int> right = {10, 20, 30};
  const auto a = *View<int>::from_shape(left, Sizes{2, 3});
  const auto b = *View<int>::from_shape(right, Sizes{3});
  // The shorter operand is broadcast by the caller first; zip_map itself wants equal shapes and
  // stops otherwise, as the check on a and b shows.
  const auto sum = zip_map(a, *b.broadcast_to(a.shape()), [](int x, int y) { return x + y; });
  EXPECT_EQ(std::vector<int>(sum.begin(), sum.end()), (std::vector<int>{10, 21, 32, 13, 24, 35}));
  const auto squares = zip_map(a, a, [](int x, int y) { return x * y; });
  EXPECT_EQ(std::vector<int>(squares.begin(), squares.end()),
            (std::vector<int>{0, 1, 4, 9, 16, 25}));
  EXPECT_EQ(stop_text([&] { (void)zip_map(a, b, [](int x, int y) { return x + y; }); }),
            "element-wise operation on arrays of shapes [2, 3] and [3]");

  auto acc = Array<int>::zeros({3, 2});
  // The destination is written in place through its mutable view, and the reversed source pairs by
  // index, not by memory position: index (0, 1) reads 3 and stores 6.
  zip_for_each(acc.view_mut(), a.reversed_axes(), [](int& x, int y) { x = 2 * y; });
  EXPECT_EQ(std::move(acc).into_vec(), (std::vector<int>{0, 6, 2, 8, 4, 10}));
}

TEST(MapZipTest, EqualElementsComparesLogically) {
  const auto data = iota_vec(6);
  const auto v = *View<int>::from_shape(data, Sizes{2, 3});
  const auto copy = v.reversed_axes().to_owned();
  // The two sides have different strides but the same elements at the same indices, which is what
  // counts.
  EXPECT_TRUE(equal_elements(v.reversed_axes(), copy.view()));
  EXPECT_FALSE(equal_elements(v, copy.view()));
  // Here the shapes agree and just the row order differs, so the elements themselves must be
  // compared.
  EXPECT_FALSE(equal_elements(v, v.inverted_axis(0)));
  const std::vector<double> nan = {std::numeric_limits<double>::quiet_NaN()};
  const auto n = *View<double>::from_shape(nan, Sizes{1});
  // NaN differs from itself, so a view holding one is unequal even to itself; a shortcut for
  // identical memory would break this.
  EXPECT_FALSE(equal_elements(n, n));
}

}  // namespace
}  // namespace npu_utils::nd

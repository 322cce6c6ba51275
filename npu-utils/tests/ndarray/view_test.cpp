// Views: construction with the extent check, element access, iteration order,
// and layouts of many axes.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ranges>
#include <vector>

#include "npu-utils/src/ndarray/ndarray.h"
#include "npu-utils/tests/ndarray/test_support.h"

namespace npu_utils::nd {
namespace {

using testing::iota_vec;
using testing::SignedStrides;
using testing::Sizes;
using testing::stop_text;

// Views work with the standard range algorithms.
static_assert(std::ranges::forward_range<View<int>>);
static_assert(std::ranges::forward_range<ViewMut<int>>);

// As a stride or offset this brings the extent arithmetic to the edge of its type, where one more
// step overflows.
constexpr std::ptrdiff_t kMax = std::numeric_limits<std::ptrdiff_t>::max();

// One layout and whether it fits a storage of storage_len elements. The offset is the position of
// the all-zero index, so negative strides reach below it.
struct ExtentCase {
  const char* name;
  std::size_t storage_len;
  Sizes shape;
  SignedStrides strides;
  std::ptrdiff_t offset;
  bool fits;
};

// A layout fits when its lowest and highest reachable positions both lie in the storage. Sizes {2,
// 3} with strides {8, 2} and offset 1 reach 1 + 8 + 4 = 13 and need 14 elements; strides {3, -1}
// with offset 2 span 0 to 5, and with offset 1 they go down to -1.
TEST(ViewTest, ExtentCheckCoversEveryReachableElement) {
  // A size of 0 reaches nothing, so even an offset of 1000 fits, while no axes at all means one
  // element at the offset. A size of 1 never multiplies its stride, which may then be anything.
  // With sizes 2^62 and 4 the strides of 0 stay on one element, so the element count alone makes
  // the layout fail.
  const std::vector<ExtentCase> cases = {
      {"row-major, exact", 6, {2, 3}, {3, 1}, 0, true},
      {"row-major, one short", 5, {2, 3}, {3, 1}, 0, false},
      {"offset pushes past the end", 10, {2, 5}, {5, 1}, 1, false},
      {"gapped strides", 14, {2, 3}, {8, 2}, 1, true},
      {"gapped strides, one short", 13, {2, 3}, {8, 2}, 1, false},
      {"negative stride reaches 0", 3, {3}, {-1}, 2, true},
      {"negative stride reaches -1", 3, {3}, {-1}, 1, false},
      {"both strides negative", 6, {2, 3}, {-3, -1}, 5, true},
      {"mixed signs", 6, {2, 3}, {3, -1}, 2, true},
      {"mixed signs, below 0", 6, {2, 3}, {3, -1}, 1, false},
      {"size-0 axis reaches nothing", 1, {0, 3}, {100, 100}, 1000, true},
      {"size-0 axis with negative strides", 0, {3, 0}, {-100, 1}, -5, true},
      {"no axes, in range", 10, {}, {}, 9, true},
      {"no axes, at the end", 10, {}, {}, 10, false},
      {"no axes, negative offset", 10, {}, {}, -1, false},
      {"no axes, empty storage", 0, {}, {}, 0, false},
      {"broadcast axis", 10, {1000, 2}, {0, 1}, 8, true},
      {"element count overflows", 10, {std::size_t{1} << 62, 4}, {0, 0}, 0, false},
      {"reach equals the largest offset", 10, {2}, {kMax}, 0, false},
      {"reach overflows", 10, {3}, {kMax}, 0, false},
      {"negative reach overflows", 10, {3}, {-kMax}, 0, false},
      {"offset plus reach overflows", 10, {2}, {kMax - 1}, 5, false},
      {"size-1 axis with a wild stride", 4, {1, 4}, {kMax, 1}, 0, true},
  };
  // Every case borrows a prefix of this buffer, so a new case must keep storage_len at 64 or less.
  std::vector<std::int8_t> storage(64);
  for (const auto& c : cases) {
    auto v = View<std::int8_t>::from_strided(std::span(storage).first(c.storage_len), c.shape,
                                             c.strides, c.offset);
    EXPECT_EQ(v.has_value(), c.fits) << c.name;
    // Overflowing layouts report the same text as ones that are merely too long.
    if (!v) {
      EXPECT_EQ(v.error().message(), "layout exceeds the storage") << c.name;
    }
  }
}

TEST(ViewTest, MismatchedStridesAreAnError) {
  std::vector<float> storage(8);
  // Eight elements are plenty for a 2x2 layout, so the missing stride is the only cause of the
  // error.
  auto v = View<float>::from_strided(storage, Sizes{2, 2}, SignedStrides{2}, 0);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().message(), "a layout of 2 sizes was given 1 strides");
}

TEST(ViewTest, ElementAccessFollowsStridesAndOffset) {
  const auto data = iota_vec(12);
  // The columns of a 3x4 row-major array, last column first.
  auto v = View<int>::from_strided(data, Sizes{4, 3}, SignedStrides{-1, 4}, 3);
  ASSERT_TRUE(v);
  // A position is 3 - i + 4 * j: {0, 2} gives 3 + 8 = 11 and {3, 1} gives 3 - 3 + 4 = 4.
  EXPECT_EQ(v->at({0, 0}), 3);
  EXPECT_EQ(v->at({0, 2}), 11);
  EXPECT_EQ(v->at({3, 1}), 4);
  EXPECT_EQ(v->to_vec(), (std::vector<int>{3, 7, 11, 2, 6, 10, 1, 5, 9, 0, 4, 8}));
}

TEST(ViewTest, ElementAccessOutsideTheShapeStops) {
  const auto data = iota_vec(6);
  auto v = *View<int>::from_shape(data, Sizes{2, 3});
  EXPECT_EQ(stop_text([&] {
              (void)v.at({2, 0});
            }),
            "index [2, 0] is out of bounds for an array of shape [2, 3]");
  // Each axis is checked by itself: {0, 3} would land on position 3, which is inside the storage
  // but belongs to the next row.
  EXPECT_EQ(stop_text([&] {
              (void)v.at({0, 3});
            }),
            "index [0, 3] is out of bounds for an array of shape [2, 3]");
  // Too few or too many indices stop with the same text as an index out of range.
  EXPECT_EQ(stop_text([&] { (void)v.at({1}); }),
            "index [1] is out of bounds for an array of shape [2, 3]");
  EXPECT_EQ(stop_text([&] {
              (void)v.at({0, 0, 0});
            }),
            "index [0, 0, 0] is out of bounds for an array of shape [2, 3]");
}

TEST(ViewTest, IterationIsLogicalRowMajorOrder) {
  const auto data = iota_vec(24);
  auto v = *View<int>::from_shape(data, Sizes{2, 3, 4});
  // Axes (2, 0, 1) of the array, the middle axis walked backwards.
  auto p = v.permuted_axes({2, 0, 1}).inverted_axis(1);
  std::vector<int> seen;
  for (int x : p) seen.push_back(x);
  std::vector<int> expected;
  // The array has strides 12, 4 and 1, so data is read directly in the order expected of p: its
  // last axis outermost, then the first axis from 1 down to 0. The values begin 12, 16, 20.
  for (std::size_t k = 0; k < 4; ++k)
    for (std::size_t i = 2; i-- > 0;)
      for (std::size_t j = 0; j < 3; ++j) expected.push_back(data[i * 12 + j * 4 + k]);
  EXPECT_EQ(seen, expected);
}

TEST(ViewTest, ShapesAsBracedLists) {
  const auto data = iota_vec(6);
  const auto v = *View<int>::from_shape(data, {2, 3});
  // Reshaping keeps the row-major order, so {2, 0} is element 2 * 2 + 0 = 4.
  EXPECT_EQ(v.into_shape({3, 2})->at({2, 0}), 4);
  // Row 1 holds 3, 4, 5 and is repeated for both rows, so {0, 2} reads 5.
  EXPECT_EQ(v.index_axis(0, 1).broadcast_to({2, 3})->at({0, 2}), 5);
}

TEST(ViewTest, ZeroAxisViewHasOneElement) {
  const std::vector<int> data = {7, 8};
  auto v = *View<int>::from_strided(data, Sizes{}, SignedStrides{}, 1);
  // The product of no sizes is 1, and the single element sits at the offset, here data[1].
  EXPECT_EQ(v.len(), 1u);
  EXPECT_EQ(v.at({}), 8);
  EXPECT_EQ(v.to_vec(), std::vector<int>{8});
  EXPECT_EQ(*v.as_contiguous_span()->data(), 8);
}

TEST(ViewTest, EmptyViewsIterateNothing) {
  const std::vector<int> data = {1};
  // Offset 99 lies far outside the one-element storage and is accepted because the size of 0
  // leaves nothing to reach. Iteration and copying must therefore never read at the offset.
  auto v = *View<int>::from_strided(data, Sizes{3, 0, 2}, SignedStrides{50, -7, 1}, 99);
  EXPECT_TRUE(v.is_empty());
  EXPECT_EQ(v.begin(), v.end());
  EXPECT_TRUE(v.is_standard_layout());
  EXPECT_TRUE(v.as_contiguous_span()->empty());
  EXPECT_TRUE(v.to_owned().is_empty());
  // A default view is empty, unlike a view without axes, which has one element.
  EXPECT_EQ(View<int>().len(), 0u);
}

TEST(ViewTest, MutableViewWritesThroughAndReadsAsView) {
  std::vector<int> data(6, 0);
  auto m = *ViewMut<int>::from_shape(data, Sizes{2, 3});
  m.at({1, 1}) = 5;
  // Iterating a mutable row yields references, so the loop writes into data; {1, 1} above was
  // position 4.
  for (int& x : m.index_axis(0, 0)) x = 1;
  View<int> r = m;
  EXPECT_EQ(r.to_vec(), (std::vector<int>{1, 1, 1, 0, 5, 0}));
}

TEST(ViewTest, ManyAxesAreSupported) {
  // 300 axes of size 1 around two real ones; the per-axis lists leave their
  // inline room and the operations still agree.
  const auto data = iota_vec(6);
  Sizes shape(300, 1);
  shape[100] = 2;
  shape[299] = 3;
  auto v = *View<int>::from_shape(data, shape);
  EXPECT_EQ(v.ndim(), 300u);
  EXPECT_TRUE(v.is_standard_layout());
  Sizes index(300, 0);
  index[100] = 1;
  index[299] = 2;
  // Only two axes have a size above 1, so the position is 1 * 3 + 2 = 5.
  EXPECT_EQ(v.at(index), 5);
  auto r = v.reversed_axes();
  EXPECT_EQ(r.shape()[0], 3u);
  // Reversal moves axis k to 299 - k, which takes the axis of size 2 from 100 to 199.
  EXPECT_EQ(r.shape()[199], 2u);
  EXPECT_EQ(r.to_vec(), (std::vector<int>{0, 3, 1, 4, 2, 5}));
  // The new axis of size 2 repeats the six elements, which makes 12.
  auto w = r.insert_axis(150, 2);
  EXPECT_EQ(w.ndim(), 301u);
  EXPECT_EQ(w.len(), 12u);
}

TEST(ForEachIndexTest, VisitsIndicesInRowMajorOrder) {
  // A span owns nothing, so each index is copied into a vector of its own.
  std::vector<std::vector<std::size_t>> seen;
  for_each_index(Sizes{2, 1, 3},
                 [&](std::span<const std::size_t> i) { seen.emplace_back(i.begin(), i.end()); });
  const std::vector<std::vector<std::size_t>> expected = {{0, 0, 0}, {0, 0, 1}, {0, 0, 2},
                                                          {1, 0, 0}, {1, 0, 1}, {1, 0, 2}};
  EXPECT_EQ(seen, expected);

  // No axes means one call with an empty index, matching the one element of such an array; a size
  // of 0 means no call, so the count stays at 1.
  int calls = 0;
  for_each_index(Sizes{}, [&](std::span<const std::size_t> i) {
    EXPECT_TRUE(i.empty());
    ++calls;
  });
  EXPECT_EQ(calls, 1);
  for_each_index(Sizes{4, 0, 2}, [&](std::span<const std::size_t>) { ++calls; });
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace npu_utils::nd

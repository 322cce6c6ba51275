// Borrowed-or-owned arrays, reshaping that copies only non-row-major views,
// the sub-views along an axis, and the row-major element vectors of arrays
// and views.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <vector>

#include "npu-utils/src/ndarray/ndarray.h"
#include "npu-utils/tests/ndarray/test_support.h"

namespace npu_utils::nd {
namespace {

using testing::iota_vec;
using testing::Sizes;
using testing::stop_text;

TEST(CowArrayTest, ToShapeReViewsRowMajorViewsAndCopiesOthers) {
  const auto data = iota_vec(12);
  const auto v = *View<int>::from_shape(data, Sizes{3, 4});

  // The elements of v already lie in row-major order, so {2, 6} only needs new strides over the
  // same storage. Index {1, 0} is then flat offset 1 * 6 + 0 = 6.
  auto same = to_shape(v, Sizes{2, 6});
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->is_view());
  EXPECT_EQ(same->view().storage_base(), data.data());
  EXPECT_EQ(same->view().at({1, 0}), 6);

  // Reversing gives shape {4, 3} with strides {1, 4}. A row of six would read offsets 0, 4, 8, 1,
  // 5, 9, which no single stride can describe, so the elements have to be copied.
  auto moved = to_shape(v.reversed_axes(), Sizes{2, 6});
  ASSERT_TRUE(moved);
  EXPECT_TRUE(moved->is_owned());
  EXPECT_EQ(moved->view().to_vec(), (std::vector<int>{0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11}));

  auto bad = to_shape(v, Sizes{5});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "ShapeError/IncompatibleShape: incompatible shapes");
}

TEST(CowArrayTest, OwnedElementsFollowMovesAndCopies) {
  auto cow = CowArray<int>::owned(*Array<int>::from_vec({2, 2}, {1, 2, 3, 4}));
  // The address is what tells a move from a copy below: equal contents alone would pass for both.
  const int* elements = cow.view().storage_base();
  CowArray<int> moved = std::move(cow);
  EXPECT_EQ(moved.view().storage_base(), elements);
  CowArray<int> copied = moved;
  EXPECT_NE(copied.view().storage_base(), elements);
  EXPECT_EQ(copied.view().to_vec(), (std::vector<int>{1, 2, 3, 4}));
  const Storage<int> out = std::move(moved).into_row_major_vec();
  EXPECT_EQ(out.data(), elements);  // given up, not copied

  const auto data = iota_vec(6);
  // The view borrows from data, which has to outlive it. Its shape is {3, 2} over strides {1, 3},
  // so taking the elements out has to gather 0, 3, then 1, 4, then 2, 5.
  auto borrowed =
      CowArray<int>::borrowed(View<int>::from_shape(data, Sizes{2, 3})->reversed_axes());
  EXPECT_EQ(std::move(borrowed).into_row_major_vec(), (Storage<int>{0, 3, 1, 4, 2, 5}));
}

TEST(RowMajorVecTest, TakesRowMajorStorageOverAndCopiesOtherOrders) {
  // A row-major array gives up its own allocation, spare capacity included;
  // axes of length 1 never force a copy, whatever their stride.
  Storage<int> roomy{1, 2, 3};
  // reserve may reallocate, so the address is read only after it.
  roomy.reserve(8);
  const int* elements = roomy.data();
  // The first axis has length 1, so its index is only ever 0 and the stride of 7 adds nothing: the
  // offsets are 0, 1, 2.
  const std::array<std::ptrdiff_t, 2> odd_row{7, 1};
  auto row = Array<int>::adopt_layout(Layout::strided(Sizes{1, 3}, odd_row, 0), std::move(roomy));
  const Storage<int> taken = into_row_major_vec(std::move(row));
  EXPECT_EQ(taken.data(), elements);
  EXPECT_EQ(taken.capacity(), 8u);
  EXPECT_EQ(taken, (Storage<int>{1, 2, 3}));

  // a b c / d e f with lengths and strides swapped: a new vector in the
  // order of its own indices.
  const std::array<std::ptrdiff_t, 2> swapped{1, 3};
  // Index {i, j} sits at offset i + 3 * j, so row 0 reads offsets 0 and 3 (a, d) and row 1 offsets
  // 1 and 4 (b, e).
  auto turned = Array<int>::adopt_layout(Layout::strided(Sizes{3, 2}, swapped, 0),
                                         Storage<int>{'a', 'b', 'c', 'd', 'e', 'f'});
  const int* old = turned.data();
  const Storage<int> copied = into_row_major_vec(std::move(turned));
  EXPECT_NE(copied.data(), old);
  EXPECT_EQ(copied, (Storage<int>{'a', 'd', 'b', 'e', 'c', 'f'}));
  // A zero length leaves no elements, while a shape without axes still holds exactly one.
  EXPECT_TRUE(into_row_major_vec(Array<int>::zeros(Sizes{2, 0})).empty());
  EXPECT_EQ(into_row_major_vec(Array<int>::full(Sizes{}, 9)), (Storage<int>{9}));

  // Views are copied, never shared: reversed, repeated (stride 0), empty.
  const std::vector<int> abc{'a', 'b', 'c', 'd', 'e', 'f'};
  const auto v = *View<int>::from_shape(abc, Sizes{2, 3});
  const std::vector<int> reversed = to_row_major_vec(v.inverted_axis(1));
  EXPECT_EQ(reversed, (std::vector<int>{'c', 'b', 'a', 'f', 'e', 'd'}));
  const std::vector<int> xyz{'x', 'y', 'z'};
  const auto repeated = *View<int>::from_shape(xyz, Sizes{3})->broadcast_to(Sizes{2, 3});
  EXPECT_EQ(to_row_major_vec(repeated), (std::vector<int>{'x', 'y', 'z', 'x', 'y', 'z'}));
  const std::vector<int> whole = to_row_major_vec(v);
  EXPECT_NE(whole.data(), abc.data());
  EXPECT_EQ(whole, abc);
  EXPECT_TRUE(to_row_major_vec(v.slice_axis(0, SliceRange::range(0, 0))).empty());
}

TEST(AxisViewsTest, SplitsAlongAnAxis) {
  const auto data = iota_vec(24);
  const auto v = *View<int>::from_shape(data, Sizes{2, 3, 4});
  const auto parts = v.axis_views(1);
  ASSERT_EQ(parts.size(), 3u);
  // Part 2 fixes the middle index at 2, so its rows start at 2 * 4 = 8 and 12 + 8 = 20.
  EXPECT_EQ(parts[2].to_vec(), (std::vector<int>{8, 9, 10, 11, 20, 21, 22, 23}));
  // The number of parts comes from the split axis alone: axis 1 still has length 3 here, so part 0
  // exists and is an empty {0, 4} view.
  EXPECT_TRUE(v.slice_axis(0, SliceRange::range(0, 0)).axis_views(1)[0].is_empty());
  EXPECT_EQ(stop_text([&] { (void)v.axis_views(3); }),
            "axis 3 is out of bounds for an array of 3 axes");
}

}  // namespace
}  // namespace npu_utils::nd

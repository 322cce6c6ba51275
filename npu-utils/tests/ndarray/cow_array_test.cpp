// Borrowed-or-owned arrays, reshaping that copies only non-row-major views,
// and the sub-views along an axis.
#include <gtest/gtest.h>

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

  auto same = to_shape(v, Sizes{2, 6});
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->is_view());
  EXPECT_EQ(same->view().storage_base(), data.data());
  EXPECT_EQ(same->view().at({1, 0}), 6);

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
  const int* elements = cow.view().storage_base();
  CowArray<int> moved = std::move(cow);
  EXPECT_EQ(moved.view().storage_base(), elements);
  CowArray<int> copied = moved;
  EXPECT_NE(copied.view().storage_base(), elements);
  EXPECT_EQ(copied.view().to_vec(), (std::vector<int>{1, 2, 3, 4}));
  const Storage<int> out = std::move(moved).into_row_major_vec();
  EXPECT_EQ(out.data(), elements);  // given up, not copied

  const auto data = iota_vec(6);
  auto borrowed =
      CowArray<int>::borrowed(View<int>::from_shape(data, Sizes{2, 3})->reversed_axes());
  EXPECT_EQ(std::move(borrowed).into_row_major_vec(), (Storage<int>{0, 3, 1, 4, 2, 5}));
}

TEST(AxisViewsTest, SplitsAlongAnAxis) {
  const auto data = iota_vec(24);
  const auto v = *View<int>::from_shape(data, Sizes{2, 3, 4});
  const auto parts = v.axis_views(1);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[2].to_vec(), (std::vector<int>{8, 9, 10, 11, 20, 21, 22, 23}));
  EXPECT_TRUE(v.slice_axis(0, SliceRange::range(0, 0)).axis_views(1)[0].is_empty());
  EXPECT_EQ(stop_text([&] { (void)v.axis_views(3); }),
            "axis 3 is out of bounds for an array of 3 axes");
}

}  // namespace
}  // namespace npu_utils::nd

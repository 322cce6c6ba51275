// Shape errors and their texts, joining arrays along an axis, building arrays
// from sequences and functions, folds, and removing axes of size 1.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "npu-utils/src/ndarray/ndarray.h"
#include "npu-utils/tests/ndarray/test_support.h"

namespace npu_utils::nd {
namespace {

using testing::iota_vec;
using testing::Sizes;
using testing::stop_text;

// The other tests in this suite recognise an error by its message, so these texts have to stay
// distinct for each kind.
TEST(ShapeErrorTest, Texts) {
  const std::vector<std::pair<ShapeErrorKind, const char*>> cases = {
      {ShapeErrorKind::IncompatibleShape, "ShapeError/IncompatibleShape: incompatible shapes"},
      {ShapeErrorKind::IncompatibleLayout,
       "ShapeError/IncompatibleLayout: incompatible memory layout"},
      {ShapeErrorKind::OutOfBounds, "ShapeError/OutOfBounds: out of bounds indexing"},
      {ShapeErrorKind::Unsupported, "ShapeError/Unsupported: unsupported operation"},
      {ShapeErrorKind::Overflow, "ShapeError/Overflow: the shape does not fit in type limits"},
  };
  for (const auto& [kind, text] : cases) EXPECT_EQ(shape_error(kind).message(), text);
}

// Too few elements and too many are different errors: five values for the six places of {2, 3} are
// out of bounds, while seven are an incompatible shape.
TEST(ArrayFromVecTest, ErrorKindsByElementCount) {
  const Sizes shape = {2, 3};
  EXPECT_TRUE(Array<int>::from_vec(shape, iota_vec(6)));
  EXPECT_EQ(Array<int>::from_vec(shape, iota_vec(5)).error().message(),
            "ShapeError/OutOfBounds: out of bounds indexing");
  EXPECT_EQ(Array<int>::from_vec(shape, iota_vec(7)).error().message(),
            "ShapeError/IncompatibleShape: incompatible shapes");
  // 2^32 * 2^32 = 2^64 is one more than a 64-bit size_t can hold. The overflow is reported even
  // though the vector is empty and would also be too short.
  EXPECT_EQ(
      Array<int>::from_vec(Sizes{std::size_t{1} << 32, std::size_t{1} << 32}, {}).error().message(),
      "ShapeError/Overflow: the shape does not fit in type limits");
  // A zero length makes the element count 0, so the shape is accepted with no elements although
  // its other length, 2^63, is beyond the largest 64-bit ptrdiff_t.
  EXPECT_TRUE(Array<int>::from_vec(Sizes{0, std::size_t{1} << 63}, {}));
}

TEST(ArrayFromFnTest, CallsTheFunctionInRowMajorOrder) {
  int calls = 0;
  const auto a = Array<int>::from_fn(Sizes{2, 3}, [&](std::span<const std::size_t> i) {
    ++calls;
    // Each value spells its own index, so {1, 2} gives 12 and a wrong calling order would show in
    // the elements.
    return static_cast<int>(10 * i[0] + i[1]);
  });
  EXPECT_EQ(calls, 6);
  EXPECT_EQ(std::vector<int>(a.begin(), a.end()), (std::vector<int>{0, 1, 2, 10, 11, 12}));
}

TEST(ConcatenateTest, JoinsAlongAnAxis) {
  const auto a = *Array<std::int16_t>::from_vec({2, 2}, {1, 2, 3, 4});
  const auto b = *Array<std::int16_t>::from_vec({2, 1}, {5, 6});
  // The lengths along axis 1 add up to 2 + 1 + 2 = 5. The last part has its rows swapped, so row 0
  // of the result is 1 2, then 5, then 3 4.
  const auto across = concatenate<std::int16_t>(1, {a.view(), b.view(), a.view().inverted_axis(0)});
  ASSERT_TRUE(across);
  EXPECT_TRUE(std::ranges::equal(across->shape(), Sizes{2, 5}));
  EXPECT_EQ(std::vector<std::int16_t>(across->begin(), across->end()),
            (std::vector<std::int16_t>{1, 2, 5, 3, 4, 3, 4, 6, 1, 2}));
  // The second part is the transpose 1 3 / 2 4, so its elements have to be read through the view's
  // strides and not in storage order.
  const auto down = concatenate<std::int16_t>(0, {a.view(), a.view().reversed_axes()});
  ASSERT_TRUE(down);
  EXPECT_EQ(std::vector<std::int16_t>(down->begin(), down->end()),
            (std::vector<std::int16_t>{1, 2, 3, 4, 1, 3, 2, 4}));
  // Repeating one view is how a tensor is tiled along an axis.
  const auto tiled = concatenate<std::int16_t>(0, {b.view(), b.view(), b.view()});
  EXPECT_EQ(tiled->len(), 6u);
}

TEST(ConcatenateTest, ShapeErrors) {
  const auto a = *Array<float>::from_vec({2, 2}, std::vector<float>(4));
  const auto b = *Array<float>::from_vec({3, 1}, std::vector<float>(3));
  const auto flat = *Array<float>::from_vec({4}, std::vector<float>(4));
  struct Case {
    std::size_t axis;
    std::vector<View<float>> parts;
    const char* text;
  };
  // An empty list offers no shape to start from. Axis 2 does not exist in a part with two axes.
  // Off the joined axis the lengths have to agree, which 2 and 3 do not, and the number of axes
  // has to agree too, which {4} breaks.
  const std::vector<Case> cases = {
      {0, {}, "ShapeError/Unsupported: unsupported operation"},
      {2, {a.view()}, "ShapeError/OutOfBounds: out of bounds indexing"},
      {1, {a.view(), b.view()}, "ShapeError/IncompatibleShape: incompatible shapes"},
      {0, {a.view(), flat.view()}, "ShapeError/IncompatibleShape: incompatible shapes"},
  };
  for (const auto& c : cases) {
    auto r = concatenate<float>(c.axis, c.parts);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.text);
  }
  // Parts whose joined size overflows.
  const std::vector<float> one = {0.0f};
  // Stride 0 lets every index read the same float, so a view of 2^62 elements needs only one in
  // memory.
  const auto huge =
      *View<float>::from_strided(one, Sizes{std::size_t{1} << 62}, testing::SignedStrides{0});
  // The joined length 3 * 2^62 still fits an unsigned 64-bit integer but exceeds 2^63 - 1, so a
  // check for unsigned wraparound alone would miss it.
  EXPECT_EQ(concatenate<float>(0, {huge, huge, huge}).error().message(),
            "ShapeError/Overflow: the shape does not fit in type limits");
}

TEST(FoldTest, FoldsInRowMajorOrder) {
  const auto data = iota_vec(6);
  const auto v = *View<int>::from_shape(data, Sizes{2, 3});
  EXPECT_EQ(sum(v), 15);
  // Addition would hide the order, so the accumulator records each element as it arrives: the {3,
  // 2} view is walked row by row, 0, 3, then 1, 4, then 2, 5.
  const auto order = fold(v.reversed_axes(), std::vector<int>{}, [](std::vector<int> acc, int x) {
    acc.push_back(x);
    return acc;
  });
  EXPECT_EQ(order, (std::vector<int>{0, 3, 1, 4, 2, 5}));
  const std::vector<std::int32_t> big = {0x7FFFFFFF, 1};
  // The largest int32 plus 1 has to wrap to the smallest, so the sum cannot rely on plain signed
  // addition, whose overflow is undefined.
  EXPECT_EQ(sum(*View<std::int32_t>::from_shape(big, Sizes{2})), INT32_MIN);
  const std::vector<float> halves = {0.5f, 0.25f};
  EXPECT_EQ(sum(*View<float>::from_shape(halves, Sizes{2})), 0.75f);
}

TEST(RemoveAxisTest, RemovesOnlyAxesOfSizeOne) {
  const auto data = iota_vec(6);
  const auto v = *View<int>::from_shape(data, Sizes{2, 1, 3});
  // The only index on an axis of size 1 is 0, so dropping it loses no element and keeps their
  // order.
  const auto r = v.remove_axis(1);
  EXPECT_TRUE(std::ranges::equal(r.shape(), Sizes{2, 3}));
  EXPECT_EQ(r.to_vec(), data);
  // Axis 0 has two positions, and removing it would lose half of the elements. This is treated as
  // a caller's mistake that stops with a text, not as a returned error.
  EXPECT_EQ(stop_text([&] { (void)v.remove_axis(0); }), "cannot remove axis 0 of size 2");
}

}  // namespace
}  // namespace npu_utils::nd

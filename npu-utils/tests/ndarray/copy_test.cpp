// Data movement: row-major copies of strided views, assignment between
// differently strided views (with broadcasting and overlap), fill, and the
// width kernels for elements of 1, 2, 4, 8 and other byte sizes.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "npu-utils/src/ndarray/ndarray.h"
#include "npu-utils/tests/ndarray/test_support.h"

namespace npu_utils::nd {
namespace {

using testing::iota_vec;
using testing::Sizes;
using testing::stop_text;

// Elements of widths the kernels have no fixed loop for.
struct Wide16 {
  std::uint64_t lo, hi;
  friend bool operator==(const Wide16&, const Wide16&) = default;
};
struct Odd3 {
  std::array<std::uint8_t, 3> b;
  friend bool operator==(const Odd3&, const Odd3&) = default;
};

template <typename T>
T make(std::size_t i) {
  if constexpr (std::is_same_v<T, Wide16>) {
    // The upper half is the complement of the lower, so a copy that moves just 8 of the 16 bytes,
    // or swaps the halves, is noticed.
    return {i, ~i};
  } else if constexpr (std::is_same_v<T, Odd3>) {
    // The three bytes are derived differently from the index, so lost or shifted bytes change the
    // value.
    return {{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8),
             static_cast<std::uint8_t>(i * 7)}};
  } else {
    // Spread values over the whole width so a short copy would show.
    return static_cast<T>(i * 0x0101010101010101ull + 0x8000000000000000ull);
  }
}

template <typename T>
std::vector<T> make_storage(std::size_t n) {
  // Element i holds make<T>(i), which lets the tests work out an expected element from its flat
  // index alone. For one-byte types the values repeat after 256 elements.
  std::vector<T> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back(make<T>(i));
  return v;
}

// Checks a copy element by element against the view it came from.
template <typename T>
void expect_same_elements(const View<T>& expected, const View<T>& actual) {
  // Shapes are compared first because the loop indexes both views with indices of the expected
  // shape. A fatal failure here leaves just this helper, not the test that called it.
  ASSERT_TRUE(std::ranges::equal(expected.shape(), actual.shape()));
  for_each_index(expected.shape(), [&](std::span<const std::size_t> i) {
    ASSERT_TRUE(expected.at(i) == actual.at(i));
  });
}

template <typename T>
class WidthTest : public ::testing::Test {};

using ElementTypes =
    ::testing::Types<std::uint8_t, std::int16_t, std::uint32_t, double, std::int64_t, Wide16, Odd3>;
// Each typed test below runs once per listed type, covering element sizes of 1, 2, 4, 8, 16 and 3
// bytes.
TYPED_TEST_SUITE(WidthTest, ElementTypes);

TYPED_TEST(WidthTest, ToOwnedCopiesStridedViewsInRowMajorOrder) {
  using T = TypeParam;
  // The extents 70 and 45 are not multiples of 8 or 16, so block-wise loops also have remainders
  // to handle.
  const auto data = make_storage<T>(4 * 70 * 45);
  const auto v = *View<T>::from_shape(data, Sizes{4, 70, 45});
  const std::vector<View<T>> views = {
      v,                           // one block
      v.permuted_axes({0, 2, 1}),  // transposing (tiled)
      v.permuted_axes({2, 1, 0}),  // full reversal of axes
      v.slice({SliceRange::all(), SliceRange::range(3, 60, 3), SliceRange::range(2, 40, -1)}),
      v.slice({SliceRange::from(-1, -1), SliceRange::all(), SliceRange::from(0, 2)}),
      v.inverted_axis(2).permuted_axes({1, 0, 2}),  // contiguous runs walked backwards
      v.index_axis(2, 7).insert_axis(1, 3),         // broadcast axis
      v.slice_axis(1, SliceRange::range(5, 5)),     // empty
  };
  for (const auto& view : views) {
    const Array<T> owned = view.to_owned();
    // Whatever the strides of the view, the copy must be packed in row-major order; comparing
    // elements alone would not show a different memory layout.
    EXPECT_TRUE(owned.view().is_standard_layout());
    EXPECT_EQ(owned.len(), view.len());
    expect_same_elements(view, owned.view());
    // The iterator sees the same order.
    std::size_t k = 0;
    for (const T& x : view) ASSERT_TRUE(x == owned.as_span()[k++]);
  }
}

TYPED_TEST(WidthTest, AssignBetweenDifferentlyStridedViews) {
  using T = TypeParam;
  const auto source = make_storage<T>(6 * 40);
  const auto src = *View<T>::from_shape(source, Sizes{6, 40});
  // The destination is the transposed, reversed view of a 40x6 array.
  std::vector<T> target(40 * 6, make<T>(999));
  const auto dst_storage = *ViewMut<T>::from_shape(target, Sizes{40, 6});
  // Index (r, c) of this view is row 39 - c, column r of the storage. The check below uses the
  // inverse: storage (i0, i1) must hold source element (i1, 39 - i0).
  const auto dst = dst_storage.reversed_axes().inverted_axis(1);
  ASSERT_TRUE(dst.assign(src));
  expect_same_elements(src, View<T>(dst));
  for_each_index(Sizes{40, 6}, [&](std::span<const std::size_t> i) {
    ASSERT_TRUE(dst_storage.at(i) == src.at({i[1], 39 - i[0]}));
  });

  // A strided part of the destination from a strided part of the source.
  const auto part = dst_storage.slice({SliceRange::range(1, 40, 4), SliceRange::range(0, 6, 5)});
  // The target part has rows 1, 5, ..., 37 and columns 0 and 5, so it is 10x2. The source part is
  // 2x10 and is transposed to fit. Its index (3, 1) stands for row 1 and column 3 before the
  // transpose, which is row 2 and column 6 of the full source.
  ASSERT_TRUE(part.assign(
      src.slice({SliceRange::range(0, 4, 2), SliceRange::range(0, 20, 2)}).reversed_axes()));
  EXPECT_TRUE(part.at({3, 1}) == src.at({2, 6}));
}

TYPED_TEST(WidthTest, FillWritesEveryElementOfTheView) {
  using T = TypeParam;
  std::vector<T> data = make_storage<T>(5 * 8);
  const auto all = *ViewMut<T>::from_shape(data, Sizes{5, 8});
  all.slice({SliceRange::from(1, 2), SliceRange::range(1, 7)}).fill(make<T>(500));
  // This selects columns 0, 3 and 6 of row 0 and walks them backwards. The earlier fill touched
  // rows 1 and 3, so the two do not overlap.
  all.slice({SliceRange::range(0, 1), SliceRange::from(0, 3)}).inverted_axis(1).fill(make<T>(600));
  for_each_index(all.shape(), [&](std::span<const std::size_t> i) {
    // The default is the untouched value from make_storage, so a fill that writes outside its view
    // also fails here.
    T expected = make<T>(i[0] * 8 + i[1]);
    if (i[0] % 2 == 1 && i[1] >= 1 && i[1] < 7) expected = make<T>(500);
    if (i[0] == 0 && i[1] % 3 == 0) expected = make<T>(600);
    ASSERT_TRUE(all.at(i) == expected);
  });
  Array<T> a = Array<T>::full(Sizes{2, 2}, make<T>(1));
  a.view_mut().fill(make<T>(2));
  for (const T& x : a) EXPECT_TRUE(x == make<T>(2));
}

// The blocked transpose (1, 2 and 4 bytes) against the element formula, over
// sizes around its register blocks and tiles, with padded rows on both sides
// and the copy running both ways (destination-contiguous and
// source-contiguous innermost axis).
TYPED_TEST(WidthTest, TransposingCopiesMatchTheElementFormula) {
  using T = TypeParam;
  const std::vector<std::array<std::size_t, 2>> sizes = {{1, 1},   {3, 17},  {16, 16}, {17, 15},
                                                         {33, 70}, {64, 64}, {100, 3}, {130, 129}};
  for (const auto& [rows, cols] : sizes) {
    // Source rows padded by 5 elements; the view reads its transpose.
    const auto data = make_storage<T>(rows * (cols + 5));
    // The padding makes the distance between source rows cols + 5, larger than the row itself, so
    // a kernel that takes the row length for the stride reads wrong elements.
    const auto padded = *View<T>::from_shape(data, Sizes{rows, cols + 5});
    const auto src =
        padded.slice({SliceRange::all(), SliceRange::range(0, static_cast<std::int64_t>(cols))});
    const View<T> transposed = src.reversed_axes();
    // Destination rows padded by 3 elements.
    std::vector<T> out(cols * (rows + 3), make<T>(7));
    const auto dst_all = *ViewMut<T>::from_shape(out, Sizes{cols, rows + 3});
    const auto dst =
        dst_all.slice({SliceRange::all(), SliceRange::range(0, static_cast<std::int64_t>(rows))});
    ASSERT_TRUE(dst.assign(transposed));
    for_each_index(Sizes{cols, rows + 3}, [&](std::span<const std::size_t> i) {
      // Row i0, column i1 of the output comes from source row i1, column i0. For 3 rows and 17
      // columns, output (2, 1) is data[1 * 22 + 2]. The last three columns are padding and must
      // keep their first value, which catches writes past the end of a row.
      const T expected = i[1] < rows ? data[i[1] * (cols + 5) + i[0]] : make<T>(7);
      ASSERT_TRUE(dst_all.at(i) == expected) << rows << "x" << cols;
    });
    // Back again: the source-contiguous side is now the destination's rows.
    std::vector<T> back(rows * cols, make<T>(9));
    const auto back_view = *ViewMut<T>::from_shape(back, Sizes{rows, cols});
    // The transpose is undone by writing through the reversed view of a dense array, so the result
    // must match the unpadded source index by index.
    ASSERT_TRUE(back_view.reversed_axes().assign(View<T>(dst)));
    for_each_index(Sizes{rows, cols}, [&](std::span<const std::size_t> i) {
      ASSERT_TRUE(back_view.at(i) == src.at(i)) << rows << "x" << cols;
    });
  }
}

// A few streams interleaved into dense rows and taken apart again (the
// depth-to-space and window moves), at lengths around the register blocks.
TYPED_TEST(WidthTest, InterleavingCopiesMatchTheElementFormula) {
  using T = TypeParam;
  for (const std::size_t streams : {2, 3, 4, 8}) {
    for (const std::size_t n : {1, 7, 8, 15, 16, 17, 33, 100}) {
      const auto data = make_storage<T>(streams * n);
      // Each row of the source is one stream of n elements; the dense target has one element of
      // every stream in each of its n rows.
      const auto src = *View<T>::from_shape(data, Sizes{streams, n});
      std::vector<T> out(n * streams, make<T>(7));
      const auto dst = *ViewMut<T>::from_shape(out, Sizes{n, streams});
      ASSERT_TRUE(dst.reversed_axes().assign(src));
      // Position i belongs to stream i % streams at place i / streams. With 3 streams of 7, out[4]
      // is place 1 of stream 1, which is data[8].
      for (std::size_t i = 0; i < n * streams; ++i)
        ASSERT_TRUE(out[i] == data[(i % streams) * n + i / streams]) << streams << "x" << n;
      std::vector<T> back(streams * n, make<T>(9));
      const auto back_view = *ViewMut<T>::from_shape(back, Sizes{streams, n});
      // Taking the streams apart must give back the original storage, which can be compared as a
      // whole because neither side has padding.
      ASSERT_TRUE(back_view.assign(View<T>(dst).reversed_axes()));
      ASSERT_TRUE(back == data) << streams << "x" << n;
    }
  }
}

TEST(AssignTest, BroadcastsTheSource) {
  auto dst = Array<int>::zeros({2, 3});
  const std::vector<int> row = {7, 8, 9};
  // The single row is repeated for both rows of the target, so flat position 4, row 1 and column
  // 1, holds 8.
  ASSERT_TRUE(dst.view_mut().assign(*View<int>::from_shape(row, Sizes{3})));
  EXPECT_EQ(dst.as_span()[4], 8);
  const std::vector<int> column = {1, 2};
  // The column now stretches along the second axis and overwrites every element of the previous
  // assignment.
  ASSERT_TRUE(dst.view_mut().assign(*View<int>::from_shape(column, Sizes{2, 1})));
  EXPECT_EQ(std::move(dst).into_vec(), (std::vector<int>{1, 1, 1, 2, 2, 2}));

  // Two elements meet the last extent, 3, not the first one, so the source is refused even though
  // the target has two rows.
  auto bad = Array<int>::zeros({2, 3}).view_mut().assign(*View<int>::from_shape(column, Sizes{2}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "cannot broadcast an array of shape [2] to shape [2, 3]");
}

TEST(AssignTest, OverlappingViewsReadTheSourceFirst) {
  auto shifted = *Array<int>::from_vec({10}, iota_vec(10));
  auto m = shifted.view_mut();
  // Target and source overlap by one position of shift. A plain forward copy would read the 0 it
  // had just written and spread it over the whole array.
  ASSERT_TRUE(
      m.slice_axis(0, SliceRange::from(1)).assign(m.slice_axis(0, SliceRange::range(0, 9))));
  EXPECT_EQ(std::move(shifted).into_vec(), (std::vector<int>{0, 0, 1, 2, 3, 4, 5, 6, 7, 8}));

  auto reversed = *Array<int>::from_vec({10}, iota_vec(10));
  // Written element by element, the second half would read positions that the first half had
  // already replaced, giving 9 8 7 6 5 5 6 7 8 9.
  ASSERT_TRUE(reversed.view_mut().assign(reversed.view().inverted_axis(0)));
  EXPECT_EQ(std::move(reversed).into_vec(), (std::vector<int>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));

  auto square = *Array<int>::from_vec({3, 3}, iota_vec(9));
  // In a transpose onto itself, (0, 1) receives 3 before (1, 0) is filled, so without reading the
  // source first the original 1 would be lost.
  ASSERT_TRUE(square.view_mut().assign(square.view().reversed_axes()));
  EXPECT_EQ(std::move(square).into_vec(), (std::vector<int>{0, 3, 6, 1, 4, 7, 2, 5, 8}));

  auto same = *Array<int>::from_vec({4}, iota_vec(4));
  // Source and target are the same memory with the same strides, and the content must stay as it
  // was.
  ASSERT_TRUE(same.view_mut().assign(same.view()));
  EXPECT_EQ(std::move(same).into_vec(), iota_vec(4));
}

TEST(AssignTest, RepeatedDestinationKeepsTheLastRowMajorWrite) {
  auto row = Array<int>::zeros({3});
  const auto src = *Array<int>::from_vec({4, 3}, iota_vec(12));
  // The inserted axis repeats the same three elements four times, so four source rows land on one
  // row of memory. The last row, 9 to 11, must remain, which rules out reordering the writes along
  // that axis.
  ASSERT_TRUE(row.view_mut().insert_axis(0, 4).assign(src.view()));
  EXPECT_EQ(std::move(row).into_vec(), (std::vector<int>{9, 10, 11}));
}

TEST(CopyKernelTest, ShapesMustMatch) {
  std::vector<int> a(6), b(6);
  const auto dst = Layout::row_major(Sizes{2, 3});
  const auto src = Layout::row_major(Sizes{3, 2});
  // Both layouts hold six elements, so the element count alone would let this through; the shapes
  // are compared axis by axis. This low-level copy works on raw bytes with the element size passed
  // in, and it stops on a mismatch instead of returning an error as assign does.
  EXPECT_EQ(stop_text([&] {
              copy_elements(sizeof(int), reinterpret_cast<std::byte*>(a.data()), dst,
                            reinterpret_cast<const std::byte*>(b.data()), src);
            }),
            "cannot copy an array of shape [3, 2] into an array of shape [2, 3]");
}

TEST(ArrayTest, ConstructionAndReshape) {
  auto a = Array<float>::zeros({2, 3});
  EXPECT_EQ(a.len(), 6u);
  // Index (1, 2) of the 2x3 array is flat position 1 * 3 + 2 = 5. After the reshape to 3x2 the
  // same element is (2, 1), as 2 * 2 + 1 is also 5.
  a.at({1, 2}) = 4.5f;
  EXPECT_EQ(a.as_span()[5], 4.5f);
  auto r = std::move(a).into_shape(Sizes{3, 2});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->at({2, 1}), 4.5f);

  // Five values for four places are refused with a returned error; the surplus is not dropped.
  auto bad = Array<float>::from_vec({2, 2}, std::vector<float>(5));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "ShapeError/IncompatibleShape: incompatible shapes");
  // A shape without axes holds exactly one element, which is reached with an empty index.
  auto scalar = Array<float>::from_vec(Sizes{}, {3.0f});
  ASSERT_TRUE(scalar);
  EXPECT_EQ(scalar->at({}), 3.0f);
  // The count 2^40 * 2^30 is 2^70 and overflows 64 bits. Unlike from_vec, zeros has no error to
  // return, so it stops.
  EXPECT_EQ(stop_text([] { (void)Array<std::int8_t>::zeros({std::size_t{1} << 40, 1u << 30}); }),
            "array element count overflows");
  EXPECT_EQ(Array<int>::zeros({2, 2}), *Array<int>::from_vec({2, 2}, {0, 0, 0, 0}));
  // Both arrays hold four zeros, but equality includes the shape.
  EXPECT_FALSE(Array<int>::zeros({4}) == Array<int>::zeros({2, 2}));
}

}  // namespace
}  // namespace npu_utils::nd

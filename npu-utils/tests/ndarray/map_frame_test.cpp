// The element-wise map frame: result layouts and values over every kind of
// view, and the element function called once per element.
#include <gtest/gtest.h>

#include <cstdint>

#include "npu-utils/src/ndarray/map.h"
#include "npu-utils/tests/ndarray/test_support.h"

namespace npu_utils::nd {
namespace {

using testing::iota_vec;
using testing::SignedStrides;
using testing::Sizes;

// Runs map over twelve views of one 64-element buffer and checks the result's shape, strides and
// values, plus the number of calls to the element function. Each table row gives a view's geometry
// and the strides expected of the result. A view that fills one unbroken block keeps its own
// strides, even negative or permuted ones, while a view with gaps or repeats yields a row-major
// result. Two plain tests then cover memory order after a reversal and the in-place form.
struct FrameCase {
  const char* name;
  Sizes shape;
  SignedStrides strides;
  // Storage position of the element at index zero. With stride -1 over five elements it must be 4,
  // so that the view walks 4, 3, 2, 1, 0 and stays inside the buffer.
  std::ptrdiff_t offset;
  bool contiguous;
  SignedStrides result_strides;  // of the result
};

// Storage of 64 elements 0..63; each case views part of it.
const FrameCase kCases[] = {
    {"row-major", {2, 3}, {3, 1}, 0, true, {3, 1}},
    {"column-major", {2, 3}, {1, 2}, 0, true, {1, 2}},
    {"permuted", {3, 4, 4}, {1, 12, 3}, 0, true, {1, 12, 3}},
    {"reversed", {5}, {-1}, 4, true, {-1}},
    {"reversed rows", {2, 3}, {-3, 1}, 3, true, {-3, 1}},
    {"step 2", {5}, {2}, 0, false, {1}},
    {"broadcast", {4, 3}, {0, 1}, 0, false, {3, 1}},
    {"one element, stride 7", {1}, {7}, 0, false, {1}},
    {"size-1 axis skipped", {2, 1, 3}, {3, 99, 1}, 0, true, {3, 99, 1}},
    {"sliced columns", {2, 2}, {4, 1}, 1, false, {2, 1}},
    {"rank 0", {}, {}, 5, true, {}},
    {"empty", {2, 0, 3}, {0, 0, 0}, 0, false, {0, 3, 1}},
};

class MapFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(MapFrame, KeepsMemoryOrderOnlyForContiguousViews) {
  const FrameCase& c = GetParam();
  const auto data = iota_vec<std::int16_t>(64);
  const View<std::int16_t> v =
      *View<std::int16_t>::from_strided(data, c.shape, c.strides, c.offset);
  EXPECT_EQ(v.layout().contiguous_run().has_value(), c.contiguous && !v.is_empty());

  std::size_t calls = 0;
  const Array<std::int64_t> out = map(v, [&](std::int16_t x) {
    ++calls;
    return std::int64_t{x} * 1000 + 7;
  });
  // The bool turns into 0 or 1, so an empty view expects no calls. The broadcast case expects 4 *
  // 3 = 12 calls although it covers three stored elements.
  EXPECT_EQ(calls, v.len() * !v.is_empty());
  EXPECT_TRUE(std::ranges::equal(out.shape(), c.shape));
  EXPECT_EQ(out.len(), v.is_empty() ? 0 : v.len());
  if (!v.is_empty()) {
    EXPECT_TRUE(std::ranges::equal(out.strides(), c.result_strides));
  }
  for_each_index(c.shape, [&](std::span<const std::size_t> index) {
    EXPECT_EQ(out.at(index), std::int64_t{v.at(index)} * 1000 + 7);
  });
}

INSTANTIATE_TEST_SUITE_P(Views, MapFrame, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name = info.param.name;
  // GoogleTest accepts only letters, digits and underscores in parameter names, so "step 2"
  // becomes "step_2". Names must stay distinct after this replacement.
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

TEST(MapFrame, ResultOfAReversedViewSitsWhereTheInputDoes) {
  const auto data = iota_vec<int>(5);
  const View<int> v = View<int>::from_shape(data, Sizes{5})->inverted_axis(0);
  const Array<int> out = map(v, [](int x) { return -x; });
  EXPECT_EQ(out.view().to_vec(), (std::vector<int>{-4, -3, -2, -1, 0}));
  // Iterating the array itself follows memory order, whereas the view above follows index order,
  // hence the two opposite sequences.
  EXPECT_EQ(std::vector<int>(out.begin(), out.end()), (std::vector<int>{0, -1, -2, -3, -4}));
  // Row-major again on request, and equal to the same values built row-major.
  EXPECT_EQ(out, *Array<int>::from_vec({5}, {-4, -3, -2, -1, 0}));
  EXPECT_TRUE(Array<int>(out).into_standard_layout().is_standard_layout());
  EXPECT_EQ(Array<int>(out).into_vec(), (std::vector<int>{-4, -3, -2, -1, 0}));
}

TEST(MapFrame, InPlaceMapVisitsEveryElementOnce) {
  auto a = *Array<double>::from_vec({2, 2}, {1, -2, 3, -4});
  // Doubling exposes a wrong visit count: a skipped 1 would stay 1, and one visited twice would
  // become 4.
  map_inplace(a, [](double x) { return x * 2; });
  EXPECT_EQ(a, *Array<double>::from_vec({2, 2}, {2, -4, 6, -8}));
}

}  // namespace
}  // namespace npu_utils::nd

// pad_array: the worked examples of cropping and padding, the two error
// texts, overflowing amounts, and a per-element reference over random views
// (any strides, both signs) of every element width.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "npu-utils/src/ndarray/ndarray.h"
#include "npu-utils/src/numbers/bf16.h"
#include "npu-utils/src/numbers/i4.h"
#include "npu-utils/tests/ndarray/random_views.h"
#include "npu-utils/tests/ndarray/test_support.h"

namespace npu_utils::nd {
namespace {

using testing::iota_vec;
using testing::Sizes;

// Checks pad_array, where a positive border amount adds fill elements and a negative one crops.
// Output position o on an axis reads input position o - before, and a position outside the input
// on any axis yields the fill value. Hand-computed cases come first, then the error texts. The
// last test compares random views of five element types with a direct implementation of that rule.
// This helper runs the one-axis cases and returns the result as a plain vector.
std::vector<int> pad_1d(std::vector<int> data, Border b, int value = -1) {
  const auto v = *View<int>::from_shape(data, Sizes{data.size()});
  const std::vector<Border> padding = {b};
  return pad_array<int>(v, padding, value).value().into_vec();
}

TEST(PadArrayTest, OneAxisCropAndPad) {
  // a b c d e = 0 1 2 3 4; p = -1.
  const auto in = iota_vec(5);
  // The length is 5 - 2 + 3 = 6. Output 0 reads input 2, and outputs 3 to 5 would read 5 to 7,
  // past the end, so they are fill.
  EXPECT_EQ(pad_1d(in, {-2, 3}), (std::vector<int>{2, 3, 4, -1, -1, -1}));
  EXPECT_EQ(pad_1d(in, {1, -3}), (std::vector<int>{-1, 0, 1}));
  // Cropping more than the axis holds is allowed while the sum stays positive: 5 - 7 + 3 = 1. That
  // one output would read input 7, so it is fill and nothing is copied.
  EXPECT_EQ(pad_1d(in, {-7, 3}), (std::vector<int>{-1}));
  EXPECT_EQ(pad_1d(in, {-2, 1}), (std::vector<int>{2, 3, 4, -1}));
  EXPECT_EQ(pad_1d(in, {0, 0}), in);
  EXPECT_EQ(pad_1d(iota_vec(4), {-1, -1}), (std::vector<int>{1, 2}));
  EXPECT_EQ(pad_1d(iota_vec(3), {1, 2}), (std::vector<int>{-1, 0, 1, 2, -1, -1}));
  EXPECT_EQ(pad_1d(iota_vec(3), {-3, 1}), (std::vector<int>{-1}));
  // An empty axis can still grow: 1 + 0 + 2 = 3 fill elements.
  EXPECT_EQ(pad_1d({}, {1, 2}), (std::vector<int>{-1, -1, -1}));
}

TEST(PadArrayTest, FourAxisRing) {
  const auto data = iota_vec<float>(12);
  const auto v = *View<float>::from_shape(data, {1, 2, 2, 3});
  // The two middle axes grow from 2 to 4, which puts a ring one element wide around the input. The
  // outer axes stay as they are.
  const std::vector<Border> padding = {{0, 0}, {1, 1}, {1, 1}, {0, 0}};
  const Array<float> out = *pad_array<float>(v, padding, 9.0f);
  ASSERT_EQ(Sizes(out.shape().begin(), out.shape().end()), (Sizes{1, 4, 4, 3}));
  for (std::size_t h = 0; h < 4; ++h)
    for (std::size_t w = 0; w < 4; ++w)
      for (std::size_t c = 0; c < 3; ++c) {
        const bool inside = h >= 1 && h <= 2 && w >= 1 && w <= 2;
        // Shifts h and w back by the border and flattens row-major: h = 2, w = 1, c = 0 reads
        // data[(1 * 2 + 0) * 3 + 0] = data[6].
        const float want = inside ? data[((h - 1) * 2 + (w - 1)) * 3 + c] : 9.0f;
        EXPECT_EQ(out.at({0, h, w, c}), want);
      }
  // The last axis cropped away entirely copies nothing.
  const auto one = iota_vec<float>(2);
  const auto v1 = *View<float>::from_shape(one, {1, 1, 1, 2});
  // The last axis gets length 2 + 2 - 3 = 1, and its single output would read input -2, so only
  // the fill value 7 remains.
  const std::vector<Border> crop = {{0, 0}, {0, 0}, {0, 0}, {2, -3}};
  EXPECT_EQ(pad_array<float>(v1, crop, 7.0f).value().into_vec(), std::vector<float>{7.0f});
}

TEST(PadArrayTest, NoAxes) {
  // A shape without axes holds one element, so an empty padding list must return it unchanged
  // rather than fail.
  const std::vector<std::uint8_t> data = {42};
  const auto v = *View<std::uint8_t>::from_shape(data, Sizes{});
  Array<std::uint8_t> out = *pad_array<std::uint8_t>(v, {}, 0);
  EXPECT_EQ(out.ndim(), 0u);
  EXPECT_EQ(std::move(out).into_vec(), std::vector<std::uint8_t>{42});
}

TEST(PadArrayTest, ErrorTexts) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    Sizes shape;
    std::vector<Border> padding;
    std::string text;
  };
  // The rows also fix which check wins. An amount that overflows its own axis names that axis,
  // while the last row has two lengths of 3 + 2^40 that fit singly but whose product does not.
  const std::vector<Case> cases = {
      {{2, 2, 2},
       {{0, 0}, {0, 0}, {0, 0}, {0, 0}},
       "the length of padding should be equal to the number of dimensions, 3, but was 4 "},
      {{2, 2, 2},
       {{0, 0}, {0, 0}},
       "the length of padding should be equal to the number of dimensions, 3, but was 2 "},
      // The rank check comes first.
      {{0},
       {{0, 0}, {0, 0}},
       "the length of padding should be equal to the number of dimensions, 1, but was 2 "},
      {{1, 0, 3}, {{0, 0}, {0, 0}, {0, 0}}, "output shape ([1, 0, 3]) should be positive"},
      {{0, 3}, {{0, 0}, {1, 1}}, "output shape ([0, 5]) should be positive"},
      {{2}, {{-1, -1}}, "output shape ([0]) should be positive"},
      {{2, 2, 4}, {{0, 0}, {-2, -1}, {0, 0}}, "output shape ([2, -1, 4]) should be positive"},
      {{2}, {{-2, 0}}, "output shape ([0]) should be positive"},
      {{3}, {{kMax, 0}}, "the padding (9223372036854775807, 0) of axis 0 overflows its length 3"},
      {{3}, {{0, kMax}}, "the padding (0, 9223372036854775807) of axis 0 overflows its length 3"},
      {{3},
       {{kMin, kMin}},
       "the padding (-9223372036854775808, -9223372036854775808) of axis 0 overflows its length 3"},
      {{3, 3},
       {{1LL << 40, 0}, {1LL << 40, 0}},
       "ShapeError/Overflow: the shape does not fit in type limits"},
  };
  for (const auto& c : cases) {
    std::vector<int> data(*checked_element_count(c.shape), 0);
    const auto v = *View<int>::from_shape(data, c.shape);
    const auto r = pad_array<int>(v, c.padding, 0);
    // Must abort the test on success, since the next line reads the error, which exists only on
    // failure.
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message(), c.text);
  }
}

// The element rule, read through View::at.
template <typename T>
Array<T> reference_pad(const View<T>& in, std::span<const Border> padding, const T& value) {
  // The caller must have ruled out sums below zero, because the cast to an unsigned size would
  // turn -1 into a huge length.
  Shape out(in.ndim(), 0);
  for (std::size_t k = 0; k < in.ndim(); ++k)
    out[k] = static_cast<std::size_t>(padding[k].before + static_cast<std::int64_t>(in.shape()[k]) +
                                      padding[k].after);
  return Array<T>::from_fn(out.span(), [&](std::span<const std::size_t> o) {
    Shape s(o.size(), 0);
    for (std::size_t k = 0; k < o.size(); ++k) {
      // Signed arithmetic is needed here: with before = 2, output 1 gives -1, which the next test
      // must see as less than zero.
      const std::int64_t p = static_cast<std::int64_t>(o[k]) - padding[k].before;
      if (p < 0 || p >= static_cast<std::int64_t>(in.shape()[k])) return value;
      s[k] = static_cast<std::size_t>(p);
    }
    return in.at(s.span());
  });
}

// Carries no state. The typed suite needs a class template so that the test body can be
// instantiated for the types in PadWidths.
template <typename T>
class PadArrayWidthTest : public ::testing::Test {};
using PadWidths = ::testing::Types<std::uint8_t, bf16, float, double, i4>;
TYPED_TEST_SUITE(PadArrayWidthTest, PadWidths);

TYPED_TEST(PadArrayWidthTest, MatchesElementRuleOnRandomViews) {
  using T = TypeParam;
  // A fixed seed repeats the same sequence of draws, so a failing round number can be reproduced
  // with the same standard library.
  std::mt19937 rng(1234);
  const T value = testing::patterned_storage<T>(1000)[999];
  int checked = 0;
  for (int round = 0; round < 400; ++round) {
    std::vector<T> storage;
    // The view refers to storage, which this call fills, so storage is declared first and must not
    // be resized while the view is in use.
    const View<T> in = testing::random_view<T>(rng, storage, 5);
    std::vector<Border> padding(in.ndim());
    for (auto& b : padding) {
      b.before = std::uniform_int_distribution<std::int64_t>(-3, 3)(rng);
      b.after = std::uniform_int_distribution<std::int64_t>(-3, 3)(rng);
    }
    const auto got = pad_array<T>(in, padding, value);
    // Starts true so that a view without axes counts as valid. A single axis of length zero or
    // less makes it false for good.
    bool positive = true;
    for (std::size_t k = 0; k < in.ndim(); ++k)
      positive &=
          padding[k].before + static_cast<std::int64_t>(in.shape()[k]) + padding[k].after > 0;
    ASSERT_EQ(got.has_value(), positive);
    if (!positive) continue;
    const Array<T> want = reference_pad<T>(in, padding, value);
    ASSERT_TRUE(std::ranges::equal(got->shape(), want.shape()));
    // Row-major order is required before the loop below, which pairs the two results by flat
    // position.
    ASSERT_TRUE(got->view().is_standard_layout());
    // Bits are compared rather than values because the patterned floating-point elements can be
    // NaN, which is unequal to itself.
    for (std::size_t i = 0; i < want.len(); ++i)
      ASSERT_TRUE(testing::same_bits(got->as_span()[i], want.as_span()[i])) << "round " << round;
    ++checked;
  }
  // Rounds with a non-positive shape skip the comparison, so this makes sure that enough rounds
  // reached it.
  EXPECT_GT(checked, 100);
}

}  // namespace
}  // namespace npu_utils::nd

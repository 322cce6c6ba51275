// mask_array: the one-axis masking table (single negative counts
// included), the two-axis example, the error texts (entries with both
// counts negative refused), and a per-element reference over random views
// of every element width.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "npu-utils/src/ndarray/ndarray.h"
#include "npu-utils/src/numbers/f16.h"
#include "npu-utils/src/numbers/i4.h"
#include "npu-utils/tests/ndarray/random_views.h"
#include "npu-utils/tests/ndarray/test_support.h"

namespace npu_utils::nd {
namespace {

using testing::Sizes;

TEST(MaskArrayTest, OneAxisTable) {
  // a b c d e with mask value v.
  const std::vector<char> in = {'a', 'b', 'c', 'd', 'e'};
  const auto v = *View<char>::from_shape(in, Sizes{5});
  struct Case {
    Border entry;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{0, 0}, "abcde"},
      {{0, 2}, "abcvv"},
      {{2, 0}, "vvabc"},
      {{1, 1}, "vabcd"},
      {{2, 3}, "vvabv"},
      {{0, 5}, "vvvvv"},
      {{5, 0}, "vvvvv"},
      {{3, 2}, "vvvab"},
      // One negative count: the rule reads inside the input all the same.
      {{2, -1}, "vvabc"},
      {{-1, 0}, "bcdev"},
      {{-1, 2}, "bcvvv"},
      {{1, -3}, "vabcd"},
      {{-2, 6}, "vvvvv"},
      {{7, -3}, "vvvvv"},
  };
  for (const auto& c : cases) {
    const std::vector<Border> masking = {c.entry};
    const auto out = mask_array<char>(v, masking, 'v').value().into_vec();
    EXPECT_EQ(std::string(out.begin(), out.end()), c.out) << c.entry.before << "," << c.entry.after;
  }
}

TEST(MaskArrayTest, TwoAxesAndNoAxes) {
  // Rows x00 x01 x02 / x10 x11 x12 with [(0, 1), (1, 0)] give v x00 x01 / v v v.
  const std::vector<int> in = {0, 1, 2, 10, 11, 12};
  const auto v = *View<int>::from_shape(in, {2, 3});
  const std::vector<Border> masking = {{0, 1}, {1, 0}};
  EXPECT_EQ(mask_array<int>(v, masking, -1).value().into_vec(),
            (std::vector<int>{-1, 0, 1, -1, -1, -1}));
  const std::vector<Border> tails = {{0, 1}, {0, 1}};
  EXPECT_EQ(mask_array<int>(v, tails, -1).value().into_vec(),
            (std::vector<int>{0, 1, -1, -1, -1, -1}));

  const std::vector<int> one = {7};
  const auto s = *View<int>::from_shape(one, Sizes{});
  EXPECT_EQ(mask_array<int>(s, {}, -1).value().into_vec(), std::vector<int>{7});

  // An axis of length 0 accepts a pair summing to 0; the output is empty.
  const auto e = *View<int>::from_shape(std::span<const int>(), Sizes{0, 3});
  const std::vector<Border> zero = {{0, 0}, {1, 2}};
  const auto out = *mask_array<int>(e, zero, -1);
  EXPECT_EQ(Sizes(out.shape().begin(), out.shape().end()), (Sizes{0, 3}));
}

TEST(MaskArrayTest, ErrorTexts) {
  struct Case {
    Sizes shape;
    std::vector<Border> masking;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{2, 2, 2},
       {{0, 0}, {0, 0}},
       "the length of masking should be equal to the number of dimensions 3, but was 2"},
      {{2, 2, 2},
       {{0, 0}, {0, 0}, {0, 0}, {0, 0}},
       "the length of masking should be equal to the number of dimensions 3, but was 4"},
      {{2}, {{0, 3}}, "the masking [(0, 3)] should not exceed shape [2]"},
      {{6, 4}, {{0, 7}, {0, 0}}, "the masking [(0, 7), (0, 0)] should not exceed shape [6, 4]"},
      {{5}, {{3, 3}}, "the masking [(3, 3)] should not exceed shape [5]"},
      {{0}, {{0, 1}}, "the masking [(0, 1)] should not exceed shape [0]"},
      {{5, 5}, {{0, 0}, {-1, -1}}, "the masking [(0, 0), (-1, -1)] should not be negative"},
      {{5}, {{-2, -2}}, "the masking [(-2, -2)] should not be negative"},
      // Every sum is checked before the signs.
      {{5, 2}, {{-1, -1}, {0, 3}}, "the masking [(-1, -1), (0, 3)] should not exceed shape [5, 2]"},
      // A sum past the signed range does not wrap into a small one.
      {{5}, {{INT64_MAX, 1}}, "the masking [(9223372036854775807, 1)] should not exceed shape [5]"},
  };
  for (const auto& c : cases) {
    std::vector<int> data(*checked_element_count(c.shape), 0);
    const auto v = *View<int>::from_shape(data, c.shape);
    const auto r = mask_array<int>(v, c.masking, 0);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message(), c.text);
  }
}

template <typename T>
Array<T> reference_mask(const View<T>& in, std::span<const Border> masking, const T& value) {
  return Array<T>::from_fn(in.shape(), [&](std::span<const std::size_t> i) {
    Shape s(i.size(), 0);
    for (std::size_t k = 0; k < i.size(); ++k) {
      const std::int64_t r = static_cast<std::int64_t>(i[k]) - masking[k].before;
      const std::int64_t limit = static_cast<std::int64_t>(in.shape()[k]) - masking[k].after;
      if (r < 0 || r >= limit) return value;
      s[k] = static_cast<std::size_t>(r);
    }
    return in.at(s.span());
  });
}

template <typename T>
class MaskArrayWidthTest : public ::testing::Test {};
using MaskWidths = ::testing::Types<std::int8_t, f16, std::int32_t, std::int64_t, di4>;
TYPED_TEST_SUITE(MaskArrayWidthTest, MaskWidths);

TYPED_TEST(MaskArrayWidthTest, MatchesElementRuleOnRandomViews) {
  using T = TypeParam;
  std::mt19937 rng(99);
  const T value = testing::patterned_storage<T>(500)[499];
  for (int round = 0; round < 400; ++round) {
    std::vector<T> storage;
    const View<T> in = testing::random_view<T>(rng, storage, 5);
    std::vector<Border> masking(in.ndim());
    for (std::size_t k = 0; k < in.ndim(); ++k) {
      const auto len = static_cast<std::int64_t>(in.shape()[k]);
      const auto draw = [&](std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
      };
      // Both counts >= 0, or one of them negative (the other up to the sum
      // the length allows).
      Border& m = masking[k];
      switch (draw(0, 2)) {
        case 0:
          m.before = draw(0, len);
          m.after = draw(0, len - m.before);
          break;
        case 1:
          m.before = draw(-len - 2, -1);
          m.after = draw(0, len - m.before);
          break;
        default:
          m.after = draw(-len - 2, -1);
          m.before = draw(0, len - m.after);
          break;
      }
    }
    const Array<T> got = *mask_array<T>(in, masking, value);
    const Array<T> want = reference_mask<T>(in, masking, value);
    ASSERT_TRUE(std::ranges::equal(got.shape(), want.shape()));
    for (std::size_t i = 0; i < want.len(); ++i)
      ASSERT_TRUE(testing::same_bits(got.as_span()[i], want.as_span()[i])) << "round " << round;
  }
}

}  // namespace
}  // namespace npu_utils::nd

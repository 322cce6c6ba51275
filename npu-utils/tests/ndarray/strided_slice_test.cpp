// strided_slice: the worked examples of the four-axis row-major case and of
// other memory orders, the choice of the four-axis run copy, too few ranges,
// out-of-axis ranges, and references over random views and ranges (and over
// row-major four-axis inputs the run copy serves) of every element width.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "npu-utils/src/ndarray/ndarray.h"
#include "npu-utils/src/numbers/f8.h"
#include "npu-utils/tests/ndarray/random_views.h"
#include "npu-utils/tests/ndarray/test_support.h"

namespace npu_utils::nd {
namespace {

using testing::iota_vec;
using testing::Sizes;
using testing::stop_text;

TEST(StridedSliceTest, FourAxisExamples) {
  const auto data = iota_vec<int>(120);
  const auto v = *View<int>::from_shape(data, {2, 3, 4, 5});
  // Works out the position with the row-major formula, so the expected values do not depend on the
  // view: x(1, 2, 3, 4) is ((1 * 3 + 2) * 4 + 3) * 5 + 4 = 119, the last element.
  auto x = [&](std::size_t a, std::size_t b, std::size_t c, std::size_t d) {
    return data[((a * 3 + b) * 4 + c) * 5 + d];
  };
  // A range holds start, exclusive end and step. {0, 3, 2} picks positions 0 and 2 and {1, 4, 1}
  // picks 1, 2 and 3, hence the shape [2, 2, 3, 3].
  const std::vector<SliceRange> unit = {{0, 2, 1}, {0, 3, 2}, {1, 4, 1}, {1, 4, 1}};
  const Array<int> r = strided_slice(v, std::span<const SliceRange>(unit));
  EXPECT_EQ(Sizes(r.shape().begin(), r.shape().end()), (Sizes{2, 2, 3, 3}));
  for_each_index(r.shape(), [&](std::span<const std::size_t> i) {
    EXPECT_EQ(r.at(i), x(i[0], 2 * i[1], 1 + i[2], 1 + i[3]));
  });
  // Differs from the first list in the last step alone: {1, 4, 2} picks 1 and 3. That step makes
  // is_4d_unit_last_step_slice false, so both sides of the choice are compared with x.
  const std::vector<SliceRange> stepped = {{0, 2, 1}, {0, 3, 2}, {1, 4, 1}, {1, 4, 2}};
  const Array<int> s = strided_slice(v, std::span<const SliceRange>(stepped));
  EXPECT_EQ(Sizes(s.shape().begin(), s.shape().end()), (Sizes{2, 2, 3, 2}));
  for_each_index(s.shape(), [&](std::span<const std::size_t> i) {
    EXPECT_EQ(s.at(i), x(i[0], 2 * i[1], 1 + i[2], 1 + 2 * i[3]));
  });
  // Another memory order gives the same elements.
  const Array<int> permuted = v.permuted_axes({3, 1, 2, 0}).to_owned();
  // The permutation swaps axes 0 and 3 and is its own inverse, so the second use restores the
  // logical shape [2, 3, 4, 5] over elements stored in the swapped order.
  const auto back = permuted.view().permuted_axes({3, 1, 2, 0});
  EXPECT_EQ(strided_slice(back, std::span<const SliceRange>(unit)), r);
  // A fifth range is ignored; an end equal to its start empties the axis.
  std::vector<SliceRange> five = unit;
  // This range selects nothing, so if it were applied the result could not equal r.
  five.push_back({0, 0, 1});
  EXPECT_EQ(strided_slice(v, std::span<const SliceRange>(five)), r);
  const std::vector<SliceRange> empty = {{0, 2, 1}, {1, 1, 2}, {0, 4, 1}, {0, 5, 1}};
  EXPECT_TRUE(strided_slice(v, std::span<const SliceRange>(empty)).is_empty());
}

// The two predicates are independent, and the cases pin each one alone: a step of 0 fails the form
// but stays within the shape, while a start of -1 passes the form but is not within.
TEST(StridedSliceTest, RunCopyChoice) {
  const std::optional<std::int64_t> none;
  struct Case {
    std::vector<SliceRange> ranges;
    bool unit_last;  // is_4d_unit_last_step_slice
    bool within;     // ranges_within a [2, 3, 4, 5] shape
  };
  // The form holds for exactly four ranges that have an end and a positive step, with a last step
  // of 1; a step of 7 on another axis is fine. Being within needs one range per axis and 0 <=
  // start <= end <= size, whatever the step, so {5, 5, 1} on the axis of size 5 still counts.
  const std::vector<Case> cases = {
      {{{0, 2, 1}, {0, 3, 2}, {1, 4, 1}, {1, 4, 1}}, true, true},
      {{{0, 2, 1}, {0, 3, 2}, {1, 4, 1}, {1, 4, 2}}, false, true},
      {{{0, 2, 1}, {0, 3, 1}, {1, 4, 1}}, false, false},
      {{{0, 2, 1}, {0, 3, 1}, {1, 4, 1}, {0, 5, 1}, {0, 1, 1}}, false, false},
      {{}, false, false},
      {{{0, 2, 1}, {0, none, 1}, {1, 4, 1}, {0, 5, 1}}, false, false},
      {{{0, 2, 1}, {0, 3, 0}, {1, 4, 1}, {0, 5, 1}}, false, true},
      {{{0, 2, 1}, {0, 3, -1}, {1, 4, 1}, {0, 5, 1}}, false, true},
      // Starts and end values are not looked at by the choice of form.
      {{{-1, 2, 1}, {0, 3, 7}, {1, 4, 1}, {0, 5, 1}}, true, false},
      {{{0, 2, 1}, {2, 1, 1}, {1, 4, 1}, {0, 5, 1}}, true, false},
      {{{0, 2, 1}, {0, 3, 1}, {1, 5, 1}, {0, 5, 1}}, true, false},
      {{{0, 2, 1}, {3, 3, 1}, {4, 4, 1}, {5, 5, 1}}, true, true},
  };
  const Sizes shape = {2, 3, 4, 5};
  for (std::size_t r = 0; r < cases.size(); ++r) {
    EXPECT_EQ(is_4d_unit_last_step_slice(cases[r].ranges), cases[r].unit_last) << r;
    EXPECT_EQ(ranges_within(shape, cases[r].ranges), cases[r].within) << r;
  }
}

// Lists the run copy does not take still cut by the general rule: an end
// below its start empties the axis, a negative start counts from the end.
TEST(StridedSliceTest, FourRangesOutsideTheRunCopy) {
  const auto data = iota_vec<int>(120);
  const auto v = *View<int>::from_shape(data, {2, 3, 4, 5});
  const std::vector<SliceRange> backwards = {{0, 2, 1}, {2, 1, 1}, {0, 4, 1}, {0, 5, 1}};
  const Array<int> e = strided_slice(v, std::span<const SliceRange>(backwards));
  EXPECT_EQ(Sizes(e.shape().begin(), e.shape().end()), (Sizes{2, 0, 4, 5}));
  // On the axis of size 2 a start of -1 means 1, so the result is the last column of the second
  // block: 60 + 4 = 64, then every fifth value up to 119.
  const std::vector<SliceRange> from_end = {{-1, 2, 1}, {0, 3, 1}, {0, 4, 1}, {4, 5, 1}};
  Array<int> f = strided_slice(v, std::span<const SliceRange>(from_end));
  EXPECT_EQ(std::move(f).into_vec(),
            (std::vector<int>{64, 69, 74, 79, 84, 89, 94, 99, 104, 109, 114, 119}));
  const std::vector<SliceRange> past = {{0, 2, 1}, {0, 3, 1}, {0, 4, 1}, {0, 6, 1}};
  EXPECT_EQ(stop_text([&] { (void)strided_slice(v, std::span<const SliceRange>(past)); }),
            "assertion failed: end <= axis_len");
}

TEST(StridedSliceTest, Stops) {
  const auto data = iota_vec<int>(10);
  const auto v = *View<int>::from_shape(data, {2, 5});
  // Gives the text of the stop, or "<no stop>" when the slice returns normally.
  auto stop = [&](std::vector<SliceRange> ranges) {
    return stop_text([&] { (void)strided_slice(v, std::span<const SliceRange>(ranges)); });
  };
  // Unlike a surplus range, a missing one stops: the second axis looks up index 1 in a list of
  // length 1.
  EXPECT_EQ(stop({{0, 2, 1}}), "index out of bounds: the len is 1 but the index is 1");
  EXPECT_EQ(stop({{0, 2, 1}, {6, std::nullopt, 1}}), "assertion failed: start <= axis_len");
  // -6 + 5 is -1, still before the axis, and it is reported with the same text as a start past the
  // end.
  EXPECT_EQ(stop({{0, 2, 1}, {-6, std::nullopt, 1}}), "assertion failed: start <= axis_len");
  EXPECT_EQ(stop({{0, 2, 1}, {0, 6, 1}}), "assertion failed: end <= axis_len");
  EXPECT_EQ(stop({{0, 2, 1}, {0, 5, 0}}), "assertion failed: step != 0");
  // A negative step is valid and walks the range backwards; only 0 is refused.
  EXPECT_EQ(stop({{0, 2, 1}, {0, 5, -2}}), "<no stop>");
}

template <typename T>
class StridedSliceWidthTest : public ::testing::Test {};
using StridedSliceWidths = ::testing::Types<f8_e5, std::int16_t, float, std::uint64_t>;
TYPED_TEST_SUITE(StridedSliceWidthTest, StridedSliceWidths);

TYPED_TEST(StridedSliceWidthTest, MatchesPerAxisRule) {
  using T = TypeParam;
  // The fixed seed makes a failing round repeat on the next run.
  std::mt19937 rng(5);
  for (int round = 0; round < 400; ++round) {
    std::vector<T> storage;
    const View<T> in = testing::random_view<T>(rng, storage, 5);
    std::vector<SliceRange> ranges;
    std::vector<std::vector<std::size_t>> picks;
    for (std::size_t k = 0; k < in.ndim(); ++k) {
      const auto len = static_cast<std::int64_t>(in.shape()[k]);
      // Start and end are drawn independently, so a start above its end, which must give an empty
      // axis, comes up too.
      std::int64_t s = std::uniform_int_distribution<std::int64_t>(0, len)(rng);
      std::int64_t e = std::uniform_int_distribution<std::int64_t>(0, len)(rng);
      std::int64_t step = std::uniform_int_distribution<std::int64_t>(1, 3)(rng);
      if (rng() % 2) step = -step;
      // Source positions expected along this axis, in result order. A negative step begins at the
      // last position of the range: s = 1, e = 6, step = -2 gives 5, 3, 1. The signed counter may
      // drop below 0 to end that loop.
      std::vector<std::size_t> p;
      if (step > 0)
        for (std::int64_t i = s; i < e; i += step) p.push_back(static_cast<std::size_t>(i));
      else
        for (std::int64_t i = e - 1; i >= s; i += step) p.push_back(static_cast<std::size_t>(i));
      // Negative positions count from the end.
      if (rng() % 3 == 0 && s > 0 && s < len) s -= len;
      // Only ends strictly inside the axis are rewritten, because len - len is 0 and would name
      // the front of the axis. With len = 5 an end of 3 becomes -2; p was filled before, from the
      // plain values.
      if (rng() % 3 == 0 && e > 0 && e < len) e -= len;
      ranges.push_back({s, e, step});
      picks.push_back(p);
    }
    const Array<T> got = strided_slice(in, std::span<const SliceRange>(ranges));
    // The result must be row-major even when the input view is not.
    ASSERT_TRUE(got.view().is_standard_layout());
    for (std::size_t k = 0; k < in.ndim(); ++k) ASSERT_EQ(got.shape()[k], picks[k].size());
    for_each_index(got.shape(), [&](std::span<const std::size_t> i) {
      Shape src(i.size(), 0);
      for (std::size_t k = 0; k < i.size(); ++k) src[k] = picks[k][i[k]];
      // Bits are compared because a floating-point NaN is not equal to itself. A failed ASSERT
      // here leaves just the lambda, not the test.
      ASSERT_TRUE(testing::same_bits(got.at(i), in.at(src.span())));
    });
  }
}

// Row-major four-axis inputs under ranges with ends and positive steps, the
// last 1: whole axes (the block copies that span several runs) as often as
// cut ones.
TYPED_TEST(StridedSliceWidthTest, RunCopyMatchesPerAxisRule) {
  using T = TypeParam;
  std::mt19937 rng(17);
  const auto draw = [&](std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
  };
  for (int round = 0; round < 300; ++round) {
    Sizes shape(4);
    // Sizes start at 0, so inputs without elements are covered as well.
    for (auto& n : shape) n = static_cast<std::size_t>(draw(0, 5));
    std::vector<T> storage = testing::patterned_storage<T>(*checked_element_count(shape));
    const auto in = *View<T>::from_shape(std::span<const T>(storage), shape);
    std::vector<SliceRange> ranges;
    for (std::size_t k = 0; k < 4; ++k) {
      const auto len = static_cast<std::int64_t>(shape[k]);
      if (draw(0, 1) == 0) {
        ranges.push_back({0, len, k == 3 ? 1 : draw(1, 2)});
        continue;
      }
      // Drawing the end from s upwards keeps every range within its axis; s may equal len, which
      // selects nothing.
      const std::int64_t s = draw(0, len);
      ranges.push_back({s, draw(s, len), k == 3 ? 1 : draw(1, 3)});
    }
    // Guards the generator: without this form the rounds would no longer exercise the run copy.
    ASSERT_TRUE(is_4d_unit_last_step_slice(ranges));
    const Array<T> got = strided_slice(in, std::span<const SliceRange>(ranges));
    ASSERT_TRUE(got.view().is_standard_layout());
    for (std::size_t k = 0; k < 4; ++k) {
      // The division below rounds up: 3 positions at step 2 give (3 + 1) / 2 = 2 elements, and 0
      // positions give 0.
      const std::int64_t m = *ranges[k].end - ranges[k].start;
      ASSERT_EQ(got.shape()[k], static_cast<std::size_t>((m + ranges[k].step - 1) / ranges[k].step))
          << "round " << round;
    }
    for_each_index(got.shape(), [&](std::span<const std::size_t> i) {
      Shape src(4, 0);
      for (std::size_t k = 0; k < 4; ++k)
        src[k] = static_cast<std::size_t>(ranges[k].start) +
                 i[k] * static_cast<std::size_t>(ranges[k].step);
      ASSERT_TRUE(testing::same_bits(got.at(i), in.at(src.span()))) << "round " << round;
    });
  }
}

}  // namespace
}  // namespace npu_utils::nd

// fold_axes: the run plans of the worked examples, set semantics of the
// axis list, empty axes, and f32 sums whose bits must equal a plain left
// fold in row-major order over random views and axis sets.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "npu-utils/src/ndarray/ndarray.h"
#include "npu-utils/tests/ndarray/random_views.h"
#include "npu-utils/tests/ndarray/test_support.h"

namespace npu_utils::nd {
namespace {

using testing::iota_vec;
using testing::Sizes;

// Checks fold_axes, which folds the listed axes away from a starting value, and the plan behind
// it. The plan merges neighbouring axes that are all folded or all kept into runs, and gives each
// run its step through the output. Table cases pin down the plans, then small sums, empty axes and
// wrapping integers are worked by hand. The last test compares float sums bit for bit with a
// simple loop. This overload and the next copy shapes into plain vectors for comparison.
Sizes sizes(std::span<const std::size_t> s) {
  return Sizes(s.begin(), s.end());
}
template <std::size_t N>
Sizes sizes(const SmallVec<std::size_t, N>& s) {
  return Sizes(s.begin(), s.end());
}

TEST(FoldAxesTest, RunPlans) {
  struct Case {
    Sizes shape;
    Sizes axes;
    // Element count of each run. Shape {2, 3, 4, 5} folded over axes 1 and 2 gives 2, 3 * 4 = 12
    // and 5.
    Sizes extents;
    // Output step per run: 0 for a folded run, so that its elements land on the same output
    // element, otherwise the row-major stride of the kept run, as in {5, 0, 1} for output {2, 5}.
    Sizes strides;
    Sizes out;
  };
  // Order and repeats in the axis list make no difference, and axis 7 of a rank 4 shape is
  // ignored. An axis of size 1 still forms its own run, so {4, 1, 6} is not merged into 24.
  const std::vector<Case> cases = {
      {{2, 3, 4, 5}, {1, 2}, {2, 12, 5}, {5, 0, 1}, {2, 5}},
      {{2, 3, 4, 5}, {2, 1, 2}, {2, 12, 5}, {5, 0, 1}, {2, 5}},
      {{2, 3, 4, 5}, {0, 2}, {2, 3, 4, 5}, {0, 5, 0, 1}, {3, 5}},
      {{2, 3, 4}, {1}, {2, 3, 4}, {4, 0, 1}, {2, 4}},
      {{2, 3, 4}, {1, 0}, {6, 4}, {0, 1}, {4}},
      {{2, 3, 4}, {}, {24}, {1}, {2, 3, 4}},
      {{2, 3, 4}, {0, 1, 2}, {24}, {0}, {}},
      {{2, 3, 4, 5}, {7}, {120}, {1}, {2, 3, 4, 5}},
      {{2, 3, 4, 5}, {0, 3}, {2, 12, 5}, {0, 1, 0}, {3, 4}},
      {{4, 1, 6}, {1}, {4, 1, 6}, {6, 0, 1}, {4, 6}},
      {{}, {0}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    const ReducePlan p = plan_reduction(c.shape, c.axes);
    EXPECT_EQ(sizes(p.extents), c.extents);
    EXPECT_EQ(sizes(p.strides), c.strides);
    EXPECT_EQ(sizes(p.shape.span()), c.out);
    // The runs themselves: a run is selected exactly where the plan gives
    // it no stride, and neighbouring runs differ.
    const AxisRuns runs = axis_runs(c.shape, c.axes);
    EXPECT_EQ(sizes(runs.products), c.extents);
    ASSERT_EQ(runs.selected.size(), c.strides.size());
    for (std::size_t r = 0; r < runs.selected.size(); ++r) {
      EXPECT_EQ(runs.selected[r], c.strides[r] == 0) << r;
      if (r > 0) {
        // Two neighbours with the same selection would have been merged into one run, so the flags
        // must alternate.
        EXPECT_NE(runs.selected[r], runs.selected[r - 1]) << r;
      }
    }
  }
}

const auto add = [](std::int64_t a, std::int64_t b) { return a + b; };

TEST(FoldAxesTest, SumsOverAxes) {
  const auto data = iota_vec<std::int64_t>(24);
  const auto v = *View<std::int64_t>::from_shape(data, {2, 3, 4});
  // Axis 1: out[i][k] = sum_j x[i][j][k].
  const Sizes axis1 = {1};
  const Array<std::int64_t> r = fold_axes<std::int64_t>(v, axis1, 0, add);
  EXPECT_EQ(sizes(r.shape()), (Sizes{2, 4}));
  EXPECT_EQ(r.as_span()[0], 0 + 4 + 8);
  // Flat position 7 of the {2, 4} result is i = 1, k = 3, whose inputs start at 12 + 3 = 15 and
  // step by 4.
  EXPECT_EQ(r.as_span()[7], 15 + 19 + 23);
  // Every axis: one element; no axes listed: combine(init, x) per element.
  const Sizes all = {0, 1, 2};
  // The starting value enters once per output element, so the total is 100 plus the sum of 0 to
  // 23, which is 276.
  EXPECT_EQ(fold_axes<std::int64_t>(v, all, 100, add).into_vec(),
            std::vector<std::int64_t>{100 + 276});
  EXPECT_EQ(fold_axes<std::int64_t>(v, {}, 1, add).as_span()[23], 24);
  // A zero-axis input.
  const std::vector<std::int64_t> one = {5};
  const auto s = *View<std::int64_t>::from_shape(one, Sizes{});
  // None of the three listed axes exists in a rank 0 view, so its one element is still combined
  // with the start: 2 + 5 = 7.
  Array<std::int64_t> rs = fold_axes<std::int64_t>(s, all, 2, add);
  EXPECT_EQ(rs.ndim(), 0u);
  EXPECT_EQ(std::move(rs).into_vec(), std::vector<std::int64_t>{7});
}

TEST(FoldAxesTest, EmptyAxes) {
  const auto v = *View<std::int64_t>::from_shape(std::span<const std::int64_t>(), {2, 0, 3});
  const Sizes axis1 = {1};
  // Folding an axis of length 0 combines nothing, so all 2 * 3 outputs keep the starting value 9.
  // Folding axis 0 below leaves shape {0, 3}, which has no outputs.
  Array<std::int64_t> r = fold_axes<std::int64_t>(v, axis1, 9, add);
  EXPECT_EQ(sizes(r.shape()), (Sizes{2, 3}));
  EXPECT_EQ(std::move(r).into_vec(), std::vector<std::int64_t>(6, 9));
  const Sizes axis0 = {0};
  EXPECT_TRUE(fold_axes<std::int64_t>(v, axis0, 9, add).is_empty());
}

TEST(FoldAxesTest, WrappingI32AndThirteenRuns) {
  const std::vector<std::int32_t> data = {0x7FFFFFFF, 1};
  const auto v = *View<std::int32_t>::from_shape(data, Sizes{2});
  // Signed overflow is undefined in C++, so the addition goes through unsigned: 0x7FFFFFFF + 1
  // becomes 0x80000000, the smallest int32.
  const auto wrap = [](std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
  };
  const Sizes axis0 = {0};
  EXPECT_EQ(fold_axes<std::int32_t>(v, axis0, 0, wrap).as_span()[0],
            std::numeric_limits<std::int32_t>::min());

  // 13 axes alternating: 13 runs.
  const Sizes shape = {2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2};
  const auto big = iota_vec<std::int64_t>(128);
  const auto bv = *View<std::int64_t>::from_shape(big, shape);
  // These axes all have size 1, so each output folds a single element from 0 and the result must
  // equal the input.
  const Sizes odd = {1, 3, 5, 7, 9, 11};
  EXPECT_EQ(plan_reduction(shape, odd).extents.size(), 13u);
  const Array<std::int64_t> r = fold_axes<std::int64_t>(bv, odd, 0, add);
  EXPECT_TRUE(std::ranges::equal(r.as_span(), big));
}

// The left fold in row-major order of the input, element by element.
Array<float> reference_sum(const View<float>& in, std::span<const std::size_t> axes) {
  // Keeps the axes that are not listed. A listed axis beyond the rank matches no k and so has no
  // effect.
  Shape out;
  for (std::size_t k = 0; k < in.ndim(); ++k)
    if (std::ranges::find(axes, k) == axes.end()) out.push_back(in.shape()[k]);
  Array<float> acc = Array<float>::full(out.span(), 0.5f);
  for_each_index(in.shape(), [&](std::span<const std::size_t> i) {
    Shape o;
    for (std::size_t k = 0; k < i.size(); ++k)
      if (std::ranges::find(axes, k) == axes.end()) o.push_back(i[k]);
    // A reference into the accumulator, so the sum carries over between indices. The visiting
    // order matters because float addition rounds at each step and is not associative.
    float& a = acc.at(o.span());
    a = a + in.at(i);
  });
  return acc;
}

TEST(FoldAxesTest, F32BitsEqualLeftFold) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> value(-1e3f, 1e3f);
  const auto sum = [](float a, float b) { return a + b; };
  for (int round = 0; round < 300; ++round) {
    std::vector<float> storage;
    const View<float> in = testing::random_view<float>(rng, storage, 5, 6);
    // Replaces the bit patterns, which may be NaN or infinite, with finite values scaled by 2^-10
    // to 2^9. Mixed magnitudes make rounding sensitive to the order of addition. Writing in place
    // keeps the view valid.
    for (float& x : storage) x = value(rng) * std::ldexp(1.0f, static_cast<int>(rng() % 20) - 10);
    Sizes axes;
    // Runs one past the last axis, so some rounds list an axis that does not exist and has to be
    // ignored.
    for (std::size_t k = 0; k < in.ndim() + 1; ++k)
      if (rng() % 2 == 0) axes.push_back(k);
    const Array<float> got = fold_axes<float>(in, axes, 0.5f, sum);
    const Array<float> want = reference_sum(in, axes);
    ASSERT_EQ(sizes(got.shape()), sizes(want.shape()));
    for (std::size_t i = 0; i < want.len(); ++i)
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got.as_span()[i]),
                std::bit_cast<std::uint32_t>(want.as_span()[i]))
          << "round " << round;
  }
}

}  // namespace
}  // namespace npu_utils::nd

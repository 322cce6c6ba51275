// The per-axis list helpers: worked rows for each, the wrapping of their
// arithmetic, and the stop of every broken precondition.
#include "npu-utils/src/ndarray/axis_index.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "npu-utils/tests/ndarray/test_support.h"

namespace npu_utils::nd {
namespace {

using testing::stop_text;
using Signed = std::vector<std::int64_t>;
using Unsigned = std::vector<std::size_t>;

// Copies the small-buffer list into a std::vector, so results can be compared with the plain
// vectors of the tables.
template <typename T, std::size_t N>
std::vector<T> vec(const SmallVec<T, N>& v) {
  return std::vector<T>(v.begin(), v.end());
}

TEST(AxisIndexTest, SourceIndicesAndKeptExtents) {
  struct Case {
    const char* name;
    // One column serves both meanings, so each row checks the source index and the kept extent
    // with the same numbers.
    Unsigned values;  // an index, or the extents for the kept extent
    std::vector<Border> pairs;
    Signed source;  // padded_source_index == masked_source_index
    Signed kept;    // masked_kept_extent
  };
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  // The source index is the value minus the first count of its pair, and the kept extent is the
  // value minus the second. In "inside", 2 and 5 give 2 - 1 = 1 and 5 - 2 = 3 for the source, and
  // 2 - 1 = 1 and 5 - 0 = 5 for the extent. Results are signed and not clamped, hence the -2 in
  // "everything masked". The output has one entry per pair, so surplus values are ignored.
  const std::vector<Case> cases = {
      {"two axes", {0, 3}, {{1, 1}, {2, 0}}, {-1, 1}, {-1, 3}},
      {"inside", {2, 5}, {{1, 1}, {2, 0}}, {1, 3}, {1, 5}},
      {"no pairs", {}, {}, {}, {}},
      {"fewer pairs than axes", {4, 7}, {{1, 2}}, {3}, {2}},
      {"negative counts", {5}, {{-2, -3}}, {7}, {8}},
      {"masking at the limit", {5}, {{1, 2}}, {4}, {3}},
      {"past the limit", {6}, {{1, 2}}, {5}, {4}},
      {"everything masked", {3}, {{0, 5}}, {3}, {-2}},
      {"wraps", {0}, {{min, min}}, {min}, {min}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vec(padded_source_index(c.values, c.pairs)), c.source);
    EXPECT_EQ(vec(masked_source_index(c.values, c.pairs)), c.source);
    EXPECT_EQ(vec(masked_kept_extent(c.values, c.pairs)), c.kept);
  }
  // The opposite mismatch stops: with two pairs and one value, the second pair reads index 1 of a
  // list of length 1.
  const Unsigned one = {3};
  const std::vector<Border> two = {{0, 0}, {1, 1}};
  const std::string text = "index out of bounds: the len is 1 but the index is 1";
  EXPECT_EQ(stop_text([&] { (void)padded_source_index(one, two); }), text);
  EXPECT_EQ(stop_text([&] { (void)masked_source_index(one, two); }), text);
  EXPECT_EQ(stop_text([&] { (void)masked_kept_extent(one, two); }), text);
}

TEST(AxisIndexTest, StridedSliceExtents) {
  // The extent is the span divided by the step, rounded up: 0 to 10 by 3 visits 0, 3, 6 and 9, so
  // it is 4. An end at or below the start gives 0.
  const std::vector<SliceRange> ranges = {{0, 10, 3}, {2, 3, 1}, {5, 5, 1},
                                          {5, 5, 2},  {7, 5, 1}, {0, 8, 8}};
  EXPECT_EQ(vec(strided_slice_extent(ranges)), (Unsigned{4, 1, 0, 0, 0, 1}));
  EXPECT_EQ(vec(strided_slice_extent({})), Unsigned{});
  struct Stop {
    SliceRange range;
    const char* text;
  };
  // A range without an end cannot be resolved here, since no axis length is passed in, and a step
  // of 0 would divide by zero. A valid range stands in front of each so that the stop comes from a
  // later entry.
  for (const Stop& s : {Stop{{0, std::nullopt, 1}, "called `Option::unwrap()` on a `None` value"},
                        Stop{{0, 4, 0}, "attempt to divide by zero"}}) {
    const std::vector<SliceRange> one = {{0, 2, 1}, s.range};
    EXPECT_EQ(stop_text([&] { (void)strided_slice_extent(one); }), s.text);
  }
}

TEST(AxisIndexTest, UnsignedStrides) {
  const std::vector<std::ptrdiff_t> strides = {12, 4, 1, 0};
  EXPECT_EQ(vec(strides_to_unsigned(strides)), (Unsigned{12, 4, 1, 0}));
  EXPECT_EQ(vec(strides_to_unsigned({})), Unsigned{});
  // Zero strides pass, but a negative one has no unsigned form and stops instead of wrapping.
  const std::vector<std::ptrdiff_t> negative = {3, -1};
  EXPECT_EQ(stop_text([&] { (void)strides_to_unsigned(negative); }),
            "called `Result::unwrap()` on an `Err` value");
}

TEST(AxisIndexTest, RunLists) {
  const bool set[] = {true, false, true, true};
  EXPECT_EQ(vec(positions_of_set_flags(set, 0)), (Unsigned{0, 2, 3}));
  // The second argument is the number of the first flag, so set flags 0, 2 and 3 are reported as
  // 5, 7 and 8.
  EXPECT_EQ(vec(positions_of_set_flags(set, 5)), (Unsigned{5, 7, 8}));
  EXPECT_EQ(vec(positions_of_set_flags({}, 0)), Unsigned{});

  struct Drop {
    Unsigned values, listed;
    std::size_t start;
    Unsigned kept;
  };
  // Listed axes are numbered from `start`. With start 2 the values 2, 3, 4, 5 are axes 2 to 5, so
  // listing 3 drops the value 3, and listing 1 matches nothing. Order, duplicates and numbers out
  // of range in the list make no difference.
  for (const Drop& d :
       {Drop{{2, 3, 4, 5}, {3, 1, 1}, 0, {2, 4}}, Drop{{2, 3, 4, 5}, {9, 4}, 0, {2, 3, 4, 5}},
        Drop{{2, 3, 4, 5}, {}, 0, {2, 3, 4, 5}}, Drop{{2, 3, 4, 5}, {3, 1}, 2, {2, 4, 5}},
        Drop{{}, {0}, 0, {}}}) {
    EXPECT_EQ(vec(drop_listed_axes(d.values, d.listed, d.start)), d.kept);
  }

  struct Products {
    Unsigned values;
    std::size_t init, count;
    Unsigned out;
  };
  // The products grow from the last value: starting at 1, the values 2, 3, 4 give 1, 4, 12 and
  // then 24. The count is an upper limit, as a list of three values has just four such products.
  for (const Products& p :
       {Products{{2, 3, 4}, 1, 3, {1, 4, 12}}, Products{{2, 3, 4}, 1, 5, {1, 4, 12, 24}},
        Products{{2, 3, 4}, 1, 0, {}}, Products{{}, 1, 1, {1}}, Products{{5, 7}, 2, 2, {2, 14}}}) {
    EXPECT_EQ(vec(running_products_from_last(p.values, p.init, p.count)), p.out);
  }

  const Unsigned listed = {1, 3};
  const Unsigned values = {6, 1, 9};
  // The helper takes values from the front of this span and leaves the rest to the caller. Axes 1
  // and 3 become 0, axes 0 and 2 take 6 and 1, and the 9 remains.
  std::span<const std::size_t> supply = values;
  EXPECT_EQ(vec(zero_at_listed_axes(0, 4, listed, supply)), (Unsigned{6, 0, 1, 0}));
  EXPECT_EQ(std::vector<std::size_t>(supply.begin(), supply.end()), Unsigned{9});
  supply = values;
  // An empty or reversed axis range takes nothing, so the supply keeps its three values.
  EXPECT_EQ(vec(zero_at_listed_axes(3, 3, listed, supply)), Unsigned{});
  EXPECT_EQ(vec(zero_at_listed_axes(4, 2, listed, supply)), Unsigned{});
  EXPECT_EQ(supply.size(), 3u);
  const Unsigned only = {1};
  const Unsigned six = {6};
  std::span<const std::size_t> short_supply = six;
  // Axis 0 uses up the single value and axis 1 is listed, so axis 2 finds the supply empty and
  // stops.
  EXPECT_EQ(stop_text([&] { (void)zero_at_listed_axes(0, 4, only, short_supply); }),
            "called `Option::unwrap()` on a `None` value");
}

}  // namespace
}  // namespace npu_utils::nd

/*
 * Checks the iterator over the cartesian product of index ranges, whose last axis moves fastest. A
 * pass is a run of next() calls that ends with one empty answer, after which the same object
 * starts over, so the tests drain one object several times. The factories from_sizes and
 * from_bounds are checked against the same sequences.
 */
#include "npu-utils/src/multi_product.h"

#include <gtest/gtest.h>

#include <vector>

#include "npu-utils/src/invariant.h"

namespace npu_utils {
namespace {

using Tuple = std::vector<std::size_t>;

// Drains one pass: every tuple up to the first empty answer.
std::vector<Tuple> drain(MultiProduct& p, std::size_t limit = 1000) {
  std::vector<Tuple> out;
  while (auto t = p.next()) {
    out.push_back(*t);
    // The limit ends a sequence that never gives an empty answer, so such a fault shows as a
    // failed comparison instead of a hang.
    if (out.size() > limit) break;
  }
  return out;
}

struct ProductCase {
  const char* name;
  std::vector<IndexRange> ranges;
  std::vector<Tuple> expected;
};

TEST(MultiProduct, YieldsRowMajorTuples) {
  // No ranges at all give one empty tuple, the product of nothing, whereas a single empty range
  // anywhere gives no tuple. A range whose end lies below its start, such as {5, 2}, counts as
  // empty.
  const std::vector<ProductCase> cases = {
      {"sizes 2x3", {{0, 2}, {0, 3}}, {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}},
      {"offset ranges", {{0, 2}, {5, 7}}, {{0, 5}, {0, 6}, {1, 5}, {1, 6}}},
      {"single range", {{3, 6}}, {{3}, {4}, {5}}},
      {"range not at zero first", {{2, 4}, {0, 1}}, {{2, 0}, {3, 0}}},
      {"three axes", {{0, 2}, {0, 1}, {1, 3}}, {{0, 0, 1}, {0, 0, 2}, {1, 0, 1}, {1, 0, 2}}},
      {"no ranges", {}, {{}}},
      {"empty range", {{0, 0}}, {}},
      {"empty range after others", {{0, 3}, {4, 4}}, {}},
      {"reversed range is empty", {{5, 2}, {0, 2}}, {}},
  };
  for (const ProductCase& c : cases) {
    SCOPED_TRACE(c.name);
    MultiProduct p(c.ranges);
    EXPECT_EQ(drain(p), c.expected);
    // After the first empty answer the whole sequence repeats.
    EXPECT_EQ(drain(p), c.expected);
    EXPECT_EQ(drain(p), c.expected);
  }
}

TEST(MultiProduct, EmptyRangeAnswersNoneOnEveryCall) {
  MultiProduct p(std::vector<IndexRange>{{0, 3}, {0, 0}, {0, 2}});
  // With an empty middle range there is no pass to restart, so repeated calls must not produce a
  // tuple either.
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(p.next().has_value());
}

TEST(MultiProduct, FromSizesVisitsTheIndexSpace) {
  const std::vector<std::size_t> sizes = {2, 3};
  MultiProduct p = MultiProduct::from_sizes(sizes);
  EXPECT_EQ(drain(p), (std::vector<Tuple>{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}));
  MultiProduct single = MultiProduct::from_sizes(std::vector<std::size_t>{1});
  // The shortest cycle: one tuple, one empty answer, then the same tuple again.
  EXPECT_EQ(single.next(), Tuple{0});
  EXPECT_FALSE(single.next().has_value());
  EXPECT_EQ(single.next(), Tuple{0});
}

TEST(MultiProduct, ReturnedTuplesAreIndependentCopies) {
  MultiProduct p(std::vector<IndexRange>{{0, 2}, {0, 2}});
  auto first = p.next();
  ASSERT_TRUE(first);
  (*first)[0] = 99;
  (*first)[1] = 99;
  // The caller's writes of 99 must not reach the iterator's own state, or the next tuple would
  // start from them.
  EXPECT_EQ(p.next(), (Tuple{0, 1}));
  EXPECT_EQ(p.next(), (Tuple{1, 0}));
}

TEST(MultiProduct, FromBounds) {
  const std::vector<std::size_t> starts = {2, 0}, ends = {4, 1};
  MultiProduct p = MultiProduct::from_bounds(starts, ends);
  EXPECT_EQ(drain(p), (std::vector<Tuple>{{2, 0}, {3, 0}}));
  const std::vector<std::size_t> short_ends = {4};
  // Two starts against one end is a broken precondition and stops instead of using the shorter
  // length.
  EXPECT_THROW(MultiProduct::from_bounds(starts, short_ends), InvariantViolation);
}

}  // namespace
}  // namespace npu_utils

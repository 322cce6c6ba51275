#include "npu-utils/src/error.h"

#include <gtest/gtest.h>

#include "npu-utils/src/invariant.h"

namespace npu_utils {
namespace {

Result<int> parse_positive(int v) {
  if (v <= 0) return fail("value({}) should be positive", v);
  return v;
}

Result<int> doubled(int v) {
  int x = TRY(parse_positive(v));
  return 2 * x;
}

Result<void> check(int v) {
  TRY(parse_positive(v));
  return {};
}

TEST(Error, TryPropagatesErrorsAndYieldsValues) {
  EXPECT_EQ(doubled(4).value(), 8);
  EXPECT_EQ(doubled(-1).error().message(), "value(-1) should be positive");
  EXPECT_TRUE(check(1).has_value());
  EXPECT_FALSE(check(0).has_value());
}

TEST(Error, ContextAndCauseChain) {
  Error e = Error("outer failure", Error("inner cause")).context("while loading");
  EXPECT_EQ(e.message(), "outer failure");
  EXPECT_EQ(e.to_string(), "while loading");
  EXPECT_EQ(e.chain_string(), "while loading\nouter failure\n\nCaused by:\n    inner cause");
  ASSERT_NE(e.source(), nullptr);
  EXPECT_EQ(e.source()->message(), "inner cause");
}

TEST(Invariant, StopsCarryTheExactText) {
  EXPECT_THROW(
      {
        try {
          checked_div(1, 0);
        } catch (const InvariantViolation& v) {
          EXPECT_STREQ(v.what(), "attempt to divide by zero");
          throw;
        }
      },
      InvariantViolation);
  try {
    checked_rem(7u, 0u);
    FAIL();
  } catch (const InvariantViolation& v) {
    EXPECT_EQ(v.text(), "attempt to calculate the remainder with a divisor of zero");
  }
  try {
    NPU_ASSERT(1 + 1 == 3);
    FAIL();
  } catch (const InvariantViolation& v) {
    EXPECT_EQ(v.text(), "assertion failed: 1 + 1 == 3");
  }
  try {
    equality_failed("2", "1");
    FAIL();
  } catch (const InvariantViolation& v) {
    EXPECT_EQ(v.text(), "assertion failed: `(left == right)`\n  left: `2`,\n right: `1`");
  }
  EXPECT_EQ(checked_div(-7, 2), -3);
  EXPECT_EQ(checked_rem(-7, -1), 0);
}

}  // namespace
}  // namespace npu_utils

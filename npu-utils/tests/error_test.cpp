/*
 * Pins how errors are made, passed on and printed, and the exact texts of invariant stops. Small
 * helpers that fail on demand feed the tests: TRY carries their errors outwards, and contexts and
 * outer records are then wrapped around them. The printed forms are compared whole, with the
 * location spliced in from the error itself. The location tests depend on the physical layout of
 * the source, so lines must not be moved or joined there. Invariant stops are a separate path:
 * they are thrown as InvariantViolation, not returned in a Result.
 */
#include "npu-utils/src/error.h"

#include <cstdint>

#include <gtest/gtest.h>

#include "npu-utils/src/invariant.h"

namespace npu_utils {
namespace {

// Zero counts as a failure too, which the check(0) case below relies on.
Result<int> parse_positive(int v) {
  if (v <= 0) return fail("value({}) should be positive", v);
  return v;
}

Result<int> doubled(int v) {
  // On failure TRY leaves the function with the error; on success it yields the plain value, so x
  // is an int here.
  int x = TRY(parse_positive(v));
  return 2 * x;
}

Result<void> check(int v) {
  // The error moves from a Result<int> into a Result<void>; the value itself is dropped.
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
  // A context goes in front of the message without replacing it: to_string shows the context,
  // message still gives "outer failure", and the source stays the inner error.
  Error e = Error("outer failure", Error("inner cause")).context("while loading");
  EXPECT_EQ(e.message(), "outer failure");
  EXPECT_EQ(e.to_string(), "while loading");
  EXPECT_EQ(e.chain_string(), "while loading\nouter failure\n\nCaused by:\n    inner cause");
  ASSERT_NE(e.source(), nullptr);
  EXPECT_EQ(e.source()->message(), "inner cause");
}

// The line of the call that made a failure, for the location texts below.
Result<int> failing_conversion() {
  return fail("tensor shape({}) should be a projection.", "Unlabeled([2])");
}
// The failing return must stay exactly two lines above this constant, or the location checks
// compare against the wrong line.
constexpr std::uint_least32_t kFailingLine = __LINE__ - 2;

TEST(Error, LocationIsTheInnermostMessagesAndSurvivesWrapping) {
  const Error e = failing_conversion().error();
  EXPECT_EQ(e.location().line(), kFailingLine);
  // The column is taken from the error because its value depends on the compiler; path and line
  // are fixed by the test.
  EXPECT_EQ(e.location_text(), fmt::format("npu-utils/tests/error_test.cpp:{}:{}", kFailingLine,
                                           e.location().column()));
  // Neither a context nor a record in front of it takes a new location.
  const Error twice =
      Error("outer", Error::with_context(failing_conversion(), "inner").error()).context("top");
  EXPECT_EQ(twice.location().line(), kFailingLine);
  // Every way of making a message error records its caller.
  const std::uint_least32_t here = __LINE__;
  // The offsets 1 to 4 count down from the line that sets `here`, so these four checks must keep
  // their order and take one line each.
  EXPECT_EQ(Error::from_message("a").location().line(), here + 1);
  EXPECT_EQ(Error::format("b{}", 1).location().line(), here + 2);
  EXPECT_EQ(fail("c").error().location().line(), here + 3);
  EXPECT_EQ(Error("d").location().line(), here + 4);
}

TEST(Error, WithContextPassesValuesUntouched) {
  auto ok = Error::with_context(Result<int>(3), "never shown");
  EXPECT_EQ(ok.value(), 3);
  auto bad =
      Error::with_context(failing_conversion(), "invalid input tensor shape for LowLevelMax");
  EXPECT_EQ(bad.error().to_string(), "invalid input tensor shape for LowLevelMax");
  // The one-line form joins the context and the message below it with a colon, outermost first.
  EXPECT_EQ(bad.error().one_line(),
            "invalid input tensor shape for LowLevelMax: tensor shape(Unlabeled([2])) should be a "
            "projection.");
}

TEST(Error, PrintedForms) {
  const Error shape =
      Error::with_context(failing_conversion(), "invalid input tensor shape for GetSumOfExps")
          .error();
  // The location holds a line and a column, so it is read from the error rather than spelled out
  // in the expected report.
  const std::string where = shape.location_text();
  EXPECT_EQ(shape.to_string(), "invalid input tensor shape for GetSumOfExps");
  EXPECT_EQ(shape.report(),
            "invalid input tensor shape for GetSumOfExps\n\nCaused by:\n    tensor "
            "shape(Unlabeled([2])) should be a projection.\n\nLocation:\n    " +
                where);
  EXPECT_EQ(shape.debug(),
            "Error { msg: \"invalid input tensor shape for GetSumOfExps\", source: \"tensor "
            "shape(Unlabeled([2])) should be a projection.\" }");
  // Passing true spreads the same fields over indented lines and puts a comma after the last one.
  EXPECT_EQ(shape.debug(true),
            "Error {\n    msg: \"invalid input tensor shape for GetSumOfExps\",\n    source: "
            "\"tensor shape(Unlabeled([2])) should be a projection.\",\n}");

  // Two or more causes are numbered in four columns; continuation lines of
  // a cause are indented by six.
  const Error three = Error("top", Error("middle\nsecond line", Error("bottom")));
  EXPECT_EQ(three.report(),
            "top\n\nCaused by:\n   0: middle\n      second line\n   1: bottom\n\nLocation:\n    " +
                three.location_text());
  // Line breaks inside a message are kept, so the one-line form of a message with several lines
  // still spans several.
  EXPECT_EQ(three.one_line(), "top: middle\nsecond line: bottom");
  // One cause of several lines: each line indented by four.
  EXPECT_EQ(Error("a", Error("b\nc")).report(), "a\n\nCaused by:\n    b\n    c\n\nLocation:\n    " +
                                                    Error("a", Error("b\nc")).location_text());
  // The first 17 characters end just after the "Location:" heading, which leaves the varying path
  // out and shows that no "Caused by" part is printed without a cause.
  EXPECT_EQ(Error("alone").report().substr(0, 17), "alone\n\nLocation:\n");

  // Quotes and line breaks are escaped in the structure form.
  const Error quoted = Error("it's \"x\"\n", Error("in"));
  EXPECT_EQ(quoted.debug(), "Error { msg: \"it\\'s \\\"x\\\"\\n\", source: \"in\" }");
}

TEST(Invariant, StopsCarryTheExactText) {
  // The inner handler checks the text and throws again, so the outer macro can check the type and
  // also fails if nothing was thrown.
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
    // The stop text carries the source spelling of the condition, not its value.
    NPU_ASSERT(1 + 1 == 3);
    FAIL();
  } catch (const InvariantViolation& v) {
    EXPECT_EQ(v.text(), "assertion failed: 1 + 1 == 3");
  }
  try {
    // The first argument is printed as the left side and the second as the right.
    equality_failed("2", "1");
    FAIL();
  } catch (const InvariantViolation& v) {
    EXPECT_EQ(v.text(), "assertion failed: `(left == right)`\n  left: `2`,\n right: `1`");
  }
  // Division truncates toward zero, so -7 / 2 is -3 and not -4.
  EXPECT_EQ(checked_div(-7, 2), -3);
  EXPECT_EQ(checked_rem(-7, -1), 0);
}

}  // namespace
}  // namespace npu_utils

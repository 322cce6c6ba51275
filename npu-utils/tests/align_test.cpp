/*
 * Checks the rounding and division helpers of align.h against small tables of worked values. Each
 * helper is run on ordinary input and on its edges: zero, values already aligned, and values near
 * 2^64. Broken preconditions are seen in two ways. The plain helpers stop, and stop_text turns
 * that stop into a string to compare, while checked_align_up and bytes_to_sram_units return an
 * error object. The last test pins the tag, display text and debug text of those parameter errors.
 */
#include "npu-utils/src/align.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "npu-utils/src/invariant.h"
#include "npu-utils/tests/stop_text.h"

namespace npu_utils {
namespace {

using testing::stop_text;

TEST(Align, AlignUp) {
  struct Case {
    std::uint64_t value, alignment, expected;
  };
  const Case cases[] = {
      {0, 64, 0},
      {1, 64, 64},
      {64, 64, 64},
      {65, 64, 128},
      {10, 3, 12},
      {7, 1, 7},
      {9, 9, 9},
      {0, 1, 0},
      // No overflow detection: within alignment - 1 of 2^64 wraps.
      {std::numeric_limits<std::uint64_t>::max(), 2, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(align_up(c.value, c.alignment), c.expected) << c.value << " to " << c.alignment;
  }
  // The stop text prints the two compared operands, so an alignment of 0 shows as 0 on both sides.
  EXPECT_EQ(stop_text([] { (void)align_up(5, 0); }),
            "assertion failed: `(left != right)`\n  left: `0`,\n right: `0`");
}

TEST(Align, CheckedAlignUpReturnsItsFailures) {
  struct Case {
    std::uint64_t value, alignment;
    std::optional<std::uint64_t> expected;
    const char* text;
  };
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // With an alignment of 2^32, the value 2^64 - 2^32 + 1 would have to round up to 2^64, so it
  // must fail, while one less is already a multiple and comes back unchanged.
  const Case cases[] = {
      {0, 64, 0, ""},
      {65, 64, 128, ""},
      {10, 3, 12, ""},
      {kMax, 1, kMax, ""},
      // The largest multiple of 2^32 is the last that fits.
      {kMax - (std::uint64_t{1} << 32), std::uint64_t{1} << 32, kMax - (std::uint64_t{1} << 32) + 1,
       ""},
      {kMax - (std::uint64_t{1} << 32) + 2, std::uint64_t{1} << 32, std::nullopt,
       "attempt to add with overflow"},
      {kMax, 2, std::nullopt, "attempt to add with overflow"},
      {5, 0, std::nullopt, "assertion failed: `(left != right)`\n  left: `0`,\n right: `0`"},
      {0, 0, std::nullopt, "assertion failed: `(left != right)`\n  left: `0`,\n right: `0`"},
  };
  for (const Case& c : cases) {
    const auto r = checked_align_up(c.value, c.alignment);
    if (c.expected) {
      ASSERT_TRUE(r.has_value()) << c.value << " to " << c.alignment;
      EXPECT_EQ(*r, *c.expected) << c.value << " to " << c.alignment;
    } else {
      ASSERT_FALSE(r.has_value()) << c.value << " to " << c.alignment;
      // The text is read just for rows without an expected value, which is why the successful rows
      // leave it empty.
      EXPECT_EQ(r.error().to_string(), c.text);
    }
  }
}

TEST(Align, RoundUpToPowerOfTwo) {
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 1},
      {1, 1},
      {2, 2},
      {3, 4},
      {64, 64},
      {65, 128},
      {std::uint64_t{1} << 63, std::uint64_t{1} << 63}};
  for (const auto& [size, expected] : cases) {
    EXPECT_EQ(round_up_to_power_of_two(size), expected) << size;
  }
  // Above 2^63 the next power of two is 2^64, which 64 bits cannot hold, so the helper stops
  // instead of wrapping to 0.
  EXPECT_EQ(stop_text([] { round_up_to_power_of_two((std::uint64_t{1} << 63) + 1); }),
            "attempt to add with overflow");
}

TEST(Align, DivideExact) {
  using Pair = std::pair<bool, std::uint64_t>;
  EXPECT_EQ(divide_exact(12, 4), Pair(true, 3));
  // The quotient is still given when the division leaves a rest: 13 / 4 yields 3 with the flag
  // false.
  EXPECT_EQ(divide_exact(13, 4), Pair(false, 3));
  EXPECT_EQ(divide_exact(0, 5), Pair(true, 0));
  EXPECT_EQ(div_exact(13, 4), Pair(false, 3));
  EXPECT_EQ(stop_text([] { (void)div_exact(5, 0); }),
            "attempt to calculate the remainder with a divisor of zero");
}

TEST(Align, SramConversions) {
  EXPECT_EQ(sram_units_to_bytes(3, 32), 96u);
  // The product needs more than 32 bits, so the unit count must be widened before it is
  // multiplied.
  EXPECT_EQ(sram_units_to_bytes(0xFFFFFFFFu, 64), 0xFFFFFFFFull * 64);

  // The first unit count that is refused is 2^30; one unit less still converts.
  const std::uint64_t top = std::uint64_t{1} << 30;
  EXPECT_EQ(bytes_to_sram_units(64, 32), 2u);
  EXPECT_EQ(bytes_to_sram_units(0, 32), 0u);
  EXPECT_EQ(bytes_to_sram_units(32 * (top - 1), 32), top - 1);

  auto misaligned = bytes_to_sram_units(48, 32);
  ASSERT_FALSE(misaligned);
  EXPECT_EQ(misaligned.error(), ParamError::alignment_error(32));
  EXPECT_EQ(misaligned.error().to_string(), "32 alignment is required.");

  auto too_big = bytes_to_sram_units(32 * top, 32);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(), ParamError::try_from_error());
  EXPECT_EQ(too_big.error().to_string(), "TryFromError");

  EXPECT_EQ(stop_text([] { (void)bytes_to_sram_units(64, 0); }),
            "attempt to calculate the remainder with a divisor of zero");
}

TEST(Align, ParamErrorForms) {
  struct Case {
    ParamError e;
    std::size_t tag;
    const char* display;
    const char* debug;
  };
  const Case cases[] = {
      {ParamError::out_of_range("300"), 0, "300 is out of range.", "OutOfRange { value: \"300\" }"},
      {ParamError::apply_error(), 1, "interal application failed.", "ApplyError"},
      {ParamError::alignment_error(8), 2, "8 alignment is required.",
       "AlignmentError { required: 8 }"},
      {ParamError::try_from_error(), 3, "TryFromError", "TryFromError"},
  };
  for (const Case& c : cases) {
    // The tag is the position of the alternative, so reordering the alternatives breaks this check
    // even when the texts stay the same.
    EXPECT_EQ(c.e.index(), c.tag);
    EXPECT_EQ(c.e.to_string(), c.display);
    EXPECT_EQ(fmt::format("{}", c.e), c.display);
    EXPECT_EQ(debug(c.e), c.debug);
  }
}

}  // namespace
}  // namespace npu_utils

/*
 * Checks the fixed-point requantization arithmetic against references written in 128-bit integers,
 * where no intermediate result can overflow. The central operation has three steps: a saturating
 * left shift, a rounding doubling high multiply, and a rounding right shift. Each step's reference
 * is tested alone and then composed to check the whole. The array and per-channel forms are
 * compared with the element form, so the exactness shown for one value carries over to them. The
 * last tests cover turning a real factor into a multiplier and shift, including the factors that
 * cannot be represented.
 */
#include "npu-alu/src/fixed_point.h"

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "npu-alu/tests/test_support.h"
#include "npu-utils/src/invariant.h"

namespace npu_alu {
namespace {

using testing::kMax;
using testing::kMin;
// Exact statements of the definitions in 128-bit arithmetic, written apart
// from the code under test.
__extension__ typedef __int128 I128;
// C++ division truncates toward zero, so a negative inexact quotient is one too high: -5 / 2 gives
// -2 and is corrected to -3.
I128 floor_div(I128 a, I128 b) {
  I128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
// Narrows after the comparison, since casting first would wrap an out-of-range value and hide the
// saturation.
std::int32_t clamp32(I128 v) {
  return v > kMax ? kMax : (v < kMin ? kMin : static_cast<std::int32_t>(v));
}
// a x b / 2^31 to nearest, halves toward +infinity, saturated.
std::int32_t reference_srdhm(std::int32_t a, std::int32_t b) {
  // Adding half the divisor before flooring sends ties upward: 5 x 2^30 is 2.5 and gives 3, while
  // -5 x 2^30 is -2.5 and gives -2. The sole product that needs the clamp is kMin x kMin, which
  // comes to 2^31.
  const I128 p = static_cast<I128>(a) * b;
  return clamp32(floor_div(p + (I128{1} << 30), I128{1} << 31));
}
// x / 2^e to nearest, halves away from zero.
std::int32_t reference_rdbpot(std::int32_t x, unsigned e) {
  if (e == 0) return x;
  // Rounding the magnitude and restoring the sign makes ties symmetric: -5 / 2 becomes -(5 + 1 >>
  // 1) = -3. The value is widened before it is negated because -kMin does not fit in 32 bits.
  const I128 magnitude = x < 0 ? -static_cast<I128>(x) : x;
  const I128 q = (magnitude + (I128{1} << (e - 1))) >> e;
  return static_cast<std::int32_t>(x < 0 ? -q : q);
}

// Every sum and difference of the boundary values, with small nudges.
std::vector<std::int32_t> boundary_values() {
  std::vector<std::int32_t> out;
  const std::int64_t anchors[] = {0,    1,   1 << 15, 1 << 30, (std::int64_t{1} << 30) + (1 << 29),
                                  kMax, kMin};
  for (const std::int64_t a : anchors) {
    for (std::int64_t d = -3; d <= 3; ++d) {
      // Taking both signs can leave the i32 range, as -kMin does, so values are filtered while
      // still 64 bits wide. Some values appear twice, which costs a little time and changes
      // nothing.
      for (const std::int64_t v : {a + d, -a + d}) {
        if (v >= kMin && v <= kMax) out.push_back(static_cast<std::int32_t>(v));
      }
    }
  }
  return out;
}

TEST(DoublingHighMul, WorkedValues) {
  struct Case {
    std::int32_t a, b, want;
  };
  // The pairs with 2^30 multiply by one half and show that ties go toward +infinity: 1 gives 1 but
  // -1 gives 0, and -3 gives -1.
  const Case cases[] = {
      {kMin, kMin, kMax}, {kMax, kMax, 2147483646}, {kMin, kMax, -2147483647},
      {5, 1 << 30, 3},    {-3, 1 << 30, -1},        {-5, 1 << 30, -2},
      {0, kMin, 0},       {1, 1 << 30, 1},          {-1, 1 << 30, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(saturating_rounding_doubling_high_mul(c.a, c.b), c.want) << c.a << " " << c.b;
  }
}

TEST(DoublingHighMul, MatchesTheExactStatementOnBoundaryValues) {
  const auto values = boundary_values();
  for (const auto a : values) {
    for (const auto b : values) {
      ASSERT_EQ(saturating_rounding_doubling_high_mul(a, b), reference_srdhm(a, b))
          << a << " " << b;
    }
  }
  std::mt19937 rng(3);
  for (int i = 0; i < 200000; ++i) {
    const auto a = static_cast<std::int32_t>(rng());
    const auto b = static_cast<std::int32_t>(rng());
    ASSERT_EQ(saturating_rounding_doubling_high_mul(a, b), reference_srdhm(a, b)) << a << " " << b;
  }
}

// Ties here go away from zero, unlike in the doubling multiply: -6 / 4 is -1.5 and gives -2.
// Mixing up the two rules would shift negative results by one.
TEST(RoundingShift, WorkedValuesAndTies) {
  EXPECT_EQ(rounding_divide_by_power_of_two(5, 1), 3);
  EXPECT_EQ(rounding_divide_by_power_of_two(-5, 1), -3);
  EXPECT_EQ(rounding_divide_by_power_of_two(-4, 1), -2);
  EXPECT_EQ(rounding_divide_by_power_of_two(-6, 2), -2);
  EXPECT_EQ(rounding_divide_by_power_of_two(1234, 0), 1234);
  EXPECT_EQ(rounding_divide_by_power_of_two(kMin, 31), -1);
  EXPECT_EQ(rounding_divide_by_power_of_two(1 << 30, 31), 1);  // a half, away from zero
  EXPECT_EQ(rounding_divide_by_power_of_two(-(1 << 30), 31), -1);
  EXPECT_EQ(rounding_divide_by_power_of_two(kMax, 31), 1);
}

TEST(RoundingShift, MatchesTheExactStatementOnBoundaryValues) {
  for (const auto x : boundary_values()) {
    for (unsigned e = 0; e < 32; ++e) {
      ASSERT_EQ(rounding_divide_by_power_of_two(x, e), reference_rdbpot(x, e)) << x << " >> " << e;
    }
  }
}

// A right shift of 32 or more is a broken precondition, not a zero result. The other two calls
// reach the same check through a shift of -32 and through a change of 40 integer bits.
TEST(RoundingShift, ExponentOf32OrMoreStops) {
  try {
    (void)rounding_divide_by_power_of_two(1, 32);
    FAIL();
  } catch (const npu_utils::InvariantViolation& e) {
    EXPECT_EQ(e.text(), "exponent(32) should be less than bit_len(32)");
  }
  EXPECT_THROW((void)multiply_by_quantized_multiplier(1, 1 << 30, -32),
               npu_utils::InvariantViolation);
  EXPECT_THROW((void)rescale_integer_bits(1, 0, 40), npu_utils::InvariantViolation);
}

TEST(MultiplyByQuantizedMultiplier, WorkedValues) {
  struct Case {
    std::int32_t x, multiplier;
    std::int8_t shift;
    std::int32_t want;
  };
  // The multiplier is a fraction of 2^31, so 2^30 means 0.5 and 1610612736 means 0.75. For 1000
  // with shift -3, the multiply gives 750, and 750 / 8 = 93.75 rounds to 94. For 3 with shift 127,
  // the left shift saturates to kMax, and half of that, 1073741823.5, rounds up to kMax / 2 + 1.
  const Case cases[] = {
      {12345, 1 << 30, 1, 12345},   {-7, 1 << 30, 1, -7},
      {1000, 1610612736, -3, 94},   {-1000, 1610612736, -3, -94},
      {kMax, kMax, 1, 2147483646},  {1 << 30, 1 << 30, 2, 1073741824},  // saturated, then halved
      {kMin, 1 << 30, 2, kMin / 2}, {1, kMax, -31, 0},
      {kMax, kMax, -31, 1},         {3, 1 << 30, 127, kMax / 2 + 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(multiply_by_quantized_multiplier(c.x, c.multiplier, c.shift), c.want)
        << c.x << " " << c.multiplier << " " << int{c.shift};
  }
}

TEST(MultiplyByQuantizedMultiplier, IsTheCompositionOfItsExactSteps) {
  const auto values = boundary_values();
  for (const auto x : values) {
    for (const auto m : values) {
      for (const int shift : {-31, -17, -1, 0, 1, 2, 30, 31, 100, 127}) {
        // Past 2^40 every nonzero x is far beyond the i32 range.
        const int left = shift > 0 ? (shift > 40 ? 40 : shift) : 0;
        // Capping the shift at 40 keeps the product within 2^71, well inside 128 bits. Even x = 1
        // becomes 2^40 and still saturates, so the cap does not change the answer.
        const I128 shifted = static_cast<I128>(x) * (I128{1} << left);
        const std::int32_t want =
            reference_rdbpot(reference_srdhm(clamp32(shifted), m), shift < 0 ? -shift : 0);
        ASSERT_EQ(multiply_by_quantized_multiplier(x, m, static_cast<std::int8_t>(shift)), want)
            << x << " " << m << " " << shift;
      }
    }
  }
}

// The reference: the three steps, each as its exact statement.
std::int32_t reference_mbqm(std::int32_t x, std::int32_t m, int shift) {
  // Past 2^40 every nonzero x is far beyond the i32 range.
  const int left = shift > 0 ? (shift > 40 ? 40 : shift) : 0;
  const I128 shifted = static_cast<I128>(x) * (I128{1} << left);
  return reference_rdbpot(reference_srdhm(clamp32(shifted), m), shift < 0 ? -shift : 0);
}

TEST(MultiplyByQuantizedMultiplier, IsTheCompositionOfItsExactStepsOnRandomValues) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<std::int32_t> any(kMin, kMax);
  std::uniform_int_distribution<int> shifts(-31, 40);
  for (int i = 0; i < 200000; ++i) {
    // Uniform 32-bit values are nearly all huge, so every other x is shifted right by 0 to 30 bits
    // to try small magnitudes as well.
    const std::int32_t x = i % 2 ? any(rng) : any(rng) >> (i % 31);
    const std::int32_t m = any(rng);
    const int s = shifts(rng);
    ASSERT_EQ(multiply_by_quantized_multiplier(x, m, static_cast<std::int8_t>(s)),
              reference_mbqm(x, m, s))
        << x << " " << m << " " << s;
  }
}

// The per-channel row form against the element form: rows of every length
// around the eight-lane width, runs of right shifts only (the lanes) and
// runs with left shifts, multipliers of -2^31, in place and apart, one row
// and three.
TEST(MultiplyByQuantizedMultiplier, ChannelRowFormEqualsTheElementForm) {
  std::mt19937 rng(17);
  std::uniform_int_distribution<std::int32_t> any(kMin, kMax);
  std::uniform_int_distribution<int> rights(-31, 0), mixed(-31, 40);
  const std::int32_t edges[] = {0, 1, -1, kMin, kMax, 1 << 30, -(1 << 30)};
  // Covers empty input, lengths just around one group of eight, two full groups, and 67, which is
  // eight groups and three left over.
  for (const std::size_t n : {0, 1, 7, 8, 9, 16, 67}) {
    for (int round = 0; round < 200; ++round) {
      std::vector<std::int32_t> values(n), multipliers(n);
      std::vector<std::int8_t> shifts(n);
      for (std::size_t i = 0; i < n; ++i) {
        values[i] = i % 5 == 0 ? edges[(i + round) % 7] : any(rng) >> (i % 31);
        multipliers[i] = i % 7 == 0 ? edges[(i + 3 * round) % 7] : any(rng);
        // Round 0 mod 3: a left shift somewhere in most runs of eight.
        shifts[i] = static_cast<std::int8_t>(round % 3 == 0 ? mixed(rng) : rights(rng));
      }
      // The doubling multiply's one overflow, (-2^31)^2, which saturates.
      if (n != 0 && round % 2 == 1) values[n / 2] = multipliers[n / 2] = kMin;
      // The fill value 77 makes an element that was never written show up as a mismatch.
      std::vector<std::int32_t> out(n, 77);
      multiply_by_quantized_multiplier(values, multipliers, shifts, out);
      for (std::size_t i = 0; i < n; ++i)
        ASSERT_EQ(out[i], multiply_by_quantized_multiplier(values[i], multipliers[i], shifts[i]))
            << "n " << n << " lane " << i << ": " << values[i] << " " << multipliers[i] << " "
            << int{shifts[i]};
      // The output may be the same storage as the input, so each value must be read before its
      // slot is overwritten.
      multiply_by_quantized_multiplier(values, multipliers, shifts, values);
      ASSERT_EQ(values, out) << "in place, n " << n;
      // Three rows of these channels: each with its channel's pair.
      std::vector<std::int32_t> rows(3 * n), rows_out(3 * n);
      for (std::int32_t& v : rows) v = any(rng) >> (rng() % 32);
      // The input may be longer than the channel lists: element i uses pair i % n, so the lists
      // start again at each row. With n = 0 there are no rows, and the loop below never divides by
      // zero.
      multiply_by_quantized_multiplier(rows, multipliers, shifts, rows_out);
      for (std::size_t i = 0; i < rows.size(); ++i)
        ASSERT_EQ(rows_out[i],
                  multiply_by_quantized_multiplier(rows[i], multipliers[i % n], shifts[i % n]))
            << "n " << n << " at " << i;
    }
  }
  // A shift of -32 stops as the element form does, wherever it lies.
  for (const std::size_t at : {0, 9}) {
    // Twelve elements are one group of eight and a rest of four. Position 0 puts the bad shift in
    // the group and position 9 in the rest, so both paths must detect it.
    std::vector<std::int32_t> values(12, 5), multipliers(12, 1 << 30), out(12);
    std::vector<std::int8_t> shifts(12, -1);
    shifts[at] = -32;
    try {
      multiply_by_quantized_multiplier(values, multipliers, shifts, out);
      FAIL() << at;
    } catch (const npu_utils::InvariantViolation& e) {
      EXPECT_EQ(e.text(), "exponent(32) should be less than bit_len(32)");
    }
  }
}

TEST(MultiplyByQuantizedMultiplier, ArrayFormEqualsTheElementForm) {
  std::mt19937 rng(9);
  std::vector<std::int32_t> input = boundary_values();
  for (int i = 0; i < 2000; ++i) input.push_back(static_cast<std::int32_t>(rng()) >> (rng() % 32));
  // Includes negative multipliers, zero, and kMin, the one that overflows when multiplied by
  // itself.
  for (const std::int32_t multiplier :
       {1 << 30, 1518500250, kMax, -(1 << 30), -1518500250, kMin, 0}) {
    for (int shift = -31; shift <= 40; ++shift) {
      const QuantizedMultiplier m{multiplier, static_cast<std::int8_t>(shift)};
      std::vector<std::int32_t> values = input;
      multiply_by_quantized_multiplier(std::span<std::int32_t>(values), m);
      for (std::size_t i = 0; i < input.size(); ++i) {
        ASSERT_EQ(values[i], multiply_by_quantized_multiplier(input[i], m))
            << input[i] << " " << multiplier << " " << shift;
      }
    }
  }
  // The shift must be rejected before the first element is written, because the array is changed
  // in place and a late exception would leave it half converted.
  std::vector<std::int32_t> untouched{5, 6};
  EXPECT_THROW(multiply_by_quantized_multiplier(std::span<std::int32_t>(untouched),
                                                QuantizedMultiplier{1 << 30, -32}),
               npu_utils::InvariantViolation);
  EXPECT_EQ(untouched, (std::vector<std::int32_t>{5, 6}));
}

TEST(RescaleIntegerBits, WorkedValues) {
  // Moving from 3 integer bits to 0 multiplies by 2^3, so 2^28 becomes 2^31 and saturates to kMax.
  // Gaining integer bits divides with ties away from zero, so 5 / 2 gives 3.
  EXPECT_EQ(rescale_integer_bits(1 << 28, 3, 0), kMax);
  EXPECT_EQ(rescale_integer_bits(5, 0, 1), 3);
  EXPECT_EQ(rescale_integer_bits(-5, 0, 1), -3);
  EXPECT_EQ(rescale_integer_bits(77, 4, 4), 77);
  // (2^29 - 1) x 4 = 2^31 - 4, the last input that still fits. One more saturates on the positive
  // side, while -(2^29) x 4 is exactly kMin and needs no clamping.
  EXPECT_EQ(rescale_integer_bits((1 << 29) - 1, 4, 2), kMax - 3);
  EXPECT_EQ(rescale_integer_bits(1 << 29, 4, 2), kMax);
  EXPECT_EQ(rescale_integer_bits(-((1 << 29) - 1), 4, 2), -(kMax - 3));
  EXPECT_EQ(rescale_integer_bits(-(1 << 29), 4, 2), kMin);
  EXPECT_EQ(rescale_integer_bits(-1, 31, 0), kMin);
  EXPECT_EQ(rescale_integer_bits(0, 31, 0), 0);
}

TEST(CountLeadingSignBits, WorkedValuesAndEveryPowerOfTwo) {
  EXPECT_EQ(count_leading_sign_bits(0), 31);
  EXPECT_EQ(count_leading_sign_bits(-1), 31);
  EXPECT_EQ(count_leading_sign_bits(1), 30);
  EXPECT_EQ(count_leading_sign_bits(-(1 << 30)), 1);
  EXPECT_EQ(count_leading_sign_bits((1 << 30) - 1), 1);
  EXPECT_EQ(count_leading_sign_bits(kMin), 0);
  EXPECT_EQ(count_leading_sign_bits(kMax), 0);
  // The count is the number of bits below the sign that equal it.
  for (const auto x : boundary_values()) {
    int want = 0;
    const bool sign = x < 0;
    // Walks down from bit 30 and stops at the first bit that differs from the sign. For -(2^30)
    // bit 30 is set and bit 29 is clear, so the count is 1; for 0 and -1 no bit differs and it
    // reaches 31.
    for (int bit = 30; bit >= 0 && (((x >> bit) & 1) != 0) == sign; --bit) ++want;
    ASSERT_EQ(count_leading_sign_bits(x), want) << x;
  }
}

TEST(QuantizeMultiplier, WorkedValues) {
  struct Case {
    double real;
    std::int32_t multiplier;
    int shift;
  };
  // A pair stands for multiplier x 2^(shift - 31), so 1.0 is 2^30 with shift 1. Reals that would
  // need a shift below -31 become (0, 0): 2^-32 is the smallest power of two kept and 2^-33 is
  // gone. A positive fraction that rounds up to 2^31 does not fit, so it is halved to 2^30 and the
  // shift goes up by one.
  const Case cases[] = {
      {0.0, 0, 0},
      {-0.0, 0, 0},
      {0.5, 1073741824, 0},
      {1.0, 1073741824, 1},
      {0.75, 1610612736, 0},
      {-0.75, -1610612736, 0},
      {std::ldexp(1.0, -32), 1073741824, -31},
      {std::ldexp(1.0, -33), 0, 0},
      {1.0 - std::ldexp(1.0, -40), 1073741824, 1},  // the fraction rounds up to 2^31
      {-(1.0 - std::ldexp(1.0, -40)), kMin, 0},     // -2^31 fits: kept, exponent unchanged
      {-1.0, -1073741824, 1},
      {std::ldexp(1.0, 126), 1073741824, 127},
      {std::ldexp(0.75, 127), 1610612736, 127},
      {std::numeric_limits<double>::denorm_min(), 0, 0},
  };
  for (const auto& c : cases) {
    const auto m = try_quantize_multiplier(c.real);
    ASSERT_TRUE(m.has_value()) << c.real;
    EXPECT_EQ(m->multiplier, c.multiplier) << c.real;
    EXPECT_EQ(m->shift, c.shift) << c.real;
  }
}

TEST(QuantizeMultiplier, UnrepresentableRealsAreErrors) {
  const double inf = std::numeric_limits<double>::infinity();
  // The shift is stored in 8 bits and stops at 127; 2^127 would need 128. The two infinities fail
  // with different messages, so the sign matters for the text as well as for the value.
  const struct {
    double real;
    const char* text;
  } cases[] = {
      {inf, "assertion failed: q <= (1 << 31)"},
      {-inf, "called `Result::unwrap()` on an `Err` value"},
      {std::ldexp(1.0, 127), "called `Result::unwrap()` on an `Err` value"},
      {-std::ldexp(1.0, 200), "called `Result::unwrap()` on an `Err` value"},
      {std::numeric_limits<double>::max(), "called `Result::unwrap()` on an `Err` value"},
      // Just below 2^127: the fraction rounds up and the exponent reaches 128.
      {std::ldexp(1.0 - std::ldexp(1.0, -40), 127), "called `Result::unwrap()` on an `Err` value"},
      // NaN, of either sign, is no factor at all.
      {std::numeric_limits<double>::quiet_NaN(), kNanFactor.data()},
      {-std::numeric_limits<double>::quiet_NaN(), kNanFactor.data()},
  };
  for (const auto& c : cases) {
    const auto m = try_quantize_multiplier(c.real);
    ASSERT_FALSE(m.has_value()) << c.real;
    EXPECT_EQ(m.error().message(), c.text) << c.real;
    // The throwing form must fail with the same text as the form that returns an error.
    try {
      (void)quantize_multiplier(c.real);
      ADD_FAILURE() << c.real;
    } catch (const npu_utils::InvariantViolation& e) {
      EXPECT_EQ(e.text(), c.text);
    }
  }
}

// Random reals over the whole representable range come back within half a
// unit of the multiplier's last place: |m x 2^(shift - 31) - real| <=
// 2^(shift - 32); the multiplier's magnitude lies in [2^30, 2^31], the sign
// is kept, and a negative real mirrors its magnitude's multiplier.
TEST(QuantizeMultiplier, ReconstructsRandomRealsWithinHalfAUnit) {
  // Fractions in [0.5, 1) with exponents from -31 to 127 span magnitudes from 2^-32 up to just
  // below 2^127.
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> fraction(0.5, 1.0);
  std::uniform_int_distribution<int> exponent(-31, 127);
  for (int i = 0; i < 500000; ++i) {
    double real = std::ldexp(fraction(rng), exponent(rng));
    if (i % 2 == 1) real = -real;
    const auto m = try_quantize_multiplier(real);
    if (!m) {
      // Only magnitudes that round up to 2^127 may fail.
      ASSERT_GE(std::fabs(real), std::ldexp(1.0 - std::ldexp(1.0, -32), 127)) << real;
      continue;
    }
    const long double rebuilt = std::ldexp(static_cast<long double>(m->multiplier), m->shift - 31);
    const long double error = std::fabs(rebuilt - static_cast<long double>(real));
    ASSERT_LE(error, std::ldexp(1.0L, m->shift - 32)) << real;
    // Widened before taking the absolute value, because the multiplier may be -2^31, whose
    // magnitude does not fit in 32 bits.
    ASSERT_GE(std::abs(static_cast<std::int64_t>(m->multiplier)), std::int64_t{1} << 30) << real;
    ASSERT_EQ(m->multiplier < 0, real < 0) << real;
    if (real < 0) {
      const auto positive = try_quantize_multiplier(-real);
      ASSERT_TRUE(positive.has_value());
      ASSERT_EQ(positive->shift, m->shift) << real;
      if (m->multiplier != kMin) {
        ASSERT_EQ(-m->multiplier, positive->multiplier) << real;
      }
    }
  }
  // Below 2^-32 (rounded) everything is (0, 0).
  for (int i = 0; i < 10000; ++i) {
    const double tiny = std::ldexp(fraction(rng), -32 - static_cast<int>(rng() % 1000));
    // A value this close to 2^-32 rounds up to it and gets a nonzero multiplier, so it is left out
    // of the check for zero.
    if (tiny >= std::ldexp(1.0 - std::ldexp(1.0, -32), -32)) continue;
    ASSERT_EQ(try_quantize_multiplier(tiny).value(), QuantizedMultiplier{}) << tiny;
  }
}

}  // namespace
}  // namespace npu_alu

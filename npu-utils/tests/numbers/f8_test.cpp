/*
 * Checks the conversions of two 8-bit float formats, f8_e5 and f8_e4, to and from f32 and f64.
 * Hand-picked values pin rounding ties, overflow, signed zeros and NaN. All 256 codes are then
 * decoded against a value computed from the bit layout and encoded back, and random f32 values are
 * encoded against a slower reference. The formats differ at the top: f8_e5 overflows into
 * infinity, while f8_e4 has none and stops at its largest finite value.
 */
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "npu-utils/src/numbers/f8.h"
#include "npu-utils/tests/numbers/reference_rounding.h"

namespace npu_utils {
namespace {

constexpr float kFloatInf = std::numeric_limits<float>::infinity();
// Negation sets the sign bit, which the encoders are expected to drop: the results are 0x7E and
// 0x7F, not 0xFE and 0xFF.
const float kNegNaN = -std::numeric_limits<float>::quiet_NaN();

struct EncodeCase {
  float value;
  std::uint8_t code;
};

TEST(F8E5, EncodesFromF32) {
  // The largest finite value is 57344 and the next step would be 65536. Their midpoint 61440 is a
  // tie that goes to the even code 0x7C, infinity, while 61439 still rounds down. At the bottom
  // one step is 2^-16, so 2^-17 is a tie between 0 and 1 and becomes 0.
  const EncodeCase cases[] = {
      {1.0f, 0x3C},
      {-1.0f, 0xBC},
      {57344.0f, 0x7B},
      {61439.0f, 0x7B},
      {61440.0f, 0x7C},
      {-61440.0f, 0xFC},
      {1e9f, 0x7C},
      {kFloatInf, 0x7C},
      {-kFloatInf, 0xFC},
      {std::ldexp(1.0f, -16), 0x01},
      {std::ldexp(1.0f, -17), 0x00},
      {std::ldexp(1.5f, -17), 0x01},
      {std::ldexp(3.0f, -17), 0x02},  // tie between 1 and 2 steps: even
      {std::ldexp(5.0f, -17), 0x02},  // tie between 2 and 3 steps: even
      {1.125f, 0x3C},                 // tie: even
      {1.375f, 0x3E},                 // tie: even
      {-0.0f, 0x80},
      {std::ldexp(1.0f, -140), 0x00},  // f32 subnormal
      {-std::ldexp(1.0f, -140), 0x80},
      {kNegNaN, 0x7E},
      {std::numeric_limits<float>::quiet_NaN(), 0x7E},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f8_e5::from_f32(c.value).to_bits(), c.code) << c.value;
  }
}

TEST(F8E4, EncodesFromF32) {
  // The largest finite value is 448, code 0x7E, and the code after it is NaN. Anything larger,
  // infinity included, therefore stays at 0x7E and must not round up into 0x7F. The smallest step
  // is 2^-9, so 2^-10 is a tie that goes to 0.
  const EncodeCase cases[] = {
      {1.0f, 0x38},
      {448.0f, 0x7E},
      {464.0f, 0x7E},
      {465.0f, 0x7E},
      {1e9f, 0x7E},
      {kFloatInf, 0x7E},
      {-kFloatInf, 0xFE},
      {-500.0f, 0xFE},
      {std::ldexp(1.0f, -9), 0x01},
      {std::ldexp(1.0f, -10), 0x00},
      {std::ldexp(1.5f, -10), 0x01},
      {std::ldexp(3.0f, -10), 0x02},
      {1.0625f, 0x38},  // tie: even
      {1.1875f, 0x3A},  // tie: even
      {-0.0f, 0x80},
      {kNegNaN, 0x7F},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f8_e4::from_f32(c.value).to_bits(), c.code) << c.value;
  }
}

TEST(F8, DecodesSpecialCodes) {
  // Comparing bits is needed because NaN equals nothing, and it also shows that both signs of NaN
  // decode to the same positive quiet NaN.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(f8_e4::from_bits(0x7F).to_f32()), 0x7FC00000u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(f8_e4::from_bits(0xFF).to_f32()), 0x7FC00000u);
  EXPECT_EQ(f8_e4::from_bits(0xFE).to_f32(), -448.0f);
  EXPECT_EQ(f8_e4::min_value().to_f64(), -448.0);
  // Also by bits, since -0.0 == 0.0 would hide a lost sign.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(f8_e4::from_bits(0x80).to_f32()), 0x80000000u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(f8_e5::from_bits(0xFD).to_f32()), 0x7FC00000u);
  EXPECT_EQ(f8_e5::from_bits(0xFC).to_f32(), -kFloatInf);
  EXPECT_EQ(f8_e5::from_bits(0x7C).to_f64(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(f8_e5::from_bits(0x7B).to_f32(), 57344.0f);
  EXPECT_EQ(f8_e5::neg_infinity().to_bits(), 0xFC);
}

// Every code's decoded value, computed from the layout independently of the
// tables; and every non-NaN code re-encodes to itself.
TEST(F8, EveryCodeDecodesExactlyAndReencodes) {
  // The counter is wider than a code because an 8-bit one would wrap to 0 and never reach 256.
  for (std::uint32_t code = 0; code < 256; ++code) {
    const auto bits = static_cast<std::uint8_t>(code);
    const double sign = (code & 0x80) ? -1.0 : 1.0;
    const f8_e4 a = f8_e4::from_bits(bits);
    // With the sign bit masked off, f8_e4 has a single NaN code, 0x7F. NaN codes are not encoded
    // back, since 0xFF would return as 0x7F.
    if ((code & 0x7F) == 0x7F) {
      EXPECT_TRUE(a.is_nan());
      EXPECT_TRUE(std::isnan(a.to_f64()));
    } else {
      EXPECT_EQ(a.to_f64(), sign * testing::decode_positive(code & 0x7F, 4, 3)) << code;
      EXPECT_EQ(std::signbit(a.to_f32()), (code & 0x80) != 0) << code;
      EXPECT_EQ(f8_e4::from_f32(a.to_f32()).to_bits(), bits) << code;
      EXPECT_EQ(f8_e4::from_f64(a.to_f64()).to_bits(), bits) << code;
    }
    const f8_e5 b = f8_e5::from_bits(bits);
    // Here 0x7C is infinity and 0x7D to 0x7F are NaN.
    if ((code & 0x7F) > 0x7C) {
      EXPECT_TRUE(b.is_nan());
      EXPECT_TRUE(std::isnan(b.to_f32()));
    } else {
      const double magnitude = (code & 0x7F) == 0x7C ? std::numeric_limits<double>::infinity()
                                                     : testing::decode_positive(code & 0x7F, 5, 2);
      EXPECT_EQ(b.to_f64(), sign * magnitude) << code;
      EXPECT_EQ(std::signbit(b.to_f32()), (code & 0x80) != 0) << code;
      EXPECT_EQ(f8_e5::from_f32(b.to_f32()).to_bits(), bits) << code;
      EXPECT_EQ(f8_e5::from_f64(b.to_f64()).to_bits(), bits) << code;
    }
  }
}

// Encoding of random f32 values against a search over the decoded values:
// f8_e5 overflows into infinity like an IEEE format; f8_e4 saturates.
TEST(F8, EncodingMatchesReferenceOnRandomValues) {
  std::mt19937 rng(5);
  for (int i = 0; i < 400000; ++i) {
    // Exponents from 2^-20 to 2^18 (f32 fields 107..145) with random
    // fractions, so both formats' subnormal, normal and overflow ranges are hit.
    const std::uint32_t bits =
        (rng() & 0x80000000u) | (107u + rng() % 39) << 23 | (rng() & 0x7FFFFFu);
    // The exponent field stays below 255, so x is finite and the reference needs no case for NaN.
    const float x = std::bit_cast<float>(bits);
    const std::uint8_t sign = std::signbit(x) ? 0x80 : 0x00;
    const double a = std::fabs(static_cast<double>(x));
    ASSERT_EQ(f8_e5::from_f32(x).to_bits(), testing::reference_ieee_narrow(x, 5, 2))
        << std::hexfloat << x;
    // The search covers magnitudes up to 0x7E, so larger ones are set to that code first and the
    // sign bit is added afterwards.
    const std::uint32_t e4 = a > 448.0 ? 0x7E : testing::nearest_code(a, 0x7E, [](std::uint32_t c) {
      return testing::decode_positive(c, 4, 3);
    });
    ASSERT_EQ(f8_e4::from_f32(x).to_bits(), sign | e4) << std::hexfloat << x;
  }
}

TEST(F8, FromF64RoundsToF32First) {
  // 1.125 + 2^-30 rounds to the f32 tie 1.125, which then goes to the even
  // code 1.0; rounding once would give 1.25.
  const double above_tie = 1.125 + std::ldexp(1.0, -30);
  EXPECT_EQ(f8_e5::from_f64(above_tie).to_bits(), 0x3C);
  // 2^-20 is large enough to survive in an f32, so this value lies above the tie and rounds up to
  // 1.25, code 0x3D.
  EXPECT_EQ(f8_e5::from_f32(1.125f + std::ldexp(1.0f, -20)).to_bits(), 0x3D);
  const double e4_above_tie = 1.0625 + std::ldexp(1.0, -30);
  EXPECT_EQ(f8_e4::from_f64(e4_above_tie).to_bits(), 0x38);
  // Past the f32 range a double becomes an f32 infinity first.
  EXPECT_EQ(f8_e5::from_f64(1e300).to_bits(), 0x7C);
  // The f32 infinity then saturates in f8_e4, keeping its sign.
  EXPECT_EQ(f8_e4::from_f64(-1e300).to_bits(), 0xFE);
  EXPECT_EQ(f8_e4::from_f64(std::numeric_limits<double>::quiet_NaN()).to_bits(), 0x7F);
}

TEST(F8, EqualityComparesCodesAndPrintsValues) {
  // Equality is that of the codes, not of floats: NaN equals itself and the two zeros differ.
  EXPECT_EQ(f8_e4::nan(), f8_e4::from_bits(0x7F));
  EXPECT_NE(f8_e4::from_bits(0x00), f8_e4::from_bits(0x80));
  EXPECT_EQ(f8_e5::from_f32(2.0f), f8_e5::from_bits(0x40));
  EXPECT_EQ(fmt::format("{}", f8_e4::from_bits(0x38)), "1");
  EXPECT_EQ(debug(f8_e4::from_bits(0x38)), "1.0");
  // Code 0x01 is 2^-16. Formatting writes it as a plain decimal, while debug switches to an
  // exponent and keeps ".0" on whole numbers.
  EXPECT_EQ(fmt::format("{}", f8_e5::from_bits(0x01)), "0.000015258789");
  EXPECT_EQ(debug(f8_e5::from_bits(0x01)), "1.5258789e-5");
  EXPECT_EQ(fmt::format("{}", f8_e5::neg_infinity()), "-inf");
  EXPECT_EQ(debug(f8_e4::nan()), "NaN");
}

}  // namespace
}  // namespace npu_utils

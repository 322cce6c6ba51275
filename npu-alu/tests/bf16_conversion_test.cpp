/*
 * Pins the conversions between binary32, binary64 and bf16 to exact bit patterns. Two tables cover
 * the narrowing that flushes subnormals and the widening that normalizes, and a test between them
 * sets both beside the bf16 type's own conversions on inputs where the results part. Results are
 * compared as bits, since a float comparison would fail on equal NaNs and miss the sign of a zero.
 */
#include "npu-alu/src/bf16_conversion.h"

#include <bit>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "npu-utils/src/numbers/bf16.h"

namespace npu_alu {
namespace {

// Gives exact control over NaN payloads and subnormals, which decimal literals cannot express
// well.
float from_bits(std::uint32_t b) {
  return std::bit_cast<float>(b);
}

TEST(F32ToBf16Bits, CanonicalNaNAndFlushedSubnormals) {
  struct Case {
    float x;
    std::uint16_t want;
  };
  // A bf16 step at 1.0 is 2^-7. 1.01171875 is 1 + 1.5 steps, a tie that goes up to the even
  // 0x3F82; the next two inputs lie one float step above a tie and one below 0x3F81. The largest
  // finite floats round to infinity, and NaNs lose sign and payload.
  const Case cases[] = {
      {1.0f, 0x3F80},
      {1.00390625f, 0x3F80},  // tie to even
      {1.01171875f, 0x3F82},
      {1.0039063692092896f, 0x3F81},
      {1.0078123807907104f, 0x3F81},
      {0.0f, 0x0000},
      {-0.0f, 0x8000},
      {from_bits(0x00000001u), 0x0000},
      {from_bits(0x007FFFFFu), 0x0000},
      {from_bits(0x807FFFFFu), 0x8000},
      {from_bits(0x00800000u), 0x0080},
      {std::numeric_limits<float>::infinity(), 0x7F80},
      {-std::numeric_limits<float>::infinity(), 0xFF80},
      {from_bits(0x7F7FFFFFu), 0x7F80},
      {from_bits(0xFF7FFFFFu), 0xFF80},
      {from_bits(0x7FC00000u), 0x7FC0},
      {from_bits(0xFFC00001u), 0x7FC0},
      {from_bits(0x7F800001u), 0x7FC0},
      {from_bits(0xFFFFFFFFu), 0x7FC0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f32_to_bf16_bits(c.x), c.want) << std::hex << std::bit_cast<std::uint32_t>(c.x);
  }
}

// The five bf16 conversions differ exactly where they are meant to.
TEST(Bf16Conversions, EachKeepsItsOwnRule) {
  using npu_utils::bf16;
  // 2^-127 has the float pattern 0x00400000, whose upper half 0x0040 represents it exactly, so
  // only flushing can turn it into zero.
  const float subnormal = std::ldexp(1.0f, -127);
  EXPECT_EQ(bf16::from_f32(subnormal).to_bits(), 0x0040);  // nearest even keeps it
  EXPECT_EQ(f32_to_bf16_bits(subnormal), 0x0000);          // flushed
  EXPECT_EQ(bf16::from_f32(from_bits(0xFFC00000u)).to_bits(), 0xFFC0);
  EXPECT_EQ(f32_to_bf16_bits(from_bits(0xFFC00000u)), 0x7FC0);
  // The 2^-40 term fits a double but lies below the upper word's last fraction bit, 2^-20, and
  // below float precision. Both routes therefore see an exact tie and go to the even 0x3F80; with
  // 2^-20 instead, the value rounds up.
  const double above_tie = 1.0 + std::ldexp(1.0, -8) + std::ldexp(1.0, -40);
  EXPECT_EQ(bf16::from_f64(above_tie).to_bits(), 0x3F80);                      // upper word
  EXPECT_EQ(bf16::from_f32(static_cast<float>(above_tie)).to_bits(), 0x3F80);  // f32 tie
  EXPECT_EQ(bf16::from_f64(1.0 + std::ldexp(1.0, -8) + std::ldexp(1.0, -20)).to_bits(), 0x3F81);
  // Plain widening moves the 16 bits up unchanged, payload and subnormal included; the normalized
  // form replaces the NaN and flushes the subnormal.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(bf16::from_bits(0x7F81).to_f32()), 0x7FC10000u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(bf16_to_f32_normalized(0x7F81)), 0x7FC00000u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(bf16::from_bits(0x0001).to_f32()), 0x00010000u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(bf16_to_f32_normalized(0x0001)), 0u);
}

TEST(Bf16ToF32Normalized, WorkedBits) {
  struct Case {
    std::uint16_t b;
    std::uint32_t want;
  };
  // Flushing keeps the sign, so 0x8001 becomes -0, whereas a negative NaN such as 0xFFC1 becomes
  // the positive quiet one. 0x0080, the smallest normal, must survive.
  const Case cases[] = {
      {0x3F80, 0x3F800000u}, {0x0080, 0x00800000u}, {0x0001, 0u},          {0x8001, 0x80000000u},
      {0x8000, 0x80000000u}, {0x7F80, 0x7F800000u}, {0xFF80, 0xFF800000u}, {0x7F81, 0x7FC00000u},
      {0x7FC0, 0x7FC00000u}, {0xFFC1, 0x7FC00000u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(bf16_to_f32_normalized(c.b)), c.want) << std::hex << c.b;
  }
}

}  // namespace
}  // namespace npu_alu

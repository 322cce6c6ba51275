/*
 * Checks the signed 4-bit integer and the type that packs two of them into one byte. Inputs are
 * clamped to -8..7, a single value takes a whole byte in sign-extended form, and the pair type
 * splits and rebuilds bytes without loss. The exhaustive nibble test works out its expected values
 * with plain integer arithmetic, then holds the pair type to the same readers.
 */
#include <cstdint>

#include <gtest/gtest.h>

#include "npu-utils/src/numbers/i4.h"

namespace npu_utils {
namespace {

TEST(I4, SaturatesFromI32) {
  const std::pair<std::int32_t, int> cases[] = {
      {-9, -8}, {8, 7},          {-8, -8},       {7, 7},   {0, 0},
      {-1, -1}, {INT32_MIN, -8}, {INT32_MAX, 7}, {-7, -7},
  };
  for (auto [in, out] : cases) {
    EXPECT_EQ(i4::saturating_from_i32(in).to_i32(), out) << in;
  }
}

TEST(I4, LimitsAndStorage) {
  EXPECT_EQ(i4::min_value().to_i32(), -8);
  EXPECT_EQ(i4::min_value().to_bits(), 0xF8);  // held sign-extended
  EXPECT_EQ(i4::max_value().to_bits(), 0x07);
  EXPECT_EQ(i4::min_value().to_f64(), -8.0);
  EXPECT_EQ(i4::from_bits(0xFF).to_i32(), -1);
  EXPECT_LT(i4::min_value(), i4::max_value());
  i4 array[3] = {};
  // Single values are not packed: three of them take three bytes.
  EXPECT_EQ(sizeof array, 3u);
  EXPECT_EQ(array[2].to_i32(), 0);
}

TEST(I4, ReadsEveryNibbleSignExtended) {
  for (int byte = 0; byte < 256; ++byte) {
    const auto b = static_cast<std::uint8_t>(byte);
    const int low = byte & 0xF, high = byte >> 4;
    // A nibble of 8 or more has its sign bit set, so 16 is subtracted: byte 0x9C gives low 12 - 16
    // = -4 and high 9 - 16 = -7.
    EXPECT_EQ(i4::from_low_nibble(b).to_i32(), low >= 8 ? low - 16 : low) << byte;
    EXPECT_EQ(i4::from_high_nibble(b).to_i32(), high >= 8 ? high - 16 : high) << byte;
    // A di4 reads the same halves and packs back to the same byte.
    const di4 d = di4::from_bits(b);
    EXPECT_EQ(d.low(), i4::from_low_nibble(b));
    EXPECT_EQ(d.high(), i4::from_high_nibble(b));
    EXPECT_EQ(di4::from_halves(d.low(), d.high()).to_bits(), b);
  }
}

TEST(Di4, ReplacesOneHalfAndKeepsTheOther) {
  const di4 d =
      di4::from_bits(0).with_low(i4::saturating_from_i32(-1)).with_high(i4::saturating_from_i32(3));
  EXPECT_EQ(d.to_bits(), 0x3F);
  EXPECT_EQ(d.low().to_i32(), -1);
  EXPECT_EQ(d.high().to_i32(), 3);
  // Both replacements start from the unchanged 0x3F; -8 is nibble 0x8, which gives 0x38 in the low
  // half and 0x8F in the high half.
  EXPECT_EQ(d.with_low(i4::min_value()).to_bits(), 0x38);
  EXPECT_EQ(d.with_high(i4::min_value()).to_bits(), 0x8F);
  EXPECT_EQ(di4::min_value().to_bits(), 0x88);
  EXPECT_EQ(di4::from_halves(i4::min_value(), i4::min_value()), di4::min_value());
  EXPECT_EQ(di4::from_halves(i4::saturating_from_i32(-2), i4::saturating_from_i32(5)).to_bits(),
            0x5E);
}

TEST(I4, Printing) {
  EXPECT_EQ(fmt::format("{}", i4::min_value()), "-8");
  EXPECT_EQ(debug(i4::saturating_from_i32(5)), "5");
  EXPECT_EQ(debug(std::vector<i4>{i4::min_value(), i4::max_value()}), "[-8, 7]");
  // The low half is printed first, the reverse of its place in the hex digits.
  EXPECT_EQ(fmt::format("{}", di4::from_bits(0x3F)), "(-1, 3)");
  EXPECT_EQ(debug(di4::min_value()), "(-8, -8)");
}

}  // namespace
}  // namespace npu_utils

/*
 * Checks the dot product model against an independent reference computed in doubles, then against
 * hand-worked lanes for zeros, infinities, NaNs, group sizes and the masked maximum. Operands are
 * 64 raw bytes, read as 32 bf16 lanes or 64 eight-bit lanes according to the mode. Random tests
 * fill two operands, run them through dot, and compare each result word with reference_group,
 * which decodes lanes through lane_info. That reference covers finite sums, so tests that mix in
 * infinities or NaNs settle those groups first. The last test goes through the bridge, which adds
 * length and mode checks around the same operation.
 */
#include "npu-alu/src/units/dot_product_unit.h"

#include <array>
#include <bit>
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "npu-alu/src/ve_bridge.h"
#include "npu-alu/tests/test_support.h"
#include "npu-ir-common/src/element_type.h"
#include "npu-utils/src/numbers/bf16.h"
#include "npu-utils/src/numbers/f8.h"

namespace npu_alu {
namespace {

using Operand = std::array<std::uint8_t, 64>;
using npu_utils::bf16;
using npu_utils::f8_e4;
using npu_utils::f8_e5;

using testing::bits;

// Lanes are little-endian: lane 3 fills bytes 6 and 7, low byte first. The 8-bit modes read the
// same array one byte per lane.
void set_bf16(Operand& o, int lane, std::uint16_t w) {
  o[2 * lane] = static_cast<std::uint8_t>(w);
  o[2 * lane + 1] = static_cast<std::uint8_t>(w >> 8);
}
std::uint16_t bf16_bits(float f) {
  return bf16::from_f32(f).to_bits();
}

// Takes levels before flag so that flag can default to 0, while the model takes flag first. Both
// are std::uint8_t, so swapping them would compile without complaint. Flag 0 sums products; flag 1
// selects the masked maximum.
std::array<std::uint32_t, 32> dot(const Operand& a, const Operand& b, std::uint8_t mode,
                                  std::uint8_t levels, std::uint8_t flag = 0) {
  return fp_dot_product_model(a, b, mode, flag, levels);
}

// Reference over finite lanes, from the lanes' real values: each product is
// aligned to the unit 2^(Emax - K) with ties away from zero (dropped from 31
// units of exponent below), summed exactly, then rounded once to 24 bits,
// flushed below 2^-126 and infinite from 2^128.
struct LaneInfo {
  double value;
  int exponent;  // biased exponent field, 1 for an 8-bit subnormal
  // For bf16 this is also set for subnormals, which the unit reads as zeros; for the 8-bit formats
  // it is set for true zeros alone.
  bool zero;
};
LaneInfo lane_info(std::uint8_t mode, const Operand& o, int lane) {
  if (mode == kDotModeBf16) {
    const auto w = static_cast<std::uint16_t>(o[2 * lane] | o[2 * lane + 1] << 8);
    const int e = (w >> 7) & 0xFF;
    // The sign survives the flush to zero because a group made up of negative zeros must give -0.
    const double zero = (w & 0x8000) != 0 ? -0.0 : 0.0;
    return {e == 0 ? zero : static_cast<double>(bf16::from_bits(w).to_f32()), e, e == 0};
  }
  const std::uint8_t c = o[lane];
  const int frac_bits = mode == kDotModeF8E4 ? 3 : 2;
  // The sign bit is masked off first, so the shift leaves just the exponent field: 1.0 in f8_e4 is
  // 0x38, giving 7.
  const int e = (c & 0x7F) >> frac_bits;
  const double v =
      mode == kDotModeF8E4 ? f8_e4::from_bits(c).to_f64() : f8_e5::from_bits(c).to_f64();
  return {v, e == 0 ? 1 : e, (c & 0x7F) == 0};
}
std::uint32_t reference_group(std::uint8_t mode, const Operand& a, const Operand& b, int first,
                              int count) {
  // Each offset is twice the format's exponent bias plus 28: 2 x 7 + 28 = 42, 2 x 15 + 28 = 58 and
  // 2 x 127 + 28 = 282. The largest product is thus held in units 28 binary places below its
  // leading exponent; for 1.0 x 1.0 in f8_e4, Emax is 14 and the unit is 2^-28.
  const int unit_offset = mode == kDotModeF8E4 ? 42 : (mode == kDotModeF8E5 ? 58 : 282);
  int emax = 0;
  bool all_zero = true, all_negative = true;
  for (int k = first; k < first + count; ++k) {
    const LaneInfo x = lane_info(mode, a, k), y = lane_info(mode, b, k);
    const bool zero = x.zero || y.zero;
    const bool negative = std::signbit(x.value) != std::signbit(y.value);
    // A zero product must not raise emax, however large its other factor; otherwise the small real
    // products beside it would lose bits in the alignment.
    all_zero &= zero;
    all_negative &= zero && negative;
    if (!zero) emax = std::max(emax, x.exponent + y.exponent);
  }
  if (all_zero) return all_negative ? 0x80000000u : 0u;
  double sum = 0;
  for (int k = first; k < first + count; ++k) {
    const LaneInfo x = lane_info(mode, a, k), y = lane_info(mode, b, k);
    // Two significands multiply to less than 4, so a product 31 exponents down is below 4 x 2^28 /
    // 2^31 = 0.5 units and would round to 0 anyway. At 30 down it may still round to 1 and must
    // stay.
    if (x.zero || y.zero || emax - (x.exponent + y.exponent) >= 31) continue;
    // std::round sends halves away from zero whatever the rounding mode. Each term is an integer
    // of at most 2^30, so even 64 of them add up exactly in a double.
    sum += std::round(std::ldexp(x.value * y.value, unit_offset - emax));
  }
  // Nonzero products that cancel give +0, whatever their signs; -0 comes from the all-zero case
  // above or from the flush below.
  if (sum == 0) return 0;
  int e = 0;
  // frexp leaves the magnitude of m in [0.5, 1), so scaling by 2^24 puts exactly 24 bits before
  // the point. nearbyint then rounds ties to even in the default rounding mode, unlike the
  // alignment step.
  const double m = std::frexp(sum, &e);
  const double rounded = std::ldexp(std::nearbyint(std::ldexp(m, 24)), e - 24 + emax - unit_offset);
  // The test uses the rounded value, so a sum just under 2^-126 that rounds up to it stays normal.
  // What passes has at most 24 significant bits, and the cast to float cannot round it again.
  if (std::fabs(rounded) < std::ldexp(1.0, -126)) return std::signbit(rounded) ? 0x80000000u : 0u;
  return bits(static_cast<float>(rounded));  // overflow gives infinity
}

// Finite does not mean nonzero: zeros and subnormals of either format can be drawn, so the random
// tests reach the unit's zero handling too.
Operand random_finite_operand(std::mt19937& rng, std::uint8_t mode) {
  Operand o{};
  for (int lane = 0; lane < (mode == kDotModeBf16 ? 32 : 64); ++lane) {
    if (mode == kDotModeBf16) {
      std::uint16_t w = 0;
      do {
        // Exponents clustered so that groups mostly align without loss.
        const int e =
            rng() % 8 == 0 ? static_cast<int>(rng() % 255) : 120 + static_cast<int>(rng() % 16);
        // The mask 0x807F keeps a random sign and fraction and leaves the exponent field clear for
        // e.
        w = static_cast<std::uint16_t>((rng() & 0x807F) | e << 7);
      } while (((w >> 7) & 0xFF) == 0xFF);
      set_bf16(o, lane, w);
    } else {
      std::uint8_t c = 0;
      // Rejects the encodings that are not finite: in E4M3 just the all-ones pattern of either
      // sign, in E5M2 every pattern with a full exponent, which is an infinity or a NaN.
      do {
        c = static_cast<std::uint8_t>(rng());
      } while (mode == kDotModeF8E4 ? (c & 0x7F) == 0x7F : (c & 0x7C) == 0x7C);
      o[lane] = c;
    }
  }
  return o;
}

TEST(DotProductUnit, MatchesTheValueStatementOnRandomFiniteOperands) {
  std::mt19937 rng(41);
  for (const std::uint8_t mode : {kDotModeF8E4, kDotModeF8E5, kDotModeBf16}) {
    const int lanes = mode == kDotModeBf16 ? 32 : 64;
    // The largest level puts all lanes in a single group: 2^5 = 32 bf16 lanes or 2^6 = 64
    // eight-bit lanes.
    const int max_levels = mode == kDotModeBf16 ? 5 : 6;
    for (int i = 0; i < 3000; ++i) {
      const Operand a = random_finite_operand(rng, mode);
      const Operand b = random_finite_operand(rng, mode);
      const auto levels = static_cast<std::uint8_t>(i % (max_levels + 1));
      const auto got = dot(a, b, mode, levels);
      const int group = 1 << levels;
      // At level 0 the 8-bit modes have 64 one-lane groups but the result has 32 words, so the
      // groups of lanes 32 to 63 are not reported. At the other end, words beyond the last group
      // must be 0.
      const int groups = std::min(lanes >> levels, 32);
      for (int j = 0; j < 32; ++j) {
        const std::uint32_t want = j < groups ? reference_group(mode, a, b, j * group, group) : 0u;
        ASSERT_EQ(got[j], want) << "mode " << int{mode} << " levels " << int{levels} << " group "
                                << j;
      }
    }
  }
}

TEST(DotProductUnit, ZerosInfinitiesAndNaNs) {
  // Lanes left unset are +0 x +0, so they neither disturb the groups under test nor make one
  // negative.
  Operand a{}, b{};
  // Mode 4, level 1: lanes (0, 1) form group 0, (2, 3) group 1, ...
  set_bf16(a, 0, bf16_bits(-0.0f)), set_bf16(b, 0, bf16_bits(1.0f));
  set_bf16(a, 1, bf16_bits(-2.0f)), set_bf16(b, 1, bf16_bits(0.0f));
  set_bf16(a, 2, bf16_bits(1.0f)), set_bf16(b, 2, bf16_bits(1.0f));
  set_bf16(a, 3, bf16_bits(-1.0f)), set_bf16(b, 3, bf16_bits(1.0f));
  set_bf16(a, 4, 0x7FC0), set_bf16(b, 4, bf16_bits(-0.0f));  // 0 x NaN: +0 whatever the signs
  set_bf16(a, 5, 0xFF80), set_bf16(b, 5, bf16_bits(0.0f));   // 0 x -inf: -0
  set_bf16(a, 6, 0x7F80), set_bf16(b, 6, bf16_bits(1.0f));
  set_bf16(a, 7, 0x7F80), set_bf16(b, 7, bf16_bits(-1.0f));  // +inf and -inf: NaN
  set_bf16(a, 8, 0x7F80), set_bf16(b, 8, bf16_bits(-1.0f));
  set_bf16(a, 9, bf16_bits(3.0f)), set_bf16(b, 9, bf16_bits(1.0f));  // one infinity wins
  set_bf16(a, 10, 0x0001), set_bf16(b, 10, bf16_bits(-1.0f));        // bf16 subnormal: a zero
  set_bf16(a, 11, 0x8000), set_bf16(b, 11, bf16_bits(1.0f));
  set_bf16(a, 12, 0x7FA0), set_bf16(b, 12, bf16_bits(1.0f));  // NaN product
  set_bf16(a, 13, bf16_bits(1.0f)), set_bf16(b, 13, bf16_bits(1.0f));
  const auto r = dot(a, b, kDotModeBf16, 1);
  EXPECT_EQ(r[0], 0x80000000u);  // every product a negative zero
  EXPECT_EQ(r[1], 0u);           // +1 and -1 cancel to +0
  EXPECT_EQ(r[2], 0u);           // +0 (zero x NaN, whatever the signs) and -0
  EXPECT_EQ(r[3], 0x7FC00000u);
  EXPECT_EQ(r[4], 0xFF800000u);
  EXPECT_EQ(r[5], 0x80000000u);
  EXPECT_EQ(r[6], 0x7FC00000u);
  // 32 lanes in pairs make 16 groups, so the upper half of the result stays zero.
  for (int j = 16; j < 32; ++j) EXPECT_EQ(r[j], 0u);
  // Level 0 makes each lane its own group, which shows a single product's result without a
  // neighbour: lane 4 is +0 although its factors' signs differ, while lane 5 keeps its -0.
  const auto single = dot(a, b, kDotModeBf16, 0);
  EXPECT_EQ(single[4], 0u);
  EXPECT_EQ(single[5], 0x80000000u);
  EXPECT_EQ(single[10], 0x80000000u);
  EXPECT_EQ(single[12], 0x7FC00000u);
  EXPECT_EQ(single[13], bits(1.0f));
}

// Zeros, subnormals, infinities and NaNs among finite bf16 lanes, at every
// level: a group with a NaN product, or infinities of both signs, gives the
// canonical NaN; one with infinities of one sign that infinity; one of
// zero products only a zero, negative when every product is -0 (a zero
// beside a NaN is +0); any other group the value statement's sum.
TEST(DotProductUnit, Bf16SpecialLanesAmongFiniteOnes) {
  std::mt19937 rng(43);
  // In order: both zeros, two subnormals that count as zeros, both infinities, a quiet NaN, and
  // two signaling NaNs of opposite sign.
  const std::uint16_t specials[] = {0x0000, 0x8000, 0x0001, 0x807F, 0x7F80,
                                    0xFF80, 0x7FC0, 0xFFA1, 0x7F81};
  const auto exp_of = [](std::uint16_t w) { return (w >> 7) & 0xFF; };
  const auto is_nan = [&](std::uint16_t w) { return exp_of(w) == 0xFF && (w & 0x7F) != 0; };
  const auto word = [](const Operand& o, int lane) {
    return static_cast<std::uint16_t>(o[2 * lane] | o[2 * lane + 1] << 8);
  };
  for (int i = 0; i < 4000; ++i) {
    Operand a = random_finite_operand(rng, kDotModeBf16);
    Operand b = random_finite_operand(rng, kDotModeBf16);
    // Between 0 and 5 words are overwritten, so some groups stay fully finite; a later one may
    // land on the same lane as an earlier one.
    const int sprinkled = static_cast<int>(rng() % 6);
    for (int s = 0; s < sprinkled; ++s)
      set_bf16(rng() % 2 == 0 ? a : b, static_cast<int>(rng() % 32),
               specials[rng() % std::size(specials)]);
    const auto levels = static_cast<std::uint8_t>(i % 6);
    const auto got = dot(a, b, kDotModeBf16, levels);
    const int group = 1 << levels;
    for (int j = 0; j < 32 >> levels; ++j) {
      bool nan = false, pos_inf = false, neg_inf = false, all_zero = true, all_neg_zero = true;
      for (int k = j * group; k < (j + 1) * group; ++k) {
        const std::uint16_t x = word(a, k), y = word(b, k);
        const bool negative = ((x ^ y) & 0x8000) != 0;
        // The zero test must come before the NaN and infinity tests, because a zero factor beats
        // both here: 0 x inf is a signed zero, not the NaN that IEEE multiplication gives.
        if (exp_of(x) == 0 || exp_of(y) == 0) {
          all_neg_zero &= negative && !is_nan(x) && !is_nan(y);
          continue;
        }
        all_zero = all_neg_zero = false;
        if (is_nan(x) || is_nan(y))
          nan = true;
        else if (exp_of(x) == 0xFF || exp_of(y) == 0xFF)
          (negative ? neg_inf : pos_inf) = true;
      }
      // The order matters: a NaN outranks infinities, and infinities outrank finite sums. When
      // reference_group is reached, any infinity or NaN left in the group sits beside a zero
      // factor, and the reference skips such lanes.
      std::uint32_t want = 0;
      if (nan || (pos_inf && neg_inf))
        want = 0x7FC00000u;
      else if (pos_inf || neg_inf)
        want = neg_inf ? 0xFF800000u : 0x7F800000u;
      else if (all_zero)
        want = all_neg_zero ? 0x80000000u : 0u;
      else
        want = reference_group(kDotModeBf16, a, b, j * group, group);
      ASSERT_EQ(got[j], want) << "case " << i << " levels " << int{levels} << " group " << j;
    }
  }
}

TEST(DotProductUnit, EightBitSubnormalsCountAndLevelsSelectGroups) {
  Operand a{}, b{};
  a.fill(f8_e4::from_f32(1.0f).to_bits());
  b.fill(f8_e4::from_f32(0.5f).to_bits());
  a[0] = 0x01;  // 2^-9, a subnormal that counts
  b[0] = f8_e4::from_f32(1.0f).to_bits();
  const auto single = dot(a, b, kDotModeF8E4, 0);
  EXPECT_EQ(single[0], bits(std::ldexp(1.0f, -9)));
  for (int j = 1; j < 32; ++j) EXPECT_EQ(single[j], bits(0.5f));
  // All 64 lanes form one group: 63 products of 0.5 make 31.5, and lane 0 adds 2^-9. The sum fits
  // in 24 bits, so nothing is lost to rounding.
  const auto all = dot(a, b, kDotModeF8E4, 6);
  EXPECT_EQ(all[0], bits(31.5f + std::ldexp(1.0f, -9)));
  for (int j = 1; j < 32; ++j) EXPECT_EQ(all[j], 0u);
  EXPECT_EQ(dot(a, b, 7, 0), (std::array<std::uint32_t, 32>{}));  // undefined mode: nothing
  // Level 7 would need groups of 128 lanes, more than an operand holds, and the result is all
  // zeros.
  EXPECT_EQ(dot(a, b, kDotModeF8E4, 7), (std::array<std::uint32_t, 32>{}));
}

// With flag 1 the second operand is a mask rather than a factor: a lane of a takes part when its
// word in b has any bit set. The test is on bits, not on value, which is why -0 enables a lane.
TEST(DotProductUnit, MaskedMaximum) {
  Operand a{}, b{};
  const std::uint16_t values[] = {bf16_bits(-3.0f), bf16_bits(2.0f), bf16_bits(-0.0f),
                                  bf16_bits(0.0f),  bf16_bits(5.0f), bf16_bits(7.0f),
                                  0x7FC1,           bf16_bits(1.0f)};
  for (int lane = 0; lane < 8; ++lane) set_bf16(a, lane, values[lane]);
  for (int lane = 0; lane < 8; ++lane) set_bf16(b, lane, 0x8000);  // -0 enables its lane
  set_bf16(b, 5, 0);                                               // 7.0 disabled
  const auto r = dot(a, b, kDotModeBf16, 1, 1);
  EXPECT_EQ(r[0], bits(2.0f));
  EXPECT_EQ(r[1], 0u);  // -0 and +0: +0
  EXPECT_EQ(r[2], bits(5.0f));
  EXPECT_EQ(r[3], 0x7FC00000u);  // an enabled NaN lane
  EXPECT_EQ(r[4], 0xFF800000u);  // no enabled lane: -inf
  const auto single = dot(a, b, kDotModeBf16, 0, 1);
  EXPECT_EQ(single[5], 0xFF800000u);  // disabled lane alone
  EXPECT_EQ(single[6], 0x7FC00000u);  // NaN made canonical
  // The same bytes are read in two formats. As f8_e4, 0x7F is a NaN and takes over the pair of
  // lanes 0 and 1; as f8_e5 at level 0, lane 1 stands alone and gives its -2.0.
  Operand c{}, d{};
  c[0] = 0x7F, c[1] = f8_e5::from_f32(-2.0f).to_bits();
  d[0] = 1, d[1] = 1;
  EXPECT_EQ(dot(c, d, kDotModeF8E4, 1, 1)[0], 0x7FC00000u);
  EXPECT_EQ(dot(c, d, kDotModeF8E5, 0, 1)[1], bits(-2.0f));
}

TEST(VectorEngineBridge, DotProductChecks) {
  Operand a{}, b{};
  a.fill(f8_e4::from_f32(1.0f).to_bits());
  b.fill(f8_e4::from_f32(2.0f).to_bits());
  // The length shifted right by the level gives the number of words: 32 >> 5 is one word, the sum
  // of 32 products of 1.0 x 2.0. Below, 16 >> 5 gives none, which is an error, and 64 >> 1 gives
  // the full 32.
  const auto one = hw_fp_dot_product(a, b, 32, {kDotModeF8E4, 5, 0});
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(*one, (std::vector<std::int32_t>{static_cast<std::int32_t>(bits(64.0f))}));
  EXPECT_EQ(hw_fp_dot_product(a, b, 16, {kDotModeF8E4, 5, 0}).error().message(),
            "assertion failed: `(left != right)`\n  left: `0`,\n right: `0`");
  EXPECT_EQ(hw_fp_dot_product(a, b, 64, {1, 1, 0}).error().message(),
            "internal error: entered unreachable code");
  EXPECT_FALSE(hw_fp_dot_product(std::span(a).first(63), b, 64, {kDotModeF8E4, 1, 0}).has_value());
  EXPECT_FALSE(hw_fp_dot_product(a, b, 128, {kDotModeF8E4, 1, 0}).has_value());  // 64 words
  // Level 6 asks for groups of 64 lanes, but an operand holds 32 bf16 lanes.
  EXPECT_FALSE(hw_fp_dot_product(a, b, 64, {kDotModeBf16, 6, 0}).has_value());
  EXPECT_EQ(hw_fp_dot_product(a, b, 64, {kDotModeF8E4, 1, 0}).value().size(), 32u);

  using npu_ir_common::ElementKind;
  EXPECT_EQ(dot_product_mode(ElementKind::Float8e4m3).value(), 2);
  EXPECT_EQ(dot_product_mode(ElementKind::Float8e5m2).value(), 3);
  EXPECT_EQ(dot_product_mode(ElementKind::Bfloat16).value(), 4);
  // Int8 does map to a mode, yet mode 1 is the one the floating-point call above refuses, so a
  // valid result here does not mean that hw_fp_dot_product accepts it.
  EXPECT_EQ(dot_product_mode(ElementKind::Int8).value(), 1);
  EXPECT_EQ(dot_product_mode(ElementKind::Int4).value(), 0);
  EXPECT_EQ(dot_product_mode(ElementKind::DoubleInt4).value(), 0);
  EXPECT_EQ(dot_product_mode(ElementKind::Float32).error().message(),
            "internal error: entered unreachable code");
}

}  // namespace
}  // namespace npu_alu

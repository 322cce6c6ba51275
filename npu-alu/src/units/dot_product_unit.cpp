// Lane decoding, products with their classes, group alignment and rounding,
// and the masked maximum.
#include "npu-alu/src/units/dot_product_unit.h"

#include <algorithm>
#include <bit>

#include "npu-alu/src/units/float_class.h"
#include "npu-utils/src/numbers/f8.h"

namespace npu_alu {

namespace {

using units::ClassWord;
using units::FloatClass;

// One lane as the unit decodes it: class and sign, integer significand and
// biased exponent (1 for an 8-bit subnormal).
struct Lane {
  ClassWord cls;
  // The scale is fixed by the format: 1.0 has significand 8 in both 8-bit formats and 128 in
  // bfloat16. A zero lane keeps 0 here and in the exponent, and its class alone decides how it is
  // treated.
  std::int64_t significand = 0;
  int exponent = 0;
};

// e4m3 has no infinity: magnitude 0x7F is its one NaN pattern per sign, and the other codes with
// exponent field 15 are ordinary finite values. For example 0x3C has exponent 7 and fraction 4,
// giving significand 12, which is 1.5 in eighths.
Lane decode_e4m3(std::uint8_t b) {
  const bool negative = (b & 0x80) != 0;
  const int magnitude = b & 0x7F;
  const int exp = magnitude >> 3;
  const int frac = magnitude & 7;
  if (magnitude == 0x7F) return {{negative, FloatClass::Nan}, 8 + frac, exp};
  if (magnitude == 0) return {{negative, FloatClass::Zero}, 0, 0};
  // A subnormal has no hidden bit but shares the scale of exponent field 1, so returning 1 here
  // lets it align with normal lanes without a special case.
  if (exp == 0) return {{negative, FloatClass::Finite}, frac, 1};
  return {{negative, FloatClass::Finite}, 8 + frac, exp};
}

// The significand is doubled to match e4m3's scale of eighths, so both 8-bit formats can share one
// fixed shift. For example 0x3E has exponent 15 and fraction 2, giving (4 + 2) * 2 = 12, again
// 1.5.
Lane decode_e5m2(std::uint8_t b) {
  const bool negative = (b & 0x80) != 0;
  const int magnitude = b & 0x7F;
  const int exp = magnitude >> 2;
  const int frac = magnitude & 3;
  if (exp == 31)
    return {{negative, frac != 0 ? FloatClass::Nan : FloatClass::Infinity}, (4 + frac) * 2, exp};
  if (magnitude == 0) return {{negative, FloatClass::Zero}, 0, 0};
  if (exp == 0) return {{negative, FloatClass::Finite}, frac * 2, 1};
  return {{negative, FloatClass::Finite}, (4 + frac) * 2, exp};
}

Lane decode_bf16(std::uint16_t w) {
  const bool negative = (w & 0x8000) != 0;
  const int exp = (w >> 7) & 0xFF;
  const int frac = w & 0x7F;
  if (exp == 255)
    return {{negative, frac != 0 ? FloatClass::Nan : FloatClass::Infinity}, 128 + frac, exp};
  // Every value with exponent field 0, subnormals included, is a zero.
  if (exp == 0) return {{negative, FloatClass::Zero}, 0, 0};
  return {{negative, FloatClass::Finite}, 128 + frac, exp};
}

// The class of a lane product (symmetric): a zero wins over everything, a
// zero times a NaN being +0; NaN beats infinity; the sign is the xor of the
// signs except for NaN products (+).
ClassWord product_class(ClassWord a, ClassWord b) {
  const bool sign = a.negative != b.negative;
  // Zero has to be tested before NaN and infinity: an infinity times a zero is thus a signed zero
  // here, where IEEE arithmetic would give NaN.
  if (a.kind == FloatClass::Zero || b.kind == FloatClass::Zero) {
    if (a.kind == FloatClass::Nan || b.kind == FloatClass::Nan) return {false, FloatClass::Zero};
    return {sign, FloatClass::Zero};
  }
  if (a.kind == FloatClass::Nan || b.kind == FloatClass::Nan) return {false, FloatClass::Nan};
  if (a.kind == FloatClass::Infinity || b.kind == FloatClass::Infinity)
    return {sign, FloatClass::Infinity};
  return {sign, FloatClass::Finite};
}

// The group's class from its products' classes, in closed form.
ClassWord group_class(std::span<const ClassWord> classes) {
  // The two all_ flags start true and are cleared by the first product that breaks them, so the
  // caller must pass at least one class. Groups hold 2^levels lanes, which guarantees that.
  bool nan = false, pos_inf = false, neg_inf = false, all_zero = true, all_neg_zero = true;
  for (const ClassWord c : classes) {
    nan |= c.kind == FloatClass::Nan;
    pos_inf |= c.kind == FloatClass::Infinity && !c.negative;
    neg_inf |= c.kind == FloatClass::Infinity && c.negative;
    all_zero &= c.kind == FloatClass::Zero;
    all_neg_zero &= c.kind == FloatClass::Zero && c.negative;
  }
  // NaN is decided first because infinities of both signs also make NaN. The zero result is -0
  // only when every product is -0; a single +0 makes it +0.
  if (nan || (pos_inf && neg_inf)) return {false, FloatClass::Nan};
  if (pos_inf || neg_inf) return {neg_inf, FloatClass::Infinity};
  if (all_zero) return {all_neg_zero, FloatClass::Zero};
  return {false, FloatClass::Finite};
}

struct ModeInfo {
  int lanes;
  int max_levels;
  int fixed_shift;  // products scaled by 2^fixed_shift
  int exp_bias;     // biased result exponent = Emax - Z + exp_bias
};

// The shifts bring a finite product below 2^30 in each mode (15 * 15 * 2^22 or 255 * 255 * 2^14).
// The biases then agree: 1.0 x 1.0 is 2^28 scaled, with exponent 14 + 148, 30 + 132 or 254 - 92,
// each 162. The default case is bfloat16, since fp_dot_product_model has already turned away other
// modes.
ModeInfo mode_info(std::uint8_t mode) {
  switch (mode) {
    case kDotModeF8E4:
      return {64, 6, 22, 148};
    case kDotModeF8E5:
      return {64, 6, 22, 132};
    default:
      return {32, 5, 14, -92};
  }
}

Lane decode(std::uint8_t mode, std::span<const std::uint8_t, 64> operand, int lane) {
  const auto i = static_cast<std::size_t>(lane);
  switch (mode) {
    case kDotModeF8E4:
      return decode_e4m3(operand[i]);
    case kDotModeF8E5:
      return decode_e5m2(operand[i]);
    default:
      return decode_bf16(static_cast<std::uint16_t>(operand[2 * i] | operand[2 * i + 1] << 8));
  }
}

// Two passes are needed because the alignment distance depends on the largest exponent of the
// whole group. In e4m3, 1.0 x 1.0 + 0.5 x 1.0 gives two values of 2^28 with exponents 14 and 13;
// the second moves down one place, and the sum 3 * 2^27 stands for 1.5.
std::uint32_t dot_group(std::uint8_t mode, const ModeInfo& info,
                        std::span<const std::uint8_t, 64> lhs,
                        std::span<const std::uint8_t, 64> rhs, int first, int count) {
  std::array<ClassWord, 64> classes{};
  std::array<std::int64_t, 64> values{};
  std::array<int, 64> exponents{};
  int emax = 0;
  for (int k = 0; k < count; ++k) {
    const Lane a = decode(mode, lhs, first + k);
    const Lane b = decode(mode, rhs, first + k);
    classes[k] = product_class(a.cls, b.cls);
    if (classes[k].kind == FloatClass::Zero) continue;  // value 0, exponent 0
    const std::int64_t p = a.significand * b.significand;
    values[k] = (classes[k].negative ? -p : p) * (std::int64_t{1} << info.fixed_shift);
    exponents[k] = a.exponent + b.exponent;
    // Zero products have been skipped by now, so they cannot raise emax. NaN and infinite ones
    // can, but the group then returns its special result before emax is used.
    emax = std::max(emax, exponents[k]);
  }
  const ClassWord cls =
      group_class(std::span<const ClassWord>(classes.data(), static_cast<std::size_t>(count)));
  if (cls.kind != FloatClass::Finite) return units::special_result(cls);
  std::int64_t sum = 0;  // |sum| < 2^37
  for (int k = 0; k < count; ++k) {
    if (classes[k].kind == FloatClass::Zero) continue;
    const int d = emax - exponents[k];
    // A value below 2^30 moved down 31 places is less than half a unit, so it adds nothing to the
    // sum.
    if (d >= 31) continue;
    sum += units::align_round(values[k], d);
  }
  return units::round_sum_to_f32(sum, emax + info.exp_bias, 36);
}

// dot_group for bfloat16 lanes in one pass: the same classes, products,
// alignment and rounding, with the lane decoding and the group's class
// folded into the loop (the model's hottest call in the contractions).
std::uint32_t dot_group_bf16(std::span<const std::uint8_t, 64> lhs,
                             std::span<const std::uint8_t, 64> rhs, int first, int count) {
  // Left uninitialised: finite products are packed to the front, and the last loop reads just the
  // first `finite` entries. 32 entries suffice because a bfloat16 group has at most 2^5 lanes.
  std::array<std::int64_t, 32> values;
  std::array<int, 32> exponents;
  int finite = 0, emax = 0;
  bool nan = false, pos_inf = false, neg_inf = false, all_zero = true, all_neg_zero = true;
  for (int k = first; k < first + count; ++k) {
    const auto i = static_cast<std::size_t>(2 * k);
    const unsigned wa = lhs[i] | unsigned{lhs[i + 1]} << 8;
    const unsigned wb = rhs[i] | unsigned{rhs[i + 1]} << 8;
    const int ea = static_cast<int>((wa >> 7) & 0xFF), eb = static_cast<int>((wb >> 7) & 0xFF);
    const bool negative = ((wa ^ wb) & 0x8000u) != 0;
    const bool a_nan = ea == 255 && (wa & 0x7F) != 0, b_nan = eb == 255 && (wb & 0x7F) != 0;
    // Exponent field 0 covers subnormals as well as zeros, as in decode_bf16. This test precedes
    // the one for 255 so that a zero also wins over an infinity. Changes to the class rules must
    // be made both here and in product_class and group_class.
    if (ea == 0 || eb == 0) {  // a zero product, +0 beside a NaN
      all_neg_zero = all_neg_zero && negative && !a_nan && !b_nan;
      continue;
    }
    all_zero = all_neg_zero = false;
    if (ea == 255 || eb == 255) {
      if (a_nan || b_nan)
        nan = true;
      else
        (negative ? neg_inf : pos_inf) = true;
      continue;
    }
    const std::int64_t p = std::int64_t{128 + static_cast<int>(wa & 0x7F)} *
                           std::int64_t{128 + static_cast<int>(wb & 0x7F)};
    // For 1.5 x -2.0 the significands are 192 and 128 and the exponents 127 and 128, so the entry
    // is -24576 * 2^14 with exponent 255.
    values[static_cast<std::size_t>(finite)] = (negative ? -p : p) * (std::int64_t{1} << 14);
    exponents[static_cast<std::size_t>(finite)] = ea + eb;
    emax = std::max(emax, ea + eb);
    ++finite;
  }
  if (nan || (pos_inf && neg_inf)) return 0x7FC00000u;
  if (pos_inf || neg_inf) return neg_inf ? 0xFF800000u : 0x7F800000u;
  if (all_zero) return all_neg_zero ? 0x80000000u : 0u;
  std::int64_t sum = 0;  // |sum| < 2^37
  for (int k = 0; k < finite; ++k) {
    const int d = emax - exponents[static_cast<std::size_t>(k)];
    if (d < 31) sum += units::align_round(values[static_cast<std::size_t>(k)], d);
  }
  return units::round_sum_to_f32(sum, emax - 92, 36);
}

// Sign-magnitude order of binary32 patterns as an unsigned key: negative
// values by decreasing magnitude, -0, +0, positive values by increasing
// magnitude.
std::uint32_t order_key(std::uint32_t bits) {
  // Inverting a negative pattern reverses its order and clears the top bit, placing it below all
  // positives: -inf maps to 0x007FFFFF, -0 to 0x7FFFFFFF, +0 to 0x80000000 and 1.0 to 0xBF800000.
  // NaNs get no meaningful place, so max_group tracks them separately.
  return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

// The right operand serves as a mask tested by its bits, not its value, so a lane holding the
// pattern of -0 is enabled. A disabled lane competes as -inf, and a NaN in it is ignored.
std::uint32_t max_group(std::uint8_t mode, std::span<const std::uint8_t, 64> lhs,
                        std::span<const std::uint8_t, 64> rhs, int first, int count) {
  bool nan = false;
  std::uint32_t best = 0xFF800000u;  // a group with no enabled lane gives -inf
  for (int k = 0; k < count; ++k) {
    const auto lane = static_cast<std::size_t>(first + k);
    std::uint32_t value = 0xFF800000u;
    bool enabled = false;
    if (mode == kDotModeBf16) {
      const auto word = static_cast<std::uint32_t>(lhs[2 * lane] | lhs[2 * lane + 1] << 8);
      enabled = (rhs[2 * lane] | rhs[2 * lane + 1]) != 0;
      if (enabled) {
        // A bfloat16 word is the upper half of a binary32 pattern, so shifting converts it
        // exactly. Subnormals become the zero of their sign first, matching the dot product.
        value = (word & 0x7F80u) == 0 ? (word & 0x8000u) << 16 : word << 16;
        nan |= decode_bf16(static_cast<std::uint16_t>(word)).cls.kind == FloatClass::Nan;
      }
    } else {
      enabled = rhs[lane] != 0;
      if (enabled) {
        const std::uint8_t code = lhs[lane];
        const float f = mode == kDotModeF8E4 ? npu_utils::f8_e4::from_bits(code).to_f32()
                                             : npu_utils::f8_e5::from_bits(code).to_f32();
        // Finite 8-bit floats need at most 3 fraction bits, so clearing the low half loses nothing
        // of them.
        value = std::bit_cast<std::uint32_t>(f) & 0xFFFF0000u;
        nan |= (mode == kDotModeF8E4 ? decode_e4m3(code) : decode_e5m2(code)).cls.kind ==
               FloatClass::Nan;
      }
    }
    if (k == 0 || order_key(value) > order_key(best)) best = value;
  }
  // One enabled NaN makes the whole group the quiet NaN, whatever maximum was found.
  return nan ? 0x7FC00000u : best;
}

}  // namespace

std::array<std::uint32_t, 32> fp_dot_product_model(std::span<const std::uint8_t, 64> lhs,
                                                   std::span<const std::uint8_t, 64> rhs,
                                                   std::uint8_t mode, std::uint8_t flag,
                                                   std::uint8_t levels) {
  std::array<std::uint32_t, 32> result{};
  if (mode != kDotModeF8E4 && mode != kDotModeF8E5 && mode != kDotModeBf16) return result;
  const ModeInfo info = mode_info(mode);
  // This check must come before the shift below, which would be undefined for a large `levels`.
  if (levels > info.max_levels) return result;
  const int group = 1 << levels;
  // With levels 0 the 8-bit modes would have 64 groups; the cap keeps the first 32, so lanes 32 to
  // 63 go unread. With bfloat16 and levels 2 there are 32 >> 2 = 8 groups of 4, and result 3
  // covers lanes 12 to 15.
  const int groups = std::min(info.lanes >> levels, 32);
  if (mode == kDotModeBf16 && flag == 0) {
    for (int j = 0; j < groups; ++j)
      result[static_cast<std::size_t>(j)] = dot_group_bf16(lhs, rhs, j * group, group);
    return result;
  }
  for (int j = 0; j < groups; ++j) {
    result[static_cast<std::size_t>(j)] = flag == 0
                                              ? dot_group(mode, info, lhs, rhs, j * group, group)
                                              : max_group(mode, lhs, rhs, j * group, group);
  }
  return result;
}

}  // namespace npu_alu

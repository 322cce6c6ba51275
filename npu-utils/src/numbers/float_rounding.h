// Rounding of IEEE binary floating-point values into a narrower binary format,
// to nearest with ties to even, on the bit patterns alone. The half-precision
// and 8-bit float types build their conversions on it so that each value is
// rounded once, straight from its source format.
#pragma once

#include <bit>
#include <cstdint>

namespace npu_utils::detail {

// Layout of a binary floating-point format: exponent and fraction widths.
template <int ExpBits, int FracBits>
struct BinaryFormat {
  static constexpr int exp_bits = ExpBits;
  static constexpr int frac_bits = FracBits;
  static constexpr int bias = (1 << (ExpBits - 1)) - 1;
  static constexpr int max_exp_field = (1 << ExpBits) - 1;
};

using Binary64 = BinaryFormat<11, 52>;
using Binary32 = BinaryFormat<8, 23>;

// Rounds the magnitude of a finite source value (its bits without the sign)
// to the grid of `Dst`, to nearest with ties to even, subnormals included.
// The result is the destination's magnitude encoding (exponent field above
// the fraction field) and may reach or pass the encoding of infinity
// (max_exp_field << frac_bits); each caller decides what overflow means for
// its format.
template <typename Src, typename Dst>
constexpr std::uint64_t round_magnitude(std::uint64_t magnitude) {
  static_assert(Src::frac_bits > Dst::frac_bits && Src::exp_bits >= Dst::exp_bits);
  constexpr std::uint64_t frac_mask = (std::uint64_t{1} << Src::frac_bits) - 1;
  const int exp_field = static_cast<int>(magnitude >> Src::frac_bits);
  std::uint64_t significand = magnitude & frac_mask;
  // Unbiased exponent of the significand's units-in-the-first-place bit.
  int exponent = 1 - Src::bias;
  if (exp_field != 0) {
    significand |= std::uint64_t{1} << Src::frac_bits;
    exponent = exp_field - Src::bias;
  }
  if (significand == 0) return 0;
  // Smallest normal exponent of the destination. Below it the destination
  // grid is the subnormal step, so more bits are dropped.
  constexpr int dst_min_exp = 1 - Dst::bias;
  int shift = Src::frac_bits - Dst::frac_bits;
  std::uint64_t exp_part = 0;
  if (exponent >= dst_min_exp) {
    // Normal range: the leading one of the rounded significand carries into
    // the exponent field, so the field starts one below the biased exponent.
    exp_part = static_cast<std::uint64_t>(exponent - dst_min_exp) << Dst::frac_bits;
  } else {
    shift += dst_min_exp - exponent;
  }
  // The significand is below 2^(frac_bits + 1); from this shift on, it is
  // below half the last kept unit and rounds to zero.
  if (shift > Src::frac_bits + 1) return 0;
  const std::uint64_t kept = significand >> shift;
  const std::uint64_t rest = significand & ((std::uint64_t{1} << shift) - 1);
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  std::uint64_t rounded = kept;
  if (rest > half || (rest == half && (kept & 1) != 0)) ++rounded;
  // A carry out of the fraction moves into the exponent field by itself.
  return exp_part + rounded;
}

// Converts the bits of an IEEE value of format `Src` to the nearest value of
// the IEEE format `Dst` (ties to even): the sign is kept, magnitudes that
// round past the largest finite value become infinity, and a NaN stays a NaN
// with the quiet bit set and the leading bits of its payload kept.
template <typename Src, typename Dst>
constexpr std::uint64_t narrow_ieee(std::uint64_t bits) {
  constexpr int src_width = 1 + Src::exp_bits + Src::frac_bits;
  constexpr int dst_width = 1 + Dst::exp_bits + Dst::frac_bits;
  constexpr std::uint64_t src_inf = std::uint64_t{Src::max_exp_field} << Src::frac_bits;
  constexpr std::uint64_t dst_inf = std::uint64_t{Dst::max_exp_field} << Dst::frac_bits;
  constexpr std::uint64_t src_magnitude_mask = (std::uint64_t{1} << (src_width - 1)) - 1;
  const std::uint64_t sign = (bits >> (src_width - 1) & 1) << (dst_width - 1);
  const std::uint64_t magnitude = bits & src_magnitude_mask;
  if (magnitude > src_inf) {
    const std::uint64_t quiet = std::uint64_t{1} << (Dst::frac_bits - 1);
    const std::uint64_t payload = (magnitude >> (Src::frac_bits - Dst::frac_bits)) &
                                  ((std::uint64_t{1} << Dst::frac_bits) - 1);
    return sign | dst_inf | quiet | payload;
  }
  if (magnitude == src_inf) return sign | dst_inf;
  const std::uint64_t rounded = round_magnitude<Src, Dst>(magnitude);
  return sign | (rounded >= dst_inf ? dst_inf : rounded);
}

}  // namespace npu_utils::detail

// Long division of the significands with a round and a sticky bit.
#include "npu-alu/src/units/rounded_divide_unit.h"

namespace npu_alu {

std::uint32_t fp32_divide_rne_model(std::uint32_t dividend, std::uint32_t divisor) {
  constexpr std::uint32_t kQuietNan = 0x7FC00000u;
  constexpr std::uint32_t kInfinity = 0x7F800000u;
  const std::uint32_t ea = (dividend >> 23) & 0xFF;
  const std::uint32_t eb = (divisor >> 23) & 0xFF;
  const bool a_nan = ea == 0xFF && (dividend & 0x7FFFFF) != 0;
  const bool b_nan = eb == 0xFF && (divisor & 0x7FFFFF) != 0;
  if (a_nan || b_nan) return kQuietNan;
  if ((ea == 0xFF && eb == 0xFF) || (ea == 0 && eb == 0)) return kQuietNan;
  const std::uint32_t sign = (dividend ^ divisor) & 0x80000000u;
  if (ea == 0xFF || eb == 0) return sign | kInfinity;
  if (ea == 0 || eb == 0xFF) return sign;

  const std::uint64_t ma = (std::uint64_t{1} << 23) | (dividend & 0x7FFFFF);
  const std::uint64_t mb = (std::uint64_t{1} << 23) | (divisor & 0x7FFFFF);
  const std::uint64_t c = (ma << 25) / mb;
  const bool sticky = (ma << 25) % mb != 0;
  std::int32_t exp = static_cast<std::int32_t>(ea) - static_cast<std::int32_t>(eb);
  std::uint64_t significand = 0;
  bool round = false;
  if (c < (std::uint64_t{1} << 25)) {  // the significands' quotient is below 1
    exp += 126;
    significand = (c >> 1) & 0xFFFFFF;
    round = (c & 1) != 0;
  } else {
    exp += 127;
    significand = (c >> 2) & 0xFFFFFF;
    round = ((c >> 1) & 1) != 0;
  }
  if (exp >= 255) return sign | kInfinity;
  if (exp < 0) return sign;
  if (exp == 0) return significand == 0xFFFFFF ? sign | 0x00800000u : sign;
  // Ties to even. The dropped bit 0 of c in the second case needs no sticky
  // share: an exact quotient of two 24-bit significands has its low two bits
  // clear, so a set bit there always comes with a remainder.
  if (round && (sticky || (significand & 1) != 0)) ++significand;
  if (significand >> 24) {  // not reachable for 24-bit significands; kept exact anyway
    significand >>= 1;
    if (++exp >= 255) return sign | kInfinity;
  }
  return sign | static_cast<std::uint32_t>(exp) << 23 |
         static_cast<std::uint32_t>(significand & 0x7FFFFF);
}

}  // namespace npu_alu

// The divider's seed-and-refine quotient and the digit-by-digit square root,
// on integer significands exactly as the unit computes them.
#include "npu-alu/src/units/divide_sqrt_unit.h"

#include <cmath>

namespace npu_alu {

namespace {
constexpr std::uint32_t kPosInfinity = 0x7F800000u;
constexpr std::uint32_t kSignBit = 0x80000000u;

struct Fields {
  std::uint32_t sign;  // bit 31 alone
  std::int32_t exp;    // biased exponent field
  std::uint32_t frac;  // 23-bit fraction field
  explicit Fields(std::uint32_t bits)
      : sign(bits & kSignBit),
        exp(static_cast<std::int32_t>((bits >> 23) & 0xFF)),
        frac(bits & 0x7FFFFF) {}
  std::uint64_t significand() const { return (std::uint64_t{1} << 23) | frac; }
  bool zero_class() const { return exp == 0; }
  bool infinite_class() const { return exp == 255; }
};
}  // namespace

std::uint32_t fp32_divide_model(std::uint32_t dividend, std::uint32_t divisor) {
  const Fields a(dividend);
  const Fields b(divisor);
  if ((a.infinite_class() && b.infinite_class()) || (a.zero_class() && b.zero_class())) {
    return kPosInfinity;
  }
  const std::uint32_t sign = a.sign ^ b.sign;
  if (a.infinite_class() || b.zero_class()) return sign | kPosInfinity;
  if (a.zero_class() || b.infinite_class()) return sign;

  const std::uint64_t ma = a.significand();
  const std::uint64_t mb = b.significand();
  // Seed: 2^18 / (1 + top 9 fraction bits of b), a 9-bit reciprocal.
  const std::uint64_t seed = (std::uint64_t{1} << 18) / (513 + (b.frac >> 14));
  // One refinement step with a squared-error correction, all truncating.
  const std::uint64_t r = ma * seed;
  const std::uint64_t err =
      ((std::uint64_t{1} << 25) - 1) - ((mb * seed) & ((std::uint64_t{1} << 25) - 1));
  const std::uint64_t t = (r >> 10) * (err >> 2);
  const std::uint64_t w = (r >> 3) + (t >> 23);
  const std::uint64_t sq = ((err >> 12) * (err >> 12)) >> 13;
  const std::uint64_t corr = sq * ((w >> 17) & 0x1FFF);
  const std::uint64_t v = (w >> 3) + (corr >> 13);
  constexpr std::uint64_t kMask27 = (std::uint64_t{1} << 27) - 1;
  std::uint64_t q = (v >> 26) & 1 ? v & kMask27 : (v << 1) & kMask27;
  if ((q >> 2) & 1) q = (q + 8) & kMask27;
  std::uint64_t significand = q >> 3;
  if (b.frac == 0) significand = ma;  // a power-of-two divisor is exact
  if (ma == mb) significand = std::uint64_t{1} << 23;
  const std::int32_t exp = a.exp - b.exp + (ma >= mb ? 127 : 126);
  if (exp >= 255) return sign | kPosInfinity;
  if (exp <= 0) return exp == 0 && significand == 0xFFFFFF ? sign | 0x00800000u : sign;
  return sign | static_cast<std::uint32_t>(exp) << 23 |
         static_cast<std::uint32_t>(significand & 0x7FFFFF);
}

std::uint32_t fp32_sqrt_model(std::uint32_t operand) {
  const Fields a(operand);
  if ((a.sign != 0 && a.exp != 0) || a.infinite_class()) return kPosInfinity;
  if (a.zero_class()) return a.sign;
  // The radicand makes the 25-bit root's exponent even: shifted by 25 when
  // the biased exponent is odd (unbiased even), by 26 otherwise.
  const std::uint64_t radicand = a.significand() << ((a.exp & 1) != 0 ? 25 : 26);
  // Integer square root: the double estimate is within one of floor(sqrt)
  // for a radicand below 2^50; the corrections make it exact.
  auto root = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(radicand)));
  while (root * root > radicand) --root;
  while ((root + 1) * (root + 1) <= radicand) ++root;
  // The root lies in [2^24, 2^25): its lowest bit is the round bit, and an
  // exact half cannot occur (the radicand's low bits are zero), so a set
  // round bit always rounds up.
  std::uint64_t significand = (root >> 1) + (root & 1);
  std::int32_t exp = ((a.exp - 127) >> 1) + 127;  // floor of the halved unbiased exponent
  if (significand >> 24) {
    significand >>= 1;
    ++exp;
  }
  return static_cast<std::uint32_t>(exp) << 23 | static_cast<std::uint32_t>(significand & 0x7FFFFF);
}

}  // namespace npu_alu

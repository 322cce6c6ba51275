// Q31 multipliers from reals, and the stop texts of the fixed-point core.
#include "npu-alu/src/fixed_point.h"

#include <cmath>

#include <fmt/format.h>

#include "npu-isa/src/params.h"
#include "npu-utils/src/invariant.h"

namespace npu_alu {

namespace detail {
void shift_too_large(std::uint32_t exponent) {
  npu_utils::invariant_failed(
      fmt::format("exponent({}) should be less than bit_len({})", exponent, 32));
}
}  // namespace detail

__attribute__((target_clones("avx2", "default"))) void multiply_by_quantized_multiplier(
    std::span<std::int32_t> values, QuantizedMultiplier m) {
  const std::uint32_t left = m.shift > 0 ? static_cast<std::uint32_t>(m.shift) : 0;
  const std::uint32_t right = m.shift < 0 ? static_cast<std::uint32_t>(-m.shift) : 0;
  if (right >= 32) detail::shift_too_large(right);
  // The doubling multiply's one overflow needs a multiplier of -2^31, and a
  // left shift of 31 or more saturates every nonzero value: the general form.
  if (m.multiplier == std::numeric_limits<std::int32_t>::min() || left >= 31) {
    for (std::int32_t& x : values) x = multiply_by_quantized_multiplier(x, m);
    return;
  }
  // Branch-free body: the same steps with the cases decided above.
  const std::int64_t multiplier = m.multiplier;
  const auto mask = static_cast<std::int32_t>((std::uint64_t{1} << right) - 1);
  constexpr std::int64_t kLow = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kHigh = std::numeric_limits<std::int32_t>::max();
  for (std::int32_t& x : values) {
    std::int64_t v = std::int64_t{x} * (std::int64_t{1} << left);
    v = v < kLow ? kLow : (v > kHigh ? kHigh : v);
    const std::int64_t product = v * multiplier;
    const std::int64_t nudged =
        product + (product >= 0 ? (std::int64_t{1} << 30) : 1 - (std::int64_t{1} << 30));
    const auto high = static_cast<std::int32_t>(nudged / (std::int64_t{1} << 31));
    const std::int32_t threshold = (mask >> 1) + (high < 0 ? 1 : 0);
    x = (high >> right) + ((high & mask) > threshold ? 1 : 0);
  }
}

npu_utils::Result<QuantizedMultiplier> try_quantize_multiplier(double real) {
  // A NaN factor (from a NaN scale, or a zero divided by a zero) stands for
  // no number: a zero multiplier would silently zero every result.
  if (std::isnan(real)) return npu_utils::fail(std::string(kNanFactor));
  if (real == 0.0) return QuantizedMultiplier{};
  auto [exponent, fraction] = npu_isa::frexp_parts(real);
  // round() is exact here (|fraction| x 2^31 < 2^31 has no bits below 2^-22)
  // and saturates to i64 for the infinities.
  const double scaled = std::round(fraction * 2147483648.0);
  std::int64_t q = 0;
  if (scaled >= 9223372036854775808.0) {
    q = std::numeric_limits<std::int64_t>::max();
  } else if (scaled < -9223372036854775808.0) {
    q = std::numeric_limits<std::int64_t>::min();
  } else {
    q = static_cast<std::int64_t>(scaled);
  }
  if (q > (std::int64_t{1} << 31)) return npu_utils::fail("assertion failed: q <= (1 << 31)");
  if (q == (std::int64_t{1} << 31)) {
    q = std::int64_t{1} << 30;
    ++exponent;
  }
  // -infinity: its multiplier saturated below the i32 range (frexp leaves
  // its exponent unspecified, so it is told apart first).
  const bool out_of_range = std::isinf(real) || q < std::numeric_limits<std::int32_t>::min();
  if (!out_of_range && exponent < -31) return QuantizedMultiplier{};
  if (out_of_range || exponent > 127) {
    return npu_utils::fail("called `Result::unwrap()` on an `Err` value");
  }
  return QuantizedMultiplier{static_cast<std::int32_t>(q), static_cast<std::int8_t>(exponent)};
}

QuantizedMultiplier quantize_multiplier(double real) {
  auto m = try_quantize_multiplier(real);
  if (!m) npu_utils::invariant_failed(m.error().message());
  return *m;
}

}  // namespace npu_alu

// Norm sums and the per-row rescale of quantised L1/L2 normalisation. The
// sums wrap in 32 bits, so any lane split gives the sequential result and
// the loops are left to the vectoriser.
#include "npu-alu/src/quantization/normalize.h"

#include <algorithm>
#include <limits>

#include "npu-alu/src/architecture.h"
#include "npu-alu/src/fixed_point.h"
#include "npu-alu/src/reciprocal.h"

namespace npu_alu {
namespace {

using npu_utils::Result;
using npu_utils::nd::Array;

// The deviation is taken modulo 2^32, and its negation is done in 64 bits because -(-2^31) does
// not fit in 32. For zero point 10 and row 7, 12 the sum is 3 + 2 = 5.
template <typename T>
std::int32_t l1_sum(std::int32_t zero, std::span<const T> row) {
  std::uint32_t sum = 0;
  for (const T x : row) {
    const std::int32_t d =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(x) - static_cast<std::uint32_t>(zero));
    sum += static_cast<std::uint32_t>(d < 0 ? -static_cast<std::int64_t>(d) : d);
  }
  return static_cast<std::int32_t>(sum);
}

// Squaring the unsigned deviation needs no absolute value: -3 is held as 2^32 - 3, whose square
// modulo 2^32 is again 9. A sum past 2^31 - 1 comes back negative, which l2_norm_multiplier
// refuses.
template <typename T>
std::int32_t l2_sum(std::int32_t zero, std::span<const T> row) {
  std::uint32_t sum = 0;
  for (const T x : row) {
    const std::uint32_t d =
        static_cast<std::uint32_t>(std::int32_t{x}) - static_cast<std::uint32_t>(zero);
    sum += d * d;
  }
  return static_cast<std::int32_t>(sum);
}

struct Pair {
  std::int32_t multiplier;
  std::int32_t shift;
};

// Turns the L1 sum into a multiplier and shift for 1 / sum. A sum of 0 has no reciprocal and gets
// the largest multiplier with shift 0 in place of an error. num_bits_over_unit counts a right
// shift, while Pair holds left shifts as positive, hence the change of sign.
Result<Pair> l1_norm_multiplier(std::int32_t sum, bool hw) {
  if (sum == 0) return Pair{std::numeric_limits<std::int32_t>::max(), 0};
  const auto r = hw ? hw_fixed_point_reciprocal(sum, 31) : fixed_point_reciprocal(sum, 31);
  if (!r) return std::unexpected(r.error());
  return Pair{r->reciprocal, -r->num_bits_over_unit};
}

Result<Pair> l2_norm_multiplier(std::int32_t sum, bool hw) {
  // The inverse square root stops on a negative input; a wrapped sum is an
  // error here instead.
  if (sum < 0) return npu_utils::fail("assertion failed: input >= 0");
  const auto m =
      hw ? hw_inv_sqrt_quantized_multiplier(sum, -1) : inv_sqrt_quantized_multiplier(sum, -1);
  return Pair{m.multiplier, m.shift};
}

}  // namespace

std::int32_t l1_norm_sum(std::int32_t z, std::span<const std::uint8_t> row) {
  return l1_sum(z, row);
}
std::int32_t l1_norm_sum(std::int32_t z, std::span<const std::int8_t> row) {
  return l1_sum(z, row);
}
std::int32_t l2_norm_sum(std::int32_t z, std::span<const std::uint8_t> row) {
  return l2_sum(z, row);
}
std::int32_t l2_norm_sum(std::int32_t z, std::span<const std::int8_t> row) {
  return l2_sum(z, row);
}

// Takes the array by value, rewrites it row by row and hands it back. An error in a later row
// discards the whole array, including the rows already rescaled.
template <typename T>
Result<Array<T>> quantized_normalize(Array<T> values, std::int32_t input_zero_point,
                                     std::int32_t output_zero_point, std::uint64_t p) {
  if (p != 1 && p != 2)
    return npu_utils::fail("l1/l2 normalization implemented only, but given p: {}", p);
  if (values.ndim() == 0) return npu_utils::fail("normalisation needs at least one axis");
  const std::size_t m = values.shape()[values.ndim() - 1];
  // Also keeps the row count below from dividing by zero.
  if (m == 0) return npu_utils::fail("normalisation rows must not be empty");
  const bool hw = current_architecture_kind() == ArchitectureKind::TamrelB0;
  const std::span<T> data = values.as_mut_span();
  for (std::size_t row = 0; row < data.size() / m; ++row) {
    const std::span<T> x = data.subspan(row * m, m);
    const std::span<const T> cx(x);
    // The norm needs the row's original values, so it is complete before the loop below overwrites
    // the first element.
    const Pair pair = p == 1 ? TRY(l1_norm_multiplier(l1_norm_sum(input_zero_point, cx), hw))
                             : TRY(l2_norm_multiplier(l2_norm_sum(input_zero_point, cx), hw));
    // Adding 7 to the shift scales the quotient by 128. For L2 with deviations 3 and 4 the norm is
    // 5, so 3 gives 3 / 5 x 128 = 76.8 before rounding.
    const std::int32_t shift = pair.shift + 7;
    // Checked before the cast to int8_t in the loop, which would otherwise change the value
    // silently.
    if (shift < -128 || shift > 127)
      return npu_utils::fail("shift({}) does not fit in 8 bits", shift);
    for (T& e : x) {
      const std::int32_t d =
          static_cast<std::int32_t>(static_cast<std::uint32_t>(std::int32_t{e}) -
                                    static_cast<std::uint32_t>(input_zero_point));
      const std::int32_t v =
          multiply_by_quantized_multiplier(d, pair.multiplier, static_cast<std::int8_t>(shift));
      // Added in 64 bits so that a large output zero point cannot overflow before the clamp. The
      // clamp is reached in ordinary use: a row with one nonzero deviation, positive, scales to
      // about 128, beyond the int8_t maximum of 127 when the output zero point is 0.
      const std::int64_t t = std::int64_t{v} + output_zero_point;
      e = static_cast<T>(std::clamp<std::int64_t>(t, std::numeric_limits<T>::min(),
                                                  std::numeric_limits<T>::max()));
    }
  }
  return values;
}

// The template's body lives in this source file, so another element type needs its own
// instantiation here to link.
template Result<Array<std::uint8_t>> quantized_normalize<std::uint8_t>(Array<std::uint8_t>,
                                                                       std::int32_t, std::int32_t,
                                                                       std::uint64_t);
template Result<Array<std::int8_t>> quantized_normalize<std::int8_t>(Array<std::int8_t>,
                                                                     std::int32_t, std::int32_t,
                                                                     std::uint64_t);

}  // namespace npu_alu

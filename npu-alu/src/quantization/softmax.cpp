// Exponent table and row conversion of the quantised softmax.
#include "npu-alu/src/quantization/softmax.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "npu-alu/src/architecture.h"
#include "npu-alu/src/fixed_point.h"
#include "npu-alu/src/reciprocal.h"
#include "npu-config/src/config.h"

namespace npu_alu {

using npu_utils::Result;
using npu_utils::nd::Array;
using npu_utils::nd::View;

// Fills the table at the index softmax_rows will compute: a distance of k = 3 below the maximum
// gives c = -3, stored at 253. The two must keep the same modulo-256 mapping.
std::vector<std::int32_t> softmax_exponent_table(double scale, float beta) {
  const std::uint64_t n = npu_config::Config::table_entry_count();
  std::vector<std::int32_t> table(n, 0);
  for (std::uint64_t k = 0; k < n; ++k) {
    const std::int32_t c = -static_cast<std::int32_t>(k);
    const std::uint8_t index = static_cast<std::uint8_t>(c);
    double w = std::exp(static_cast<double>(c) * scale * static_cast<double>(beta)) * 2147483648.0;
    std::int32_t v = 0;
    // A NaN, such as 0 times an infinite scale, leaves the entry at 0, since converting NaN to an
    // integer is undefined.
    if (!std::isnan(w)) {
      // For k = 0 the exponential is 1 and w is 2^31, one more than i32 holds, so the cap must
      // come before the cast.
      w = std::min(w, 2147483647.0);
      w = std::clamp(std::round(w), -2147483648.0, 2147483647.0);
      v = static_cast<std::int32_t>(w);
    }
    table.at(index) = v;
  }
  return table;
}

namespace {

// Every row of `m` consecutive values of `data` in place; row r leaves out
// padding_of(r) trailing elements from its sum.
template <typename T, typename PaddingOf>
Result<void> softmax_rows(std::span<T> data, std::size_t m, View<std::int32_t> table,
                          std::uint64_t output_bits, PaddingOf padding_of) {
  // An empty row has no maximum, and m is the divisor of the row count below.
  if (m == 0) return npu_utils::fail("softmax rows must not be empty");
  if (table.ndim() != 1) return npu_utils::fail("the exponent table must have one axis");
  const std::size_t table_len = table.len();
  const bool hw = current_architecture_kind() == ArchitectureKind::TamrelB0;
  // Signed outputs are moved down by 128, so a probability of 0 is written as -128 for int8_t and
  // as 0 for uint8_t.
  constexpr std::int32_t kOffset = std::is_signed_v<T> ? -128 : 0;
  std::vector<std::int32_t> e(m);
  for (std::size_t row = 0; row < data.size() / m; ++row) {
    const std::span<T> x = data.subspan(row * m, m);
    // Copied out before the row is overwritten, as each index below is measured from it.
    const T max = *std::max_element(x.begin(), x.end());
    std::int32_t sum = 0;
    for (std::size_t j = 0; j < m; ++j) {
      // The difference lies between -255 and 0, so the cast to 8 bits keeps distinct distances
      // apart. With a maximum of 10, the value 7 gives -3 and index 253, and the maximum itself
      // gives index 0.
      const std::uint8_t index = static_cast<std::uint8_t>(static_cast<int>(x[j]) - max);
      if (index >= table_len)
        return npu_utils::fail("index out of bounds: the len is {} but the index is {}", table_len,
                               index);
      e[j] = table.at({index});
      // Going from 0 to 12 integer bits divides by 4096, so an exponential of 1 counts as about
      // 2^19. That leaves room for sums just below 4096; the addition wraps beyond it. e[j] itself
      // stays in Q0.31 for the output step.
      sum =
          static_cast<std::int32_t>(static_cast<std::uint32_t>(sum) +
                                    static_cast<std::uint32_t>(rescale_integer_bits(e[j], 0, 12)));
    }
    // The last element stands for every padding element.
    const std::int32_t last = rescale_integer_bits(e[m - 1], 0, 12);
    sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(sum) -
                                    static_cast<std::uint32_t>(last) *
                                        static_cast<std::uint32_t>(padding_of(row)));
    // Negative when the sum has passed 2^31 - 1, or when the padding takes away more than the row
    // added.
    if (sum < 0) return npu_utils::fail("sum_of_exps({}) should be non-negative", sum);
    auto reciprocal = hw ? hw_fixed_point_reciprocal(sum, 12) : fixed_point_reciprocal(sum, 12);
    // A zero sum (a row of padding) has no reciprocal and gives zero outputs;
    // any other failure (the device form's range) is the row's error.
    if (!reciprocal && sum != 0) return std::unexpected(std::move(reciprocal).error());
    const FixedPointReciprocal r = reciprocal.value_or(FixedPointReciprocal{});
    // Modulo 2^64, so that a shift below 0 reads as a value near 2^64.
    const std::uint64_t shift =
        static_cast<std::uint64_t>(std::int64_t{r.num_bits_over_unit} + 31) - output_bits;
    // One unsigned test refuses both a shift that is too large and one that went below 0, leaving
    // 0 to 31 for the cast below.
    if (shift > 31)
      return npu_utils::fail("exponent({}) should be less than bit_len({})", shift, 32);
    for (std::size_t j = 0; j < m; ++j) {
      // The product of reciprocal and exponential is in Q0.31, and the shift brings it to
      // output_bits fraction bits. With num_bits_over_unit 0 and output_bits 8 the shift is 23, so
      // a product near 2^31 becomes 256. The clamp then makes that 255 for uint8_t, or 256 - 128 =
      // 128 into 127 for int8_t.
      const std::int32_t q =
          rounding_divide_by_power_of_two(saturating_rounding_doubling_high_mul(r.reciprocal, e[j]),
                                          static_cast<std::uint32_t>(shift));
      const std::int64_t v = std::int64_t{q} + kOffset;
      x[j] = static_cast<T>(std::clamp<std::int64_t>(v, std::numeric_limits<T>::min(),
                                                     std::numeric_limits<T>::max()));
    }
  }
  return {};
}

}  // namespace

// Applies one padding count to each row. The array is changed in place and returned only if no row
// fails.
template <typename T>
Result<Array<T>> quantized_softmax(Array<T> values, View<std::int32_t> table,
                                   std::uint64_t output_bits, std::int32_t padding_count) {
  if (values.ndim() == 0) return npu_utils::fail("softmax needs at least one axis");
  const std::size_t m = values.shape()[values.ndim() - 1];
  TRY(softmax_rows(values.as_mut_span(), m, table, output_bits,
                   [padding_count](std::size_t) { return padding_count; }));
  return values;
}

template <typename T>
Result<Array<T>> quantized_softmax_rows(Array<T> values, View<std::int32_t> table,
                                        std::uint64_t output_bits,
                                        std::span<const std::int32_t> padding_counts) {
  if (values.ndim() != 2)
    return npu_utils::fail("softmax rows need two axes, not {}", values.ndim());
  // One count per row is required, so the lookup by row in the lambda below stays within the span.
  if (values.shape()[0] != padding_counts.size())
    return npu_utils::fail("{} softmax rows with {} padding counts", values.shape()[0],
                           padding_counts.size());
  TRY(softmax_rows(values.as_mut_span(), values.shape()[1], table, output_bits,
                   [padding_counts](std::size_t row) { return padding_counts[row]; }));
  return values;
}

template Result<Array<std::uint8_t>> quantized_softmax<std::uint8_t>(Array<std::uint8_t>,
                                                                     View<std::int32_t>,
                                                                     std::uint64_t, std::int32_t);
template Result<Array<std::int8_t>> quantized_softmax<std::int8_t>(Array<std::int8_t>,
                                                                   View<std::int32_t>,
                                                                   std::uint64_t, std::int32_t);
template Result<Array<std::uint8_t>> quantized_softmax_rows<std::uint8_t>(
    Array<std::uint8_t>, View<std::int32_t>, std::uint64_t, std::span<const std::int32_t>);
template Result<Array<std::int8_t>> quantized_softmax_rows<std::int8_t>(
    Array<std::int8_t>, View<std::int32_t>, std::uint64_t, std::span<const std::int32_t>);

}  // namespace npu_alu

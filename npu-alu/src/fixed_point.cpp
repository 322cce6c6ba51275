// Q31 multipliers from reals, and the stop texts of the fixed-point core.
#include "npu-alu/src/fixed_point.h"

#include <cmath>

#include <fmt/format.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define OSKAVEL_FIXED_POINT_X86 1
#endif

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

namespace {

#ifdef OSKAVEL_FIXED_POINT_X86

__attribute__((target("avx2"), always_inline)) inline __m256i load(const std::int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Eight lanes of the element form for shifts of 0 down to -31 (no left
// shift). Per 64-bit lane the high multiply is floor((product + 2^30) /
// 2^31), bits 31 to 62 of the nudged product (the nudge 2^30 for a positive
// product and 1 - 2^30 otherwise, truncated, gives the same): shifted right
// for the even lanes, left by one into the high half for the odd ones. It
// fits 32 bits except for (-2^31)^2, which saturates.
__attribute__((target("avx2"), always_inline)) inline __m256i rescale_lanes(__m256i a, __m256i b,
                                                                            __m256i shift) {
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i right = _mm256_sub_epi32(_mm256_setzero_si256(), shift);
  const __m256i mask = _mm256_sub_epi32(_mm256_sllv_epi32(one, right), one);
  const __m256i nudge = _mm256_set1_epi64x(std::int64_t{1} << 30);
  const __m256i even = _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epi32(a, b), nudge), 31);
  const __m256i odd = _mm256_slli_epi64(
      _mm256_add_epi64(_mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32)), nudge),
      1);
  __m256i v = _mm256_blend_epi32(even, odd, 0xAA);
  const __m256i int_min = _mm256_set1_epi32(std::numeric_limits<std::int32_t>::min());
  const __m256i both_min =
      _mm256_and_si256(_mm256_cmpeq_epi32(a, int_min), _mm256_cmpeq_epi32(b, int_min));
  v = _mm256_blendv_epi8(v, _mm256_set1_epi32(std::numeric_limits<std::int32_t>::max()), both_min);
  const __m256i threshold = _mm256_sub_epi32(_mm256_srli_epi32(mask, 1), _mm256_srai_epi32(v, 31));
  const __m256i up = _mm256_cmpgt_epi32(_mm256_and_si256(v, mask), threshold);
  return _mm256_sub_epi32(_mm256_srav_epi32(v, right), up);
}

// Per row, groups of eight lanes whose shifts all lie in -31 .. 0 in lanes;
// the other groups and the row's tail element by element.
__attribute__((target("avx2"))) void rescale_channels_avx2(const std::int32_t* values,
                                                           std::size_t rows,
                                                           const std::int32_t* multipliers,
                                                           const std::int8_t* shifts,
                                                           std::int32_t* out, std::size_t n) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lowest = _mm256_set1_epi32(-31);
  for (std::size_t r = 0; r < rows; ++r, values += n, out += n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      const __m256i shift =
          _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(shifts + i)));
      const __m256i other =
          _mm256_or_si256(_mm256_cmpgt_epi32(shift, zero), _mm256_cmpgt_epi32(lowest, shift));
      if (!_mm256_testz_si256(other, other)) {
        for (std::size_t j = i; j < i + 8; ++j)
          out[j] = multiply_by_quantized_multiplier(values[j], multipliers[j], shifts[j]);
        continue;
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                          rescale_lanes(load(values + i), load(multipliers + i), shift));
    }
    for (; i < n; ++i)
      out[i] = multiply_by_quantized_multiplier(values[i], multipliers[i], shifts[i]);
  }
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

#endif

}  // namespace

void multiply_by_quantized_multiplier(std::span<const std::int32_t> values,
                                      std::span<const std::int32_t> multipliers,
                                      std::span<const std::int8_t> shifts,
                                      std::span<std::int32_t> out) {
  const std::size_t n = multipliers.size();
  NPU_ASSERT(shifts.size() == n && out.size() == values.size());
  if (n == 0) {
    NPU_ASSERT(values.empty());
    return;
  }
  NPU_ASSERT(values.size() % n == 0);
  const std::size_t rows = values.size() / n;
#ifdef OSKAVEL_FIXED_POINT_X86
  if (has_avx2())
    return rescale_channels_avx2(values.data(), rows, multipliers.data(), shifts.data(), out.data(),
                                 n);
#endif
  for (std::size_t i = 0; i < values.size(); ++i)
    out[i] = multiply_by_quantized_multiplier(values[i], multipliers[i % n], shifts[i % n]);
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

// The dot products of the proven-safe convolution path, built with full
// vectorisation (AVX2 clone where the host has it). Callers have shown that
// no sum can leave i32, so the order of addition is free.
#include "npu-alu/src/quantization/conv_support.h"

#include <algorithm>
#include <limits>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define OSKAVEL_CONV_DOT_X86 1
#define OSKAVEL_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define OSKAVEL_AVX2_CLONES
#endif

namespace npu_alu::conv_detail {

OSKAVEL_AVX2_CLONES std::int32_t dot_i32(const std::int32_t* a, const std::int32_t* b,
                                         std::size_t n) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i)
    sum += static_cast<std::uint32_t>(a[i]) * static_cast<std::uint32_t>(b[i]);
  return static_cast<std::int32_t>(sum);
}

OSKAVEL_AVX2_CLONES void multiply_add_i32(std::int32_t* acc, const std::int32_t* a,
                                          const std::int32_t* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    acc[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(acc[i]) +
                                       static_cast<std::uint32_t>(a[i]) *
                                           static_cast<std::uint32_t>(b[i]));
}

template <typename T>
[[gnu::always_inline]] inline std::pair<std::int32_t, std::int32_t> range_of(
    std::span<const T> values) {
  if (values.empty()) return {0, 0};
  T lo = values[0], hi = values[0];
  for (const T v : values) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  return {lo, hi};
}

OSKAVEL_AVX2_CLONES std::pair<std::int32_t, std::int32_t> value_range(
    std::span<const std::uint8_t> values) {
  return range_of(values);
}
OSKAVEL_AVX2_CLONES std::pair<std::int32_t, std::int32_t> value_range(
    std::span<const std::int8_t> values) {
  return range_of(values);
}

template <typename T>
[[gnu::always_inline]] inline void widen_of(std::span<const T> in, std::int32_t offset,
                                            std::int16_t* __restrict out) {
  // Modulo 2^16 the difference is exact whenever it fits 16 bits.
  const auto o = static_cast<std::uint16_t>(offset);
  for (std::size_t i = 0; i < in.size(); ++i)
    out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(in[i]) - o);
}

OSKAVEL_AVX2_CLONES void widen_to_i16(std::span<const std::uint8_t> in, std::int32_t offset,
                                      std::int16_t* out) {
  widen_of(in, offset, out);
}
OSKAVEL_AVX2_CLONES void widen_to_i16(std::span<const std::int8_t> in, std::int32_t offset,
                                      std::int16_t* out) {
  widen_of(in, offset, out);
}

namespace {

#ifdef OSKAVEL_CONV_DOT_X86

// (product + nudge) / 2^31 truncated, per 64-bit lane, with the nudge
// 2^30 for a positive product and 1 - 2^30 otherwise. Both cases equal
// floor((product + 2^30) / 2^31); the low half of each lane holds it (it fits
// 32 bits except in the saturating case), and a logical shift gives the same
// low half as an arithmetic one.
__attribute__((target("avx2"))) __m256i high_of(__m256i product) {
  return _mm256_srli_epi64(_mm256_add_epi64(product, _mm256_set1_epi64x(std::int64_t{1} << 30)),
                           31);
}

// Eight lanes of rescale() for shifts of 0 down to -31 (no left shift).
__attribute__((target("avx2"))) __m256i rescale_lanes(__m256i a, __m256i b, __m256i right) {
  const __m256i int_min = _mm256_set1_epi32(std::numeric_limits<std::int32_t>::min());
  const __m256i int_max = _mm256_set1_epi32(std::numeric_limits<std::int32_t>::max());
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i even = high_of(_mm256_mul_epi32(a, b));
  const __m256i odd = high_of(_mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32)));
  __m256i v = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
  const __m256i both_min =
      _mm256_and_si256(_mm256_cmpeq_epi32(a, int_min), _mm256_cmpeq_epi32(b, int_min));
  v = _mm256_blendv_epi8(v, int_max, both_min);
  const __m256i mask = _mm256_sub_epi32(_mm256_sllv_epi32(one, right), one);
  const __m256i threshold = _mm256_sub_epi32(_mm256_srli_epi32(mask, 1), _mm256_srai_epi32(v, 31));
  const __m256i up = _mm256_cmpgt_epi32(_mm256_and_si256(v, mask), threshold);
  return _mm256_sub_epi32(_mm256_srav_epi32(v, right), up);
}

// Rescaled, offset without wrap-around, clamped to T and narrowed, eight
// lanes at a time. The rescaled value is first held within the bounds that
// keep the 32-bit addition exact: [lo - offset, hi - offset], each saturated
// to the i32 range, which clamps exactly as the 64-bit sum would.
template <typename T>
__attribute__((target("avx2"))) void requantize_lanes(const std::int32_t* values,
                                                      const std::int32_t* multipliers,
                                                      const std::int32_t* rights,
                                                      std::int32_t offset, T* out, std::size_t n) {
  const __m256i lo = _mm256_set1_epi32(std::numeric_limits<T>::min());
  const __m256i hi = _mm256_set1_epi32(std::numeric_limits<T>::max());
  const __m256i off = _mm256_set1_epi32(offset);
  auto before_offset = [offset](std::int64_t bound) {
    const std::int64_t b = bound - offset;
    return static_cast<std::int32_t>(
        b < std::numeric_limits<std::int32_t>::min()   ? std::numeric_limits<std::int32_t>::min()
        : b > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                       : b);
  };
  const __m256i below = _mm256_set1_epi32(before_offset(std::numeric_limits<T>::min()));
  const __m256i above = _mm256_set1_epi32(before_offset(std::numeric_limits<T>::max()));
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(multipliers + i));
    const __m256i right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rights + i));
    __m256i v = _mm256_min_epi32(_mm256_max_epi32(rescale_lanes(a, b, right), below), above);
    v = _mm256_add_epi32(v, off);
    v = _mm256_min_epi32(_mm256_max_epi32(v, lo), hi);
    // In range, so the saturating packs only narrow.
    const __m128i words =
        _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    const __m128i bytes =
        std::is_signed_v<T> ? _mm_packs_epi16(words, words) : _mm_packus_epi16(words, words);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), bytes);
  }
  for (; i < n; ++i)
    out[i] = clamp_to<T>(add_offset_saturating(
        rescale(values[i], multipliers[i], static_cast<std::int8_t>(-rights[i])), offset));
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

#endif

}  // namespace

template <typename T>
void requantize_row_of(const std::int32_t* values, const std::int32_t* multipliers,
                       const std::int32_t* rights, std::int32_t offset, T* out, std::size_t n) {
#ifdef OSKAVEL_CONV_DOT_X86
  if (has_avx2()) return requantize_lanes(values, multipliers, rights, offset, out, n);
#endif
  for (std::size_t i = 0; i < n; ++i)
    out[i] = clamp_to<T>(add_offset_saturating(
        rescale(values[i], multipliers[i], static_cast<std::int8_t>(-rights[i])), offset));
}

void requantize_row(const std::int32_t* values, const std::int32_t* multipliers,
                    const std::int32_t* rights, std::int32_t offset, std::uint8_t* out,
                    std::size_t n) {
  requantize_row_of(values, multipliers, rights, offset, out, n);
}
void requantize_row(const std::int32_t* values, const std::int32_t* multipliers,
                    const std::int32_t* rights, std::int32_t offset, std::int8_t* out,
                    std::size_t n) {
  requantize_row_of(values, multipliers, rights, offset, out, n);
}

}  // namespace npu_alu::conv_detail

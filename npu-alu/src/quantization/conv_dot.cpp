// The dot products of the proven-safe convolution path, built with full
// vectorisation (AVX2 clone where the host has it). Callers have shown that
// no sum can leave i32, so the order of addition is free.
#include "npu-alu/src/quantization/conv_support.h"

#include <immintrin.h>

#include <limits>

namespace npu_alu::conv_detail {

__attribute__((target_clones("avx2", "default"))) std::int32_t dot_i32(const std::int32_t* a,
                                                                       const std::int32_t* b,
                                                                       std::size_t n) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i)
    sum += static_cast<std::uint32_t>(a[i]) * static_cast<std::uint32_t>(b[i]);
  return static_cast<std::int32_t>(sum);
}

__attribute__((target_clones("avx2", "default"))) std::int32_t dot_i16(const std::int16_t* a,
                                                                       const std::int16_t* b,
                                                                       std::size_t n) {
  std::int32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += std::int32_t{a[i]} * std::int32_t{b[i]};
  return sum;
}

__attribute__((target_clones("avx2", "default"))) void multiply_add_i32(std::int32_t* acc,
                                                                        const std::int32_t* a,
                                                                        const std::int32_t* b,
                                                                        std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    acc[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(acc[i]) +
                                       static_cast<std::uint32_t>(a[i]) *
                                           static_cast<std::uint32_t>(b[i]));
}

// Four dot products of `a` with the rows b, b + n, b + 2n and b + 3n: the
// patch is loaded once for four output channels.
__attribute__((target_clones("avx2", "default"))) void dot4_i16(const std::int16_t* a,
                                                                const std::int16_t* b,
                                                                std::size_t n, std::int32_t* out) {
  const std::int16_t* b1 = b + n;
  const std::int16_t* b2 = b + 2 * n;
  const std::int16_t* b3 = b + 3 * n;
  std::int32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t x = a[i];
    s0 += x * b[i];
    s1 += x * b1[i];
    s2 += x * b2[i];
    s3 += x * b3[i];
  }
  out[0] = s0;
  out[1] = s1;
  out[2] = s2;
  out[3] = s3;
}

namespace {

__attribute__((target("avx2"))) std::int32_t horizontal_sum(__m256i v) {
  const __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  const __m128i t = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  return _mm_cvtsi128_si32(_mm_add_epi32(t, _mm_shuffle_epi32(t, 0xB1)));
}

// Pairs of 16-bit products summed by vpmaddwd: with magnitudes of at most
// 2^15 - 1 a pair stays below 2^31, and the caller's bound covers the rest.
__attribute__((target("avx2"))) void dot_tile_avx2(const std::int16_t* a0, const std::int16_t* a1,
                                                   const std::int16_t* b, std::size_t n,
                                                   std::int32_t* out) {
  __m256i acc[8];
  for (auto& v : acc) v = _mm256_setzero_si256();
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a0 + i));
    const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a1 + i));
    for (std::size_t r = 0; r < 4; ++r) {
      const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + r * n + i));
      acc[r] = _mm256_add_epi32(acc[r], _mm256_madd_epi16(x0, w));
      acc[4 + r] = _mm256_add_epi32(acc[4 + r], _mm256_madd_epi16(x1, w));
    }
  }
  for (std::size_t r = 0; r < 4; ++r) {
    std::int32_t s0 = horizontal_sum(acc[r]), s1 = horizontal_sum(acc[4 + r]);
    for (std::size_t j = i; j < n; ++j) {
      s0 += std::int32_t{a0[j]} * b[r * n + j];
      s1 += std::int32_t{a1[j]} * b[r * n + j];
    }
    out[r] = s0;
    out[4 + r] = s1;
  }
}

// (product + nudge) / 2^31 truncated, per 64-bit lane; the quotient sits in
// the low half of each lane (it fits 32 bits except in the saturating case).
__attribute__((target("avx2"))) __m256i high_of(__m256i product) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i nudged =
      _mm256_add_epi64(_mm256_add_epi64(product, _mm256_set1_epi64x(std::int64_t{1} << 30)),
                       _mm256_and_si256(_mm256_cmpgt_epi64(zero, product),
                                        _mm256_set1_epi64x(1 - (std::int64_t{1} << 31))));
  const __m256i adjusted = _mm256_add_epi64(
      nudged, _mm256_and_si256(_mm256_cmpgt_epi64(zero, nudged), _mm256_set1_epi64x(0x7FFFFFFF)));
  return _mm256_srli_epi64(adjusted, 31);
}

// Eight lanes of rescale() for shifts of 0 down to -31 (no left shift).
__attribute__((target("avx2"))) void rescale_lanes_avx2(std::int32_t* values,
                                                        const std::int32_t* multipliers,
                                                        const std::int32_t* rights, std::size_t n) {
  const __m256i int_min = _mm256_set1_epi32(std::numeric_limits<std::int32_t>::min());
  const __m256i int_max = _mm256_set1_epi32(std::numeric_limits<std::int32_t>::max());
  const __m256i one = _mm256_set1_epi32(1);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(multipliers + i));
    const __m256i right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rights + i));
    const __m256i even = high_of(_mm256_mul_epi32(a, b));
    const __m256i odd =
        high_of(_mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32)));
    __m256i v = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
    const __m256i both_min =
        _mm256_and_si256(_mm256_cmpeq_epi32(a, int_min), _mm256_cmpeq_epi32(b, int_min));
    v = _mm256_blendv_epi8(v, int_max, both_min);
    const __m256i mask = _mm256_sub_epi32(_mm256_sllv_epi32(one, right), one);
    const __m256i threshold =
        _mm256_sub_epi32(_mm256_srli_epi32(mask, 1), _mm256_srai_epi32(v, 31));
    const __m256i up = _mm256_cmpgt_epi32(_mm256_and_si256(v, mask), threshold);
    v = _mm256_sub_epi32(_mm256_srav_epi32(v, right), up);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(values + i), v);
  }
  for (; i < n; ++i)
    values[i] = rescale(values[i], multipliers[i], static_cast<std::int8_t>(-rights[i]));
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

}  // namespace

void rescale_row(std::int32_t* values, const std::int32_t* multipliers, const std::int32_t* rights,
                 std::size_t n) {
  if (has_avx2()) return rescale_lanes_avx2(values, multipliers, rights, n);
  for (std::size_t i = 0; i < n; ++i)
    values[i] = rescale(values[i], multipliers[i], static_cast<std::int8_t>(-rights[i]));
}

void dot_tile_i16(const std::int16_t* a0, const std::int16_t* a1, const std::int16_t* b,
                  std::size_t n, std::int32_t* out) {
  if (has_avx2()) return dot_tile_avx2(a0, a1, b, n, out);
  dot4_i16(a0, b, n, out);
  dot4_i16(a1, b, n, out + 4);
}

}  // namespace npu_alu::conv_detail

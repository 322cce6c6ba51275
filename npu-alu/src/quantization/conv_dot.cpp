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

__attribute__((target("avx2"), always_inline)) inline __m256i at(const std::int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Eight lanes of rescale() for shifts of 0 down to -31 (no left shift),
// with `mask` = 2^right - 1 and `half` = mask / 2 per lane. Per 64-bit lane
// the result is floor((product + 2^30) / 2^31), bits 31 to 62 of the nudged
// product (the nudge 2^30 for a positive product and 1 - 2^30 otherwise,
// truncated, gives the same): shifted right for the even lanes, left by one
// into the high half for the odd ones. It fits 32 bits except for
// (-2^31)^2, which saturates when `Saturate` says a multiplier of -2^31 may
// occur.
template <bool Saturate>
__attribute__((target("avx2"), always_inline)) inline __m256i rescale_lanes(__m256i a, __m256i b,
                                                                            __m256i right,
                                                                            __m256i mask,
                                                                            __m256i half) {
  const __m256i nudge = _mm256_set1_epi64x(std::int64_t{1} << 30);
  const __m256i even = _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epi32(a, b), nudge), 31);
  const __m256i odd = _mm256_slli_epi64(
      _mm256_add_epi64(_mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32)), nudge),
      1);
  __m256i v = _mm256_blend_epi32(even, odd, 0xAA);
  if constexpr (Saturate) {
    const __m256i int_min = _mm256_set1_epi32(std::numeric_limits<std::int32_t>::min());
    const __m256i int_max = _mm256_set1_epi32(std::numeric_limits<std::int32_t>::max());
    const __m256i both_min =
        _mm256_and_si256(_mm256_cmpeq_epi32(a, int_min), _mm256_cmpeq_epi32(b, int_min));
    v = _mm256_blendv_epi8(v, int_max, both_min);
  }
  const __m256i threshold = _mm256_sub_epi32(half, _mm256_srai_epi32(v, 31));
  const __m256i up = _mm256_cmpgt_epi32(_mm256_and_si256(v, mask), threshold);
  return _mm256_sub_epi32(_mm256_srav_epi32(v, right), up);
}

// Rows of rescaled values, offset without wrap-around, clamped to T and
// narrowed, eight lanes at a time. The rescaled value is first held within
// [lo - offset, hi - offset], each bound saturated to the i32 range, which
// keeps the 32-bit addition exact and clamps as the 64-bit sum would; the
// saturating packs then clamp what a saturated bound let through.
template <typename T, bool Saturate>
__attribute__((target("avx2"))) void requantize_lanes_of(
    const std::int32_t* values, std::size_t rows, std::size_t stride,
    const std::int32_t* multipliers, const std::int32_t* rights, const std::int32_t* masks,
    std::int32_t offset, std::int32_t below_bound, std::int32_t above_bound, T* out,
    std::size_t n) {
  const __m256i off = _mm256_set1_epi32(offset);
  const __m256i below = _mm256_set1_epi32(below_bound);
  const __m256i above = _mm256_set1_epi32(above_bound);
  const std::size_t lanes = n / 8 * 8;
  for (std::size_t r = 0; r < rows; ++r, values += stride, out += stride) {
    for (std::size_t i = 0; i < lanes; i += 8) {
      const __m256i mask = at(masks + i);
      __m256i v = rescale_lanes<Saturate>(at(values + i), at(multipliers + i), at(rights + i), mask,
                                          _mm256_srli_epi32(mask, 1));
      v = _mm256_add_epi32(_mm256_min_epi32(_mm256_max_epi32(v, below), above), off);
      // Saturating packs: to 16 bits, then to T.
      const __m128i words =
          _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
      const __m128i bytes =
          std::is_signed_v<T> ? _mm_packs_epi16(words, words) : _mm_packus_epi16(words, words);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), bytes);
    }
    for (std::size_t i = lanes; i < n; ++i)
      out[i] = clamp_to<T>(add_offset_saturating(
          rescale(values[i], multipliers[i], static_cast<std::int8_t>(-rights[i])), offset));
  }
}

// The lanes' masks (2^right - 1) are made once for all rows, and the
// saturation of (-2^31)^2 is left out where no multiplier needs it.
template <typename T>
__attribute__((target("avx2"))) void requantize_lanes(const std::int32_t* values, std::size_t rows,
                                                      std::size_t stride,
                                                      const std::int32_t* multipliers,
                                                      const std::int32_t* rights,
                                                      std::int32_t offset, T* out, std::size_t n) {
  constexpr std::size_t kMostLanes = 512;
  if (n > kMostLanes) {
    for (std::size_t r = 0; r < rows; ++r)
      for (std::size_t first = 0; first < n; first += kMostLanes)
        requantize_lanes(values + r * stride + first, 1, 0, multipliers + first, rights + first,
                         offset, out + r * stride + first, std::min(kMostLanes, n - first));
    return;
  }
  alignas(32) std::int32_t masks[kMostLanes];
  bool saturate = false;
  for (std::size_t i = 0; i < n; ++i) {
    masks[i] = static_cast<std::int32_t>((std::uint32_t{1} << rights[i]) - 1);
    saturate = saturate || multipliers[i] == std::numeric_limits<std::int32_t>::min();
  }
  auto before_offset = [offset](std::int64_t bound) {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(bound - offset, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()));
  };
  const std::int32_t below = before_offset(std::numeric_limits<T>::min());
  const std::int32_t above = before_offset(std::numeric_limits<T>::max());
  if (saturate)
    requantize_lanes_of<T, true>(values, rows, stride, multipliers, rights, masks, offset, below,
                                 above, out, n);
  else
    requantize_lanes_of<T, false>(values, rows, stride, multipliers, rights, masks, offset, below,
                                  above, out, n);
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

#endif

}  // namespace

template <typename T>
void requantize_rows_of(const std::int32_t* values, std::size_t rows, std::size_t stride,
                        const std::int32_t* multipliers, const std::int32_t* rights,
                        std::int32_t offset, T* out, std::size_t n) {
#ifdef OSKAVEL_CONV_DOT_X86
  if (has_avx2())
    return requantize_lanes(values, rows, stride, multipliers, rights, offset, out, n);
#endif
  for (std::size_t r = 0; r < rows; ++r, values += stride, out += stride)
    for (std::size_t i = 0; i < n; ++i)
      out[i] = clamp_to<T>(add_offset_saturating(
          rescale(values[i], multipliers[i], static_cast<std::int8_t>(-rights[i])), offset));
}

void requantize_row(const std::int32_t* values, const std::int32_t* multipliers,
                    const std::int32_t* rights, std::int32_t offset, std::uint8_t* out,
                    std::size_t n) {
  requantize_rows_of(values, 1, 0, multipliers, rights, offset, out, n);
}
void requantize_row(const std::int32_t* values, const std::int32_t* multipliers,
                    const std::int32_t* rights, std::int32_t offset, std::int8_t* out,
                    std::size_t n) {
  requantize_rows_of(values, 1, 0, multipliers, rights, offset, out, n);
}
void requantize_rows(const std::int32_t* values, std::size_t rows, std::size_t stride,
                     const std::int32_t* multipliers, const std::int32_t* rights,
                     std::int32_t offset, std::uint8_t* out, std::size_t n) {
  requantize_rows_of(values, rows, stride, multipliers, rights, offset, out, n);
}
void requantize_rows(const std::int32_t* values, std::size_t rows, std::size_t stride,
                     const std::int32_t* multipliers, const std::int32_t* rights,
                     std::int32_t offset, std::int8_t* out, std::size_t n) {
  requantize_rows_of(values, rows, stride, multipliers, rights, offset, out, n);
}

}  // namespace npu_alu::conv_detail

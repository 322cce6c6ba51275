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

// Rescaled values offset without wrap-around, clamped to T and narrowed,
// eight lanes at a time. The value is first held within [lo - offset,
// hi - offset], each bound saturated to the i32 range, which keeps the
// 32-bit addition exact and clamps as the 64-bit sum would; the saturating
// packs then clamp what a saturated bound let through.
template <typename T>
__attribute__((target("avx2"))) void offset_lanes(const std::int32_t* scaled, std::int32_t offset,
                                                  std::int32_t below_bound,
                                                  std::int32_t above_bound, T* out, std::size_t n) {
  const __m256i off = _mm256_set1_epi32(offset);
  const __m256i below = _mm256_set1_epi32(below_bound);
  const __m256i above = _mm256_set1_epi32(above_bound);
  const std::size_t lanes = n / 8 * 8;
  for (std::size_t i = 0; i < lanes; i += 8) {
    __m256i v = at(scaled + i);
    v = _mm256_add_epi32(_mm256_min_epi32(_mm256_max_epi32(v, below), above), off);
    // Saturating packs: to 16 bits, then to T.
    const __m128i words =
        _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    const __m128i bytes =
        std::is_signed_v<T> ? _mm_packs_epi16(words, words) : _mm_packus_epi16(words, words);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), bytes);
  }
  for (std::size_t i = lanes; i < n; ++i)
    out[i] = clamp_to<T>(add_offset_saturating(scaled[i], offset));
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

#endif

// The stored values of rescaled sums: offset without wrap-around, clamped.
template <typename T>
void offset_and_clamp(const std::int32_t* scaled, std::int32_t offset, T* out, std::size_t n) {
#ifdef OSKAVEL_CONV_DOT_X86
  if (has_avx2()) {
    auto before_offset = [offset](std::int64_t bound) {
      return static_cast<std::int32_t>(
          std::clamp<std::int64_t>(bound - offset, std::numeric_limits<std::int32_t>::min(),
                                   std::numeric_limits<std::int32_t>::max()));
    };
    return offset_lanes(scaled, offset, before_offset(std::numeric_limits<T>::min()),
                        before_offset(std::numeric_limits<T>::max()), out, n);
  }
#endif
  for (std::size_t i = 0; i < n; ++i)
    out[i] = clamp_to<T>(add_offset_saturating(scaled[i], offset));
}

}  // namespace

// Each row in runs of at most kMostLanes channels: rescaled into a buffer
// that stays in the first-level cache, then offset, clamped and narrowed.
template <typename T>
void requantize_rows_of(const std::int32_t* values, std::size_t rows, std::size_t stride,
                        const std::int32_t* multipliers, const std::int8_t* shifts,
                        std::int32_t offset, T* out, std::size_t n) {
  constexpr std::size_t kMostLanes = 512;
  alignas(32) std::int32_t scaled[kMostLanes];
  if (stride == n && n != 0 && rows > 1 && n <= kMostLanes / 2) {
    // Adjacent rows of few channels: as many whole rows per rescale as the
    // buffer holds (a call per short row costs more than its lanes).
    const std::size_t per = kMostLanes / n;
    for (std::size_t r = 0; r < rows; r += per) {
      const std::size_t len = std::min(per, rows - r) * n;
      multiply_by_quantized_multiplier(std::span(values + r * n, len), std::span(multipliers, n),
                                       std::span(shifts, n), std::span(scaled, len));
      offset_and_clamp(scaled, offset, out + r * n, len);
    }
    return;
  }
  for (std::size_t r = 0; r < rows; ++r, values += stride, out += stride)
    for (std::size_t first = 0; first < n; first += kMostLanes) {
      const std::size_t len = std::min(kMostLanes, n - first);
      multiply_by_quantized_multiplier(std::span(values + first, len),
                                       std::span(multipliers + first, len),
                                       std::span(shifts + first, len), std::span(scaled, len));
      offset_and_clamp(scaled, offset, out + first, len);
    }
}

void requantize_row(const std::int32_t* values, const std::int32_t* multipliers,
                    const std::int8_t* shifts, std::int32_t offset, std::uint8_t* out,
                    std::size_t n) {
  requantize_rows_of(values, 1, 0, multipliers, shifts, offset, out, n);
}
void requantize_row(const std::int32_t* values, const std::int32_t* multipliers,
                    const std::int8_t* shifts, std::int32_t offset, std::int8_t* out,
                    std::size_t n) {
  requantize_rows_of(values, 1, 0, multipliers, shifts, offset, out, n);
}
void requantize_rows(const std::int32_t* values, std::size_t rows, std::size_t stride,
                     const std::int32_t* multipliers, const std::int8_t* shifts,
                     std::int32_t offset, std::uint8_t* out, std::size_t n) {
  requantize_rows_of(values, rows, stride, multipliers, shifts, offset, out, n);
}
void requantize_rows(const std::int32_t* values, std::size_t rows, std::size_t stride,
                     const std::int32_t* multipliers, const std::int8_t* shifts,
                     std::int32_t offset, std::int8_t* out, std::size_t n) {
  requantize_rows_of(values, rows, stride, multipliers, shifts, offset, out, n);
}

}  // namespace npu_alu::conv_detail

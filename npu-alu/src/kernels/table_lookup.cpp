// The table lookup over the map frame, one instance per code and entry type.
#include "npu-alu/src/kernels/table_lookup.h"

#include <algorithm>
#include <cmath>

#include "npu-utils/src/ndarray/map.h"
#include "npu-utils/src/numbers/bf16.h"
#include "npu-utils/src/numbers/bool8.h"
#include "npu-utils/src/numbers/f16.h"
#include "npu-utils/src/numbers/f8.h"
#include "npu-utils/src/numbers/i4.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include "npu-alu/src/quantization/cpu_features.h"
#endif

namespace npu_alu {

namespace nd = npu_utils::nd;

namespace {

// A byte index cannot pass the end of a 256-entry table, so no check is needed. Each input byte is
// read before its output is written, which lets in and out be the same run.
void map_bytes_scalar(const std::uint8_t* in, std::uint8_t* out, std::size_t n,
                      const std::array<std::uint8_t, 256>& table) {
  for (std::size_t i = 0; i < n; ++i) out[i] = table[in[i]];
}

#if defined(__x86_64__)
// Row h of the table serves the codes whose high nibble is h: after h
// subtractions of 16 those codes lie in 0..15, and a saturating add of 0x70
// leaves them below 0x80 (the shuffle reads their low nibble) while every
// other code reaches 0x80 or more (the shuffle gives 0). Each code is thus
// served by exactly one row, and the rows' results are or-ed.
__attribute__((target("avx2"))) void map_bytes_avx2(const std::uint8_t* in, std::uint8_t* out,
                                                    std::size_t n,
                                                    const std::array<std::uint8_t, 256>& table) {
  // The byte shuffle looks up within each 128-bit lane separately, so every 16-entry row is copied
  // into both lanes.
  __m256i rows[16];
  for (std::size_t h = 0; h < 16; ++h) {
    rows[h] = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data() + 16 * h)));
  }
  const __m256i below = _mm256_set1_epi8(0x70);
  const __m256i next = _mm256_set1_epi8(0x10);
  std::size_t i = 0;
  // Only whole blocks of 32 are taken here, so no load or store goes past n. Each block is loaded
  // in full before it is stored, which keeps the in-place use correct.
  for (; i + 32 <= n; i += 32) {
    __m256i codes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    __m256i r = _mm256_setzero_si256();
    for (std::size_t h = 0; h < 16; ++h) {
      // Code 0x23 shows the selection: rows 0 and 1 see 0x93 and 0x83 and give 0, row 2 sees 0x73
      // and gives table[35], and row 3 sees 0xF3, which saturates to 0xFF and gives 0. A wrapping
      // add would turn that last value into 0x63 and wrongly select an entry.
      r = _mm256_or_si256(r, _mm256_shuffle_epi8(rows[h], _mm256_adds_epu8(codes, below)));
      // This subtraction must wrap: over the sixteen rounds each code's high nibble passes through
      // zero exactly once.
      codes = _mm256_sub_epi8(codes, next);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), r);
  }
  // The scalar loop finishes the last 0 to 31 bytes from the same table.
  map_bytes_scalar(in + i, out + i, n - i, table);
}
#endif

// One code through the requantisation, step by step as the vector kernel
// takes it (16-bit lanes, mulhrs rounding, saturating add and pack).
std::uint8_t requantize_code(std::uint8_t code, const ByteRequantization& r) {
  // The same byte means different numbers by signedness: 0xFF is -1 when signed_in is set and 255
  // otherwise.
  const int x = r.signed_in ? static_cast<std::int8_t>(code) : code;
  const int d = x - r.zero_in;
  // Working on the magnitude makes the rounding symmetric about the zero point. For the ranges
  // byte_requantization accepts, a is at most 383 << 6 = 24512, so the product below fits in 32
  // bits.
  const int a = (d < 0 ? -d : d) << r.shift;
  // Adding 2^14 before the shift by 15 rounds halves up, as mulhrs does. With multiplier 16384 and
  // shift 0, a = 5 gives 98304 >> 15 = 3, so d = -5 ends as -3.
  int q = (a * r.multiplier + (1 << 14)) >> 15;
  if (d < 0) q = -q;
  // This clamp mirrors the saturating 16-bit add of requantize_lanes, and the one after it mirrors
  // the pack. The steps must stay in agreement, because byte_requantization tests only this scalar
  // form.
  const int v = std::clamp(q + r.zero_out, -32768, 32767);
  if (r.signed_out)
    return static_cast<std::uint8_t>(static_cast<std::int8_t>(std::clamp(v, -128, 127)));
  return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

#if defined(__x86_64__)
// Takes sixteen codes already widened to 16 bits and leaves 16-bit results; narrowing to the
// output type is left to the caller's pack.
__attribute__((target("avx2"))) __m256i requantize_lanes(__m256i x, const ByteRequantization& r) {
  const __m256i d = _mm256_sub_epi16(x, _mm256_set1_epi16(r.zero_in));
  const __m256i a = _mm256_sll_epi16(_mm256_abs_epi16(d), _mm_cvtsi32_si128(r.shift));
  // The sign instruction negates where d is negative and gives 0 where d is 0. That agrees with
  // the scalar form, whose q is already 0 for d = 0.
  const __m256i q = _mm256_sign_epi16(_mm256_mulhrs_epi16(a, _mm256_set1_epi16(r.multiplier)), d);
  return _mm256_adds_epi16(q, _mm256_set1_epi16(r.zero_out));
}

__attribute__((target("avx2"))) void map_bytes_requantizing_avx2(const std::uint8_t* in,
                                                                 std::uint8_t* out, std::size_t n,
                                                                 const ByteRequantization& r) {
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i codes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m128i low = _mm256_castsi256_si128(codes);
    const __m128i high = _mm256_extracti128_si256(codes, 1);
    // The widening must follow the input's signedness, as 16-bit lanes are needed to hold code
    // minus zero point.
    const __m256i lo = r.signed_in ? _mm256_cvtepi8_epi16(low) : _mm256_cvtepu8_epi16(low);
    const __m256i hi = r.signed_in ? _mm256_cvtepi8_epi16(high) : _mm256_cvtepu8_epi16(high);
    const __m256i a = requantize_lanes(lo, r);
    const __m256i b = requantize_lanes(hi, r);
    // The packs interleave 128-bit lanes: a0 b0 a1 b1, put back in order.
    const __m256i packed = r.signed_out ? _mm256_packs_epi16(a, b) : _mm256_packus_epi16(a, b);
    // The control selects 64-bit quarters 0, 2, 1, 3, which restores the input order of the bytes.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_permute4x64_epi64(packed, 0b11011000));
  }
  // The tail goes through the scalar form, so a byte's result must not depend on its position in
  // the run.
  for (; i < n; ++i) out[i] = requantize_code(in[i], r);
}
#endif

}  // namespace

std::optional<ByteRequantization> byte_requantization(const std::array<std::uint8_t, 256>& table,
                                                      bool signed_in, bool signed_out,
                                                      std::int32_t zero_in, std::int32_t zero_out,
                                                      double ratio) {
  // Written as a negated comparison, the first test also refuses a NaN ratio. The limits on the
  // zero points keep them within the i16 fields and bound |d|.
  if (!(ratio > 0) || ratio >= 64 || zero_in < -128 || zero_in > 255 || zero_out < -128 ||
      zero_out > 255)
    return std::nullopt;
  // |d| is at most 383: shifted by up to 6 it stays in 16 bits.
  ByteRequantization r{signed_in,
                       signed_out,
                       static_cast<std::int16_t>(zero_in),
                       static_cast<std::int16_t>(zero_out),
                       0,
                       0};
  // The multiplier is the ratio in units of 2^-15, so 0.5 gives 16384.
  double m = std::round(std::ldexp(ratio, 15));
  // A ratio too large for 16 bits is halved while the shift grows to make up for it: 1.0 gives
  // 32768, which does not fit, then 16384 with shift 1.
  while (m > 32767 && r.shift < 6) {
    ++r.shift;
    m = std::round(std::ldexp(ratio, 15 - r.shift));
  }
  // A ratio just under 64 can still round to 32768 at shift 6, and is refused here.
  if (m > 32767) return std::nullopt;
  r.multiplier = static_cast<std::int16_t>(m);
  // All 256 codes are compared, so an accepted result is interchangeable with the table for any
  // input. A single differing entry rejects it.
  for (std::size_t code = 0; code < 256; ++code)
    if (requantize_code(static_cast<std::uint8_t>(code), r) != table[code]) return std::nullopt;
  return r;
}

void map_bytes_requantizing(const std::uint8_t* in, std::uint8_t* out, std::size_t n,
                            const ByteRequantization& r) {
#if defined(__x86_64__)
  // AVX2 is tested at run time because only the functions marked with the target attribute are
  // compiled for it; the loop below gives the same bytes on other processors.
  if (conv_detail::has_avx2()) return map_bytes_requantizing_avx2(in, out, n, r);
#endif
  for (std::size_t i = 0; i < n; ++i) out[i] = requantize_code(in[i], r);
}

void map_bytes_through_table(const std::uint8_t* in, std::uint8_t* out, std::size_t n,
                             const std::array<std::uint8_t, 256>& table) {
#if defined(__x86_64__)
  if (conv_detail::has_avx2()) return map_bytes_avx2(in, out, n, table);
#endif
  map_bytes_scalar(in, out, n, table);
}

template <typename I, typename T>
npu_utils::Result<nd::Array<T>> map_through_table(const nd::View<I>& input,
                                                  const nd::View<T>& table) {
  // Returning first means an empty input succeeds even with a table of the wrong rank or length.
  if (input.is_empty()) return nd::Array<T>::adopt(input.shape(), nd::Storage<T>());
  if (table.ndim() != 1)
    return npu_utils::fail("a lookup table must have one axis, not {}", table.ndim());
  const std::size_t len = table.shape()[0];
  // With 256 or more entries every possible code is covered, so the scan over the input is
  // skipped.
  if (len < 256) {
    // Codes are checked up front, so no entry outside the table is read.
    for (const I x : input) {
      const auto k = static_cast<std::uint8_t>(x);
      if (k >= len)
        return npu_utils::fail("index out of bounds: the len is {} but the index is {}", len, k);
    }
  }
  // The view may start inside its storage and have a stride other than 1, so entries are reached
  // from its first element in steps counted in elements.
  const T* first = table.storage_base() + table.offset();
  const std::ptrdiff_t step = table.strides()[0];
  return nd::map(input, [first, step](I x) {
    // The cast to unsigned must come before the widening: an i8 code of -1 selects entry 255,
    // whereas widening it directly would index before the first entry.
    return first[static_cast<std::ptrdiff_t>(static_cast<std::uint8_t>(x)) * step];
  });
}

npu_utils::Result<nd::Array<std::int8_t>> map_through_nibble_table(
    const nd::View<std::uint8_t>& input, const nd::View<std::uint8_t>& table) {
  if (input.is_empty())
    return nd::Array<std::int8_t>::adopt(input.shape(), nd::Storage<std::int8_t>());
  if (table.ndim() != 1)
    return npu_utils::fail("a lookup table must have one axis, not {}", table.ndim());
  const std::size_t len = table.shape()[0];
  // Two entries share a byte, so 128 bytes serve all 256 codes, and the largest byte index is 255
  // / 2 = 127.
  if (len < 128) {
    for (const std::uint8_t k : input)
      if (k / 2u >= len)
        return npu_utils::fail("index out of bounds: the len is {} but the index is {}", len,
                               k / 2u);
  }
  const std::uint8_t* first = table.storage_base() + table.offset();
  const std::ptrdiff_t step = table.strides()[0];
  return nd::map(input, [first, step](std::uint8_t k) {
    // For byte 0x8F, an odd code shifts -113 right by 4 and gets -8. An even code first moves the
    // low nibble up, giving 0xF0, or -16, and then gets -1. The narrowing cast after the left
    // shift is what drops the high nibble.
    const auto byte = static_cast<std::int8_t>(first[static_cast<std::ptrdiff_t>(k / 2u) * step]);
    // Arithmetic shifts sign-extend the chosen nibble.
    return static_cast<std::int8_t>((k % 2u == 1 ? byte : static_cast<std::int8_t>(byte << 4)) >>
                                    4);
  });
}

// Each use instantiates the lookup for both u8 and i8 codes. An entry type missing from the list
// below would fail at link time.
#define NPU_TABLE_INSTANCES(T)                                                 \
  template npu_utils::Result<nd::Array<T>> map_through_table<std::uint8_t, T>( \
      const nd::View<std::uint8_t>&, const nd::View<T>&);                      \
  template npu_utils::Result<nd::Array<T>> map_through_table<std::int8_t, T>(  \
      const nd::View<std::int8_t>&, const nd::View<T>&);
NPU_TABLE_INSTANCES(float)
NPU_TABLE_INSTANCES(double)
NPU_TABLE_INSTANCES(std::uint8_t)
NPU_TABLE_INSTANCES(std::int8_t)
NPU_TABLE_INSTANCES(std::int16_t)
NPU_TABLE_INSTANCES(std::int32_t)
NPU_TABLE_INSTANCES(std::int64_t)
NPU_TABLE_INSTANCES(npu_utils::bf16)
NPU_TABLE_INSTANCES(npu_utils::f16)
NPU_TABLE_INSTANCES(npu_utils::f8_e4)
NPU_TABLE_INSTANCES(npu_utils::f8_e5)
NPU_TABLE_INSTANCES(npu_utils::i4)
NPU_TABLE_INSTANCES(npu_utils::di4)
NPU_TABLE_INSTANCES(npu_utils::bool8)
#undef NPU_TABLE_INSTANCES

}  // namespace npu_alu

// Span records and the id and time texts of the exporters.
#include "oskavel-telemetry/src/exporter/span_record.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdint>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "npu-utils/src/printed.h"

namespace oskavel_telemetry {

// The scan does not stop at the first match, so a later duplicate wins: with "cat" set to a and
// then to b, b is found. The pointer refers into `attributes` and lasts only while that vector is
// left unchanged.
const FieldValue* SpanRecord::attribute(std::string_view key) const {
  const FieldValue* found = nullptr;
  for (const auto& [k, v] : attributes)
    if (k == key) found = &v;
  return found;
}

// Filled from the right, so 0x2a at width 4 gives "002a". A value with more digits than `width`
// loses its highest ones, and `width` must not be negative.
std::string hex_id(u128 value, int width) {
  std::string text(static_cast<std::size_t>(width), '0');
  for (int i = width - 1; i >= 0 && value != 0; --i) {
    text[static_cast<std::size_t>(i)] = "0123456789abcdef"[static_cast<int>(value & 0xF)];
    value >>= 4;
  }
  return text;
}

namespace {

// "00" to "ff": the two digits of each byte.
constexpr std::array<char, 512> kHexPairs = [] {
  // Byte 0xab has its digits at 342 and 343, twice its value and the place after.
  std::array<char, 512> pairs{};
  for (int i = 0; i < 256; ++i) {
    pairs[2 * i] = "0123456789abcdef"[i >> 4];
    pairs[2 * i + 1] = "0123456789abcdef"[i & 0xF];
  }
  return pairs;
}();

}  // namespace

char* hex16_into(char* out, std::uint64_t value) {
#if defined(__SSE2__)
  // All sixteen digits at once: the bytes highest first, each split into
  // its two nibbles, and each nibble made a digit or a letter.
  const __m128i bytes = _mm_cvtsi64_si128(static_cast<long long>(__builtin_bswap64(value)));
  const __m128i low_nibbles = _mm_set1_epi8(0x0F);
  // The shift works on 16-bit lanes, so bits of the neighbouring byte slide into each byte's upper
  // half; the mask clears them.
  const __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), low_nibbles);
  const __m128i low = _mm_and_si128(bytes, low_nibbles);
  // High nibble first, as the digits are read: 0xab becomes 0x0a, 0x0b.
  const __m128i nibbles = _mm_unpacklo_epi8(high, low);
  const __m128i letters =
      _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8('a' - '0' - 10));
  // The comparison leaves all ones where a nibble is above 9, so only those gain the extra 39: 11
  // + 48 + 39 is 98, 'b'.
  const __m128i digits = _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letters);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), digits);
#else
  // The lowest byte comes off first, so the pairs are written from the back.
  for (int i = 14; i >= 0; i -= 2) {
    std::memcpy(out + i, &kHexPairs[(value & 0xFF) * 2], 2);
    value >>= 8;
  }
#endif
  return out + 16;
}

// Neither half writes a terminator: `out` needs exactly 32 characters.
char* hex32_into(char* out, u128 value) {
  hex16_into(out, static_cast<std::uint64_t>(value >> 64));
  return hex16_into(out + 16, static_cast<std::uint64_t>(value));
}

namespace {

constexpr char kDecimalPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The two digits of `pair` (below 100) at `out`.
void put_pair(char* out, std::uint32_t pair) {
  std::memcpy(out, &kDecimalPairs[pair * 2], 2);
}

}  // namespace

// 12345678 splits into 1234 and 5678, then into 12, 34, 56 and 78. From 10^8 on, the first pair
// would index past the table.
void eight_digits_into(char* out, std::uint32_t value) {
  const std::uint32_t high = value / 10'000;
  const std::uint32_t low = value % 10'000;
  put_pair(out, high / 100);
  put_pair(out + 2, high % 100);
  put_pair(out + 4, low / 100);
  put_pair(out + 6, low % 100);
}

// Written backwards: 12345678901 puts down 45678901, then 23, then 1.
char* decimal_digits_before(char* end, std::uint64_t value) {
  // Eight digits a step in 32-bit arithmetic, their four pairs apart: a
  // 19-digit time takes two 64-bit divisions instead of nine in a chain.
  while (value >= 100'000'000) {
    const auto eight = static_cast<std::uint32_t>(value % 100'000'000);
    value /= 100'000'000;
    const std::uint32_t high = eight / 10'000;
    const std::uint32_t low = eight % 10'000;
    end -= 8;
    put_pair(end, high / 100);
    put_pair(end + 2, high % 100);
    put_pair(end + 4, low / 100);
    put_pair(end + 6, low % 100);
  }
  auto rest = static_cast<std::uint32_t>(value);
  while (rest >= 100) {
    end -= 2;
    put_pair(end, rest % 100);
    rest /= 100;
  }
  // A lone digit is written by itself, since a pair would give 5 a leading zero; this branch also
  // writes the "0" of a zero value.
  if (rest >= 10) {
    end -= 2;
    put_pair(end, rest);
  } else {
    *--end = static_cast<char>('0' + rest);
  }
  return end;
}

i128 unix_nanos(SystemTime time) {
  return static_cast<i128>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count());
}

std::string i128_text(i128 value) {
  // Zero must leave here: the loop below would make an empty text of it.
  if (value >= 0 && value <= static_cast<i128>(UINT64_MAX))
    return std::to_string(static_cast<std::uint64_t>(value));
  const bool negative = value < 0;
  // The lowest value has no positive counterpart in i128, so one is added before negating and
  // again once unsigned: -5 goes to 4, then 5.
  __extension__ unsigned __int128 magnitude =
      negative ? static_cast<u128>(-(value + 1)) + 1 : static_cast<u128>(value);
  std::string digits;
  while (magnitude != 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  }
  // Digits are gathered lowest first, so the sign goes last: "21-" reverses to "-12".
  if (negative) digits.push_back('-');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::string SpanRecord::debug() const {
  std::string out = "SpanData {\n";
  out += fmt::format("    name: {},\n", npu_utils::debug_str(name));
  out += fmt::format("    trace_id: {},\n", hex_id(trace_id, 32));
  out += fmt::format("    span_id: {},\n", hex_id(span_id, 16));
  out += fmt::format("    parent_span_id: {},\n", hex_id(parent_span_id, 16));
  out += fmt::format("    start_time: {},\n", i128_text(unix_nanos(start)));
  out += fmt::format("    end_time: {},\n", i128_text(unix_nanos(end)));
  out += "    attributes: {\n";
  // Duplicate keys are all listed here, where `attribute` gives just the last.
  for (const auto& [key, value] : attributes)
    out += fmt::format("        {}: {},\n", npu_utils::debug_str(key), value.log_text());
  out += "    },\n}";
  return out;
}

}  // namespace oskavel_telemetry

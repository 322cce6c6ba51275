// JSON strings and numbers.
#include "oskavel-telemetry/src/exporter/chrome/json_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "npu-utils/src/printed.h"
#include "oskavel-telemetry/src/exporter/span_record.h"

namespace oskavel_telemetry::chrome {
namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8_sequence(std::string_view s) {
  const auto c = static_cast<unsigned char>(s[0]);
  std::size_t n;
  std::uint32_t cp;
  if (c < 0x80) return 1;
  if ((c >> 5) == 0x6) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c >> 4) == 0xE) {
    n = 3;
    cp = c & 0x0F;
  } else if ((c >> 3) == 0x1E) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto d = static_cast<unsigned char>(s[k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) ||
      cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

// Whether one of the eight bytes of `w` is not written as it is: below
// 0x20, from 0x80 on, '"' or '\\'. Eight bytes a step: trace texts are
// mostly plain.
bool needs_escape_check(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHighs;
  return ((w & kHighs) | below_space | has_zero(w ^ (kOnes * '"')) |
          has_zero(w ^ (kOnes * '\\'))) != 0;
}

// Whether the byte is written as it is.
constexpr bool plain_byte(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

char* put(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// ".0" for a fraction of 0, else the point and the fraction's three
// digits without their trailing zeros, each padded to four bytes, with
// their lengths.
constexpr auto kFractionTexts = [] {
  std::array<std::array<char, 4>, 1000> texts{};
  for (std::uint32_t f = 0; f < 1000; ++f) {
    texts[f] = {'.', static_cast<char>('0' + f / 100), static_cast<char>('0' + f / 10 % 10),
                static_cast<char>('0' + f % 10)};
  }
  return texts;
}();
constexpr auto kFractionSizes = [] {
  std::array<std::uint8_t, 1000> sizes{};
  for (std::uint32_t f = 0; f < 1000; ++f) {
    std::uint8_t digits = 3;
    for (std::uint32_t g = f; digits > 1 && g % 10 == 0; g /= 10) --digits;
    sizes[f] = static_cast<std::uint8_t>(1 + digits);
  }
  return sizes;
}();

}  // namespace

char* json_string_into(char* out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  *out++ = '"';
  const char* p = text.data();
  const char* const end = p + text.size();
  for (;;) {
    // Eight bytes a step while they are plain: checked and copied at once.
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, sizeof w);
      if (needs_escape_check(w)) break;
      std::memcpy(out, &w, sizeof w);
      out += 8;
      p += 8;
    }
    if (p == end) break;
    // The last bytes in one step as well when they are plain: the eight
    // that end the text, the plain ones before them written again in place
    // (as they were), or a short text's two overlapping halves.
    if (const auto left = static_cast<std::size_t>(end - p); left < 8) {
      if (text.size() >= 8) {
        std::uint64_t w;
        std::memcpy(&w, end - 8, sizeof w);
        if (!needs_escape_check(w)) {
          std::memcpy(out + left - 8, &w, sizeof w);
          out += left;
          break;
        }
      } else if (left >= 4) {
        std::uint32_t low, high;
        std::memcpy(&low, p, sizeof low);
        std::memcpy(&high, end - 4, sizeof high);
        if (!needs_escape_check(low | std::uint64_t{high} << 32)) {
          std::memcpy(out, &low, sizeof low);
          std::memcpy(out + left - 4, &high, sizeof high);
          out += left;
          break;
        }
      }
    }
    const auto c = static_cast<unsigned char>(*p);
    if (plain_byte(c)) {
      *out++ = static_cast<char>(c);
      ++p;
      continue;
    }
    switch (c) {
      case '"':
        out = put(out, "\\\"");
        break;
      case '\\':
        out = put(out, "\\\\");
        break;
      case '\n':
        out = put(out, "\\n");
        break;
      case '\r':
        out = put(out, "\\r");
        break;
      case '\t':
        out = put(out, "\\t");
        break;
      case '\b':
        out = put(out, "\\b");
        break;
      case '\f':
        out = put(out, "\\f");
        break;
      default:
        if (c < 0x20) {
          out = put(out, "\\u00");
          *out++ = kHex[c >> 4];
          *out++ = kHex[c & 0xF];
        } else {
          const std::size_t n =
              utf8_sequence(std::string_view(p, static_cast<std::size_t>(end - p)));
          if (n == 0) {
            out = put(out, "\xEF\xBF\xBD");  // U+FFFD for the offending byte
          } else {
            out = put(out, std::string_view(p, n));
            p += n;
            continue;
          }
        }
    }
    ++p;
  }
  *out++ = '"';
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  const std::size_t at = out.size();
  out.resize_and_overwrite(at + json_string_room(text.size()), [&](char* data, std::size_t) {
    return static_cast<std::size_t>(json_string_into(data + at, text) - data);
  });
}

void append_json_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  out += npu_utils::debug_f64(value);
}

char* json_micros_into(char* out, i128 nanos) {
  // Below 2^43 microseconds a double's step is finer than a nanosecond's
  // thousandth, so the shortest text of `nanos / 1000.0` is the exact
  // decimal: whole microseconds, then the fraction without trailing zeros
  // (".0" for none).
  if (nanos < 0 || nanos >= static_cast<i128>(8'000'000'000'000'000)) {
    std::string text;
    append_json_number(text, static_cast<double>(nanos) / 1000.0);
    return put(out, std::string_view(text).substr(0, kJsonMicrosRoom));
  }
  const auto n = static_cast<std::uint64_t>(nanos);
  const std::uint64_t whole = n / 1000;
  const auto fraction = static_cast<std::uint32_t>(n - whole * 1000);
  out = decimal_into(out, whole);
  // The point and the fraction's digits from a table, all four bytes at
  // once: a loop over the digits took a division each.
  std::memcpy(out, kFractionTexts[fraction].data(), 4);
  return out + kFractionSizes[fraction];
}

void append_json_micros(std::string& out, i128 nanos) {
  const std::size_t at = out.size();
  out.resize_and_overwrite(at + kJsonMicrosRoom, [&](char* data, std::size_t) {
    return static_cast<std::size_t>(json_micros_into(data + at, nanos) - data);
  });
}

}  // namespace oskavel_telemetry::chrome

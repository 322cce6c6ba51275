// JSON strings and numbers.
#include "oskavel-telemetry/src/exporter/chrome/json_text.h"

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

// How many characters at the start of `text` are written as they are.
std::size_t plain_prefix(std::string_view text) {
  std::size_t plain = 0;
  while (plain + 8 <= text.size()) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + plain, sizeof w);
    if (needs_escape_check(w)) break;
    plain += 8;
  }
  while (plain < text.size()) {
    const auto c = static_cast<unsigned char>(text[plain]);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
    ++plain;
  }
  return plain;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  // Mostly there is nothing to escape: then the text goes between its
  // quotes in one copy.
  if (plain_prefix(text) == text.size()) {
    const std::size_t at = out.size();
    out.resize(at + text.size() + 2);
    char* p = out.data() + at;
    p[0] = '"';
    if (!text.empty()) std::memcpy(p + 1, text.data(), text.size());
    p[text.size() + 1] = '"';
    return;
  }
  out.push_back('"');
  while (!text.empty()) {
    // The run of characters written as they are, in one append.
    const std::size_t plain = plain_prefix(text);
    out.append(text.substr(0, plain));
    text.remove_prefix(plain);
    if (text.empty()) break;
    const char c = text[0];
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else if (static_cast<unsigned char>(c) < 0x80) {
          out.push_back(c);
        } else {
          const std::size_t n = utf8_sequence(text);
          if (n == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD for the offending byte
            text.remove_prefix(1);
            continue;
          }
          out.append(text.substr(0, n));
          text.remove_prefix(n);
          continue;
        }
    }
    text.remove_prefix(1);
  }
  out.push_back('"');
}

void append_json_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  out += npu_utils::debug_f64(value);
}

void append_json_micros(std::string& out, i128 nanos) {
  // Below 2^43 microseconds a double's step is finer than a nanosecond's
  // thousandth, so the shortest text of `nanos / 1000.0` is the exact
  // decimal: whole microseconds, then the fraction without trailing zeros
  // (".0" for none).
  if (nanos < 0 || nanos >= static_cast<i128>(8'000'000'000'000'000)) {
    append_json_number(out, static_cast<double>(nanos) / 1000.0);
    return;
  }
  const auto n = static_cast<std::uint64_t>(nanos);
  char text[32];
  char* end = text + 20;
  const char* start = decimal_digits_before(end, n / 1000);
  *end++ = '.';
  std::uint64_t fraction = n % 1000;
  if (fraction == 0) {
    *end++ = '0';
  } else {
    int digits = 3;
    while (fraction % 10 == 0) {
      fraction /= 10;
      --digits;
    }
    for (int i = digits - 1; i >= 0; --i) {
      end[i] = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    end += digits;
  }
  out.append(start, static_cast<std::size_t>(end - start));
}

}  // namespace oskavel_telemetry::chrome

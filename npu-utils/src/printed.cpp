// Printed forms of reals (shortest digits, ties to the larger magnitude)
// and the debug form of strings (escapes for every non-printable character).
#include "npu-utils/src/printed.h"

#include <charconv>
#include <cmath>
#include <optional>

#include <unicode/uchar.h>

namespace npu_utils {
namespace {

// The shortest digits that read back to `v`, and the decimal exponent of the
// first digit: v = 0.d1d2d3... x 10^(exponent + 1).
struct Digits {
  bool negative;
  std::string digits;
  int exponent;
};

// Significant digits that print any value of the type exactly (the longest
// exact expansions: 767 digits for f64, 112 for f32).
template <typename F>
inline constexpr int kExactDigits = std::same_as<F, double> ? 770 : 115;
inline constexpr std::size_t kScientificBuffer = 800;

// Splits "-d.ddde+x" into sign, digits and exponent.
Digits split_scientific(std::string_view s) {
  Digits d{false, {}, 0};
  if (!s.empty() && s.front() == '-') {
    d.negative = true;
    s.remove_prefix(1);
  }
  const auto e = s.find('e');
  for (char c : s.substr(0, e)) {
    if (c != '.') d.digits.push_back(c);
  }
  const char* first = s.data() + e + 1;
  if (*first == '+') ++first;
  std::from_chars(first, s.data() + s.size(), d.exponent);
  return d;
}

template <typename F>
std::string_view scientific(F v, char (&buf)[kScientificBuffer], std::optional<int> precision) {
  auto [end, ec] =
      precision ? std::to_chars(buf, buf + kScientificBuffer, v, std::chars_format::scientific,
                                *precision)
                : std::to_chars(buf, buf + kScientificBuffer, v, std::chars_format::scientific);
  return {buf, static_cast<std::size_t>(end - buf)};
}

// Where two digit strings of the shortest length read back to `v` and lie
// equally close to it, the system's form takes the one of larger magnitude
// (std::to_chars takes the even one). A tie needs the exact value of `v` to
// be the shorter candidate followed by a single 5.
template <typename F>
Digits shortest_digits(F v) {
  char buf[kScientificBuffer];
  Digits d = split_scientific(scientific(v, buf, std::nullopt));
  const int n = static_cast<int>(d.digits.size());
  // n + 1 significant digits, rounded from the exact value.
  const Digits longer = split_scientific(scientific(v, buf, n));
  if (longer.digits.back() != '5' || longer.digits.compare(0, n, d.digits) != 0 ||
      longer.exponent != d.exponent) {
    return d;
  }
  // Every binary real has a finite decimal expansion; printed in full, the
  // digits after the 5 must all be zero.
  const Digits exact = split_scientific(scientific(v, buf, kExactDigits<F>));
  if (exact.digits.find_first_not_of('0', static_cast<std::size_t>(n) + 1) != std::string::npos) {
    return d;
  }
  Digits up = d;
  int i = n - 1;
  while (i >= 0 && up.digits[static_cast<std::size_t>(i)] == '9') {
    up.digits[static_cast<std::size_t>(i)] = '0';
    --i;
  }
  if (i < 0) {
    up.digits.insert(up.digits.begin(), '1');
    ++up.exponent;
  } else {
    ++up.digits[static_cast<std::size_t>(i)];
  }
  while (up.digits.size() > 1 && up.digits.back() == '0') up.digits.pop_back();
  const std::string text =
      (up.negative ? "-0." : "0.") + up.digits + "e" + std::to_string(up.exponent + 1);
  F back{};
  std::from_chars(text.data(), text.data() + text.size(), back);
  return back == v ? up : d;
}

// Positional notation of shortest digits: "123.45", "0.001", "1000".
std::string positional(const Digits& d, bool force_fraction) {
  std::string out = d.negative ? "-" : "";
  const int n = static_cast<int>(d.digits.size());
  if (d.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out += d.digits;
  } else if (d.exponent + 1 >= n) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.exponent + 1 - n), '0');
    if (force_fraction) out += ".0";
  } else {
    out += d.digits.substr(0, static_cast<std::size_t>(d.exponent + 1));
    out += '.';
    out += d.digits.substr(static_cast<std::size_t>(d.exponent + 1));
  }
  return out;
}

template <typename F>
std::string display_real(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  return positional(shortest_digits(v), false);
}

// Debug form: decimal with at least one fractional digit for 1e-4 <= |v| < 1e16
// (and zero); otherwise the shortest mantissa and an exponent without sign
// padding: "1e-7", "1.5e16".
template <typename F>
std::string debug_real(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  const F magnitude = std::fabs(v);
  const Digits d = shortest_digits(v);
  if ((magnitude != F(0) && magnitude < F(1e-4)) || magnitude >= F(1e16)) {
    std::string out = d.negative ? "-" : "";
    out += d.digits.substr(0, 1);
    if (d.digits.size() > 1) {
      out += '.';
      out += d.digits.substr(1);
    }
    return out + "e" + std::to_string(d.exponent);
  }
  return positional(d, true);
}

}  // namespace

std::string display_f64(double v) {
  return display_real(v);
}
std::string display_f32(float v) {
  return display_real(v);
}
std::string debug_f64(double v) {
  return debug_real(v);
}
std::string debug_f32(float v) {
  return debug_real(v);
}

namespace {

// "{whole}" then ".{fraction}" of `digits` digits without trailing zeros,
// nothing when the fraction is zero.
std::string whole_and_fraction(std::uint64_t whole, std::uint32_t fraction, int digits) {
  std::string text = fmt::format("{}", whole);
  if (fraction == 0) return text;
  std::string frac = fmt::format("{:0{}}", fraction, digits);
  while (frac.back() == '0') frac.pop_back();
  return text + "." + frac;
}

}  // namespace

std::string display_duration(std::uint64_t seconds, std::uint32_t nanos) {
  if (seconds != 0) return whole_and_fraction(seconds, nanos, 9) + "s";
  if (nanos >= 1'000'000) return whole_and_fraction(nanos / 1'000'000, nanos % 1'000'000, 6) + "ms";
  if (nanos >= 1'000) return whole_and_fraction(nanos / 1'000, nanos % 1'000, 3) + "\u00b5s";
  return fmt::format("{}ns", nanos);
}

namespace {

// The code point of the UTF-8 sequence at the start of `s` and its length,
// or nothing for a byte that starts no well-formed sequence (overlong forms
// and surrogates included).
struct Decoded {
  char32_t cp;
  std::size_t len;
};
std::optional<Decoded> decode_utf8(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return Decoded{b0, 1};
  // Leading byte: sequence length, its payload bits, the smallest code
  // point the length may carry.
  struct Lead {
    unsigned char mask, tag, bits;
    std::size_t len;
    char32_t min;
  };
  static constexpr Lead kLeads[] = {
      {0xE0, 0xC0, 0x1F, 2, 0x80}, {0xF0, 0xE0, 0x0F, 3, 0x800}, {0xF8, 0xF0, 0x07, 4, 0x10000}};
  const Lead* lead = nullptr;
  for (const Lead& l : kLeads) {
    if ((b0 & l.mask) == l.tag) lead = &l;
  }
  if (lead == nullptr) return std::nullopt;
  const std::size_t len = lead->len;
  const char32_t min = lead->min;
  char32_t cp = b0 & lead->bits;
  if (s.size() < len) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    cp = cp << 6 | (byte(i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Decoded{cp, len};
}

// Printable: every assigned character except the controls (C0 and C1),
// format characters, surrogates, private use, and the separators other than
// the space.
bool is_printable(char32_t cp) {
  if (cp == U' ') return true;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_UNASSIGNED:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    default:
      return true;
  }
}

}  // namespace

std::string debug_str(std::string_view s) {
  std::string out = "\"";
  bool first = true;
  while (!s.empty()) {
    const auto d = decode_utf8(s);
    if (!d) {
      // Bytes that are not UTF-8 print as byte escapes.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s.front()));
      s.remove_prefix(1);
      first = false;
      continue;
    }
    switch (d->cp) {
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'"':
        out += "\\\"";
        break;
      case U'\0':
        out += "\\0";
        break;
      default: {
        // A combining mark at the very start would join the opening quote.
        const bool joins_quote =
            first && u_hasBinaryProperty(static_cast<UChar32>(d->cp), UCHAR_GRAPHEME_EXTEND);
        if (joins_quote || !is_printable(d->cp)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(d->cp));
        } else {
          out.append(s.substr(0, d->len));
        }
      }
    }
    s.remove_prefix(d->len);
    first = false;
  }
  out += '"';
  return out;
}

void detail::write_entry_erased(Formatter& f, bool first, void (*body)(const void*, Formatter&),
                                const void* context) {
  if (f.alternate()) {
    Formatter inner(true);
    body(context, inner);
    std::string text = inner.take();
    f.write("\n    ");
    for (char c : text) {
      f.buffer().push_back(c);
      if (c == '\n') f.write("    ");
    }
    f.write(",");
  } else {
    if (!first) f.write(", ");
    body(context, f);
  }
}

}  // namespace npu_utils

#include "npu-utils/src/printed.h"

#include <charconv>
#include <cmath>

namespace npu_utils {
namespace {

// The shortest digits that read back to `v`, and the decimal exponent of the
// first digit: v = 0.d1d2d3... x 10^(exponent + 1).
struct Digits {
  bool negative;
  std::string digits;
  int exponent;
};

template <typename F>
Digits shortest_digits(F v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(end - buf));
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

std::string debug_str(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace npu_utils

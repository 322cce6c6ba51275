// Plain-scalar resolution and the core tags.
#include "npu-config/src/yaml_scalar.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "npu-utils/src/printed.h"

namespace npu_config::yaml {

namespace {

// Turns the text of a scalar node into a null, boolean, integer, real or string. resolve looks at
// the tag and the style first and hands over to resolve_plain only for an untagged plain scalar;
// that one tries kind after kind and ends with text, so it has no failure result. The parse
// helpers return nullopt for "not this kind", which a core tag turns into an error and plain
// resolution into the next attempt. The unexpected overloads put a resolved value back into words
// for type errors. No state is kept between calls.
constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";

bool starts_with_sign(std::string_view s) {
  return !s.empty() && (s.front() == '+' || s.front() == '-');
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // 99 is above the largest radix used here, 16, so parse_digits rejects signs, points and other
  // bytes by the same comparison as digits too big for the radix.
  return 99;
}

// Digits only (no sign), at least one, value within 128 bits.
std::optional<U128> parse_digits(std::string_view s, unsigned radix) {
  if (s.empty()) return std::nullopt;
  U128 v = 0;
  const U128 max = ~U128{0};
  for (char c : s) {
    const int d = digit_value(c);
    if (d >= static_cast<int>(radix)) return std::nullopt;
    // Tests for overflow before multiplying. With a limit of 255 and radix 10, v = 25 and digit 6
    // would give (255 - 6) / 10 = 24, below 25, so 256 is refused, while digit 5 gives 25 and
    // passes.
    if (v > (max - static_cast<unsigned>(d)) / radix) return std::nullopt;
    v = v * radix + static_cast<unsigned>(d);
  }
  return v;
}

// A numeral of two or more digits with a leading zero ("007", "-00") is text.
bool digits_but_not_number(std::string_view s) {
  if (starts_with_sign(s)) s.remove_prefix(1);
  if (s.size() <= 1 || s.front() != '0') return false;
  for (char c : s.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<U128> parse_prefixed(std::string_view s) {
  struct Prefix {
    std::string_view text;
    unsigned radix;
  };
  for (Prefix p : {Prefix{"0x", 16}, Prefix{"0o", 8}, Prefix{"0b", 2}}) {
    if (s.starts_with(p.text)) {
      std::string_view rest = s.substr(2);
      if (starts_with_sign(rest)) return std::nullopt;
      if (auto v = parse_digits(rest, p.radix)) return v;
    }
  }
  return std::nullopt;
}

std::optional<Integer> parse_integer(std::string_view s) {
  if (!s.empty() && s.front() == '-') {
    std::string_view rest = s.substr(1);
    if (!starts_with_sign(rest)) {
      // Zero is stored without a sign, so "-0x0" and "0" become the same Integer.
      if (auto v = parse_prefixed(rest)) return Integer{*v != 0, *v};
    }
    if (digits_but_not_number(s)) return std::nullopt;
    if (starts_with_sign(rest)) return std::nullopt;
    if (auto v = parse_digits(rest, 10)) return Integer{*v != 0, *v};
    return std::nullopt;
  }
  std::string_view unsigned_part = s;
  if (!s.empty() && s.front() == '+') {
    unsigned_part = s.substr(1);
    if (starts_with_sign(unsigned_part)) return std::nullopt;
  }
  if (auto v = parse_prefixed(unsigned_part)) return Integer{false, *v};
  if (starts_with_sign(unsigned_part) || digits_but_not_number(s)) return std::nullopt;
  if (auto v = parse_digits(unsigned_part, 10)) return Integer{false, *v};
  return std::nullopt;
}

// The decimal real grammar: digits with an optional point and fraction (or a
// point and digits), then an optional exponent.
bool is_real_numeral(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

std::optional<double> parse_real(std::string_view s) {
  std::string_view unsigned_part = s;
  if (!s.empty() && s.front() == '+') {
    // from_chars accepts a leading minus but no plus, so the plus is dropped here; a second sign,
    // as in "+-1", is refused.
    unsigned_part = s.substr(1);
    if (starts_with_sign(unsigned_part)) return std::nullopt;
  }
  if (unsigned_part == ".inf" || unsigned_part == ".Inf" || unsigned_part == ".INF") {
    return HUGE_VAL;
  }
  if (s == "-.inf" || s == "-.Inf" || s == "-.INF") return -HUGE_VAL;
  // Compared with the sign still on, so "+.nan" and "-.nan" are not reals, though "+.inf" is.
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::nan("");
  if (!is_real_numeral(unsigned_part)) return std::nullopt;
  double v = 0;
  const char* first = unsigned_part.data();
  const char* last = first + unsigned_part.size();
  auto [ptr, ec] = std::from_chars(first, last, v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as a tiny value or zero; overflow is not finite.
    const std::string copy(unsigned_part);
    // from_chars leaves v untouched when out of range, so strtod has to tell the two cases apart:
    // "1e-400" comes back as zero and is kept, "1e400" as infinity and is refused below.
    v = std::strtod(copy.c_str(), nullptr);
  } else if (ec != std::errc() || ptr != last) {
    return std::nullopt;
  }
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

bool is_null_text(std::string_view s) {
  // Other spellings such as "Null" or "NULL" are text. An empty plain scalar, as after a bare
  // "key:", is null.
  return s.empty() || s == "~" || s == "null";
}

std::optional<bool> parse_bool(std::string_view s) {
  if (s == "true") return true;
  if (s == "false") return false;
  return std::nullopt;
}

// Decimal integer with an optional sign, as an explicit int tag requires.
std::optional<Integer> parse_tagged_integer(std::string_view s) {
  bool negative = false;
  if (starts_with_sign(s)) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Prefixes and the leading-zero rule play no part here: "007" under an int tag is 7, while
  // "0x10" is refused.
  auto v = parse_digits(s, 10);
  if (!v) return std::nullopt;
  return Integer{negative && *v != 0, *v};
}

npu_utils::Result<Scalar> tag_mismatch(std::string_view text, std::string_view expected) {
  return npu_utils::fail("invalid value: string {}, expected {}", npu_utils::debug_str(text),
                         expected);
}

// Reals in messages: shortest digits, and ".0" on finite values without a point.
std::string real_text(double v) {
  std::string s = npu_utils::display_f64(v);
  if (std::isfinite(v) && s.find('.') == std::string::npos) s += ".0";
  return s;
}

}  // namespace

Scalar resolve_plain(std::string_view text) {
  if (is_null_text(text)) return Null{};
  if (auto b = parse_bool(text)) return *b;
  // Integers go before reals because the real grammar also accepts "12" and would turn it into a
  // double.
  if (auto i = parse_integer(text)) return *i;
  // Without this test "007" would pass as the real 7.0. An integer beyond 128 bits does get
  // through and becomes a double, losing low digits where it must.
  if (!digits_but_not_number(text)) {
    if (auto r = parse_real(text)) return *r;
  }
  return std::string(text);
}

npu_utils::Result<Scalar> resolve(const Node& n) {
  // Only the `!!` handle over the core prefix selects a kind; a verbatim
  // tag or another handle bound to that prefix leaves the scalar text.
  if (n.tag_handle == "!!" && n.tag.starts_with(kTagPrefix)) {
    const std::string_view kind = std::string_view(n.tag).substr(kTagPrefix.size());
    if (kind == "int") {
      if (auto i = parse_tagged_integer(n.text)) return Scalar{*i};
      return tag_mismatch(n.text, "an integer");
    }
    if (kind == "float") {
      if (auto r = parse_real(n.text)) return Scalar{*r};
      return tag_mismatch(n.text, "a float");
    }
    if (kind == "bool") {
      if (auto b = parse_bool(n.text)) return Scalar{*b};
      return tag_mismatch(n.text, "a boolean");
    }
    if (kind == "null") {
      // Empty text fails under a null tag, although an untagged empty plain scalar is null.
      if (n.text == "~" || n.text == "null") return Scalar{Null{}};
      return tag_mismatch(n.text, "null");
    }
    // Any other core tag keeps the text as written, so `!!str 12` is the string "12".
    return Scalar{n.text};
  }
  if (!n.tag.empty() || n.style != ScalarStyle::Plain) return Scalar{n.text};
  return resolve_plain(n.text);
}

std::string to_string(const Integer& v) {
  std::string digits;
  U128 m = v.magnitude;
  // Runs at least once so that zero prints as "0". Digits come out last first, hence the insertion
  // at the front.
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  } while (m != 0);
  return v.negative ? "-" + digits : digits;
}

std::string unexpected(const Scalar& value) {
  struct Visitor {
    std::string operator()(Null) const { return "unit value"; }
    std::string operator()(bool b) const { return fmt::format("boolean `{}`", b); }
    std::string operator()(const Integer& i) const {
      return fmt::format("integer `{}`", to_string(i));
    }
    std::string operator()(double d) const {
      return fmt::format("floating point `{}`", real_text(d));
    }
    std::string operator()(const std::string& s) const {
      return "string " + npu_utils::debug_str(s);
    }
  };
  return std::visit(Visitor{}, value);
}

std::string unexpected(const Document& doc, NodeId id) {
  const Node& n = doc.node(id);
  switch (n.kind) {
    case NodeKind::Sequence:
      return "sequence";
    case NodeKind::Mapping:
      return "map";
    case NodeKind::Scalar:
      break;
  }
  auto r = resolve(n);
  // A scalar whose core tag does not fit its text, such as `!!int abc`, is reported as the string
  // "abc", so building a message never fails on it.
  return r ? unexpected(*r) : unexpected(Scalar{n.text});
}

}  // namespace npu_config::yaml

// Text forms of field values.
#include "oskavel-telemetry/src/field.h"

#include <algorithm>
#include <charconv>

#include "npu-utils/src/printed.h"

namespace oskavel_telemetry {
namespace {

// Takes digits by repeated division, lowest first, then reverses them: 305 is gathered as "503"
// and returned as "305".
std::string u128_text(u128 v) {
  // The loop below adds no digit for zero, which would give an empty text.
  if (v == 0) return "0";
  std::string digits;
  while (v != 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  std::reverse(digits.begin(), digits.end());
  return digits;
}

// `kLog` picks the form at compile time: true for `log_text()`, false for `text()`. Only reals and
// quoted texts differ between the two.
template <bool kLog>
std::string text_of(const FieldValue::Storage& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, bool>) {
          return x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, u128>) {
          return u128_text(x);
        } else if constexpr (std::is_same_v<T, double>) {
          return kLog ? npu_utils::debug_f64(x) : npu_utils::display_f64(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return kLog ? npu_utils::debug_str(x) : x;
        } else if constexpr (std::is_same_v<T, DisplayText>) {
          return x.text;
        } else if constexpr (std::is_same_v<T, StaticText>) {
          return kLog ? npu_utils::debug_str(x.text) : std::string(x.text);
        } else if constexpr (std::is_same_v<T, DeferredText>) {
          // The format function runs anew on each call; its result is not kept in the value.
          return kLog && !x.display ? npu_utils::debug_str(x.text()) : x.text();
        } else {
          // A 64-bit integer: its decimal digits, as "{}" formats them,
          // without the formatting library's parsing.
          char digits[24];
          // The longest result, "-9223372036854775808", has 20 characters, so 24 bytes always
          // suffice and the error code needs no check. No terminator is written, hence the length
          // from `done.ptr`.
          const auto done = std::to_chars(digits, digits + sizeof digits, x);
          return std::string(digits, done.ptr);
        }
      },
      v);
}

// Texts compare by their text whatever holds them: a quoted text (string,
// static or deferred) with a quoted one, a bare text with a bare one.
enum class TextKind { None, Quoted, Bare };
TextKind text_kind(const FieldValue::Storage& v) {
  if (std::holds_alternative<std::string>(v) || std::holds_alternative<StaticText>(v))
    return TextKind::Quoted;
  if (std::holds_alternative<DisplayText>(v)) return TextKind::Bare;
  if (const auto* d = std::get_if<DeferredText>(&v))
    return d->display ? TextKind::Bare : TextKind::Quoted;
  return TextKind::None;
}

}  // namespace

bool operator==(const FieldValue& a, const FieldValue& b) {
  const TextKind kind = text_kind(a.v_);
  if (kind == TextKind::None) {
    // Numbers of different kinds are unequal even with the same digits: a signed 1 is not an
    // unsigned 1. This also keeps `std::get<T>` below from throwing.
    if (a.v_.index() != b.v_.index()) return false;
    return std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, StaticText> || std::is_same_v<T, DeferredText>) {
            // Needed to compile, as these two types have no `==` of their own.
            return false;  // texts: handled above
          } else {
            return x == std::get<T>(b.v_);
          }
        },
        a.v_);
  }
  // The kinds are compared first, so a deferred text is not formatted when they differ. The quoted
  // text "5" equals neither the number 5 nor a bare "5".
  return kind == text_kind(b.v_) && a.text() == b.text();
}

// The view of a string or display text points into this value, so it must not outlive or span a
// change of it. Numbers and deferred texts give nullopt, as their text is only made on request.
std::optional<std::string_view> FieldValue::held_text() const {
  if (const auto* s = std::get_if<std::string>(&v_)) return *s;
  if (const auto* d = std::get_if<DisplayText>(&v_)) return d->text;
  if (const auto* t = std::get_if<StaticText>(&v_)) return t->text;
  return std::nullopt;
}

std::string FieldValue::text() const {
  return text_of<false>(v_);
}
std::string FieldValue::log_text() const {
  return text_of<true>(v_);
}

}  // namespace oskavel_telemetry

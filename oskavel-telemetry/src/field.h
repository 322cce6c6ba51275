// Field values of events and spans. A value keeps its kind (boolean, signed,
// unsigned, 128-bit unsigned, real, text, display text) so that layers can read
// it typed ("target_layers") or as text (log lines, trace files).
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace oskavel_telemetry {

__extension__ typedef unsigned __int128 u128;

// Text written as it is in log lines (a formatted message, a value given by
// its display form); a plain `std::string` value is quoted there instead.
struct DisplayText {
  std::string text;
  friend bool operator==(const DisplayText&, const DisplayText&) = default;
};

class FieldValue {
 public:
  using Storage =
      std::variant<bool, std::int64_t, std::uint64_t, u128, double, std::string, DisplayText>;

  FieldValue() : v_(DisplayText{}) {}
  explicit FieldValue(Storage v) : v_(std::move(v)) {}

  static FieldValue display(std::string text) { return FieldValue(DisplayText{std::move(text)}); }

  const Storage& storage() const { return v_; }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }

  // The plain text form: integers in decimal, booleans true/false, reals in
  // their shortest display form, texts as they are.
  std::string text() const;
  // The form of a log line: as `text()`, but texts quoted and escaped and reals
  // always with a fraction or an exponent.
  std::string log_text() const;

  friend bool operator==(const FieldValue&, const FieldValue&) = default;

 private:
  Storage v_;
};

// A named value. Names are static texts (callsite metadata or literals).
struct Field {
  std::string_view name;
  FieldValue value;
};

// Conversions used by the event and span macros.
inline FieldValue to_field_value(bool v) {
  return FieldValue(FieldValue::Storage(v));
}
template <std::signed_integral T>
  requires(!std::same_as<T, bool>)
FieldValue to_field_value(T v) {
  return FieldValue(FieldValue::Storage(static_cast<std::int64_t>(v)));
}
template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>)
FieldValue to_field_value(T v) {
  return FieldValue(FieldValue::Storage(static_cast<std::uint64_t>(v)));
}
inline FieldValue to_field_value(u128 v) {
  return FieldValue(FieldValue::Storage(v));
}
inline FieldValue to_field_value(double v) {
  return FieldValue(FieldValue::Storage(v));
}
inline FieldValue to_field_value(float v) {
  return to_field_value(static_cast<double>(v));
}
inline FieldValue to_field_value(std::string v) {
  return FieldValue(FieldValue::Storage(std::move(v)));
}
inline FieldValue to_field_value(std::string_view v) {
  return to_field_value(std::string(v));
}
inline FieldValue to_field_value(const char* v) {
  return to_field_value(std::string(v));
}
inline FieldValue to_field_value(DisplayText v) {
  return FieldValue(FieldValue::Storage(std::move(v)));
}
inline FieldValue to_field_value(FieldValue v) {
  return v;
}

// A value recorded by its display form (`fmt::format("{}", v)`), written bare.
template <typename T>
DisplayText display(const T& v) {
  return DisplayText{fmt::format("{}", v)};
}

}  // namespace oskavel_telemetry

// A finished span as the exporters receive it: attributes in order, start and
// end times, trace id, span id and parent span id (0 for a root). Attribute
// names are static texts (callsite field names and literals), as span field
// names are, so a record refers to them instead of copying them.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "oskavel-telemetry/src/field.h"
#include "oskavel-telemetry/src/span_node.h"

namespace oskavel_telemetry {

struct SpanRecord {
  std::string name;
  std::vector<std::pair<std::string_view, FieldValue>> attributes;
  SystemTime start;
  SystemTime end;
  u128 trace_id = 0;
  std::uint64_t span_id = 0;
  std::uint64_t parent_span_id = 0;

  // The text form of the last attribute named `key`, if any.
  const FieldValue* attribute(std::string_view key) const;
  // Multi-line diagnostic form listing every field.
  std::string debug() const;
};

// `value.held_text()` into `text` (a static text's, most attributes', without
// the call), false for a value that holds none: in line, with no optional for
// the compiler to build on the stack and read back.
inline bool held_text_in(const FieldValue& value, std::string_view& text) {
  if (const StaticText* held = value.get_if<StaticText>()) {
    text = held->text;
  } else if (const std::string* string = value.get_if<std::string>()) {
    text = *string;
  } else if (const DisplayText* display = value.get_if<DisplayText>()) {
    text = display->text;
  } else {
    return false;
  }
  return true;
}

// `width` lowercase hexadecimal digits, zero-padded.
std::string hex_id(u128 value, int width);
// The same for the two widths of exported ids, written at `out` (16 and 32
// characters); each returns the end. A byte a step: every exported span
// writes three ids.
char* hex16_into(char* out, std::uint64_t value);
char* hex32_into(char* out, u128 value);
// Writes the decimal digits of `value` to end at `end` (20 characters hold
// any) and returns where they start: two digits a step, for the 19-digit
// times every exported span has.
char* decimal_digits_before(char* end, std::uint64_t value);
// How many decimal digits `value` has.
inline int decimal_size(std::uint64_t value) {
  static constexpr std::uint64_t kPowers[] = {1,
                                              10,
                                              100,
                                              1'000,
                                              10'000,
                                              100'000,
                                              1'000'000,
                                              10'000'000,
                                              100'000'000,
                                              1'000'000'000,
                                              10'000'000'000,
                                              100'000'000'000,
                                              1'000'000'000'000,
                                              10'000'000'000'000,
                                              100'000'000'000'000,
                                              1'000'000'000'000'000,
                                              10'000'000'000'000'000,
                                              100'000'000'000'000'000,
                                              1'000'000'000'000'000'000,
                                              10'000'000'000'000'000'000u};
  // From the bit width: log10(2) is about 1233 / 4096, one less at most.
  // (0 has one digit: 1 has as many.)
  const std::uint64_t v = value | 1;
  const int guess = (std::bit_width(v) * 1233) >> 12;
  return guess + (v >= kPowers[guess] ? 1 : 0);
}
// The same digits written at `out`, where they stay (a copy of digits just
// written byte by byte waits for them); returns the end.
inline char* decimal_into(char* out, std::uint64_t value) {
  char* const end = out + decimal_size(value);
  decimal_digits_before(end, value);
  return end;
}
// The eight digits of `value` (below 10^8), zero-padded, at `out`.
void eight_digits_into(char* out, std::uint32_t value);
// `decimal_into` for times in nanoseconds (19 digits this century), the
// digits before the last eight kept from the time before: the times of a
// batch's spans mostly share them (they change every tenth of a second).
// `out` has 24 bytes of room past a digit of the value.
class TimeDigits {
 public:
  char* into(char* out, std::uint64_t value) {
    if (value < 100'000'000) return decimal_into(out, value);
    const std::uint64_t high = value / 100'000'000;
    if (high != high_) {
      high_ = high;
      high_size_ = static_cast<std::size_t>(decimal_into(high_text_, high) - high_text_);
    }
    // All of the kept text at once: the digits after it are written over
    // what it has past them.
    std::memcpy(out, high_text_, sizeof high_text_);
    out += high_size_;
    eight_digits_into(out, static_cast<std::uint32_t>(value % 100'000'000));
    return out + 8;
  }

 private:
  std::uint64_t high_ = 0;
  std::size_t high_size_ = 0;
  // The digits of a value below 2^64 / 10^8 (12 at most).
  char high_text_[16] = {};
};
// Whole nanoseconds since the Unix epoch (negative before it).
__extension__ typedef __int128 i128;
i128 unix_nanos(SystemTime time);
std::string i128_text(i128 value);

}  // namespace oskavel_telemetry

// The compact JSON text the trace writer needs: strings with the
// standard escapes (invalid UTF-8 becomes U+FFFD) and numbers in their
// shortest round-trip form, integral values with ".0", non-finite as null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace oskavel_telemetry::chrome {

__extension__ typedef __int128 i128;

// `text` copied to `out`; returns the end. The short texts of an event (ids,
// digits, arg names) go in two overlapping copies of a fixed size, in line:
// a copy of any length is a call.
inline char* put_short(char* out, std::string_view text) {
  const char* from = text.data();
  const std::size_t n = text.size();
  const auto copy_two = [&]<std::size_t kWidth>() {
    char head[kWidth], tail[kWidth];
    std::memcpy(head, from, kWidth);
    std::memcpy(tail, from + n - kWidth, kWidth);
    std::memcpy(out, head, kWidth);
    std::memcpy(out + n - kWidth, tail, kWidth);
  };
  if (n > 32) {
    std::memcpy(out, from, n);
  } else if (n >= 16) {
    copy_two.template operator()<16>();
  } else if (n >= 8) {
    copy_two.template operator()<8>();
  } else if (n >= 4) {
    copy_two.template operator()<4>();
  } else {
    for (std::size_t i = 0; i < n; ++i) out[i] = from[i];
  }
  return out + n;
}

void append_json_string(std::string& out, std::string_view text);
// The room `json_string_into` may take for a text of `size` bytes: quotes,
// and each byte written as \u00XX at most.
constexpr std::size_t json_string_room(std::size_t size) {
  return 6 * size + 2;
}
// The text of `append_json_string` written at `out`, which has
// `json_string_room(text.size())` bytes; returns its end.
char* json_string_into(char* out, std::string_view text);
void append_json_number(std::string& out, double value);
// `append_json_number(out, nanos / 1000.0)`, the same text: a trace time in
// microseconds from whole nanoseconds, written from its digits.
void append_json_micros(std::string& out, i128 nanos);
// The room `json_micros_into` takes at most.
inline constexpr std::size_t kJsonMicrosRoom = 40;
// The text of `append_json_micros` written at `out`; returns its end.
char* json_micros_into(char* out, i128 nanos);

}  // namespace oskavel_telemetry::chrome

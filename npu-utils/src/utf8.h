// UTF-8 validation, the one check every decoder and reader of outside text
// uses: well-formed sequences as Unicode defines them, and where the first
// ill-formed one starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace npu_utils {

struct Utf8Error {
  // Bytes before the first ill-formed sequence, all valid.
  std::size_t valid_up_to = 0;
  // Length of the ill-formed sequence (1 to 3); absent when the input ends
  // inside a sequence that could still have been completed.
  std::optional<std::uint8_t> error_len;

  // "invalid utf-8 sequence of 1 bytes from index 3" or
  // "incomplete utf-8 byte sequence from index 3".
  std::string description() const;
  friend bool operator==(const Utf8Error&, const Utf8Error&) = default;
};

// The first error of `bytes` (no overlongs, no surrogates, nothing above
// U+10FFFF), or nothing when they are valid UTF-8.
std::optional<Utf8Error> check_utf8(std::span<const std::uint8_t> bytes);

inline bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
  return !check_utf8(bytes).has_value();
}
inline bool is_valid_utf8(std::string_view text) {
  return is_valid_utf8(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace npu_utils

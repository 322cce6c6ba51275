// UTF-8 validation of decoded strings, with the position and length of the
// first ill-formed sequence (the maximal invalid prefix, as Unicode counts it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace npu_ir::codec {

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

// The first error of `bytes`, or nothing when they are valid UTF-8.
std::optional<Utf8Error> check_utf8(std::span<const std::uint8_t> bytes);

}  // namespace npu_ir::codec

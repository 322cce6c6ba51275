// UTF-8 validation: the first ill-formed sequence, by the maximal invalid
// prefix rule.
#include "npu-utils/src/utf8.h"

#include <fmt/format.h>

namespace npu_utils {

std::string Utf8Error::description() const {
  if (error_len) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len, valid_up_to);
  }
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

namespace {

bool is_continuation(std::uint8_t b) {
  return (b & 0xC0) == 0x80;
}

// The range the second byte of a sequence may take, by its first byte.
bool second_byte_ok(std::uint8_t first, std::uint8_t second) {
  if (first == 0xE0) return second >= 0xA0 && second <= 0xBF;
  if (first == 0xED) return second >= 0x80 && second <= 0x9F;
  if (first == 0xF0) return second >= 0x90 && second <= 0xBF;
  if (first == 0xF4) return second >= 0x80 && second <= 0x8F;
  return is_continuation(second);
}

// The sequence length a first byte announces; 0 for a byte that starts none.
int sequence_width(std::uint8_t first) {
  if (first < 0x80) return 1;
  if (first >= 0xC2 && first <= 0xDF) return 2;
  if (first >= 0xE0 && first <= 0xEF) return 3;
  if (first >= 0xF0 && first <= 0xF4) return 4;
  return 0;
}

}  // namespace

std::optional<Utf8Error> check_utf8(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t first = bytes[i];
    const int width = sequence_width(first);
    if (width == 1) {
      ++i;
      continue;
    }
    if (width == 0) return Utf8Error{i, 1};
    // Each following byte: running out is incomplete, a wrong byte ends the
    // sequence with the bytes accepted so far as its length.
    for (int k = 1; k < width; ++k) {
      if (i + k >= n) return Utf8Error{i, std::nullopt};
      const std::uint8_t b = bytes[i + k];
      const bool ok = k == 1 ? second_byte_ok(first, b) : is_continuation(b);
      if (!ok) return Utf8Error{i, static_cast<std::uint8_t>(k)};
    }
    i += static_cast<std::size_t>(width);
  }
  return std::nullopt;
}

}  // namespace npu_utils

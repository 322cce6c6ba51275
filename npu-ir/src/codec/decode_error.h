// The errors of reading a compiled program's binary form: a small value with
// one fixed text per kind, cheap to return through every field read, turned
// into the generic error value at the program boundary.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include "npu-utils/src/error.h"

namespace npu_ir::codec {

enum class DecodeErrorKind : std::uint8_t {
  // The input ends inside a fixed-width value or before a sequence is complete.
  UnexpectedEof,
  // A string's declared length exceeds the bytes that remain.
  StringPastEnd,
  InvalidBool,
  InvalidOptionTag,
  InvalidUtf8,
  // An unsigned value that is not allowed here (an enumeration index out of range).
  InvalidValue,
  // A record read from a sequence of the wrong arity (never produced by this layout).
  InvalidLength,
  // Nested values deeper than the reader allows.
  DepthLimit,
};

class DecodeError {
 public:
  static DecodeError unexpected_eof() { return DecodeError(DecodeErrorKind::UnexpectedEof); }
  static DecodeError string_past_end() { return DecodeError(DecodeErrorKind::StringPastEnd); }
  static DecodeError invalid_bool(std::uint8_t byte) {
    return DecodeError(DecodeErrorKind::InvalidBool, byte);
  }
  static DecodeError invalid_option_tag(std::uint8_t byte) {
    return DecodeError(DecodeErrorKind::InvalidOptionTag, byte);
  }
  // `description` is the UTF-8 validator's text (see utf8.h).
  static DecodeError invalid_utf8(std::string description) {
    return DecodeError(DecodeErrorKind::InvalidUtf8, 0, std::move(description));
  }
  static DecodeError invalid_value(std::uint64_t value, std::string expected) {
    return DecodeError(DecodeErrorKind::InvalidValue, value, std::move(expected));
  }
  // An enumeration index at or above the number of variants.
  static DecodeError invalid_variant_index(std::uint64_t index, std::size_t variants);
  static DecodeError invalid_length(std::uint64_t length, std::string expected) {
    return DecodeError(DecodeErrorKind::InvalidLength, length, std::move(expected));
  }
  static DecodeError depth_limit(std::size_t limit) {
    return DecodeError(DecodeErrorKind::DepthLimit, limit);
  }

  DecodeErrorKind kind() const { return kind_; }
  // The byte, index, length or limit the error names.
  std::uint64_t value() const { return value_; }
  // The printed text, e.g. "io error: unexpected end of file".
  std::string message() const;
  npu_utils::Error to_error() const { return npu_utils::Error(message()); }

  friend bool operator==(const DecodeError&, const DecodeError&) = default;

 private:
  explicit DecodeError(DecodeErrorKind kind, std::uint64_t value = 0, std::string detail = {})
      : kind_(kind), value_(value), detail_(std::move(detail)) {}

  DecodeErrorKind kind_;
  std::uint64_t value_;
  std::string detail_;
};

template <typename T>
using DecodeResult = std::expected<T, DecodeError>;

// "variant index 0 <= i < N": what an enumeration of N variants expects.
std::string variant_index_expectation(std::size_t variants);
// "struct Name with N elements" (or "struct variant Enum::Name with 1 element"):
// the arity a record expects, for invalid-length errors.
std::string struct_expectation(std::string_view name, std::size_t fields);
std::string struct_variant_expectation(std::string_view enum_name, std::string_view variant,
                                       std::size_t fields);

}  // namespace npu_ir::codec

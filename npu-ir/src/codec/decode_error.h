// The errors of reading a compiled program's binary form: a small value with
// one fixed text per kind, cheap to return through every field read, turned
// into the generic error value at the program boundary.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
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

// What a rejected value or length was checked against, kept as its parts
// and made into text only when the error is printed. An error passes through
// every read that meets it; holding its text as a string made each result of
// a read something to end with a call, on the path that succeeds too. The
// views are of text that lives as long as the program (string literals, the
// names of records and kinds).
class Expectation {
 public:
  // A fixed text, e.g. "a non-zero last_dim_alignment".
  static constexpr Expectation text(std::string_view text) { return {Form::Text, text, {}, 0}; }
  // A fixed text, a space and a number: "a rank of at most 8".
  static constexpr Expectation text_and_number(std::string_view text, std::uint64_t n) {
    return {Form::TextAndNumber, text, {}, n};
  }
  // "variant index 0 <= i < N".
  static constexpr Expectation variant_index(std::size_t variants) {
    return {Form::VariantIndex, {}, {}, variants};
  }
  // "struct Name with N elements".
  static constexpr Expectation record(std::string_view name, std::size_t fields) {
    return {Form::Record, name, {}, fields};
  }
  // "struct variant Enum::Name with N elements".
  static constexpr Expectation record_variant(std::string_view enum_name, std::string_view variant,
                                              std::size_t fields) {
    return {Form::RecordVariant, enum_name, variant, fields};
  }

  std::string str() const;

  friend bool operator==(const Expectation&, const Expectation&) = default;

 private:
  enum class Form : std::uint8_t { Text, TextAndNumber, VariantIndex, Record, RecordVariant };
  constexpr Expectation(Form form, std::string_view first, std::string_view second,
                        std::uint64_t number)
      : form_(form), first_(first), second_(second), number_(number) {}

  Form form_;
  std::string_view first_;
  std::string_view second_;
  std::uint64_t number_;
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
  // Text that is not UTF-8: `valid_up_to` bytes are, then an ill-formed
  // sequence of `error_len` bytes, or (0) one the input cut short; the text
  // is the UTF-8 validator's (see utf8.h).
  static DecodeError invalid_utf8(std::uint64_t valid_up_to, std::uint8_t error_len) {
    DecodeError e(DecodeErrorKind::InvalidUtf8, valid_up_to);
    e.utf8_error_len_ = error_len;
    return e;
  }
  // "invalid value: {value}, expected {expected}".
  friend DecodeError invalid_value_error(std::uint64_t value, Expectation expected);
  // An enumeration index at or above the number of variants.
  static DecodeError invalid_variant_index(std::uint64_t index, std::size_t variants);
  static DecodeError invalid_length(std::uint64_t length, Expectation expected) {
    return DecodeError(DecodeErrorKind::InvalidLength, length, expected);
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
  explicit DecodeError(DecodeErrorKind kind, std::uint64_t value = 0,
                       Expectation detail = Expectation::text({}))
      : kind_(kind), value_(value), detail_(detail) {}

  DecodeErrorKind kind_;
  std::uint8_t utf8_error_len_ = 0;
  std::uint64_t value_;
  Expectation detail_;
};

inline DecodeError invalid_value_error(std::uint64_t value, Expectation expected) {
  return DecodeError(DecodeErrorKind::InvalidValue, value, expected);
}
inline DecodeError DecodeError::invalid_variant_index(std::uint64_t index, std::size_t variants) {
  return invalid_value_error(index, Expectation::variant_index(variants));
}

// Nothing to end: a result that holds an error is freed as one that holds
// its value.
static_assert(std::is_trivially_copyable_v<DecodeError>);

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

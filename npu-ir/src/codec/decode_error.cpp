// Texts of the binary reader's errors.
#include "npu-ir/src/codec/decode_error.h"

#include <fmt/format.h>

#include "npu-utils/src/utf8.h"

namespace npu_ir::codec {

// Builds error text from the small parts an error carries. DecodeError::message picks the sentence
// by kind and, for a rejected value or length, ends it with what Expectation::str makes of its
// stored views and number. For variant indexes and records, that method hands over to the
// expectation functions further down, which depend on their arguments alone.
std::string Expectation::str() const {
  switch (form_) {
    case Form::Text:
      return std::string(first_);
    case Form::TextAndNumber:
      return fmt::format("{} {}", first_, number_);
    case Form::VariantIndex:
      return variant_index_expectation(number_);
    case Form::Record:
      return struct_expectation(first_, number_);
    case Form::RecordVariant:
      return struct_variant_expectation(first_, second_, number_);
  }
  // Reached only when form_ holds none of the enumerators; with no default case, a compiler can
  // warn about a form left out of the switch.
  return {};
}

std::string DecodeError::message() const {
  switch (kind_) {
    case DecodeErrorKind::UnexpectedEof:
      return "io error: unexpected end of file";
    case DecodeErrorKind::StringPastEnd:
      return "io error: ";
    case DecodeErrorKind::InvalidBool:
      return fmt::format("invalid u8 while decoding bool, expected 0 or 1, found {}", value_);
    case DecodeErrorKind::InvalidOptionTag:
      return fmt::format("tag for enum is not valid, found {}", value_);
    case DecodeErrorKind::InvalidUtf8: {
      npu_utils::Utf8Error bad;
      bad.valid_up_to = static_cast<std::size_t>(value_);
      // Zero stands for a sequence cut short by the end of input, so error_len stays unset instead
      // of becoming a length of 0.
      if (utf8_error_len_ != 0) bad.error_len = utf8_error_len_;
      return fmt::format("string is not valid utf8: {}", bad.description());
    }
    case DecodeErrorKind::InvalidValue:
      // Index 5 for an enumeration of 3 variants prints "invalid value: integer `5`, expected
      // variant index 0 <= i < 3".
      return fmt::format("invalid value: integer `{}`, expected {}", value_, detail_.str());
    case DecodeErrorKind::InvalidLength:
      return fmt::format("invalid length {}, expected {}", value_, detail_.str());
    case DecodeErrorKind::DepthLimit:
      return fmt::format("nesting deeper than {} levels", value_);
  }
  return "unknown decoding error";
}

std::string variant_index_expectation(std::size_t variants) {
  return fmt::format("variant index 0 <= i < {}", variants);
}

namespace {
// Only 1 takes the singular: "1 element", but "0 elements".
std::string elements(std::size_t n) {
  return fmt::format("{} element{}", n, n == 1 ? "" : "s");
}
}  // namespace

std::string struct_expectation(std::string_view name, std::size_t fields) {
  return fmt::format("struct {} with {}", name, elements(fields));
}

std::string struct_variant_expectation(std::string_view enum_name, std::string_view variant,
                                       std::size_t fields) {
  return fmt::format("struct variant {}::{} with {}", enum_name, variant, elements(fields));
}

}  // namespace npu_ir::codec

// Texts of the binary reader's errors.
#include "npu-ir/src/codec/decode_error.h"

#include <fmt/format.h>

namespace npu_ir::codec {

DecodeError DecodeError::invalid_variant_index(std::uint64_t index, std::size_t variants) {
  return invalid_value(index, variant_index_expectation(variants));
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
    case DecodeErrorKind::InvalidUtf8:
      return fmt::format("string is not valid utf8: {}", detail_);
    case DecodeErrorKind::InvalidValue:
      return fmt::format("invalid value: integer `{}`, expected {}", value_, detail_);
    case DecodeErrorKind::InvalidLength:
      return fmt::format("invalid length {}, expected {}", value_, detail_);
    case DecodeErrorKind::DepthLimit:
      return fmt::format("nesting deeper than {} levels", value_);
  }
  return "unknown decoding error";
}

std::string variant_index_expectation(std::size_t variants) {
  return fmt::format("variant index 0 <= i < {}", variants);
}

namespace {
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

// The shape errors of the array core: a fixed kind with a fixed text,
// "ShapeError/<kind>: <description>", carried as an Error so that callers
// pass it on or wrap it like any other error.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "npu-utils/src/error.h"

namespace npu_utils::nd {

enum class ShapeErrorKind : std::uint8_t {
  // Element counts or axis sizes that do not agree.
  IncompatibleShape,
  // A memory order the operation cannot re-view (not row-major).
  IncompatibleLayout,
  // Too few elements, or an axis beyond the rank.
  OutOfBounds,
  // An operation without a meaning for its input (joining no arrays).
  Unsupported,
  // A shape whose element count does not fit a signed machine word.
  Overflow,
};

std::string_view shape_error_kind_name(ShapeErrorKind kind);
std::string_view shape_error_description(ShapeErrorKind kind);
// "ShapeError/IncompatibleShape: incompatible shapes", ...
std::string shape_error_text(ShapeErrorKind kind);

inline Error shape_error(ShapeErrorKind kind) {
  return Error(shape_error_text(kind));
}
inline std::unexpected<Error> fail_shape(ShapeErrorKind kind) {
  return std::unexpected(shape_error(kind));
}

}  // namespace npu_utils::nd

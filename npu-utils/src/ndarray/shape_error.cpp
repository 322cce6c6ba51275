// Texts of the array core's shape errors.
#include "npu-utils/src/ndarray/shape_error.h"

namespace npu_utils::nd {

// Maps an error kind to its name and its description through two switches, and joins both into one
// line with a fixed prefix. The two lookups return views of string literals, so their results stay
// valid for the whole run, while the joined text is a new string owned by the caller.
std::string_view shape_error_kind_name(ShapeErrorKind kind) {
  switch (kind) {
    case ShapeErrorKind::IncompatibleShape:
      return "IncompatibleShape";
    case ShapeErrorKind::IncompatibleLayout:
      return "IncompatibleLayout";
    case ShapeErrorKind::OutOfBounds:
      return "OutOfBounds";
    case ShapeErrorKind::Unsupported:
      return "Unsupported";
    case ShapeErrorKind::Overflow:
      return "Overflow";
  }
  // Reached only by a value that matches no enumerator, such as one made by a cast.
  return "Unknown";
}

std::string_view shape_error_description(ShapeErrorKind kind) {
  switch (kind) {
    case ShapeErrorKind::IncompatibleShape:
      return "incompatible shapes";
    case ShapeErrorKind::IncompatibleLayout:
      return "incompatible memory layout";
    case ShapeErrorKind::OutOfBounds:
      return "out of bounds indexing";
    case ShapeErrorKind::Unsupported:
      return "unsupported operation";
    case ShapeErrorKind::Overflow:
      return "the shape does not fit in type limits";
  }
  return "unknown shape error";
}

std::string shape_error_text(ShapeErrorKind kind) {
  std::string text = "ShapeError/";
  text += shape_error_kind_name(kind);
  text += ": ";
  text += shape_error_description(kind);
  return text;
}

}  // namespace npu_utils::nd

// The shape rule of joining arrays along an axis.
#include "npu-utils/src/ndarray/join.h"

#include <algorithm>

#include "npu-utils/src/ndarray/shape_error.h"

namespace npu_utils::nd {

Result<Shape> joined_shape(std::size_t axis, std::span<const std::span<const std::size_t>> shapes) {
  if (shapes.empty()) return fail_shape(ShapeErrorKind::Unsupported);
  const auto first = shapes.front();
  if (axis >= first.size()) return fail_shape(ShapeErrorKind::OutOfBounds);
  Shape out(first);
  // The sum starts from 0 because the loop visits the first part too: sizes 2 and 3 along the axis
  // give 5.
  out[axis] = 0;
  for (const auto s : shapes) {
    if (s.size() != first.size()) return fail_shape(ShapeErrorKind::IncompatibleShape);
    for (std::size_t k = 0; k < s.size(); ++k)
      if (k != axis && s[k] != first[k]) return fail_shape(ShapeErrorKind::IncompatibleShape);
    if (__builtin_add_overflow(out[axis], s[axis], &out[axis]))
      return fail_shape(ShapeErrorKind::Overflow);
  }
  // Each size can fit while their product does not, so the whole shape is counted again here. A
  // joined shape with a zero size counts as 0 and passes.
  if (!checked_element_count(out.span())) return fail_shape(ShapeErrorKind::Overflow);
  return out;
}

}  // namespace npu_utils::nd

// A broadcast axis inserted into a view: every index along it reads the same
// elements, so an operand lines up with a wider list of axes without a copy.
#pragma once

#include <cstddef>

#include <fmt/format.h>

#include "npu-utils/src/invariant.h"
#include "npu-utils/src/ndarray/axis_index.h"
#include "npu-utils/src/ndarray/view.h"

namespace npu_utils::nd {

// Inserts at position `axis` (0 to ndim) an axis of length `len` and stride
// 0; the other axes keep their lengths and strides. A view with a negative
// stride, then a position past the last axis, are broken preconditions of
// the caller and stop the operation before the view changes.
template <typename E>
void insert_broadcast_axis(BasicView<E>& view, std::size_t axis, std::size_t len) {
  (void)strides_to_unsigned(view.strides());
  if (axis > view.ndim())
    invariant_failed(
        fmt::format("insertion index (is {}) should be <= len (is {})", axis, view.ndim()));
  view = view.insert_axis(axis, len);
}

}  // namespace npu_utils::nd

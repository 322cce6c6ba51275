// The data-fetch step of the second-generation feed-buffer model: for item
// k, a window of a source layout (row k of one axis, `window_length`
// columns of the last axis from a shifted start) is gathered from a buffer
// into a destination array; offsets outside the buffer are skipped.
#pragma once

#include <cstdint>

#include "npu-ir-common/src/buffer/buffer.h"
#include "npu-ir-common/src/shape/strided_shape.h"
#include "npu-utils/src/ndarray/ndarray.h"

namespace npu_ir_common {

// What stays fixed over the items of one feed sequence.
struct GatherWindow {
  StridedShape source_layout;
  std::uint64_t axis_position = 0;
  std::int64_t column_base = 0;
  std::uint64_t window_length = 0;
  Buffer source;
};

// Gathers the window of item `k` (its column start shifted by `shift`) into
// `destination`, in row-major order. A destination element whose source
// offset falls outside the buffer keeps its value. A window outside the
// layout stops with the axis-narrowing assertion; a destination whose
// element count differs from the window's stops with the zip assertion.
template <typename T>
void gather_window(const GatherWindow& env, std::uint64_t k, std::int64_t shift,
                   const npu_utils::nd::ViewMut<T>& destination);

}  // namespace npu_ir_common

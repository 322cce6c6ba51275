// Moving tensor-unit stage data between buffer layouts by element width: the
// logical array of a `BufferShape` (its axes in order, padding left out) as
// an n-d layout over the buffer, and the copy of such a view into a fresh
// zero-filled buffer of another layout. The transpose engines of both
// generations and the sequencers re-lay their data out through these.
#pragma once

#include <cstddef>

#include "npu-ir-common/src/buffer/buffer.h"
#include "npu-ir-common/src/shape/buffer_shape.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/ndarray/layout.h"

namespace npu_ir::tu_ops {

// Element offsets of every logical element of `shape`: the tail row-major,
// in-slice axes stepping by the aligned tail volume (an alignment of 0
// rounds nothing), partitioning axes by the slice volume, each counted at
// the next power of two of its size as the slices are.
npu_utils::nd::Layout buffer_element_layout(const npu_ir_common::BufferShape& shape);

// The byte size of `shape`'s aligned volume of `width`-byte elements; an
// error when it leaves 64 bits.
[[nodiscard]] npu_utils::Result<std::size_t> buffer_bytes(const npu_ir_common::BufferShape& shape,
                                                          std::size_t width);

// A new zero-filled buffer laid out by `target` holding the elements that
// `view` walks over `source` (elements of `width` bytes), in row-major
// order of the view. The view's element count must be the target's volume.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> relayout(
    const npu_ir_common::Buffer& source, const npu_utils::nd::Layout& view,
    const npu_ir_common::BufferShape& target, std::size_t width);

}  // namespace npu_ir::tu_ops

// The fetch network's transfers over any read layout: the windowed fetch of
// every partition's run, which the register-file loaders of both chip
// generations use with their own network's read layout.
#pragma once

#include <cstdint>

#include "npu-ir-common/src/buffer/buffer.h"
#include "npu-ir-common/src/element_type.h"
#include "npu-ir-common/src/shape/projection_shape.h"
#include "npu-ir-common/src/shape/strided_shape.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/ndarray/view.h"

namespace npu_ir::tu_ops {

// The elements start .. start + count of every partition's run of `layout`
// (its in-slice and tail walk, the tail rounded up to its alignment), read
// from `input` as elements of `element_type`: a tensor of one row per
// partition (partitioning {P}, tail {count}, alignment 1). Elements the
// layout addresses outside the input stay zero; a window beyond a run, a
// walk that does not fall into one run per partition and `Bool` data are
// errors. The copy is copy_partition_windows of the element's host type.
[[nodiscard]] npu_utils::Result<npu_ir_common::Tensor> fetch_window(
    const npu_ir_common::ProjectionShape& layout, const npu_ir_common::ElementType& element_type,
    const npu_ir_common::Buffer& input, std::uint64_t start, std::uint64_t count);

// Fills row p of `rows` with elements start .. start + count of run p of
// the walk `flat` over `input` (runs of `run` elements, the last one may be
// shorter), offsets produced as they are consumed. An element the walk
// places outside the input leaves its destination as it is. A walk that
// does not fall into one run per row, and a window beyond a run, stop.
template <typename T>
void copy_partition_windows(const npu_utils::nd::ViewMut<T>& rows,
                            const npu_ir_common::StridedShape& flat,
                            const npu_ir_common::Buffer& input, std::uint64_t run,
                            std::uint64_t start, std::uint64_t count);

}  // namespace npu_ir::tu_ops

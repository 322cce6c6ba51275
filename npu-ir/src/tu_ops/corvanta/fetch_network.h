// The fetch network's transfers over any read layout: the windowed fetch of
// every partition's run, which the register-file loaders of both chip
// generations use with their own network's read layout.
#pragma once

#include <cstdint>

#include "npu-ir-common/src/buffer/buffer.h"
#include "npu-ir-common/src/element_type.h"
#include "npu-ir-common/src/shape/projection_shape.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-utils/src/error.h"

namespace npu_ir::tu_ops {

// The elements start .. start + count of every partition's run of `layout`
// (its in-slice and tail walk, the tail rounded up to its alignment), read
// from `input` as elements of `element_type`: a tensor of one row per
// partition (partitioning {P}, tail {count}, alignment 1). Elements the
// layout addresses outside the input stay zero; a window beyond a run, a
// walk that does not fall into one run per partition and `Bool` data are
// errors.
[[nodiscard]] npu_utils::Result<npu_ir_common::Tensor> fetch_window(
    const npu_ir_common::ProjectionShape& layout, const npu_ir_common::ElementType& element_type,
    const npu_ir_common::Buffer& input, std::uint64_t start, std::uint64_t count);

}  // namespace npu_ir::tu_ops

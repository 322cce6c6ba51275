// The data-movement family: arms that cut, pad, transpose, expand, refit,
// trim and unpack tensor data without computing new values from old ones.
// Values move bit for bit (quantisation is left alone); the element type
// reaches the tensor layer, which refuses the types it cannot move.
#pragma once

#include "npu-executor-common/src/operator/calculate/calculate.h"
#include "npu-ir/src/common/operator/kinds/data_movement.h"

namespace npu_executor {

// The input cut to the output's sizes, axis i from `offset`[i] by
// `steps`[i] (offsets past an axis start at its last position); axes past
// the shortest of the three lists stay whole. Output looked up first.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_slice(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
// The input cut to the output's sizes, from `offset` on axis `axis` and from
// 0 elsewhere; "invalid slice axis({})" past the output's rank.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_low_level_slice(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
// The input re-laid into the output's axis order (found by labels).
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_transpose(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
// The input grown by `pad`'s (begin, end) pair on axis i, filled with the
// value for real zero or the type's minimum; the output is not looked up.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_pad(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
// Every axis of the input grown at its end to the output's size, filled with
// the value for real zero.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_low_level_expand(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
// The input's storage taken as the output's: shared when the storage volumes
// (per slice for lowered activations) agree, else re-pitched: pieces of the
// input's volume in bytes, each cut or zero-filled to the output's.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_low_level_reshape(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
// Int8 storage positions at or past `valid_size` on `axis` of the input's
// device layout take the quantised `mask_value`; the output is not looked up.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_low_level_trim(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
// The input written at the origin of fresh, zeroed storage of the output's
// layout.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_unpack(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

}  // namespace npu_executor

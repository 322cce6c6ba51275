// The lookup family: arms whose output is read from an input at positions
// other tensors give (Gather, TensorDmaGather) or from a table at the
// input's byte values (TableLookup, LowLevelTableLookup). Every index is
// checked against what it selects before anything is read.
#pragma once

#include <span>

#include "npu-executor-common/src/operator/calculate/calculate.h"
#include "npu-executor-common/src/operator/calculate/data_movement/element_block.h"
#include "npu-ir/src/common/operator/kinds/data_movement.h"
#include "npu-ir/src/common/operator/kinds/table_and_cast.h"

namespace npu_executor {

// The slice of the input at a scalar Int32 or Int64 index on `axis` (an
// index at or beyond the axis is an error), cut to the output's sizes; an
// output one axis short has the gathered axis dropped.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_gather(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
// Slices of a tagged input at the Int32 indices (all checked first) along
// the axis tagged like the indices' first axis, written into the output's
// projection (bytes it does not reach are zero).
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_tensor_dma_gather(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
// Every byte of an 8-bit input's storage selects an entry of a
// one-dimensional table of the output's element type.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_table_lookup(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
// The same over a lowered table and an input in the device layout: the
// table unlowered on the first chip generation, the fetch sequencer's table
// mode on the second.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_low_level_table_lookup(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

// One table entry per index byte, in order (the byte read unsigned), moved
// without interpretation; the table must have one axis and an entry for
// every byte that occurs.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> gather_by_byte_index(
    std::span<const std::byte> indices, const ElementBlock& table);

}  // namespace npu_executor

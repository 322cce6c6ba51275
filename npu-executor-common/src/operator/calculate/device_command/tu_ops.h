// LowLevelTuOps: a short program of second-generation tensor-unit passes
// replayed on the host. The passes share one tensor register file, take
// their operands from one input list in order and commit into one output.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "npu-ir-common/src/buffer/buffer.h"
#include "npu-ir-common/src/tensor_map.h"
#include "npu-ir/src/tu_ops/corvanta/tensor_unit.h"

namespace npu_executor {

// Each unit in order: fetch (two inputs when its sequencer interleaves),
// then either a write into the register file or the network, the filter
// load, the operation unit, the adder tree (before or after the vector
// stages), the bias load with its operands, the vector engine, the local
// reduction, cast, transpose and commit. Inputs naming no tensor are
// skipped; running out is "no input tensor", "no filter tensor" or "no bias
// tensor". The register file and the output start zero-filled.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_tu_ops(
    const npu_ir_common::TensorMap& tensors, std::span<const npu_ir_common::TensorIndex> inputs,
    npu_ir_common::TensorIndex output, std::span<const npu_ir::tu_ops::TensorUnit> units);

// One vector-engine operand from a loaded vector register file: the entry's
// window (from its byte address, taken modulo 2^16, less the load's
// register-file offset) cut out of every slice of `loaded` into a
// zero-filled buffer of the entry's own size, slice after slice, then read
// by the entry's sequencer. Sizes that do not split into the chip's slices
// and a window beyond a slice are errors.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> stage_vector_register_file(
    const npu_ir::tu_ops::corvanta::LoadRegisterFile& load, const npu_ir_common::Buffer& loaded,
    const npu_ir::tu_ops::corvanta::VectorRegisterFileIndexer& entry);

// The operands of the present entries, in entry order (absent ones give
// none).
[[nodiscard]] npu_utils::Result<std::vector<npu_ir_common::Buffer>> tu_step_outputs(
    std::span<const npu_ir::tu_ops::corvanta::OptionVectorRegisterFileIndexer> entries,
    const npu_ir::tu_ops::corvanta::LoadRegisterFile& load, const npu_ir_common::Buffer& loaded);

}  // namespace npu_executor

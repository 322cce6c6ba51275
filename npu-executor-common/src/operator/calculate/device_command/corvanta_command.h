// CorvantaCommand: one second-generation tensor-unit command replayed on the
// host through the stage models, in the device's data-path order, into the
// buffers the device would leave in the command's outputs.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "npu-ir-common/src/buffer/buffer.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir-common/src/tensor_map.h"
#include "npu-ir/src/common/operator/operator_foreign.h"
#include "npu-utils/src/error.h"

namespace npu_executor {

// One buffer per entry of `outputs`, in order: fresh zero-filled buffers the
// command writes, those the pass leaves in vector register files, or the
// shared output's bytes with the commit written over them (the shared
// tensor itself is never written: its storage is copied once the commit
// writes while the map still holds it). The register-file
// sequencer and the feed buffer run as a fork-join pair on the data-parallel
// pool; the pool's size never changes the bytes. Every condition a decoded
// command can get wrong is an error.
[[nodiscard]] npu_utils::Result<std::vector<npu_ir_common::Buffer>> calculate_corvanta_command(
    const npu_ir_common::TensorMap& tensors,
    std::span<const npu_ir_common::TensorIndex> sram_inputs,
    std::optional<npu_ir_common::TensorIndex> trf, std::span<const npu_ir_common::TensorIndex> vrfs,
    std::optional<npu_ir_common::TensorIndex> vacc,
    std::optional<npu_ir_common::TensorIndex> branch_log,
    std::optional<npu_ir_common::TensorIndex> shared_output,
    std::span<const npu_ir_common::TensorIndex> outputs,
    const npu_ir::tu_ops::corvanta::Command& command);

// The pass's results placed into `outputs` position by position (up to the
// shorter list): a result in a vector register file or the vector
// accumulator replaces the output there. The first result goes on through
// the pipeline when it is in SRAM (returned), else the command ends here
// (nothing). No result, or a result without a buffer type, is an error.
[[nodiscard]] npu_utils::Result<std::optional<npu_ir_common::Tensor>> place_pass_results(
    std::vector<npu_ir_common::Tensor> results, std::vector<npu_ir_common::Buffer>& outputs);

}  // namespace npu_executor

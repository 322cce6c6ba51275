// TamrelCommand: one first-generation tensor-unit command replayed on the
// host through the first generation's stage models, producing the bytes of
// the operator's one output.
#pragma once

#include <optional>
#include <span>

#include "npu-executor-common/src/operator/calculate/calculate.h"
#include "npu-ir/src/common/operator/kinds/device_command.h"

namespace npu_executor {

// The command over the first input that names a tensor (indices naming none
// are skipped; none at all is "no input tensor"), into a fresh zero-filled
// buffer of the output tensor's size:
// - TuExec: fetch sequencer, fetch network, the register-file sequencer
//   over the `trf` tensor ("no trf tensor" without one) with the feed
//   buffer, the dot-product engine, the adder tree, the transpose engine
//   when present, and the commit unit into the output buffer;
// - StoTrf: the register-file image, which must have the output's size
//   (a `trf` operand is refused: "no input trf for stotrf");
// - StoVrf: "not yet implemented".
// The stages run one after another on the calling thread; the first error
// ends the command.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_tamrel_command(
    const npu_ir_common::TensorMap& tensors, std::span<const npu_ir_common::TensorIndex> inputs,
    std::optional<npu_ir_common::TensorIndex> trf, npu_ir_common::TensorIndex output,
    const npu_ir::op::TamrelTuCommand& command);

// The arm of kind 123: the operator's fields passed to the above.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_tamrel_command(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

}  // namespace npu_executor

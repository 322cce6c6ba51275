// The vector-engine pass stage of a second-generation command: the pass's
// inputs looked up in the tensor map, the calculator set up over the stage
// input and run, its stream returned as the stage's one output.
#include <vector>

#include "npu-ir-common/src/tensor_map.h"
#include "npu-ir/src/tu_ops/corvanta/ve_pass_calculator.h"
#include "npu-utils/src/ndarray/row_major_vec.h"

namespace npu_ir::tu_ops::corvanta::ve_pass {

// Walks nodes in order and the branches within each node, and the first cached operand that
// carries a write_cache_filter decides the group. Later ones are not looked at, and a pass without
// one gives nullopt.
std::optional<std::uint64_t> VePass::write_cache_filter_group() const {
  for (const VePassNode& node : nodes) {
    for (const VePassBranch& branch : node.branches) {
      const auto* cached = branch.operand ? std::get_if<VeRhs::Cached>(&*branch.operand) : nullptr;
      if (cached != nullptr && cached->write_cache_filter) return cached->write_cache_filter->value;
    }
  }
  return std::nullopt;
}

npu_utils::Result<std::vector<npu_ir_common::Tensor>> VePass::execute(
    const npu_ir_common::TensorMap& tensors, std::span<const npu_ir_common::TensorIndex> input_ids,
    std::optional<npu_ir_common::TensorIndex> vacc_input,
    std::optional<npu_ir_common::TensorIndex> byte_input,
    const npu_ir_common::Tensor& stage_input) const {
  OperandTensors inputs;
  // The position in input_ids becomes the register-file id, so the third id is loaded as VrfId 2;
  // reordering the ids changes which operand each node reads.
  for (std::size_t i = 0; i < input_ids.size(); ++i) {
    inputs.insert_or_assign(VeLoadId::Vrf{VrfId{i}}, TRY(tensors.get(input_ids[i])));
  }
  if (vacc_input)
    inputs.insert_or_assign(VeLoadId::Vacc{VaccId{0}, RowId{0}}, TRY(tensors.get(*vacc_input)));

  // Stays nullopt without a byte input, which is distinct from a log that is present but empty.
  std::optional<std::vector<std::uint8_t>> log;
  if (byte_input) {
    const npu_ir_common::Tensor* t = TRY(tensors.get(*byte_input));
    const auto bytes = TRY(t->view<std::uint8_t>());
    log = npu_utils::nd::to_row_major_vec(bytes);
  }

  auto builder = VePassCalculatorBuilder{}.set_branch_log(std::move(log)).set_stream(stage_input);
  auto calc =
      TRY(VePassCalculator::create(std::move(builder), std::move(inputs), is_split_concat_noop,
                                   cache_shape, cache_element_type, write_cache_filter_group()));
  // Must run before take_stream, because the result is moved out of calc below and calc is spent
  // after that.
  TRY(calc.calculate(*this));
  std::vector<npu_ir_common::Tensor> out;
  out.push_back(std::move(calc).take_stream().with_buffer_type(npu_ir_common::BufferType::Sram));
  return out;
}

}  // namespace npu_ir::tu_ops::corvanta::ve_pass

// The stage chains of the commands that store into the vector register file
// and store a table.
#include <span>

#include "npu-ir/src/tu_ops/corvanta/command.h"

namespace npu_ir::tu_ops::corvanta {

npu_utils::Result<npu_ir_common::Tensor> CommandStoVrf::execute(
    const npu_ir_common::Buffer& input) const {
  const npu_ir_common::Tensor fetched = TRY(fetch_network.execute(input));
  return write_to_rf.execute(fetched.buffer());
}

npu_utils::Result<npu_ir_common::Tensor> CommandStoTab::execute(
    const npu_ir_common::Buffer& input) const {
  const npu_ir_common::Tensor sequenced = TRY(fetch_sequencer.execute(std::span(&input, 1)));
  const npu_ir_common::Tensor fetched = TRY(fetch_network.execute(sequenced.buffer()));
  return commit_unit.execute_to_tensor(fetched.buffer());
}

}  // namespace npu_ir::tu_ops::corvanta

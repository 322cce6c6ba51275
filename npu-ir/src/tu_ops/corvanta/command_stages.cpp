// The stage chains of the commands that store into the vector register file
// and store a table.
#include <span>

#include "npu-ir/src/tu_ops/corvanta/command.h"

namespace npu_ir::tu_ops::corvanta {

npu_utils::Result<npu_ir_common::Tensor> execute_sto_vrf(const CommandStoVrf& command,
                                                         const npu_ir_common::Buffer& input) {
  const npu_ir_common::Tensor fetched = TRY(command.fetch_network.execute(input));
  return command.write_to_rf.execute(fetched.buffer());
}

npu_utils::Result<npu_ir_common::Tensor> execute_sto_tab(const CommandStoTab& command,
                                                         const npu_ir_common::Buffer& input) {
  // The sequencer's one input buffer.
  const npu_ir_common::Tensor sequenced =
      TRY(command.fetch_sequencer.execute(std::span(&input, 1)));
  const npu_ir_common::Tensor fetched = TRY(command.fetch_network.execute(sequenced.buffer()));
  return command.commit_unit.execute_to_tensor(fetched.buffer());
}

}  // namespace npu_ir::tu_ops::corvanta

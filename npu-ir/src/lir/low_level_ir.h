// `LowLevelIr`: the level the device program is built from (payload of kind
// lir and part of every executable): the tensors, the graph inputs, outputs
// and static tensors, the address map, the PE executions and the operators
// that run outside the device.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "npu-ir-common/src/tensor_map.h"
#include "npu-ir/src/codec/codec.h"
#include "npu-ir/src/dfg/operator.h"
#include "npu-ir/src/lir/execution.h"
#include "npu-utils/src/error.h"

namespace npu_ir {

struct LowLevelIr {
  npu_ir_common::TensorMap tensors;
  std::vector<npu_ir_common::TensorIndex> inputs;
  std::vector<npu_ir_common::TensorIndex> outputs;
  std::vector<npu_ir_common::TensorIndex> static_tensors;
  std::map<std::uint64_t, std::uint64_t> address_map;
  std::vector<PeExecution> pe_executions;
  std::vector<Operator> external_operators;

  // Decodes from the start of `bytes`; later bytes are ignored.
  [[nodiscard]] static npu_utils::Result<LowLevelIr> from_bytes(
      std::span<const std::uint8_t> bytes);

  // The execution at (pe_index, execution_index), if both positions exist.
  const Execution* execution(std::uint64_t pe_index, std::uint64_t execution_index) const;
};

bool operator==(const LowLevelIr& a, const LowLevelIr& b);
void debug_fmt(npu_utils::Formatter& f, const LowLevelIr& v);

}  // namespace npu_ir

NPU_CODEC_DECLARE(npu_ir::LowLevelIr);

// The parts of a compiled program the task graph is built from: the
// low-level program, its tensor table, the NPU task table, the profile
// points, memory needs and the models' input and output lists.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "npu-ir-common/src/element_type.h"
#include "npu-ir-common/src/shape/tensor_shape.h"
#include "npu-ir/src/lir/low_level_ir.h"
#include "oskavel-rt-core/src/dag/task.h"

namespace oskavel_rt_core::dag {

// One tensor as the runtime sees it; `aligned_size` is its byte size
// rounded up to the device's transfer alignment.
struct TensorInfo {
  npu_ir_common::TensorShape shape;
  npu_ir_common::ElementType element_type = npu_ir_common::ElementType::float32();
  std::uint64_t aligned_size = 0;
};

// A profile point of the program. Kinds 0 to 2 name an operator of their
// execution by position; the others carry 0 there.
struct ProgramProfilePoint {
  std::uint64_t pe_index = 0;
  std::uint64_t execution_index = 0;
  std::uint8_t kind = 0;
  std::uint64_t operator_index = 0;
};

struct CompiledParts {
  std::map<std::uint32_t, TensorInfo> tensor_infos;
  std::uint64_t model_count = 1;
  npu_ir::LowLevelIr lir;
  // (processing element, execution) → what starts that execution.
  std::map<std::pair<std::uint64_t, std::uint64_t>, NpuTaskBody> npu_tasks;
  std::vector<ProgramProfilePoint> profile_points;
  std::uint64_t dram_usage = 0;
  std::uint64_t sram_usage = 0;
  std::vector<std::uint8_t> program_binary;
  // Model after model; the offsets are prefix sums of the counts, from 0.
  std::vector<std::uint32_t> inputs;
  std::vector<std::uint32_t> outputs;
  std::vector<std::uint64_t> input_counts;
  std::vector<std::uint64_t> output_counts;
  std::vector<std::uint64_t> input_offsets;
  std::vector<std::uint64_t> output_offsets;
};

}  // namespace oskavel_rt_core::dag

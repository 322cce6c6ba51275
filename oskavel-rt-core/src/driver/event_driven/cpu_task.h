// The CPU task job: one `CpuTask` of a run, calculated on the host through
// `execute_operator` on a blocking-pool thread; its outputs (or the
// calculator's error) go back to the run with the scratch map for reuse.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "npu-ir-common/src/tensor_map.h"
#include "npu-ir/src/dfg/operator.h"
#include "npu-utils/src/error.h"
#include "oskavel-rt-core/src/npu/host_buffer.h"

// Held, not used, here: the sub-model cache's ONNX Runtime and TFLite
// headers stay in the files that build or run the sub-models.
namespace npu_executor {
class SubModelCache;
}

namespace oskavel_rt_core::driver {

// One output: its bytes in a host buffer of their own, or (`buffer` empty)
// still in storage shared with another holder, such as an input the kind
// passed through, which the run then takes over, shares or copies. The run
// keeps bytes by tensor index only: no shape or type travels with them.
struct CpuTaskOutput {
  std::uint32_t index = 0;
  npu::HostBuffer buffer;
  npu_ir_common::Buffer shared;
};

struct CpuTaskJob {
  std::uint64_t operator_index = 0;  // the CpuTask payload
  npu_ir_common::TensorMap tensors;  // scratch map, inputs set
  std::uint64_t run_id = 0;
  std::shared_ptr<const std::vector<npu_ir::Operator>> external_operators;
  std::uint32_t task_id = 0;
  // The session's sub-model cache, lent to the calculation; none builds each
  // sub-model anew on every run.
  std::shared_ptr<npu_executor::SubModelCache> sub_models;
  // Room for the outputs (empty), kept by the NPU thread from an earlier task.
  std::vector<CpuTaskOutput> outputs;
};

// What the job hands back: the scratch map, and the outputs in the
// calculator's order or its error.
struct CpuTaskOutputs {
  npu_ir_common::TensorMap tensors;
  npu_utils::Result<std::vector<CpuTaskOutput>> result;
};

// How long a CPU task's recent jobs took: whether its next job is short
// enough to run in place beside other requests. One slow job (its thread
// preempted) does not send the next to the pool; two in a row do. No job
// yet (the first builds its sub-model) is not short.
class CpuJobTimes {
 public:
  void add(std::chrono::nanoseconds took) {
    before_ = last_;
    last_ = took;
  }
  bool at_most(std::chrono::nanoseconds bound) const { return std::min(last_, before_) <= bound; }

 private:
  std::chrono::nanoseconds last_ = std::chrono::nanoseconds::max();
  std::chrono::nanoseconds before_ = std::chrono::nanoseconds::max();
};

// Runs the job's operator. A calculator error is part of the answer, never
// a failure of the job; an operator index outside the list stops before any
// calculation.
CpuTaskOutputs run_cpu_task(CpuTaskJob job);

}  // namespace oskavel_rt_core::driver

// What the whole-stack benchmarks run over the simulated device: programs
// from the program builder (a trivial CPU task over [batch, 4] floats, with
// an NPU copy before it when asked), compiled by a toolchain of the builder
// instead of the compiler program, and the trivial CPU work itself.
#pragma once

#include <cstdint>
#include <vector>

#include "npu-executor-common/src/operator/calculate/execute_operator.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/toolchain.h"
#include "oskavel-rt-core/src/runtime_config.h"

namespace oskavel_rt_core::bench {

inline constexpr std::uint64_t kStackElements = 4;

// Whether the programs compiled from now on copy through the device DRAM
// before their CPU task.
void set_npu_step(bool on);

// Each sub-model output is its input plus one per byte.
npu_utils::Result<std::vector<npu_executor::OperatorOutput>> sub_model_as_plus_one(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors,
    const npu_executor::OperatorContext& context);

// The builder's programs, a fixed compiler version, every check passed.
driver::Toolchain stack_toolchain();

}  // namespace oskavel_rt_core::bench

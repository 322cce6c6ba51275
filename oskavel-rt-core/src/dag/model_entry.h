// `ModelEntry`: the immutable shared record of an admitted session — its task
// graph, readiness table, placement sets, the host buffers runs start from,
// tensor infos, DRAM offsets and the program's data. Built once by
// `build_dag`, then only read; a run copies what it changes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "npu-config/src/config.h"
#include "npu-ir-common/src/tensor_map.h"
#include "npu-ir/src/dfg/operator.h"
#include "oskavel-rt-core/src/dag/compiled_parts.h"
#include "oskavel-rt-core/src/dag/index_hash.h"
#include "oskavel-rt-core/src/dag/readiness.h"
#include "oskavel-rt-core/src/dag/task.h"
#include "oskavel-rt-core/src/npu/host_buffer.h"

// Held, not used, here (as in the NPU thread's record).
namespace npu_executor {
class SubModelCache;
}

namespace oskavel_rt_core::dag {

struct ProfilePoint {
  std::uint64_t pe_index = 0;
  std::uint64_t execution_index = 0;
  std::uint8_t kind = 0;
  std::uint64_t operator_index = 0;
  std::optional<std::uint64_t> operator_kind_id;  // kind 0 only
  friend bool operator==(const ProfilePoint&, const ProfilePoint&) = default;
};

// What the device profiler is handed when the program is loaded.
struct ProfileInfo {
  // Kind id → kind text; ids in order of first appearance.
  std::vector<std::string> operator_kinds;
  std::vector<ProfilePoint> points;
};

struct ModelEntry {
  IndexMap<TensorInfo> tensor_infos;
  // Each tensor's size in bytes where its shape has one, worked out once
  // here: a run checks every input against it.
  IndexMap<std::uint64_t> byte_sizes;
  IndexMap<std::uint64_t> dram_addresses;
  // The host buffers a run starts from (constant data and fresh buffers).
  IndexMap<npu::HostBuffer> buffers;
  // Those of `buffers` nobody writes (constants CPU tasks read, the device's
  // constants), the program's own storage marked constant: every NPU thread
  // shares them instead of holding a copy.
  IndexSet shared_buffers;
  IndexMap<std::vector<std::uint32_t>> consumers;  // ascending, once per appearance
  IndexMap<std::uint32_t> producers;
  IndexSet preloaded_tensors;
  // What each task waits for: the required (tensor, placement) pairs.
  ReadinessTable required_tensors;
  IndexSet npu_to_host;   // inputs of CPU tasks and model outputs
  IndexSet host_to_npu;   // inputs of NPU tasks
  IndexSet alias_inputs;  // alias inputs that come from the host
  // Tensors a CPU task writes and only CPU tasks read, with no buffer in
  // `buffers` and neither a model input nor a model output: a run lets each
  // go once every task that reads it has answered, so that its storage
  // serves the tensors written after it.
  IndexSet transient_tensors;
  npu_config::Config config;
  std::uint64_t dram_usage = 0;
  std::uint64_t sram_usage = 0;
  std::uint64_t model_count = 0;
  // Template of a CPU task's scratch map.
  npu_ir_common::TensorMap cpu_tensors;
  std::vector<std::uint32_t> inputs;
  std::vector<std::uint32_t> outputs;
  std::vector<std::uint32_t> static_tensors;
  std::vector<Task> tasks;  // index = task id
  std::shared_ptr<const ProfileInfo> profile_info;
  std::vector<std::uint8_t> program_binary;
  std::vector<std::uint64_t> input_counts;
  std::vector<std::uint64_t> output_counts;
  std::vector<std::uint64_t> input_offsets;
  std::vector<std::uint64_t> output_offsets;
  std::shared_ptr<const std::vector<npu_ir::Operator>> external_operators;
  // The sub-models of the CPU tasks, shared by the session's NPU threads on
  // every device (they read one copy of each model's bytes, see
  // `shared_buffers`); its TFLite interpreters prepared at admission.
  // Declared after `buffers`, whose bytes its models were read from, so
  // that it goes first.
  std::shared_ptr<npu_executor::SubModelCache> sub_models;
  std::uint32_t model_id = 0;
  // The batch size of a session with dynamic batching (set at admission from
  // the session's options); a run cuts its outputs into that many parts.
  std::optional<std::uint64_t> dynamic_batch_size;
};

}  // namespace oskavel_rt_core::dag

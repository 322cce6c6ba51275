// The nodes of a session's task graph: `Task` with its `TaskKind` (an NPU
// execution, or a CPU, alias or coalesce operator run outside the device),
// what the device needs to start an NPU task, and per-kind counts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "npu-utils/src/printed.h"
#include "oskavel-rt-core/src/npu/npu_api.h"

namespace oskavel_rt_core::dag {

// The device layer's records: where a tensor is, and what starts an NPU task.
using npu::NpuTaskBody;
using npu::TensorPlacement;

struct TaskKind {
  enum class Tag : std::uint8_t { NpuTask = 0, CpuTask = 1, AliasTask = 2, CoalesceTask = 3 };
  Tag tag = Tag::CpuTask;
  NpuTaskBody npu;                   // NpuTask
  std::uint64_t operator_index = 0;  // the other kinds: index into the external operators

  static TaskKind npu_task(NpuTaskBody body) { return {Tag::NpuTask, body, 0}; }
  static TaskKind cpu_task(std::uint64_t i) { return {Tag::CpuTask, {}, i}; }
  static TaskKind alias_task(std::uint64_t i) { return {Tag::AliasTask, {}, i}; }
  static TaskKind coalesce_task(std::uint64_t i) { return {Tag::CoalesceTask, {}, i}; }

  bool is_npu() const { return tag == Tag::NpuTask; }
  bool is_cpu() const { return tag == Tag::CpuTask; }
  bool is_alias() const { return tag == Tag::AliasTask; }
  bool is_coalesce() const { return tag == Tag::CoalesceTask; }
  friend bool operator==(const TaskKind&, const TaskKind&) = default;
};

struct Task {
  std::uint32_t id = 0;  // position in the graph's task list
  std::vector<std::uint32_t> inputs;
  std::vector<std::uint32_t> outputs;
  TaskKind kind;
  friend bool operator==(const Task&, const Task&) = default;
};

struct TaskStats {
  std::uint64_t cpu = 0;
  std::uint64_t npu = 0;
  std::uint64_t alias = 0;
  std::uint64_t coalesce = 0;
  friend bool operator==(const TaskStats&, const TaskStats&) = default;
};

// `NpuTask(NpuTaskBody { .. })`, `CpuTask(3)`, `AliasTask(3)`, `CoalesceTask(3)`.
void debug_fmt(npu_utils::Formatter& f, const TaskKind& k);
// `Task { id: 4, inputs: [7, 9], outputs: [12], kind: CpuTask(2) }`.
void debug_fmt(npu_utils::Formatter& f, const Task& t);
// `TaskStats { cpu: 3, npu: 2, alias: 1, coalesce: 0 }`.
void debug_fmt(npu_utils::Formatter& f, const TaskStats& s);

}  // namespace oskavel_rt_core::dag

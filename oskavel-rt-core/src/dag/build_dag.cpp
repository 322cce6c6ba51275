// The task-graph build, step by step: tasks, readers and writers, profile
// table, CPU tensor template, host buffers, placement sets, trace dump.
#include "oskavel-rt-core/src/dag/build_dag.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "npu-executor-common/src/operator/calculate/matmul/matmul_arms.h"
#include "npu-ir-common/src/tensor_map.h"
#include "npu-ir/src/common/operator/operator_option.h"
#include "npu-ir/src/lir/execution_tensors.h"
#include "oskavel-rt-core/src/log.h"

namespace oskavel_rt_core::dag {

namespace {

constexpr std::string_view kTarget = "oskavel_rt_core::dag";

npu_utils::Result<std::vector<std::uint32_t>> narrow(const auto& indices) {
  std::vector<std::uint32_t> out;
  out.reserve(indices.size());
  for (const auto& index : indices) {
    npu_ir_common::TensorIndex i;
    if constexpr (requires { index.value; }) {
      i = index;
    } else {
      i = npu_ir_common::TensorIndex{index};
    }
    const auto narrowed = i.to_u32();
    if (!narrowed)
      return npu_utils::fail("Failed to build tasks and maps, {}", narrowed.error().to_string());
    out.push_back(*narrowed);
  }
  return out;
}

// (PE position, execution position) of every execution, PE by PE; a PE
// without executions uses up its position all the same.
std::vector<std::pair<std::uint64_t, std::uint64_t>> enumerate_npu_executions(
    const std::vector<npu_ir::PeExecution>& pes) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> positions;
  for (std::uint64_t p = 0; p < pes.size(); ++p)
    for (std::uint64_t e = 0; e < pes[p].executions.size(); ++e) positions.emplace_back(p, e);
  return positions;
}

// Every tensor a CPU task reads or writes.
IndexSet collect_cpu_task_tensors(const std::vector<Task>& tasks) {
  IndexSet tensors;
  for (const Task& task : tasks) {
    if (!task.kind.is_cpu()) continue;
    tensors.insert(task.inputs.begin(), task.inputs.end());
    tensors.insert(task.outputs.begin(), task.outputs.end());
  }
  return tensors;
}

// Adds every tensor a CPU task reads to `inputs`.
void collect_cpu_task_inputs(const std::vector<Task>& tasks, IndexSet& inputs) {
  for (const Task& task : tasks)
    if (task.kind.is_cpu()) inputs.insert(task.inputs.begin(), task.inputs.end());
}

// The program's tensors whose data the model keeps in host buffers: a
// constant that a CPU task reads, and every static tensor (even one without
// bytes). A constant that no task produces and that is neither a model
// input nor a model output (whose buffer a run hands to the caller) is
// written by nobody: it keeps the program's own storage, marked constant,
// which every NPU thread then shares (a sub-model's bytes, or the weights
// the device is loaded with, are most of a model's size). The tensor map
// is consumed.
npu_utils::Result<void> collect_kept_tensor_data(
    npu_ir_common::TensorMap tensors, const IndexSet& cpu_inputs,
    const std::vector<std::uint32_t>& static_tensors, const IndexMap<std::uint32_t>& producers,
    const IndexSet& exchanged, IndexMap<npu::HostBuffer>& kept, IndexSet& shared) {
  const IndexSet statics(static_tensors.begin(), static_tensors.end());
  for (const auto& [index, tensor] : tensors) {
    if (index.value > std::numeric_limits<std::uint32_t>::max()) continue;
    const auto t = static_cast<std::uint32_t>(index.value);
    const bool constant = TRY(tensor.has_data());
    const bool kept_data = (constant && cpu_inputs.contains(t)) || statics.contains(t);
    if (!kept_data) continue;
    if (constant && !producers.contains(t) && !exchanged.contains(t)) {
      kept.emplace(t, npu::HostBuffer::shared(tensor.buffer()));
      shared.insert(t);
    } else {
      kept.emplace(t, npu::HostBuffer::from_buffer(tensor.buffer()));
    }
  }
  return {};
}

// The program constants that only f32 products read, all as one b: each is
// held packed as they read it, in place of its own storage (in the model's
// kept buffers and in the CPU tasks' map alike), so its bytes are held once
// and not packed again on every run. A constant of any other reader (an
// execution that reads it from device memory too), or one the products read
// apart, stays as it is. The device is loaded with what is kept: for a
// packed constant, bytes no execution reads. Returns the bytes packed.
std::uint64_t pack_product_weights(ModelEntry& entry, const std::set<std::uint64_t>& device_read) {
  const std::vector<npu_ir::Operator>& ops = *entry.external_operators;
  std::uint64_t packed_bytes = 0;
  for (const std::uint32_t t : entry.shared_buffers) {
    const auto readers = entry.consumers.find(t);
    if (device_read.contains(t) || readers == entry.consumers.end() || readers->second.empty())
      continue;
    std::optional<npu_executor::ProductWeight> how;
    bool products_only = true;
    for (const std::uint32_t id : readers->second) {
      const Task& task = entry.tasks[id];
      std::optional<npu_executor::ProductWeight> read;
      if (task.kind.is_cpu() && task.kind.operator_index < ops.size())
        read = npu_executor::product_weight(ops[task.kind.operator_index].option,
                                            npu_ir_common::TensorIndex{t}, entry.cpu_tensors);
      products_only = products_only && read && (!how || *how == *read);
      how = read;
    }
    if (!products_only) continue;
    auto weight = entry.cpu_tensors.get_mut(npu_ir_common::TensorIndex{t});
    if (!weight) continue;
    auto packed = npu_executor::packed_product_weight(**weight, *how);
    if (!packed) continue;  // kept as it is
    packed_bytes += packed->len();
    (*weight)->buffer_mut() = *packed;
    entry.buffers.insert_or_assign(t, npu::HostBuffer::shared(*std::move(packed)));
  }
  return packed_bytes;
}

// The inputs of alias tasks that come from the host: produced by a CPU task,
// or produced by no task and fed by the model.
void collect_alias_inputs(const std::vector<Task>& tasks, const IndexMap<std::uint32_t>& producers,
                          const std::vector<std::uint32_t>& model_inputs, IndexSet& alias_inputs) {
  const IndexSet fed(model_inputs.begin(), model_inputs.end());
  for (const Task& task : tasks) {
    if (!task.kind.is_alias()) continue;
    for (std::uint32_t t : task.inputs) {
      const auto producer = producers.find(t);
      const bool from_host =
          producer != producers.end() ? tasks[producer->second].kind.is_cpu() : fed.contains(t);
      if (from_host) alias_inputs.insert(t);
    }
  }
}

// The tensors a run may let go once read (see `ModelEntry::transient_tensors`):
// a CPU task's outputs that only CPU tasks read (or none), that the model
// holds no buffer for (its constants, the buffers device reads fill, its
// outputs) and that are neither fed nor answered nor bound for the device.
// Only once all its readers have answered does a tensor's storage go back,
// so a later tensor takes it over only where every reader of the first ends
// before the second is written, whatever order the run takes.
IndexSet collect_transient_tensors(const ModelEntry& entry,
                                   const std::vector<std::uint32_t>& model_inputs,
                                   const std::vector<std::uint32_t>& model_outputs) {
  const IndexSet exchanged = [&] {
    IndexSet s(model_inputs.begin(), model_inputs.end());
    s.insert(model_outputs.begin(), model_outputs.end());
    return s;
  }();
  IndexSet transient;
  for (const Task& task : entry.tasks) {
    if (!task.kind.is_cpu()) continue;
    for (const std::uint32_t t : task.outputs) {
      if (entry.buffers.contains(t) || exchanged.contains(t) || entry.host_to_npu.contains(t) ||
          entry.alias_inputs.contains(t))
        continue;
      const auto readers = entry.consumers.find(t);
      if (readers != entry.consumers.end() &&
          !std::ranges::all_of(readers->second,
                               [&](std::uint32_t r) { return entry.tasks[r].kind.is_cpu(); }))
        continue;
      transient.insert(t);
    }
  }
  return transient;
}

npu_utils::Result<std::vector<Task>> make_tasks(const CompiledParts& program) {
  std::vector<Task> tasks;
  const auto& ops = program.lir.external_operators;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const npu_ir::OperatorOption& option = ops[i].option;
    Task task;
    task.id = static_cast<std::uint32_t>(tasks.size());
    task.inputs = TRY(narrow(option.input_tensors()));
    task.outputs = TRY(narrow(option.output_tensors()));
    task.kind = option.is_alias()      ? TaskKind::alias_task(i)
                : option.is_coalesce() ? TaskKind::coalesce_task(i)
                                       : TaskKind::cpu_task(i);
    tasks.push_back(std::move(task));
  }
  for (const auto& [p, e] : enumerate_npu_executions(program.lir.pe_executions)) {
    auto body = program.npu_tasks.find({p, e});
    if (body == program.npu_tasks.end())
      return npu_utils::fail(fmt::format("no NPU task for execution {} of PE {}", e, p));
    auto inputs = TRY(npu_ir::execution_inputs(program.lir, p, e));
    Task task;
    task.id = static_cast<std::uint32_t>(tasks.size());
    task.inputs = TRY(narrow(inputs));
    task.outputs = TRY(narrow(npu_ir::execution_outputs(program.lir, p, e)));
    task.kind = TaskKind::npu_task(body->second);
    tasks.push_back(std::move(task));
  }
  return tasks;
}

npu_utils::Result<ProfileInfo> make_profile_info(const CompiledParts& program) {
  ProfileInfo info;
  std::unordered_map<std::string_view, std::uint64_t> ids;
  for (const auto& pe : program.lir.pe_executions)
    for (const auto& execution : pe.executions)
      for (const auto& step : execution.steps) {
        std::string_view text = step.kind_text();
        if (ids.try_emplace(text, info.operator_kinds.size()).second)
          info.operator_kinds.emplace_back(text);
      }
  for (const ProgramProfilePoint& p : program.profile_points) {
    ProfilePoint point{p.pe_index, p.execution_index, p.kind, p.kind <= 2 ? p.operator_index : 0,
                       std::nullopt};
    if (p.kind == 0) {
      const npu_ir::Execution* execution = program.lir.execution(p.pe_index, p.execution_index);
      if (execution == nullptr || p.operator_index >= execution->steps.size())
        return npu_utils::fail(fmt::format("profile point ({}, {}, {}) is out of range", p.pe_index,
                                           p.execution_index, p.operator_index));
      auto id = ids.find(execution->steps[p.operator_index].kind_text());
      if (id == ids.end()) return npu_utils::fail("invalid operator_kind_map");
      point.operator_kind_id = id->second;
    }
    info.points.push_back(point);
  }
  return info;
}

std::string details(const ModelEntry& entry) {
  std::string tasks;
  for (const Task& task : entry.tasks) {
    if (!tasks.empty()) tasks += '\n';
    tasks += '\t';
    tasks += npu_utils::debug(task);
  }
  std::set<std::uint32_t> indices;
  for (const auto& [index, info] : entry.tensor_infos)
    if (entry.buffers.contains(index)) indices.insert(index);
  std::string tensors;
  for (std::uint32_t index : indices) {
    const TensorInfo& info = entry.tensor_infos.at(index);
    tensors += fmt::format("\t[Tensor {}] buffer size: {} B, loadable: {}, aligned size: {} B\n",
                           index, entry.buffers.at(index).len(),
                           info.shape.is_tagged() || info.shape.is_labeled(), info.aligned_size);
  }
  return fmt::format(
      "Task and Tensor Details:\nAlias Inputs: [{}]\n\nTasks:\n{}\n\nTensors with Allocated "
      "Buffers:\n{}\n",
      fmt::join(entry.alias_inputs, ","), tasks, tensors);
}

// A host buffer for tensor `t`, once: a second call for it keeps the first.
// The size is the program's, so a size the host cannot give is an error.
// A tensor the table lacks is an error even when it has a buffer already.
npu_utils::Result<void> alloc_tensor_host_buffer(const IndexMap<TensorInfo>& infos,
                                                 IndexMap<npu::HostBuffer>& buffers,
                                                 std::uint32_t& allocated, std::uint32_t t) {
  auto info = infos.find(t);
  if (info == infos.end()) return npu_utils::fail("no entry found for key");
  const auto size = info->second.shape.checked_size_in_bytes(info->second.element_type);
  if (!size) return npu_utils::fail(fmt::format("tensor {} has no size in bytes", t));
  // Present already: nothing is allocated to be dropped.
  if (buffers.contains(t)) return {};
  auto buffer = npu::HostBuffer::try_alloc_aligned(*size);
  if (!buffer)
    return npu_utils::fail(
        fmt::format("memory allocation of {} bytes failed (host buffer of tensor {})", *size, t));
  buffers.emplace(t, std::move(*buffer));
  ++allocated;
  return {};
}

}  // namespace

npu_utils::Result<ModelEntry> build_dag(std::uint32_t model_id, const npu_config::Config& config,
                                        CompiledParts program) {
  ModelEntry entry;
  for (auto t : program.lir.static_tensors)
    entry.static_tensors.push_back(static_cast<std::uint32_t>(t.value));
  for (auto [tensor, address] : program.lir.address_map)
    entry.dram_addresses.emplace(static_cast<std::uint32_t>(tensor), address);

  entry.tasks = TRY(make_tasks(program));

  for (const Task& task : entry.tasks) {
    for (std::uint32_t t : task.inputs) entry.consumers[t].push_back(task.id);
    for (std::uint32_t t : task.outputs) {
      auto [it, inserted] = entry.producers.try_emplace(t, task.id);
      if (!inserted)
        return npu_utils::fail(fmt::format(
            "Invalid state: [Task {}], [Task {}] have the same output {}", it->second, task.id, t));
    }
  }
  for (auto& [tensor, readers] : entry.consumers) std::sort(readers.begin(), readers.end());

  if (rt_log_enabled(LogLevel::Debug, kTarget)) {
    TaskStats stats;
    for (const Task& task : entry.tasks) {
      switch (task.kind.tag) {
        case TaskKind::Tag::NpuTask:
          ++stats.npu;
          break;
        case TaskKind::Tag::CpuTask:
          ++stats.cpu;
          break;
        case TaskKind::Tag::AliasTask:
          ++stats.alias;
          break;
        case TaskKind::Tag::CoalesceTask:
          ++stats.coalesce;
          break;
      }
    }
    rt_logf(LogLevel::Debug, kTarget, "task statistics: {}", npu_utils::debug(stats));
  }

  auto profile_info = TRY(make_profile_info(program));
  entry.profile_info = std::make_shared<const ProfileInfo>(std::move(profile_info));

  // Tensors CPU tasks read and touch at all; NPU-produced ones.
  IndexSet cpu_inputs, npu_outputs;
  collect_cpu_task_inputs(entry.tasks, cpu_inputs);
  const IndexSet cpu_tensors = collect_cpu_task_tensors(entry.tasks);
  for (const Task& task : entry.tasks)
    if (task.kind.is_npu()) npu_outputs.insert(task.outputs.begin(), task.outputs.end());
  for (const auto& [index, tensor] : program.lir.tensors)
    if (index.value <= std::numeric_limits<std::uint32_t>::max() &&
        cpu_tensors.contains(static_cast<std::uint32_t>(index.value)))
      entry.cpu_tensors.insert(index, tensor);

  IndexSet exchanged(program.inputs.begin(), program.inputs.end());
  exchanged.insert(program.outputs.begin(), program.outputs.end());
  TRY(collect_kept_tensor_data(std::move(program.lir.tensors), cpu_inputs, entry.static_tensors,
                               entry.producers, exchanged, entry.buffers, entry.shared_buffers));
  for (const auto& [t, buffer] : entry.buffers) entry.preloaded_tensors.insert(t);
  const std::size_t copied = entry.buffers.size();

  for (auto& [index, info] : program.tensor_infos) {
    if (auto size = info.shape.checked_size_in_bytes(info.element_type))
      entry.byte_sizes.emplace(index, *size);
    entry.tensor_infos.emplace(index, std::move(info));
  }
  std::uint32_t allocated = 0;
  auto allocate = [&](std::uint32_t t) {
    return alloc_tensor_host_buffer(entry.tensor_infos, entry.buffers, allocated, t);
  };
  // Set order does not matter here: each tensor gets one buffer either way.
  for (std::uint32_t t : npu_outputs)
    if (cpu_inputs.contains(t)) TRY(allocate(t));
  for (const Task& task : entry.tasks)
    if (task.kind.is_coalesce() && !task.outputs.empty()) TRY(allocate(task.outputs.front()));
  for (std::uint32_t t : program.outputs) TRY(allocate(t));
  rt_logf(LogLevel::Trace, kTarget, "{} copied, {} allocated of {} buffers", copied, allocated,
          entry.tensor_infos.size());

  entry.required_tensors = ReadinessTable::build(entry.tasks);
  entry.npu_to_host = cpu_inputs;
  entry.npu_to_host.insert(program.outputs.begin(), program.outputs.end());
  for (const Task& task : entry.tasks)
    if (task.kind.is_npu()) entry.host_to_npu.insert(task.inputs.begin(), task.inputs.end());
  collect_alias_inputs(entry.tasks, entry.producers, program.inputs, entry.alias_inputs);
  entry.transient_tensors = collect_transient_tensors(entry, program.inputs, program.outputs);

  entry.config = config;
  entry.dram_usage = program.dram_usage;
  entry.sram_usage = program.sram_usage;
  entry.model_count = program.model_count;
  entry.inputs = std::move(program.inputs);
  entry.outputs = std::move(program.outputs);
  entry.program_binary = std::move(program.program_binary);
  entry.input_counts = std::move(program.input_counts);
  entry.output_counts = std::move(program.output_counts);
  entry.input_offsets = std::move(program.input_offsets);
  entry.output_offsets = std::move(program.output_offsets);
  entry.external_operators = std::make_shared<const std::vector<npu_ir::Operator>>(
      std::move(program.lir.external_operators));
  entry.model_id = model_id;
  // The dump shows the buffers as copied, before any is held packed.
  if (rt_log_enabled(LogLevel::Trace, kTarget)) rt_log(LogLevel::Trace, kTarget, details(entry));
  if (const std::uint64_t packed =
          pack_product_weights(entry, npu_ir::device_read_tensors(program.lir));
      packed != 0)
    rt_logf(LogLevel::Debug, kTarget, "{} bytes of product weights held packed", packed);
  return entry;
}

}  // namespace oskavel_rt_core::dag

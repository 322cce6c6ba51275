// Turning one event into the tensors it makes present: device reports pass
// through; a CPU task's outputs become host buffers (and device writes for
// the device tasks that read them); failures fail the run; the end of a
// piece of work settles its operand token.
#include <algorithm>
#include <span>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "npu-utils/src/invariant.h"
#include "oskavel-rt-core/src/driver/event_driven/host_buffers.h"
#include "oskavel-rt-core/src/driver/event_driven/inference_run.h"
#include "oskavel-telemetry/src/macros.h"

namespace oskavel_rt_core::driver {

std::optional<std::pair<npu::IoBatchArray, npu::TensorPlacement>> InferenceRun::handle_event(
    RunEvent&& event) {
  auto span = OSK_INFO_SPAN("telemetry", "handle_event",
                            (("name", oskavel_telemetry::StaticText("HandleEvent")),
                             ("cat", oskavel_telemetry::StaticText("Runtime")),
                             ("driver", oskavel_telemetry::StaticText("event_driven"))));
  auto entered = std::move(span).enter();
  // The work ends first: whatever its event does next, it is not left live.
  if (event.ends_work) work_done(*event.ends_work);
  if (auto* done = std::get_if<WorkDone>(&event.body)) {
    work_done(done->work);
    return std::nullopt;
  }
  if (auto* cpu = std::get_if<CpuTaskDone>(&event.body))
    return update_cpu_task_outputs(std::move(*cpu));
  auto& e = std::get<npu::NpuEvent>(event.body);
  switch (e.kind) {
    case npu::NpuEvent::Kind::TensorsReady:
      // The placement's text is made only for a line that is kept.
      if (rt_log_enabled(LogLevel::Trace, kInferenceTarget))
        rt_log(LogLevel::Trace, kInferenceTarget,
               fmt::format("[Run {}] Tensor [{}] in {}", id_, fmt::join(e.indices.values(), ", "),
                           npu_utils::debug(e.placement)));
      return std::pair{e.indices, e.placement};
    case npu::NpuEvent::Kind::TaskFailed:
      // It never started: no operand token of its own to give back.
      if (!e.indices.empty()) books().task_state.at(e.indices.values()[0]) |= kStartFailed;
      fail_run(e.error);
      return std::nullopt;
    case npu::NpuEvent::Kind::Failed:
      fail_run(fmt::format("[Run {}] Tensor [{}]: {}", id_, fmt::join(e.indices.values(), ", "),
                           e.error));
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::pair<npu::IoBatchArray, npu::TensorPlacement>>
InferenceRun::update_cpu_task_outputs(CpuTaskDone&& done) {
  if (done.task_id < thread_.cpu_job_times.size())
    thread_.cpu_job_times[done.task_id].add(done.took);
  // The map goes back to the pool first, without views of the run's buffers.
  const dag::Task& task = graph_->tasks.at(done.task_id);
  // It reads its inputs no more.
  if (done.task_id < books().task_state.size()) books().task_state[done.task_id] |= kCpuDone;
  npu_ir_common::TensorMap& map = done.outputs.tensors;
  for (std::uint32_t i : task.inputs)
    if (auto t = map.get_mut(npu_ir_common::TensorIndex{i})) (*t)->buffer_mut() = {};
  thread_.cpu_tensor_pool.push_back(std::move(map));
  if (!done.outputs.result) {
    fail_run(done.outputs.result.error().to_string());
    return std::nullopt;
  }

  auto span = OSK_INFO_SPAN("telemetry", "update_cpu_task_outputs",
                            (("name", oskavel_telemetry::StaticText("UpdateCPUTaskOutputs")),
                             ("cat", oskavel_telemetry::StaticText("Runtime")),
                             ("driver", oskavel_telemetry::StaticText("event_driven"))));
  auto entered = std::move(span).enter();
  const dag::ModelEntry& g = *graph_;
  std::vector<CpuTaskOutput>& outputs = *done.outputs.result;
  std::vector<npu::IoWriteRequestTensor> writes;
  std::vector<std::uint32_t> lent;
  // More than eight writes go out in requests of eight.
  auto flush_writes = [&] {
    if (writes.empty()) return;
    auto work = open_work(RunWork::Kind::Io, 0, lent, static_cast<std::uint32_t>(writes.size()));
    thread_.npu_api->write_batch(std::exchange(writes, {}), npu::EventSender(std::move(work)));
    lent.clear();
  };
  npu::IoBatchArray first;
  std::vector<std::uint32_t> rest;
  // An output the kind passed through from an input takes that input's
  // storage over where nothing else of the run reads the input any more:
  // every other reader is a CPU task whose job has answered, no answer or
  // device write takes it, no work in flight holds it, and the storage is
  // the run's (a CPU task's output, no constant, or a device read's
  // destination) and no other tensor shares it. A read's destination is the
  // thread's: the next run reads into a block of its size from the pool
  // (the one an answer gave back, once its holder let it go) instead. Where
  // the input is still read, the output shares a CPU task's storage when
  // neither is answered: nobody writes either while the run lives, and the
  // next run replaces both. Otherwise its bytes are copied.
  auto read_by_others_already = [&](const std::vector<std::uint32_t>& readers) {
    return std::ranges::count(readers, task.id) == 1 &&
           std::ranges::all_of(readers, [&](std::uint32_t r) {
             return r == task.id ||
                    (r < books().task_state.size() && (books().task_state[r] & kCpuDone) != 0);
           });
  };
  // Whose an input's storage is: a held buffer not marked constant is a CPU
  // task's output; an aligned one was written in this run by a CPU task
  // (its copy of an output) or by a device read (an NPU task's output the
  // host reads), any other aligned one is the thread's (its copy of the
  // model's data).
  enum class RunStorage : std::uint8_t { None, CpuOutput, DeviceRead };
  auto run_storage = [&](std::uint32_t i, const npu::HostBuffer& from) {
    if (from.kind() == npu::HostBuffer::Kind::Held)
      return from.is_constant() ? RunStorage::None : RunStorage::CpuOutput;
    const auto producer = g.producers.find(i);
    if (from.kind() != npu::HostBuffer::Kind::Aligned || producer == g.producers.end() ||
        producer->second >= g.tasks.size())
      return RunStorage::None;
    const dag::TaskKind& kind = g.tasks[producer->second].kind;
    if (kind.is_cpu()) return RunStorage::CpuOutput;
    const bool read = (kind.is_npu() || kind.is_coalesce()) && g.npu_to_host.contains(i);
    return read ? RunStorage::DeviceRead : RunStorage::None;
  };
  auto settle = [&](std::uint32_t t, const npu_ir_common::Buffer& shared) {
    for (std::uint32_t i : task.inputs) {
      auto view = thread_.cpu_input_views.find(i);
      auto source = thread_.host_buffers.find(i);
      if (view == thread_.cpu_input_views.end() || source == thread_.host_buffers.end() ||
          !view->second.view.shares_storage_with(shared) ||
          view->second.data != source->second.data())
        continue;
      npu::HostBuffer& from = source->second;
      auto readers = g.consumers.find(i);
      const RunStorage storage = run_storage(i, from);
      const bool own = storage != RunStorage::None && shared.len() == from.len() &&
                       std::ranges::find(g.outputs, i) == g.outputs.end();
      if (!own) break;
      const bool alone = from.holds_alone() && readers != g.consumers.end() &&
                         read_by_others_already(readers->second) && !g.host_to_npu.contains(i) &&
                         !g.alias_inputs.contains(i) && !lent_to_live_work(i);
      if (alone && storage == RunStorage::DeviceRead)
        return std::exchange(from, npu::HostBuffer::alloc_aligned(from.len()));
      if (alone) return std::exchange(from, npu::HostBuffer());
      if (std::ranges::find(g.outputs, t) == g.outputs.end() &&
          from.kind() == npu::HostBuffer::Kind::Held &&
          reinterpret_cast<const std::uint8_t*>(shared.as_slice().data()) == from.data())
        return from.share_held();
      break;
    }
    const std::span<const std::byte> bytes = shared.as_slice();
    return npu::HostBuffer::copy_of(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  };
  for (CpuTaskOutput& out : outputs) {
    const std::uint32_t t = out.index;
    if (!out.shared.is_empty()) {
      out.buffer = settle(t, out.shared);
      out.shared.clear();
    }
    const std::span<const std::uint8_t> stored =
        set_host_buffer(thread_.host_buffers, t, std::move(out.buffer));
    const bool alias = g.alias_inputs.contains(t);
    if (alias || g.host_to_npu.contains(t)) {
      auto offset = g.dram_addresses.find(t);
      if (offset == g.dram_addresses.end()) {
        fail_run("No DRAM Address");
        return std::nullopt;
      }
      std::optional<npu::HostBuffer> converted;
      if (!alias) converted = to_device_layout(t, stored);
      npu::WriteSource src = converted ? npu::WriteSource::owning(std::move(*converted))
                                       : npu::WriteSource::borrowed(stored);
      if (!src.owned) lent.push_back(t);
      writes.push_back({std::move(src), thread_.dram_range.address(offset->second), t});
      if (writes.size() == npu::IoBatchArray::kCapacity) flush_writes();
    }
    if (!first.full())
      first.push(t);
    else
      rest.push_back(t);
  }
  flush_writes();
  // What no task of the run reads again goes now (an output nobody reads at
  // once): a run holds the tensors still to be read, not every one it made.
  for (std::uint32_t i : task.inputs) let_go_once_read(i);
  for (std::uint32_t t : task.outputs)
    if (!g.consumers.contains(t)) let_go_once_read(t);
  // The list's room serves the next CPU task of this thread.
  outputs.clear();
  if (outputs.capacity() > thread_.cpu_output_room.capacity())
    thread_.cpu_output_room = std::move(outputs);
  // Outputs past the eighth are reported by further events of the run.
  for (std::size_t i = 0; i < rest.size(); i += npu::IoBatchArray::kCapacity) {
    npu::IoBatchArray group;
    for (std::size_t k = i; k < rest.size() && !group.full(); ++k) group.push(rest[k]);
    if (!books().event_tx.send(RunEvent::tensors_ready(npu::TensorPlacement::HostDram, group)))
      fail_run("fail to send the event");
  }
  return std::pair{first, npu::TensorPlacement::HostDram};
}

void InferenceRun::let_go_once_read(std::uint32_t tensor) {
  const dag::ModelEntry& g = *graph_;
  if (!g.transient_tensors.contains(tensor) || lent_to_live_work(tensor)) return;
  if (const auto readers = g.consumers.find(tensor); readers != g.consumers.end())
    for (const std::uint32_t r : readers->second)
      if (r >= books().task_state.size() || (books().task_state[r] & kCpuDone) == 0) return;
  // The entry stays, empty: the next run's output takes its place again.
  if (auto held = thread_.host_buffers.find(tensor); held != thread_.host_buffers.end())
    held->second = npu::HostBuffer();
}

}  // namespace oskavel_rt_core::driver

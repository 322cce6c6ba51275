// Readiness and submission: reports fill the run's readiness table and give
// operand tokens back; ready tasks start by kind (an NPU task with its
// outputs' commit waits, a CPU task as a blocking job, an alias task by its
// own report, a coalesce task by one device read).
#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "npu-utils/src/invariant.h"
#include "oskavel-rt-core/src/async_runtime/async_runtime.h"
#include "oskavel-rt-core/src/dag/set_tensor_buffer.h"
#include "oskavel-rt-core/src/driver/event_driven/inference_run.h"
#include "oskavel-telemetry/src/macros.h"

namespace oskavel_rt_core::driver {

namespace {

// A CPU job this short runs in place on a busy runtime of several workers:
// handing it to the pool and its result back costs a few microseconds of
// CPU on each side and two wake-ups. A longer one would hold its worker
// from other requests, and runs beside it on the pool.
constexpr std::chrono::microseconds kShortCpuJob{50};

// The span fields' texts, written where the spans are exported.
std::string task_debug(const dag::Task& task) {
  return npu_utils::debug(task);
}
std::string npu_body_debug(const dag::Task& task) {
  return npu_utils::debug(task.kind.npu);
}
std::string indices_text(const std::vector<std::uint32_t>& indices) {
  return fmt::format("{}", fmt::join(indices, ", "));
}
std::string range_debug(std::uint64_t base, std::uint64_t limit) {
  return npu_utils::debug(npu::DramAddressRange{base, limit});
}

// `{1, 3}`, in ascending order.
std::string set_text(std::span<const std::uint32_t> set) {
  std::vector<std::uint32_t> v(set.begin(), set.end());
  std::sort(v.begin(), v.end());
  return fmt::format("{{{}}}", fmt::join(v, ", "));
}

std::string requirements_text(const std::vector<dag::Requirement>& r) {
  std::string out = "{";
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (i != 0) out += ", ";
    out += npu_utils::debug(r[i]);
  }
  return out + "}";
}

// Reports of more than eight tensors go out eight at a time.
template <typename F>
void in_groups_of_eight(std::span<const std::uint32_t> tensors, F&& each) {
  for (std::size_t i = 0; i < tensors.size(); i += npu::IoBatchArray::kCapacity) {
    npu::IoBatchArray group;
    for (std::size_t k = i; k < tensors.size() && !group.full(); ++k) group.push(tensors[k]);
    each(group);
  }
}

// The DRAM address the task graph gives a tensor; every input of a
// coalesce task has one.
std::uint64_t coalesce_input_address(const dag::IndexMap<std::uint64_t>& addresses,
                                     std::uint32_t tensor) {
  const auto found = addresses.find(tensor);
  if (found == addresses.end()) npu_utils::invariant_failed("no entry found for key");
  return found->second;
}

// The lowest of `start` (the first input's address) and the addresses of the
// other inputs, where a coalesce task reads its joined inputs from.
std::uint64_t lowest_input_address(std::span<const std::uint32_t> rest,
                                   const dag::IndexMap<std::uint64_t>& addresses,
                                   std::uint64_t start) {
  std::uint64_t lowest = start;
  for (const std::uint32_t t : rest)
    lowest = std::min(lowest, coalesce_input_address(addresses, t));
  return lowest;
}

}  // namespace

std::vector<std::uint32_t> InferenceRun::mark_tensors_ready(std::span<const std::uint32_t> tensors,
                                                            npu::TensorPlacement placement) {
  std::vector<std::uint32_t> ready;
  mark_tensors_ready(tensors, placement, ready);
  return ready;
}

void InferenceRun::mark_tensors_ready(std::span<const std::uint32_t> tensors,
                                      npu::TensorPlacement placement,
                                      std::vector<std::uint32_t>& ready) {
  const bool trace = rt_log_enabled(LogLevel::Trace, kInferenceTarget);
  for (std::uint32_t t : tensors) {
    std::vector<std::uint32_t>& remaining = books().remaining_outputs;
    if (auto at = std::find(remaining.begin(), remaining.end(), t); at != remaining.end())
      remaining.erase(at);
    if (trace)
      rt_log(LogLevel::Trace, kInferenceTarget,
             fmt::format("[Run {}] Remaining Output Tensors: {}", id_,
                         set_text(books().remaining_outputs)));
    if (trace) {
      books().required.mark(t, placement, ready, [&](std::uint32_t task, dag::MarkOutcome outcome) {
        rt_log(LogLevel::Trace, kInferenceTarget,
               fmt::format("[Run {}][Task {}] Required Tensors: {}", id_, task,
                           requirements_text(books().required.missing(task))));
        rt_log(LogLevel::Trace, kInferenceTarget,
               fmt::format("[Run {}][Task {}] Tensor ({}, {}) Ready{}", id_, task, t,
                           npu_utils::debug(placement),
                           outcome == dag::MarkOutcome::ReadyAgain ? " for the second time" : ""));
      });
    } else {
      books().required.mark(t, placement, ready);
    }
    notify_first_output(t);
  }
}

void InferenceRun::notify_first_output(std::uint32_t tensor) {
  auto it = graph_->producers.find(tensor);
  if (it == graph_->producers.end()) return;
  const std::uint32_t n = it->second;
  if (n >= books().notified_tasks.id_bound())
    npu_utils::invariant_failed(
        fmt::format("index out of bounds: the len is {} but the index is {}",
                    books().notified_tasks.id_bound(), n));
  if (!books().notified_tasks.insert(n)) return;
  if (!graph_->tasks[n].kind.is_npu()) return;
  rt_logf(LogLevel::Trace, kInferenceTarget,
          "NPU task {} has produced the first output tensor {}, will notify the device", n, tensor);
  thread_.npu_api->release_operand_slot();
}

void InferenceRun::submit_tasks(std::span<const std::uint32_t> tasks) {
  const bool trace = rt_log_enabled(LogLevel::Trace, kInferenceTarget);
  if (trace) rt_log(LogLevel::Trace, kInferenceTarget, "Submitting:");
  for (std::size_t k = 0; k < tasks.size(); ++k) {
    if (failed()) return;
    const dag::Task& task = graph_->tasks.at(tasks[k]);
    if (trace)
      rt_log(LogLevel::Trace, kInferenceTarget, fmt::format(" - {}", npu_utils::debug(task)));
    switch (task.kind.tag) {
      case dag::TaskKind::Tag::NpuTask:
        submit_npu_task(task);
        break;
      case dag::TaskKind::Tag::CpuTask:
        submit_cpu_task(task, k + 1 == tasks.size());
        break;
      case dag::TaskKind::Tag::AliasTask:
        submit_alias_task(task);
        break;
      case dag::TaskKind::Tag::CoalesceTask:
        submit_coalesce_task(task);
        break;
    }
  }
}

void InferenceRun::submit_npu_task(const dag::Task& task) {
  const npu::NpuTaskBody& body = task.kind.npu;
  auto span = OSK_INFO_SPAN("telemetry", "submit_npu_task",
                            (("area", oskavel_telemetry::deferred_numbers<range_debug>(
                                          thread_.dram_range.base, thread_.dram_range.limit)),
                             ("task", oskavel_telemetry::deferred<npu_body_debug>(graph_, task)),
                             ("name", oskavel_telemetry::StaticText("SubmitNPUTask")),
                             ("cat", oskavel_telemetry::StaticText("Runtime")),
                             ("driver", oskavel_telemetry::StaticText("event_driven"))));
  auto entered = std::move(span).enter();

  // The waits go with the submission: none is registered for a task that
  // never starts.
  auto waits = submit_commit_waits(task.outputs, /*enable_io_forward=*/true);
  if (!waits) return fail_run(fmt::format("fail to commit: {}", waits.error().to_string()));
  npu::EventSender sender(open_task_work(task, books().forwarded));
  for (auto& w : *waits) w.sender = sender;
  thread_.npu_api->spawn_submit(thread_.dram_range, body, task.id, std::move(*waits),
                                std::move(sender));
}

std::expected<std::vector<npu::WaitRequest>, DeviceAccessError> InferenceRun::submit_commit_waits(
    const std::vector<std::uint32_t>& indices, bool enable_io_forward) {
  auto span =
      OSK_INFO_SPAN("telemetry", "submit_commit_waits",
                    (("indices", oskavel_telemetry::deferred<indices_text>(graph_, indices)),
                     ("enable_io_forward", enable_io_forward),
                     ("name", oskavel_telemetry::StaticText("SubmitCommitWaits")),
                     ("cat", oskavel_telemetry::StaticText("Runtime")),
                     ("driver", oskavel_telemetry::StaticText("event_driven"))));
  auto entered = std::move(span).enter();
  const dag::ModelEntry& g = *graph_;
  std::vector<npu::WaitRequest> waits = npu::wait_list(indices.size());
  std::vector<std::uint32_t>& forwarded = books().forwarded;
  forwarded.clear();
  auto refused = [](std::string text) {
    return std::unexpected(
        DeviceAccessError::text(DeviceAccessError::Kind::FatalError, std::move(text)));
  };
  for (std::uint32_t t : indices) {
    auto offset = g.dram_addresses.find(t);
    if (offset == g.dram_addresses.end())
      return refused(fmt::format("No DRAM address for tensor {}", t));
    auto info = g.tensor_infos.find(t);
    if (info == g.tensor_infos.end()) npu_utils::invariant_failed("no entry found for key");
    std::optional<npu::WaitRequest::HostCopy> copy;
    if (enable_io_forward && g.npu_to_host.contains(t)) {
      auto buffer = thread_.host_buffers.find(t);
      if (buffer == thread_.host_buffers.end())
        return refused(fmt::format("No Buffer for tensor {}", t));
      copy = npu::WaitRequest::HostCopy{buffer->second.bytes(), info->second.aligned_size};
      forwarded.push_back(t);
    }
    const auto& shape = info->second.shape;
    waits.push_back(npu::WaitRequest{id_,
                                     thread_.dram_range.address(offset->second),
                                     t,
                                     copy,
                                     shape.is_tagged() || shape.is_labeled(),
                                     {}});
  }
  return waits;
}

bool InferenceRun::only_ending_work_besides(std::size_t own) const {
  for (std::size_t i = 0; i < books().works.size(); ++i) {
    const RunWork& w = books().works[i];
    if (i == own || !w.live) continue;
    if (w.kind != RunWork::Kind::NpuTask || !books().notified_tasks.contains(w.task)) return false;
  }
  return true;
}

void InferenceRun::submit_cpu_task(const dag::Task& task, bool last) {
  const std::uint64_t op = task.kind.operator_index;
  auto span =
      OSK_INFO_SPAN("telemetry", "submit_cpu_task",
                    (("task", oskavel_telemetry::deferred<task_debug>(graph_, task)),
                     ("operator_idx", op), ("name", oskavel_telemetry::StaticText("SubmitCPUTask")),
                     ("cat", oskavel_telemetry::StaticText("Runtime")),
                     ("driver", oskavel_telemetry::StaticText("event_driven"))));
  auto entered = std::move(span).enter();

  npu_ir_common::TensorMap map;
  if (!thread_.cpu_tensor_pool.empty()) {
    map = std::move(thread_.cpu_tensor_pool.back());
    thread_.cpu_tensor_pool.pop_back();
  } else if (!thread_.cpu_tensors.empty()) {
    map = thread_.cpu_tensors;
  }
  auto give_back = [&] {
    for (std::uint32_t i : task.inputs)
      if (auto t = map.get_mut(npu_ir_common::TensorIndex{i})) (*t)->buffer_mut() = {};
    thread_.cpu_tensor_pool.push_back(std::move(map));
  };
  for (std::uint32_t i : task.inputs) {
    auto buffer = thread_.host_buffers.find(i);
    if (buffer == thread_.host_buffers.end()) {
      give_back();
      return fail_run(fmt::format("No buffer for tensor {}", i));
    }
    // A view of the run's bytes, valid while the job is out: the buffer is
    // lent to it.
    const npu::HostBuffer& bytes = buffer->second;
    auto [view, fresh] = thread_.cpu_input_views.try_emplace(i);
    if (!fresh && view->second.data == bytes.data() && view->second.len == bytes.len()) {
      // The same bytes as last time, already checked against this tensor.
      if (auto t = map.get_mut(npu_ir_common::TensorIndex{i})) {
        (*t)->buffer_mut() = view->second.view;
        continue;
      }
    }
    if (auto bound = dag::set_tensor_buffer(map, i, bytes.as_buffer()); !bound) {
      thread_.cpu_input_views.erase(view);
      give_back();
      return fail_run(fmt::format("[Run {}][Task {}] {}", id_, task.id, bound.error().to_string()));
    }
    view->second = {bytes.data(), bytes.len(),
                    (*map.get_mut(npu_ir_common::TensorIndex{i}))->buffer()};
  }
  std::shared_ptr<RunSink> work = open_work(RunWork::Kind::CpuTask, task.id, task.inputs);
  CpuTaskJob job{op,
                 std::move(map),
                 id_,
                 graph_->external_operators,
                 task.id,
                 thread_.sub_models,
                 std::move(thread_.cpu_output_room)};
  async_runtime::AsyncRuntime* rt = runtime_ ? runtime_ : async_runtime::AsyncRuntime::current();
  if (rt == nullptr) {
    run_job(work, std::move(job));  // no runtime (a step driven by hand): the job runs here
    return;
  }
  // Run to completion: when this job is all the run waits for and no other
  // request needs this worker, the worker runs the job itself, next in the
  // run's loop (outside the spans entered here), instead of handing it to a
  // pool thread and waiting to be handed the result back: two wake-ups less.
  // A short job (as its task's recent ones were) goes on so beside other requests
  // too on a runtime of several workers: what waits for this worker is
  // handed to another before the job runs, so runs on other NPU threads go
  // on there. A run still inside the scheduler's step that started it
  // leaves the step first (it would hold the scheduler). Not beside other
  // work of the run whose events are still to come (they would wait): only
  // NPU tasks that have answered may be left to end.
  if (thread_.cpu_job_times.size() <= task.id)
    thread_.cpu_job_times.resize(std::max<std::size_t>(task.id + 1, graph_->tasks.size()));
  const bool brief = thread_.cpu_job_times[task.id].at_most(kShortCpuJob);
  // A short job goes there beside other work of the run too, and after
  // another such job: it delays their answers by less than the pool's
  // wake-up and its data's trip to another core would cost the run, while
  // this thread would only wait for its answer.
  const bool alone = last && !next_step_ && only_ending_work_besides(books().works.size() - 1);
  if ((alone || brief) && (brief ? rt->may_go_on_briefly() : rt->may_go_on())) {
    thread_.next_cpu_jobs.emplace_back(std::move(work), std::move(job));
    next_step_ = true;
    return;
  }
  // A stopped pool drops the job: its work ends unanswered and the run sees
  // the output never come.
  (void)rt->blocking_pool().submit(
      [work = std::move(work), job = std::move(job)]() mutable { run_job(work, std::move(job)); });
}

void InferenceRun::run_job(const std::shared_ptr<RunSink>& work, CpuTaskJob job) {
  CpuTaskDone done{job.task_id, {}};
  const auto started = std::chrono::steady_clock::now();
  try {
    done.outputs = run_cpu_task(std::move(job));
  } catch (const npu_utils::InvariantViolation& e) {
    done.outputs.result = std::unexpected(npu_utils::Error(e.text()));
  }
  done.took = std::chrono::steady_clock::now() - started;
  if (!work->post_last(RunEvent{std::move(done), std::nullopt}))
    rt_log(LogLevel::Error, kInferenceTarget, "fail to send the event");
}

void InferenceRun::submit_alias_task(const dag::Task& task) {
  // The outputs share their inputs' device memory: nothing moves.
  in_groups_of_eight(task.outputs, [&](const npu::IoBatchArray& group) {
    if (!books().event_tx.send(RunEvent::tensors_ready(npu::TensorPlacement::NpuDram, group)))
      fail_run("fail to send the event");
  });
}

void InferenceRun::submit_coalesce_task(const dag::Task& task) {
  const dag::ModelEntry& g = *graph_;
  if (task.outputs.empty())
    npu_utils::invariant_failed("index out of bounds: the len is 0 but the index is 0");
  const std::uint32_t o = task.outputs[0];
  auto buffer = thread_.host_buffers.find(o);
  if (buffer == thread_.host_buffers.end())
    return fail_run(fmt::format("No buffer for output tensor {}", o));
  if (task.inputs.empty()) return fail_run("no address for coalesce operator's inputs");
  const std::uint64_t lowest =
      lowest_input_address(std::span(task.inputs).subspan(1), g.dram_addresses,
                           coalesce_input_address(g.dram_addresses, task.inputs.front()));
  const std::uint32_t lent[] = {o};
  auto work = open_work(RunWork::Kind::Io, 0, lent, 1);
  thread_.npu_api->read(thread_.dram_range.address(lowest), buffer->second.bytes(), o,
                        npu::EventSender(std::move(work)), true, buffer->second.len());
}

}  // namespace oskavel_rt_core::driver

// Task readiness as flat arrays: the graph's immutable table of what each
// task waits for (one slot per distinct (tensor, placement) pair), and the
// per-run state a run copies from it (a countdown per task and a flag per
// slot), so a report costs one lookup and a few array writes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "oskavel-rt-core/src/dag/index_hash.h"
#include "oskavel-rt-core/src/dag/task.h"

namespace oskavel_rt_core::dag {

struct Requirement {
  std::uint32_t tensor = 0;
  TensorPlacement placement = TensorPlacement::HostDram;
  friend bool operator==(const Requirement&, const Requirement&) = default;
};
// `(5, HostDram)`.
void debug_fmt(npu_utils::Formatter& f, const Requirement& r);

class ReadinessTable {
 public:
  ReadinessTable() = default;
  // Each task waits for its inputs once each: in host memory for a CPU task,
  // in device memory for the others.
  static ReadinessTable build(std::span<const Task> tasks);

  std::size_t task_count() const { return offsets_.empty() ? 0 : offsets_.size() - 1; }
  // The distinct pairs task `task` waits for, in the order of its inputs.
  std::span<const Requirement> required(std::uint32_t task) const {
    return std::span(slots_).subspan(offsets_[task], offsets_[task + 1] - offsets_[task]);
  }

 private:
  friend class Readiness;
  // The slots waiting for `tensor`, ascending, so in task order.
  std::span<const std::uint32_t> slots_of(std::uint32_t tensor) const {
    if (!tensor_begin_.empty()) {
      if (tensor + std::size_t{1} >= tensor_begin_.size()) return {};
      return std::span(tensor_slots_)
          .subspan(tensor_begin_[tensor], tensor_begin_[tensor + 1] - tensor_begin_[tensor]);
    }
    auto it = slots_by_tensor_.find(tensor);
    if (it == slots_by_tensor_.end()) return {};
    return it->second;
  }

  std::vector<std::uint32_t> offsets_;  // per task, into slots_; one more than tasks
  std::vector<Requirement> slots_;
  std::vector<std::uint32_t> slot_task_;
  // The slots by tensor: by the tensor's number where the numbers are close
  // together, as a program numbers its tensors (a report then reads two
  // adjacent offsets, not a hash map's bucket and node); in a map where
  // they are spread out, which a table by number would make large.
  std::vector<std::uint32_t> tensor_begin_;  // per tensor number, into tensor_slots_
  std::vector<std::uint32_t> tensor_slots_;
  IndexMap<std::vector<std::uint32_t>> slots_by_tensor_;
};

// What one report did to one waiting task, for the run's trace lines.
enum class MarkOutcome : std::uint8_t { Ready, ReadyAgain };

class Readiness {
 public:
  // Waits for nothing until reset with a table.
  Readiness() = default;
  explicit Readiness(const ReadinessTable& table);
  // Back to the table's start (every pair missing), keeping the storage.
  void reset(const ReadinessTable& table);

  // Records that `tensor` is present in `placement` and appends to `ready`
  // each task whose last missing pair this was. A task is appended once
  // only: a repeated report, or a task naming the tensor twice, finds its
  // slot already filled. `observe(task, outcome)`, when given, sees each
  // task that reads the tensor, before the report changes it: ReadyAgain
  // for one that was not waiting for this pair (filled already, or waiting
  // for the other placement).
  template <typename Observe>
  void mark(std::uint32_t tensor, TensorPlacement placement, std::vector<std::uint32_t>& ready,
            Observe&& observe) {
    if (table_ == nullptr) return;
    for (std::uint32_t slot : table_->slots_of(tensor)) {
      std::uint32_t task = table_->slot_task_[slot];
      if (table_->slots_[slot].placement != placement) {
        // A task waiting for the tensor in the other placement (each task
        // waits for a tensor in one only) is reached too, and left waiting.
        observe(task, MarkOutcome::ReadyAgain);
        continue;
      }
      if (filled_[slot]) {
        observe(task, MarkOutcome::ReadyAgain);
        continue;
      }
      // Seen before the slot fills: `missing(task)` still names this pair.
      observe(task, MarkOutcome::Ready);
      filled_[slot] = 1;
      if (--remaining_[task] == 0) ready.push_back(task);
    }
  }
  void mark(std::uint32_t tensor, TensorPlacement placement, std::vector<std::uint32_t>& ready) {
    mark(tensor, placement, ready, [](std::uint32_t, MarkOutcome) {});
  }

  // Tasks that wait for nothing: ready when the run starts.
  std::vector<std::uint32_t> initially_ready() const;
  // The pairs task `task` still waits for.
  std::vector<Requirement> missing(std::uint32_t task) const;
  std::uint32_t remaining(std::uint32_t task) const { return remaining_[task]; }

 private:
  const ReadinessTable* table_ = nullptr;
  std::vector<std::uint32_t> remaining_;
  std::vector<std::uint8_t> filled_;
};

}  // namespace oskavel_rt_core::dag

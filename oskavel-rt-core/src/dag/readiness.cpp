// Building the readiness table and the per-run countdown.
#include "oskavel-rt-core/src/dag/readiness.h"

#include <algorithm>

namespace oskavel_rt_core::dag {

// Flattens the tasks' inputs into slots and indexes those slots by tensor, so that a report finds
// the waiting tasks directly. `Readiness` borrows the finished table and keeps only a countdown
// per task and a flag per slot.
void debug_fmt(npu_utils::Formatter& f, const Requirement& r) {
  npu_utils::DebugTuple(f, "").field(r.tensor).field(r.placement).finish();
}

ReadinessTable ReadinessTable::build(std::span<const Task> tasks) {
  ReadinessTable t;
  t.offsets_.reserve(tasks.size() + 1);
  t.offsets_.push_back(0);
  // Offsets follow list position while slots record `task.id`, so the two must agree for a report
  // to count down the right task.
  for (const Task& task : tasks) {
    TensorPlacement placement =
        task.kind.is_cpu() ? TensorPlacement::HostDram : TensorPlacement::NpuDram;
    std::size_t first = t.slots_.size();
    for (std::uint32_t tensor : task.inputs) {
      Requirement r{tensor, placement};
      // Inputs are few per task; a repeated input counts once.
      if (std::find(t.slots_.begin() + first, t.slots_.end(), r) != t.slots_.end()) continue;
      t.slots_.push_back(r);
      t.slot_task_.push_back(task.id);
    }
    t.offsets_.push_back(static_cast<std::uint32_t>(t.slots_.size()));
  }
  if (t.slots_.empty()) return t;
  std::uint32_t highest = 0;
  for (const Requirement& r : t.slots_) highest = std::max(highest, r.tensor);
  // With 10 slots the limit is 1064: a highest tensor number of 1064 still gets the flat arrays,
  // 1065 the map.
  if (highest > 4 * t.slots_.size() + 1024) {
    for (std::uint32_t slot = 0; slot < t.slots_.size(); ++slot)
      t.slots_by_tensor_[t.slots_[slot].tensor].push_back(slot);
    return t;
  }
  // Counted, then placed in slot order: each tensor's slots stay ascending.
  t.tensor_begin_.assign(std::size_t{highest} + 2, 0);
  // Slots for tensors 2, 0, 2 count to {0, 1, 0, 2} and sum to {0, 1, 1, 3}, so tensor 2 owns
  // positions 1 and 2 and `tensor_slots_` becomes {1, 0, 2}.
  for (const Requirement& r : t.slots_) ++t.tensor_begin_[r.tensor + 1];
  for (std::size_t i = 1; i < t.tensor_begin_.size(); ++i)
    t.tensor_begin_[i] += t.tensor_begin_[i - 1];
  t.tensor_slots_.resize(t.slots_.size());
  std::vector<std::uint32_t> next(t.tensor_begin_.begin(), t.tensor_begin_.end() - 1);
  for (std::uint32_t slot = 0; slot < t.slots_.size(); ++slot)
    t.tensor_slots_[next[t.slots_[slot].tensor]++] = slot;
  return t;
}

Readiness::Readiness(const ReadinessTable& table) {
  reset(table);
}

// Keeps a pointer, not a copy: the table must outlive this object and stay at its address.
void Readiness::reset(const ReadinessTable& table) {
  table_ = &table;
  remaining_.resize(table.task_count());
  for (std::size_t task = 0; task < remaining_.size(); ++task)
    remaining_[task] = table.offsets_[task + 1] - table.offsets_[task];
  filled_.assign(table.slots_.size(), 0);
}

// Asks the table, not the countdown, so tasks that became ready through reports are not listed
// again.
std::vector<std::uint32_t> Readiness::initially_ready() const {
  std::vector<std::uint32_t> ready;
  for (std::size_t task = 0; task < remaining_.size(); ++task)
    if (table_->offsets_[task + 1] == table_->offsets_[task])
      ready.push_back(static_cast<std::uint32_t>(task));
  return ready;
}

// Needs an earlier reset with a table and a task id within it; neither is checked.
std::vector<Requirement> Readiness::missing(std::uint32_t task) const {
  std::vector<Requirement> out;
  for (std::uint32_t slot = table_->offsets_[task]; slot < table_->offsets_[task + 1]; ++slot)
    if (!filled_[slot]) out.push_back(table_->slots_[slot]);
  return out;
}

}  // namespace oskavel_rt_core::dag

// Building the readiness table and the per-run countdown.
#include "oskavel-rt-core/src/dag/readiness.h"

#include <algorithm>

namespace oskavel_rt_core::dag {

void debug_fmt(npu_utils::Formatter& f, const Requirement& r) {
  npu_utils::DebugTuple(f, "").field(r.tensor).field(r.placement).finish();
}

ReadinessTable ReadinessTable::build(std::span<const Task> tasks) {
  ReadinessTable t;
  t.offsets_.reserve(tasks.size() + 1);
  t.offsets_.push_back(0);
  for (const Task& task : tasks) {
    TensorPlacement placement =
        task.kind.is_cpu() ? TensorPlacement::HostDram : TensorPlacement::NpuDram;
    std::size_t first = t.slots_.size();
    for (std::uint32_t tensor : task.inputs) {
      Requirement r{tensor, placement};
      // Inputs are few per task; a repeated input counts once.
      if (std::find(t.slots_.begin() + first, t.slots_.end(), r) != t.slots_.end()) continue;
      auto slot = static_cast<std::uint32_t>(t.slots_.size());
      t.slots_.push_back(r);
      t.slot_task_.push_back(task.id);
      t.slots_by_tensor_[tensor].push_back(slot);
    }
    t.offsets_.push_back(static_cast<std::uint32_t>(t.slots_.size()));
  }
  return t;
}

Readiness::Readiness(const ReadinessTable& table) {
  reset(table);
}

void Readiness::reset(const ReadinessTable& table) {
  table_ = &table;
  remaining_.resize(table.task_count());
  for (std::size_t task = 0; task < remaining_.size(); ++task)
    remaining_[task] = table.offsets_[task + 1] - table.offsets_[task];
  filled_.assign(table.slots_.size(), 0);
}

std::vector<std::uint32_t> Readiness::initially_ready() const {
  std::vector<std::uint32_t> ready;
  for (std::size_t task = 0; task < remaining_.size(); ++task)
    if (table_->offsets_[task + 1] == table_->offsets_[task])
      ready.push_back(static_cast<std::uint32_t>(task));
  return ready;
}

std::vector<Requirement> Readiness::missing(std::uint32_t task) const {
  std::vector<Requirement> out;
  for (std::uint32_t slot = table_->offsets_[task]; slot < table_->offsets_[task + 1]; ++slot)
    if (!filled_[slot]) out.push_back(table_->slots_[slot]);
  return out;
}

}  // namespace oskavel_rt_core::dag

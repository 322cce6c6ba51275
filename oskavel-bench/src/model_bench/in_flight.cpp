// The batches in flight.
#include "oskavel-bench/src/model_bench/in_flight.h"

#include <algorithm>

namespace oskavel_bench::run_steps {

// Tracks batches by first id in two stores under one mutex: a slot when the batch is regular, a
// map entry otherwise. A slot holds only a start and a flag, so put admits just those batches
// whose ids take can rebuild from the first one. A batch size of 0 becomes 1, which keeps
// slot_of's division defined.
InFlight::InFlight(std::uint64_t batches, std::uint64_t batch_size)
    : batch_size_(std::max<std::uint64_t>(batch_size, 1)),
      starts_(static_cast<std::size_t>(std::min(batches, kMostSlots))),
      in_slot_(starts_.size()) {}

std::optional<std::size_t> InFlight::slot_of(std::uint64_t first) const {
  if (first % batch_size_ != 0 || first / batch_size_ >= starts_.size()) return std::nullopt;
  return static_cast<std::size_t>(first / batch_size_);
}

void InFlight::put(const WorkMessage& works, Instant start) {
  const std::uint64_t first = works.front().id;
  std::optional<std::size_t> slot = slot_of(first);
  // A short last batch goes to the map: with size 4 and 10 works, ids 8 and 9 would come back from
  // slot 2 as 8 to 11.
  if (slot && works.size() != batch_size_) slot.reset();
  for (std::size_t i = 1; slot && i < works.size(); ++i)
    if (works[i].id != first + i) slot.reset();
  npu_utils::MutexLock lock(mutex_);
  if (slot) {
    starts_[*slot] = start;
    // Putting the same batch again must not count it twice, as empty and size rely on this count.
    if (!in_slot_[*slot]) ++in_slots_;
    in_slot_[*slot] = true;
    return;
  }
  Entry& e = others_[first];
  e.ids.clear();
  for (const Work& w : works) e.ids.push_back(w.id);
  e.start = start;
}

bool InFlight::empty() {
  npu_utils::MutexLock lock(mutex_);
  return in_slots_ == 0 && others_.empty();
}

std::size_t InFlight::size() {
  npu_utils::MutexLock lock(mutex_);
  return in_slots_ + others_.size();
}

bool InFlight::take(std::uint64_t first, Entry& into) {
  const std::optional<std::size_t> slot = slot_of(first);
  npu_utils::MutexLock lock(mutex_);
  // A clear flag does not settle it: an irregular batch may start at a slot's id, so the map is
  // asked next.
  if (slot && in_slot_[*slot]) {
    in_slot_[*slot] = false;
    --in_slots_;
    into.start = starts_[*slot];
    into.ids.resize(static_cast<std::size_t>(batch_size_));
    for (std::size_t i = 0; i < into.ids.size(); ++i) into.ids[i] = first + i;
    return true;
  }
  auto it = others_.find(first);
  if (it == others_.end()) return false;
  into.start = it->second.start;
  into.ids.assign(it->second.ids.begin(), it->second.ids.end());
  others_.erase(it);
  return true;
}

}  // namespace oskavel_bench::run_steps

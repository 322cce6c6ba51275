// The throughput run's batches in flight: submitted, not yet completed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "npu-utils/src/mutex.h"
#include "oskavel-bench/src/loadgen/loadgen.h"
#include "oskavel-bench/src/stats/bench_stats.h"

namespace oskavel_bench::run_steps {

// Batches in flight by their first id (a work's id is in one batch only):
// their ids and starts.
class InFlight {
 public:
  struct Entry {
    BatchKey ids;
    Instant start;
  };

  // Room for the first `batches` batches of `batch_size` consecutive ids
  // from 0, as the load generator numbers its works: a slot each, so that
  // such a batch in flight allocates nothing. Any other batch is kept by
  // its first id in a map.
  InFlight(std::uint64_t batches, std::uint64_t batch_size);

  // The works' batch, started at `start`.
  void put(const WorkMessage& works, Instant start);
  bool empty();
  std::size_t size();
  // Takes the batch whose first id this is into `into` (its ids' room
  // kept); false when it is not in flight.
  bool take(std::uint64_t first, Entry& into);

 private:
  // Slots beyond these many batches are not made up front.
  static constexpr std::uint64_t kMostSlots = std::uint64_t{1} << 20;

  // The slot of a batch of consecutive ids from `first`, if it has one.
  // Without the lock: it reads only the count of slots, fixed when made.
  std::optional<std::size_t> slot_of(std::uint64_t first) const NO_THREAD_SAFETY_ANALYSIS;

  const std::uint64_t batch_size_;
  npu_utils::Mutex mutex_;
  std::vector<Instant> starts_ GUARDED_BY(mutex_);  // by slot
  std::vector<bool> in_slot_ GUARDED_BY(mutex_);
  std::size_t in_slots_ GUARDED_BY(mutex_) = 0;
  std::unordered_map<std::uint64_t, Entry> others_ GUARDED_BY(mutex_);
};

}  // namespace oskavel_bench::run_steps

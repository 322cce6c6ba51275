// What a run shows of its progress: batches done of all, and the ids of the
// last completed batch. The run only writes these; a display reads them
// from its own thread, never holding up the run.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "npu-utils/src/mutex.h"

namespace oskavel_bench {

class BenchProgress {
 public:
  void set_total(std::uint64_t batches) { total_.store(batches, std::memory_order_relaxed); }
  // One completed batch.
  void tick(std::span<const std::uint64_t> ids);

  std::uint64_t done() const { return done_.load(std::memory_order_relaxed); }
  std::uint64_t total() const { return total_.load(std::memory_order_relaxed); }
  // "4, 5, 6" of the last completed batch.
  std::string last_ids() const;

 private:
  std::atomic<std::uint64_t> done_{0};
  std::atomic<std::uint64_t> total_{0};
  mutable npu_utils::Mutex mutex_;
  std::vector<std::uint64_t> last_ GUARDED_BY(mutex_);
};

}  // namespace oskavel_bench

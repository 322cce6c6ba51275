// Progress counters.
#include "oskavel-bench/src/model_bench/progress.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace oskavel_bench {

// Replaces the last ids under the mutex and counts the batch after releasing it, so a reader may
// briefly see new ids beside the old count.
void BenchProgress::tick(std::span<const std::uint64_t> ids) {
  {
    npu_utils::MutexLock lock(mutex_);
    last_.assign(ids.begin(), ids.end());
  }
  done_.fetch_add(1, std::memory_order_relaxed);
}

std::string BenchProgress::last_ids() const {
  npu_utils::MutexLock lock(mutex_);
  return fmt::format("{}", fmt::join(last_, ", "));
}

}  // namespace oskavel_bench

// What both workload runs' steps use: their records' room, their wasted
// time and their checks of a batch and of the count. Inline: the runs call
// them once or twice a batch.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <fmt/format.h>

#include "oskavel-bench/src/model_bench/run_steps.h"

namespace oskavel_bench::run_steps {

// Room for the batch records up front, so that none grows while a run of a
// usual size is timed; a huge count reserves a bounded part and grows.
inline std::size_t reserved(std::uint64_t batches) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(batches, 1u << 20));
}

// `to - from` in nanoseconds, zero when `to` is earlier (as `between`): the
// runs sum their wasted time in these and make it a duration once.
inline std::chrono::nanoseconds elapsed_ns(Instant from, Instant to) {
  return std::max(std::chrono::nanoseconds{0},
                  std::chrono::duration_cast<std::chrono::nanoseconds>(to - from));
}

inline void check_batch(const WorkMessage& works, std::uint64_t batch_size) {
  if (works.size() != batch_size)
    npu_utils::equality_failed(fmt::format("{}", works.size()), fmt::format("{}", batch_size));
}

inline npu_utils::Result<void> check_count(const BenchStats& stats, std::size_t ends) {
  if (ends < stats.batched_query_num())
    return npu_utils::fail("the benchmark ended after {} of {} batches", ends,
                           stats.batched_query_num());
  return {};
}

}  // namespace oskavel_bench::run_steps

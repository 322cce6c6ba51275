// What steers the load generator: when it stops (`ExperimentConfig`) and how
// it paces its submissions (`WorkloadConfig`), with their text forms.
#pragma once

#include <string>
#include <variant>

#include "oskavel-bench/src/config/duration.h"

namespace oskavel_bench {

struct ExperimentConfig {
  // Stop as soon as a work has failed; the minimums are then not consulted.
  bool until_fail = false;
  std::uint64_t min_query_count = 0;
  Duration min_duration;

  // "ExperimentConfig { until_fail: false, min_query_count: 1, min_duration: 0ns }"
  std::string text() const;
  friend bool operator==(const ExperimentConfig&, const ExperimentConfig&) = default;
};

// After each active period, wait for every outstanding work, then sleep.
struct FixedSleep {
  Duration sleep;
  Duration grace_period;
};
// Keep the share of active time near the ratio.
struct TargetRatio {
  double ratio = 0;
  Duration grace_period;
};
// Keep the completed works near rate × elapsed seconds.
struct TargetQps {
  double qps = 0;
  Duration grace_period;
};
// Submit continuously.
struct NoLimit {};

using WorkloadConfig = std::variant<FixedSleep, TargetRatio, TargetQps, NoLimit>;

// "FixedSleep(10ms, 0ns)", "TargetRatio(0.5, 2s)", "TargetQps(100.0, 1.5s)", "NoLimit".
std::string workload_text(const WorkloadConfig& config);

}  // namespace oskavel_bench

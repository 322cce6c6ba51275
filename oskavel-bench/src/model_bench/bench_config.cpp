// Workload texts, the benchmark's errors and the load-generator settings
// derived from a configuration.
#include "oskavel-bench/src/model_bench/bench_config.h"

namespace oskavel_bench {

// Turns the benchmark's settings into what a run works from: a workload picked from text, stop
// rules and one pacing choice. Both derivations go through the optional fields in a fixed order.
// For the stop rules an earlier field silently overrides the later ones, while the pacing fails on
// a second one. Nothing here changes the configuration, so the calls may come in any order.
const char* workload_name(BenchWorkload w) {
  return w == BenchWorkload::Latency ? "Latency" : "Throughput";
}

const char* error_text(ModelBenchError e) {
  return e == ModelBenchError::InvaidBatchSize
             ? "batch size must be a positive integer"
             : "invalid bench mode. please use either latency or throughput.";
}

std::expected<BenchWorkload, ModelBenchError> parse_workload(std::string_view text) {
  // Lower-casing ASCII is enough: the only non-ASCII characters whose lower
  // case is ASCII (the Kelvin sign, the dotted capital I) become letters
  // that neither word holds.
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const auto prefix_of = [&](std::string_view word) {
    return lower.size() <= word.size() && word.starts_with(lower);
  };
  if (prefix_of("latency")) return BenchWorkload::Latency;
  if (prefix_of("throughput")) return BenchWorkload::Throughput;
  return std::unexpected(ModelBenchError::BenchWorkloadError);
}

ExperimentConfig ModelBenchConfig::experiment_config() const {
  if (until_fail.value_or(false)) return {true, 0, {}};
  // An exact count drops both min_duration and the minimum count. It defaults to 1, so it must be
  // cleared for the lines below to matter.
  if (query_count) return {false, *query_count, {}};
  std::uint64_t count = 1;
  if (min_query_count) {
    count = *min_query_count;
  } else if (inputs) {
    // With both counts cleared, three inputs give a count of 3 and an empty list gives 0.
    count = inputs->size();
  }
  return {false, count, min_duration.value_or(Duration{})};
}

npu_utils::Result<WorkloadConfig> ModelBenchConfig::workload_config() const {
  static constexpr const char* kConflict =
      "only one or none of target-qps, target-ratio or sleep-time-us should be specified";
  const Duration grace = grace_period.value_or(Duration{});
  if (target_qps) {
    if (target_ratio || sleep_time) return npu_utils::fail(kConflict);
    return TargetQps{*target_qps, grace};
  }
  // target_qps is known to be absent here, so only sleep_time can still conflict.
  if (target_ratio) {
    if (sleep_time) return npu_utils::fail(kConflict);
    return TargetRatio{*target_ratio, grace};
  }
  if (sleep_time) return FixedSleep{*sleep_time, grace};
  return NoLimit{};
}

npu_utils::Result<void> check_batch_size(const ModelBenchConfig& config) {
  // An unset batch size compares unequal to 0 and passes.
  if (config.batch_size == std::uint64_t{0})
    return npu_utils::fail(error_text(ModelBenchError::InvaidBatchSize));
  return {};
}

}  // namespace oskavel_bench

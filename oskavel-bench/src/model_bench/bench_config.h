// The benchmark's vocabulary and configuration: the workload (latency or
// throughput), the benchmark's own errors, `ModelBenchConfig` with its
// derived load-generator settings, and `ModelBench` (a configuration and a
// workload, what a runner keeps until it runs).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "npu-utils/src/error.h"
#include "oskavel-bench/src/config/load_config.h"
#include "oskavel-compiler/src/options/compiler_config.h"

namespace oskavel_bench {

inline constexpr std::string_view kModelBenchTarget = "oskavel_bench::model_bench";

enum class BenchWorkload : std::uint8_t { Latency = 0, Throughput = 1 };

// "Latency" or "Throughput".
const char* workload_name(BenchWorkload w);

enum class ModelBenchError : std::uint8_t { InvaidBatchSize = 0, BenchWorkloadError = 1 };

// "batch size must be a positive integer",
// "invalid bench mode. please use either latency or throughput."
const char* error_text(ModelBenchError e);

// Lower-cased, any prefix of "latency" (the empty text too), else any prefix
// of "throughput".
std::expected<BenchWorkload, ModelBenchError> parse_workload(std::string_view text);

// Where the spans of a run go: nowhere, or a Chrome trace file.
struct TraceOutput {
  std::filesystem::path path;
};

struct ModelBenchConfig {
  std::optional<TraceOutput> trace_output;
  std::optional<oskavel_compiler::CompilerConfig> compiler_config;
  std::optional<Duration> min_duration = Duration{};
  std::optional<Duration> sleep_time;
  std::optional<Duration> grace_period;
  std::optional<std::uint64_t> batch_size;
  std::optional<std::uint64_t> query_count = 1;
  std::optional<std::uint64_t> min_query_count = 1;
  std::optional<double> target_qps;
  std::optional<double> target_ratio;
  std::filesystem::path model_path;
  std::uint64_t input_queue_size = 1000;
  std::uint64_t io_thread_num = 1;
  std::uint64_t worker_num = 1;
  std::optional<std::string> devices;
  // Only its length is used: it stands in for a query count.
  std::optional<std::vector<std::string>> inputs;
  std::optional<bool> until_fail;
  bool verbose = false;

  // The stop rules; never fails.
  ExperimentConfig experiment_config() const;
  // The pacing; at most one of target_qps, target_ratio and sleep_time.
  npu_utils::Result<WorkloadConfig> workload_config() const;
};

struct ModelBench {
  ModelBenchConfig config;
  BenchWorkload workload = BenchWorkload::Latency;
};

// "batch size must be a positive integer" for a batch size of 0.
npu_utils::Result<void> check_batch_size(const ModelBenchConfig& config);

}  // namespace oskavel_bench

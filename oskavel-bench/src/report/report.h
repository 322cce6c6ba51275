// The benchmark's printed report, the JSON objects of its figures and the
// result record (`BenchResult`) with the environment captured after a run.
#pragma once

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>

#include "npu-utils/src/error.h"
#include "oskavel-bench/src/stats/bench_stats.h"

namespace oskavel_bench {

// "\nPer-query latency:\nMin latency (us)    : ..." (no final line feed).
std::string latency_text(const LatencyStats& s);
// The console report of a run (no final line feed).
std::string report_text(const BenchReport& r);
// Queries per second with two decimals ("1234.57", "inf").
std::string qps_text(double qps);

// {"min":"812 us",...,"99.9th percentile":"..."}
void append_latency_json(std::string& out, const LatencyStats& s);

struct BenchSummary {
  BenchWorkload mode = BenchWorkload::Latency;
  std::uint64_t total_run_millis = 0;
  std::uint64_t total_num_queries = 0;
  std::uint64_t batch_size = 0;
  double qps = 0;
  LatencyStats latency;

  static BenchSummary of(const BenchReport& r);
  void append_json(std::string& out) const;
};

// The time limits of the capture commands, and the run's stop: once it is
// requested the running command is killed and the capture fails.
struct CaptureLimits {
  std::chrono::milliseconds shell{std::chrono::seconds(10)};
  std::chrono::milliseconds checksum{std::chrono::seconds(60)};
  std::stop_token stop;
};

struct BenchResult {
  std::filesystem::path model_path;
  std::string md5;
  std::string compiler_version;
  std::string hal_version;
  std::string git_revision;
  BenchSummary result;

  // Captures the environment (source revision, compiler version, the
  // hardware library's package version, the model's checksum line). A
  // capture command that fails or outlives its time leaves its field empty
  // with a warning; the compiler's version failing is the error.
  static npu_utils::Result<BenchResult> capture(const BenchReport& report,
                                                const std::filesystem::path& model_path,
                                                CaptureLimits limits = {});
  // One compact JSON object, no final line feed.
  std::string json() const;
};

}  // namespace oskavel_bench

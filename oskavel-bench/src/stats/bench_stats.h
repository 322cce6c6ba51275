// The benchmark's measurements: the stopwatch value (`ElapsedTime`), the
// record a run fills (`BenchStats`: the inference phase, one stopwatch per
// batch, the time not to count) and their evaluation into latency figures
// (`LatencyStats`) and the report's rate (`BenchReport`).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "npu-utils/src/mutex.h"
#include "oskavel-bench/src/config/duration.h"
#include "oskavel-bench/src/model_bench/bench_config.h"

namespace oskavel_bench {

// The ordered query ids of one batch.
using BatchKey = std::vector<std::uint64_t>;

struct BatchKeyHash {
  std::size_t operator()(const BatchKey& key) const noexcept;
};

// Running since an instant, or stopped with its final duration.
class ElapsedTime {
 public:
  static ElapsedTime start() { return ElapsedTime(Clock::now()); }
  static ElapsedTime started_at(Instant t) { return ElapsedTime(t); }
  // Stops it; a second end stops with "ElapsedTime::end() is called twice".
  Duration end();
  Duration end_at(Instant e);
  // Whole microseconds; before the end, "ElapsedTime::as_micros() is called before end()".
  std::uint64_t as_micros() const;
  // Nanoseconds; before the end, "ElapsedTime::as_nanos() is called before end()".
  std::uint64_t as_nanos() const;
  bool ended() const { return std::holds_alternative<Duration>(v_); }
  // The final duration, or nothing while running.
  std::optional<Duration> duration() const;
  // "Start(12.5s)" (the instant as its offset from the clock's epoch) or
  // "End(1.5ms)".
  std::string debug_form() const;

 private:
  explicit ElapsedTime(Instant t) : v_(t) {}
  std::variant<Instant, Duration> v_;
};

class BenchStats {
 public:
  BenchStats(const BenchStats&) = delete;
  BenchStats& operator=(const BenchStats&) = delete;
  // The batch size (1 when unset), the configured query count (which must
  // be set) and the batches it makes, rounded up.
  BenchStats(BenchWorkload workload, const ModelBenchConfig& config);

  BenchWorkload workload() const { return workload_; }
  std::uint64_t batch_size() const { return batch_size_; }
  std::uint64_t total_query_num() const { return total_query_num_; }
  std::uint64_t batched_query_num() const { return batched_query_num_; }

  void start_inference_phase();
  void end_inference_phase();
  // "total_inference_time() is called before end_inference_phase()" while running.
  Duration total_inference_time() const;
  void add_wasted_time(Duration d);
  Duration wasted_time() const;

  // Pairs each start with its end (the lists must be equally long, and
  // every end must have a start); once, after the run.
  void record_elapsed_times(const std::vector<std::pair<BatchKey, Instant>>& starts,
                            const std::vector<std::pair<BatchKey, Instant>>& ends);
  // The same, the start records' keys moved into the record.
  void record_elapsed_times(std::vector<std::pair<BatchKey, Instant>>&& starts,
                            const std::vector<std::pair<BatchKey, Instant>>& ends);
  // The form the runs record with: the end of start i is ends[i], as each
  // run pairs them (the load generator has checked the ids unique: no key
  // is kept or looked up per batch).
  void record_elapsed_times(const std::vector<Instant>& starts, const std::vector<Instant>& ends);
  std::vector<std::uint64_t> latencies_us() const;
  // The same to the nanosecond (for measurements finer than the report's).
  std::vector<std::uint64_t> latencies_ns() const;
  std::size_t batch_count() const { return elapsed_times_.size() + ordered_times_.size(); }
  // The fields in declaration order, "BenchStats { workload: Latency, ... }";
  // the batches by key in ascending order, then those recorded in order.
  std::string debug_form() const;

 private:
  BenchWorkload workload_;
  std::uint64_t batch_size_;
  std::uint64_t total_query_num_;
  std::uint64_t batched_query_num_;
  mutable npu_utils::Mutex phase_mutex_;
  ElapsedTime total_inference_time_ GUARDED_BY(phase_mutex_);
  std::unordered_map<BatchKey, ElapsedTime, BatchKeyHash> elapsed_times_;
  std::vector<ElapsedTime> ordered_times_;  // recorded in order, without keys
  mutable npu_utils::Mutex wasted_mutex_;
  Duration wasted_time_ GUARDED_BY(wasted_mutex_);
};

struct LatencyStats {
  std::uint64_t min = 0;
  std::uint64_t max = 0;
  std::uint64_t mean = 0;
  // "50", "95", "99", "99.9" in this order.
  std::vector<std::pair<std::string, std::uint64_t>> percentiles;

  // An empty list gives zeros throughout.
  static LatencyStats from_latencies(std::vector<std::uint64_t> latencies);
  std::uint64_t percentile(std::string_view key) const;
};

struct BenchReport {
  LatencyStats latency;
  double qps = 0;
  std::uint64_t run_millis = 0;
  std::shared_ptr<BenchStats> stats;

  // The figures of a finished run; the batch count must match.
  static BenchReport make(std::shared_ptr<BenchStats> stats);
};

// The run time in whole milliseconds (inference time minus wasted time).
std::uint64_t run_millis(const BenchStats& stats);

}  // namespace oskavel_bench

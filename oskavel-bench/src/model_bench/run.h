// Running one benchmark: the latency workload (one inference at a time
// through a runner) and the throughput workload (a submitting task and a
// completion loop over a queue), both fed by the load generator, and the
// whole run of a `ModelBench` from its checks to its report.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

#include <asio/awaitable.hpp>

#include "npu-utils/src/error.h"
#include "oskavel-bench/src/model_bench/bench_config.h"
#include "oskavel-bench/src/model_bench/progress.h"
#include "oskavel-bench/src/stats/bench_stats.h"

namespace oskavel_bench {

// How the caller follows and steers a run.
struct RunControl {
  std::shared_ptr<BenchProgress> progress;  // may be null
  // Requested from any thread: the run stops at its next batch, or ends the
  // compile and registration it waits for, closes what it opened and fails
  // with "the benchmark was cancelled".
  std::stop_token stop;
  // A test hook: every generated input this many bytes short.
  std::uint64_t input_shortfall = 0;
};

inline constexpr const char* kCancelled = "the benchmark was cancelled";

asio::awaitable<npu_utils::Result<std::shared_ptr<BenchStats>>> run_latency_benchmark(
    ModelBenchConfig config, BenchWorkload workload, RunControl control);
asio::awaitable<npu_utils::Result<std::shared_ptr<BenchStats>>> run_throughput_benchmark(
    ModelBenchConfig config, BenchWorkload workload, RunControl control);

// `f` on the current runtime's blocking pool (on the calling thread when
// there is none), awaited as one type whatever `f` is: each instance of the
// pool's generic wait costs its file seconds of compiling.
asio::awaitable<void> off_the_workers(std::move_only_function<void()> f);

// The batch-size check, the query count, the tracing set-up, the workload's
// run and the release of the trace (on success and failure alike), then the
// report's figures.
asio::awaitable<npu_utils::Result<BenchReport>> run_model_bench(ModelBench bench,
                                                                RunControl control);

}  // namespace oskavel_bench

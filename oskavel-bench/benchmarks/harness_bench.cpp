// What the benchmark harness costs: on one model over the simulated device
// (a builder program with an NPU copy before a trivial CPU task), rounds
// that interleave the harness's latency run with a runner driven directly,
// and its throughput run with a submitter and receiver driven directly, and
// the harness with and without its progress counters. Every run has a fresh
// runtime, as the harness's have. Reported as medians over the rounds of the
// ratios (harness over direct: 1.00 costs nothing).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "device-api/src/device_root.h"
#include "npu-executor-common/src/operator/calculate/execute_operator.h"
#include "oskavel-bench/src/model_bench/run.h"
#include "oskavel-rt-core/benchmarks/stack_program.h"
#include "oskavel-rt-core/src/async_runtime/async_runtime.h"
#include "oskavel-rt-core/src/npu/raw/hal.h"
#include "oskavel-rt-core/src/runtime/registered_session.h"
#include "oskavel-rt-core/src/runtime/runtime.h"
#include "oskavel-rt-core/src/session/receiver.h"
#include "oskavel-rt-core/src/session/runner.h"
#include "oskavel-rt-core/src/session/session_parts.h"
#include "oskavel-rt-core/src/session/submitter.h"
#include "platform-sim/src/device_tree.h"

namespace oskavel_bench {
namespace {

using oskavel_rt_core::RegisteredSession;
using oskavel_rt_core::Runtime;
using oskavel_rt_core::RuntimeErrorKind;
using oskavel_rt_core::npu::HostBuffer;
using BenchClock = std::chrono::steady_clock;

constexpr std::uint64_t kElements = oskavel_rt_core::bench::kStackElements;
constexpr std::uint64_t kQueries = 2000;
constexpr int kRounds = 5;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

std::vector<HostBuffer> one_input() {
  std::vector<HostBuffer> v;
  v.push_back(HostBuffer::from_vec(std::vector<std::uint8_t>(kElements * 4, 7)));
  return v;
}

asio::awaitable<std::expected<RegisteredSession, RuntimeErrorKind>> open(Runtime runtime,
                                                                         std::filesystem::path p) {
  oskavel_rt_core::SessionOptions options;
  options.input_queue_size = 1000;
  options.runtime = runtime;
  std::vector<oskavel_compiler::ModelSource> models;
  models.push_back(oskavel_compiler::ModelSource::from_path(std::move(p)));
  co_return co_await Runtime::register_session(options, std::move(models));
}

asio::awaitable<std::expected<Runtime, RuntimeErrorKind>> create_runtime() {
  oskavel_rt_core::RuntimeConfig config;
  config.io_thread_num = 1;
  co_return Runtime::create(std::move(config));
}

// Per-run latencies (ns) of `n` runs awaited one after the other.
asio::awaitable<std::vector<double>> direct_latency(
    std::shared_ptr<oskavel_rt_core::session::Runner> runner, std::uint64_t n) {
  std::vector<double> ns;
  ns.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    auto inputs = one_input();
    const auto t0 = BenchClock::now();
    auto r = co_await runner->run(std::move(inputs));
    ns.push_back(std::chrono::duration<double, std::nano>(BenchClock::now() - t0).count());
    if (!r) break;
  }
  co_return ns;
}

asio::awaitable<void> submit_all(const oskavel_rt_core::session::BasicSubmitter* submitter,
                                 std::vector<std::vector<HostBuffer>>* inputs) {
  for (std::uint64_t i = 0; i < inputs->size(); ++i) {
    auto r = co_await submitter->submit(std::move((*inputs)[i]), i);
    if (!r) co_return;
  }
}

// Queries per second of `n` requests submitted by one task and received by
// another, as the harness's throughput run drives them.
asio::awaitable<double> direct_throughput(oskavel_rt_core::session::BasicSubmitter* submitter,
                                          oskavel_rt_core::session::QueueReceiver* receiver,
                                          std::uint64_t n) {
  std::vector<std::vector<HostBuffer>> inputs;
  for (std::uint64_t i = 0; i < n; ++i) inputs.push_back(one_input());
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  const auto t0 = BenchClock::now();
  asio::co_spawn(executor, submit_all(submitter, &inputs), asio::detached);
  for (std::uint64_t i = 0; i < n; ++i) {
    auto o = co_await receiver->recv<std::uint64_t>();
    if (o.kind != oskavel_rt_core::session::RecvOutcome<std::uint64_t>::Kind::Outputs) break;
  }
  const double secs = std::chrono::duration<double>(BenchClock::now() - t0).count();
  co_return static_cast<double>(n) / secs;
}

asio::awaitable<npu_utils::Result<BenchReport>> harness(std::filesystem::path model,
                                                        BenchWorkload workload, bool progress) {
  ModelBench bench;
  bench.config.model_path = std::move(model);
  bench.config.query_count = kQueries;
  bench.config.min_query_count = kQueries;
  bench.workload = workload;
  RunControl control;
  if (progress) control.progress = std::make_shared<BenchProgress>();
  co_return co_await run_model_bench(std::move(bench), control);
}

void BM_HarnessOverhead(benchmark::State& state) {
  // The simulated library unless the caller names another.
  ::setenv("OSKAVEL_HAL_PATH", OSKAVEL_BENCH_SIM_HAL, 0);
  if (!oskavel_rt_core::npu::ensure_hal_loaded()) {
    state.SkipWithError("no hardware library");
    return;
  }
  const auto root = std::filesystem::temp_directory_path() /
                    ("oskavel-harness-bench-" + std::to_string(::getpid()));
  if (!platform_sim::build_device_tree(
          root, platform_sim::SimDeviceTree::of_arch(device_api::Arch::Tamrel, 1))) {
    state.SkipWithError("device tree");
    return;
  }
  const auto model = root / "model";
  std::ofstream(model) << "abcd";
  auto root_guard =
      device_api::device_root_setting().override_with(device_api::DeviceRoot::at(root));
  auto toolchain_guard = oskavel_rt_core::driver::toolchain_setting().override_with(
      oskavel_rt_core::bench::stack_toolchain());
  auto calculator_guard = npu_executor::operator_executor().override_with(
      oskavel_rt_core::bench::sub_model_as_plus_one);
  oskavel_rt_core::bench::set_npu_step(true);
  auto rt = oskavel_rt_core::async_runtime::AsyncRuntime::start(
      {.name = "harness-bench", .worker_threads = 4, .max_blocking_threads = 8});
  std::vector<double> p50_ratio, p99_ratio, qps_ratio, progress_ratio;
  std::vector<double> harness_p50, direct_p50;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      // Latency: the runner directly, then the harness. The direct loops
      // get a fresh runtime each, as every run of the harness does (its
      // first requests pay the device's warm-up).
      auto runtime = rt->block_on(create_runtime());
      if (!runtime) {
        state.SkipWithError(runtime.error().to_string().c_str());
        return;
      }
      auto session = rt->block_on(open(*runtime, model));
      if (!session) {
        state.SkipWithError(session.error().to_string().c_str());
        return;
      }
      auto runner =
          oskavel_rt_core::session::Runner::create(std::move(*session), 0, rt->executor());
      auto direct = rt->block_on(direct_latency(runner, kQueries));
      rt->block_on(runner->close());
      rt->block_on(runtime->shutdown());
      auto latency = rt->block_on(harness(model, BenchWorkload::Latency, true));
      auto quiet = rt->block_on(harness(model, BenchWorkload::Latency, false));
      if (!latency || !quiet) {
        state.SkipWithError((latency ? quiet : latency).error().to_string().c_str());
        return;
      }
      const double d50 = percentile(direct, 0.5) / 1000.0, d99 = percentile(direct, 0.99) / 1000.0;
      direct_p50.push_back(d50);
      harness_p50.push_back(static_cast<double>(latency->latency.percentile("50")));
      p50_ratio.push_back(static_cast<double>(latency->latency.percentile("50")) / d50);
      p99_ratio.push_back(static_cast<double>(latency->latency.percentile("99")) / d99);
      progress_ratio.push_back(static_cast<double>(latency->latency.percentile("50")) /
                               static_cast<double>(quiet->latency.percentile("50")));

      // Throughput: a submitter and receiver directly, then the harness.
      auto queue_runtime = rt->block_on(create_runtime());
      if (!queue_runtime) {
        state.SkipWithError(queue_runtime.error().to_string().c_str());
        return;
      }
      auto queue_session = rt->block_on(open(*queue_runtime, model));
      if (!queue_session) {
        state.SkipWithError(queue_session.error().to_string().c_str());
        return;
      }
      auto [submitter, receiver] =
          oskavel_rt_core::session::make_queue(std::move(*queue_session), 0);
      const double direct_qps = rt->block_on(direct_throughput(&submitter, &receiver, kQueries));
      rt->block_on(oskavel_rt_core::session::QueueReceiver::close(std::move(receiver)));
      rt->block_on(oskavel_rt_core::session::BasicSubmitter::close(std::move(submitter)));
      rt->block_on(queue_runtime->shutdown());
      auto throughput = rt->block_on(harness(model, BenchWorkload::Throughput, true));
      if (!throughput) {
        state.SkipWithError(throughput.error().to_string().c_str());
        return;
      }
      qps_ratio.push_back(direct_qps / throughput->qps);
    }
  }
  state.counters["direct_p50_us"] = median(direct_p50);
  state.counters["harness_p50_us"] = median(harness_p50);
  state.counters["p50_over_direct"] = median(p50_ratio);
  state.counters["p99_over_direct"] = median(p99_ratio);
  state.counters["direct_qps_over_harness"] = median(qps_ratio);
  state.counters["progress_p50_over_none"] = median(progress_ratio);
  rt->shutdown();
  (void)platform_sim::remove_device_tree(root);
  std::filesystem::remove_all(root);
}

BENCHMARK(BM_HarnessOverhead)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace oskavel_bench

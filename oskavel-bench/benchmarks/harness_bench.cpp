// What the benchmark harness costs: on one model over the simulated device
// (a builder program with an NPU copy before a trivial CPU task), many short
// rounds, each running the harness's latency workload beside a runner driven
// directly, and its throughput workload beside a submitter and receiver
// driven directly, the harness with and without its progress counters. The
// order of the three runs changes from round to round (all six orders in
// turn), so a drift of the machine's speed falls on each alike. Every run has
// a fresh runtime, as the harness's have.
//
// Reported: for each ratio (harness over direct, or progress over none; 1.00
// costs nothing) the median over the rounds of the per-round ratios and its
// interquartile range ("_iqr"), and the process's CPU time per request (every
// thread, the run's set-up and shut-down spread over its requests).
//
// Run it on one core (`taskset -c N`): on several, where each fresh
// runtime's threads land decides whether its wake-ups cross cores, and one
// run's latencies differ from the next by up to twice (interquartile ranges
// of the ratios 0.3-0.5); on one core the ranges are 0.08-0.2 even at a
// load of 20 on the machine, and the median of 48 rounds resolves a few per
// cent.
//
// Args: rounds, queries per run.
//
// For an instruction profile (callgrind counts every thread of the process
// alike), OSKAVEL_HARNESS_ONLY=WORKLOAD:VARIANT (latency or throughput;
// direct, harness or progress) runs that one run a round and reports its
// figures alone, and OSKAVEL_HARNESS_ROUNDS=R sets the rounds: the difference
// of two round counts over their requests is the variant's count a request.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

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
#include "platform-sim/device-tree/src/device_tree.h"

namespace oskavel_bench {
namespace {

using oskavel_rt_core::RegisteredSession;
using oskavel_rt_core::Runtime;
using oskavel_rt_core::RuntimeErrorKind;
using oskavel_rt_core::npu::HostBuffer;
using BenchClock = std::chrono::steady_clock;

constexpr std::uint64_t kElements = oskavel_rt_core::bench::kStackElements;

// CPU time of every thread of the process so far, microseconds.
double process_cpu_us() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// The q-quantile of `v`, interpolated between neighbours.
double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const double at = q * static_cast<double>(v.size() - 1);
  const auto lo = static_cast<std::size_t>(at);
  const std::size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

// The q-quantile of nanosecond latencies, in microseconds.
double quantile_us(const std::vector<std::uint64_t>& ns, double q) {
  std::vector<double> us(ns.begin(), ns.end());
  for (double& v : us) v /= 1000;
  return quantile(std::move(us), q);
}

// What one run shows: the latency percentiles (microseconds, interpolated
// from nanoseconds: the report's whole microseconds are too coarse for a
// ratio of a few per cent at these medians), the rate, and the
// process's CPU time per request.
struct RunFigures {
  double p50_us = 0;
  double p99_us = 0;
  double qps = 0;
  double cpu_us_per_req = 0;
};

enum class Variant : std::uint8_t { Direct, Harness, HarnessWithProgress };

// The six orders of the three variants; round r runs order r % 6.
constexpr std::array<std::array<Variant, 3>, 6> kOrders{{
    {Variant::Direct, Variant::Harness, Variant::HarnessWithProgress},
    {Variant::Harness, Variant::HarnessWithProgress, Variant::Direct},
    {Variant::HarnessWithProgress, Variant::Direct, Variant::Harness},
    {Variant::Direct, Variant::HarnessWithProgress, Variant::Harness},
    {Variant::HarnessWithProgress, Variant::Harness, Variant::Direct},
    {Variant::Harness, Variant::Direct, Variant::HarnessWithProgress},
}};

// An input as the harness makes them (aligned: the I/O path copies nothing
// more), of constant bytes.
std::vector<HostBuffer> one_input() {
  std::vector<HostBuffer> v;
  v.push_back(HostBuffer::alloc_aligned(kElements * 4));
  std::fill(v.back().bytes().begin(), v.back().bytes().end(), std::uint8_t{7});
  return v;
}

// Every task the runs block on has no result of its own (it leaves it in
// its caller's variable): each result type would compile the runtime's
// blocking wait again.

// A fresh runtime and the model's session on it (or the first failure).
using Opened = std::expected<std::pair<Runtime, RegisteredSession>, RuntimeErrorKind>;
asio::awaitable<void> open(std::filesystem::path p, std::optional<Opened>* out) {
  oskavel_rt_core::RuntimeConfig config;
  config.io_thread_num = 1;
  auto runtime = Runtime::create(std::move(config));
  if (!runtime) {
    *out = std::unexpected(runtime.error());
    co_return;
  }
  oskavel_rt_core::SessionOptions options;
  options.input_queue_size = 1000;
  options.runtime = *runtime;
  std::vector<oskavel_compiler::ModelSource> models;
  models.push_back(oskavel_compiler::ModelSource::from_path(std::move(p)));
  auto registering = Runtime::register_session(options, std::move(models));
  auto session = co_await std::move(registering);
  if (!session) {
    *out = std::unexpected(session.error());
    co_return;
  }
  *out = std::pair{std::move(*runtime), std::move(*session)};
}

// Waits for `closing` (a close or a shutdown).
asio::awaitable<void> closed(asio::awaitable<bool> closing) {
  (void)co_await std::move(closing);
}

// Per-run latencies (nanoseconds) of `n` runs awaited one after the other.
asio::awaitable<void> direct_latency(std::shared_ptr<oskavel_rt_core::session::Runner> runner,
                                     std::uint64_t n, std::vector<std::uint64_t>* out) {
  std::vector<std::uint64_t>& ns = *out;
  ns.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    auto inputs = one_input();
    const auto t0 = BenchClock::now();
    auto r = co_await runner->run(std::move(inputs));
    ns.push_back(static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(BenchClock::now() - t0).count()));
    if (!r) break;
  }
}

asio::awaitable<void> submit_all(const oskavel_rt_core::session::BasicSubmitter* submitter,
                                 std::vector<std::vector<HostBuffer>>* inputs) {
  for (std::uint64_t i = 0; i < inputs->size(); ++i) {
    auto r = co_await submitter->submit(std::move((*inputs)[i]), i);
    if (!r) co_return;
  }
}

// Queries per second of `n` requests submitted by one task and received by
// another, as the harness's throughput run drives them; 0 when one failed.
asio::awaitable<void> direct_throughput(oskavel_rt_core::session::BasicSubmitter* submitter,
                                        oskavel_rt_core::session::QueueReceiver* receiver,
                                        std::uint64_t n, double* out) {
  std::vector<std::vector<HostBuffer>> inputs;
  for (std::uint64_t i = 0; i < n; ++i) inputs.push_back(one_input());
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  const auto t0 = BenchClock::now();
  asio::co_spawn(executor, submit_all(submitter, &inputs), asio::detached);
  for (std::uint64_t i = 0; i < n; ++i) {
    auto o = co_await receiver->recv<std::uint64_t>();
    if (o.kind != oskavel_rt_core::session::RecvOutcome<std::uint64_t>::Kind::Outputs) {
      *out = 0;
      co_return;
    }
  }
  const double secs = std::chrono::duration<double>(BenchClock::now() - t0).count();
  *out = static_cast<double>(n) / secs;
}

using Figures = npu_utils::Result<RunFigures>;

// A fresh runtime and the model's session on it, as each harness run opens
// them.
npu_utils::Result<std::pair<Runtime, RegisteredSession>> fresh_session(
    oskavel_rt_core::async_runtime::AsyncRuntime& rt, const std::filesystem::path& model) {
  std::optional<Opened> opened;
  rt.block_on(open(model, &opened));
  if (!*opened) return npu_utils::fail(opened->error().to_string());
  return std::move(**opened);
}

// The runner directly over a fresh runtime, the stages a harness run has.
Figures direct_latency_run(oskavel_rt_core::async_runtime::AsyncRuntime& rt,
                           const std::filesystem::path& model, std::uint64_t n) {
  const double cpu0 = process_cpu_us();
  auto fresh = TRY(fresh_session(rt, model));
  auto& [runtime, session] = fresh;
  auto runner = oskavel_rt_core::session::Runner::create(std::move(session), 0, rt.executor());
  std::vector<std::uint64_t> ns;
  rt.block_on(direct_latency(runner, n, &ns));
  rt.block_on(closed(runner->close()));
  rt.block_on(closed(runtime.shutdown()));
  if (ns.size() != n) return npu_utils::fail("a direct run failed");
  return RunFigures{quantile_us(ns, 0.5), quantile_us(ns, 0.99), 0,
                    (process_cpu_us() - cpu0) / static_cast<double>(n)};
}

// A submitter and a receiver directly over a fresh runtime.
Figures direct_throughput_run(oskavel_rt_core::async_runtime::AsyncRuntime& rt,
                              const std::filesystem::path& model, std::uint64_t n) {
  const double cpu0 = process_cpu_us();
  auto fresh = TRY(fresh_session(rt, model));
  auto& [runtime, session] = fresh;
  auto [submitter, receiver] = oskavel_rt_core::session::make_queue(std::move(session), 0);
  double qps = 0;
  rt.block_on(direct_throughput(&submitter, &receiver, n, &qps));
  rt.block_on(closed(oskavel_rt_core::session::QueueReceiver::close(std::move(receiver))));
  rt.block_on(closed(oskavel_rt_core::session::BasicSubmitter::close(std::move(submitter))));
  rt.block_on(closed(runtime.shutdown()));
  if (qps == 0) return npu_utils::fail("a direct run failed");
  return RunFigures{0, 0, qps, (process_cpu_us() - cpu0) / static_cast<double>(n)};
}

asio::awaitable<void> harness(std::filesystem::path model, BenchWorkload workload, std::uint64_t n,
                              bool progress, npu_utils::Result<BenchReport>* out) {
  ModelBench bench;
  bench.config.model_path = std::move(model);
  bench.config.query_count = n;
  bench.config.min_query_count = n;
  bench.workload = workload;
  RunControl control;
  if (progress) control.progress = std::make_shared<BenchProgress>();
  auto running = run_model_bench(std::move(bench), control);
  *out = co_await std::move(running);
}

// The harness's run; its rate from the run time to the nanosecond (the
// report's whole milliseconds would blur a short run's rate by a per cent).
Figures harness_run(oskavel_rt_core::async_runtime::AsyncRuntime& rt,
                    const std::filesystem::path& model, BenchWorkload workload, std::uint64_t n,
                    bool progress) {
  const double cpu0 = process_cpu_us();
  npu_utils::Result<BenchReport> report = npu_utils::fail("not run");
  rt.block_on(harness(model, workload, n, progress, &report));
  if (!report) return std::unexpected(report.error());
  const double cpu = process_cpu_us() - cpu0;
  const Duration run = report->stats->total_inference_time() - report->stats->wasted_time();
  const auto ns = report->stats->latencies_ns();
  return RunFigures{quantile_us(ns, 0.5), quantile_us(ns, 0.99),
                    static_cast<double>(n) / run.as_secs_f64(), cpu / static_cast<double>(n)};
}

// Per-round values of one ratio or figure.
struct Series {
  std::map<std::string, std::vector<double>> values;
  // Out of line: one copy of the map's insertion for every figure.
  [[gnu::noinline]] void add(const std::string& name, double v) { values[name].push_back(v); }
  void report(benchmark::State& state, const std::string& name, bool spread) {
    const auto& v = values[name];
    state.counters[name] = quantile(v, 0.5);
    if (spread) state.counters[name + "_iqr"] = quantile(v, 0.75) - quantile(v, 0.25);
  }
};

// One workload's one variant, from OSKAVEL_HARNESS_ONLY (see the top).
struct OnlyRun {
  BenchWorkload workload;
  Variant variant;
};

std::optional<OnlyRun> only_run() {
  const char* text = std::getenv("OSKAVEL_HARNESS_ONLY");
  if (text == nullptr) return std::nullopt;
  const std::string_view v(text);
  const std::size_t colon = v.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view workload = v.substr(0, colon), variant = v.substr(colon + 1);
  OnlyRun run{workload == "throughput" ? BenchWorkload::Throughput : BenchWorkload::Latency,
              variant == "direct"     ? Variant::Direct
              : variant == "progress" ? Variant::HarnessWithProgress
                                      : Variant::Harness};
  return run;
}

void BM_HarnessOverhead(benchmark::State& state) {
  const char* rounds_text = std::getenv("OSKAVEL_HARNESS_ROUNDS");
  const auto rounds = rounds_text != nullptr ? std::strtoull(rounds_text, nullptr, 10)
                                             : static_cast<std::size_t>(state.range(0));
  const std::optional<OnlyRun> only = only_run();
  const auto n = static_cast<std::uint64_t>(state.range(1));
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
  Series s;
  const auto fail = [&](const npu_utils::Error& e) {
    state.SkipWithError(e.to_string().c_str());
    rt->shutdown();
    (void)platform_sim::remove_device_tree(root);
    std::filesystem::remove_all(root);
  };
  for (auto _ : state) {
    for (std::size_t round = 0; only && round < rounds; ++round) {
      const bool direct = only->variant == Variant::Direct;
      auto f = only->workload == BenchWorkload::Latency
                   ? (direct ? direct_latency_run(*rt, model, n)
                             : harness_run(*rt, model, BenchWorkload::Latency, n,
                                           only->variant == Variant::HarnessWithProgress))
                   : (direct ? direct_throughput_run(*rt, model, n)
                             : harness_run(*rt, model, BenchWorkload::Throughput, n,
                                           only->variant == Variant::HarnessWithProgress));
      if (!f) return fail(f.error());
      s.add("p50_us", f->p50_us);
      s.add("qps", f->qps);
      s.add("cpu_us", f->cpu_us_per_req);
    }
    for (std::size_t round = 0; !only && round < rounds; ++round) {
      std::map<Variant, RunFigures> latency, throughput;
      for (Variant v : kOrders[round % kOrders.size()]) {
        auto f = v == Variant::Direct ? direct_latency_run(*rt, model, n)
                                      : harness_run(*rt, model, BenchWorkload::Latency, n,
                                                    v == Variant::HarnessWithProgress);
        if (!f) return fail(f.error());
        latency[v] = *f;
      }
      for (Variant v : kOrders[(round + 3) % kOrders.size()]) {
        auto f = v == Variant::Direct ? direct_throughput_run(*rt, model, n)
                                      : harness_run(*rt, model, BenchWorkload::Throughput, n,
                                                    v == Variant::HarnessWithProgress);
        if (!f) return fail(f.error());
        throughput[v] = *f;
      }
      const RunFigures &ld = latency[Variant::Direct], &lh = latency[Variant::Harness],
                       &lp = latency[Variant::HarnessWithProgress];
      const RunFigures &td = throughput[Variant::Direct], &th = throughput[Variant::Harness],
                       &tp = throughput[Variant::HarnessWithProgress];
      const std::pair<const char*, double> figures[] = {
          {"p50_over_direct", lh.p50_us / ld.p50_us},
          {"p99_over_direct", lh.p99_us / ld.p99_us},
          {"lat_cpu_over_direct", lh.cpu_us_per_req / ld.cpu_us_per_req},
          {"direct_qps_over_harness", td.qps / th.qps},
          {"tput_cpu_over_direct", th.cpu_us_per_req / td.cpu_us_per_req},
          {"progress_p50_over_none", lp.p50_us / lh.p50_us},
          {"progress_p99_over_none", lp.p99_us / lh.p99_us},
          {"progress_lat_cpu_over_none", lp.cpu_us_per_req / lh.cpu_us_per_req},
          {"none_qps_over_progress", th.qps / tp.qps},
          {"progress_tput_cpu_over_none", tp.cpu_us_per_req / th.cpu_us_per_req},
          {"direct_p50_us", ld.p50_us},
          {"harness_p50_us", lh.p50_us},
          {"direct_lat_cpu_us", ld.cpu_us_per_req},
          {"harness_lat_cpu_us", lh.cpu_us_per_req},
          {"direct_qps", td.qps},
          {"harness_qps", th.qps},
          {"direct_tput_cpu_us", td.cpu_us_per_req},
          {"harness_tput_cpu_us", th.cpu_us_per_req},
      };
      for (const auto& [name, value] : figures) s.add(name, value);
    }
  }
  for (const auto& [name, v] : s.values)
    s.report(state, name, name.find("_over_") != std::string::npos);
  rt->shutdown();
  (void)platform_sim::remove_device_tree(root);
  std::filesystem::remove_all(root);
}

// 48 rounds of 400 queries a run.
// A run's set-up and shut-down (the load generator's thread, the statistics'
// records) weigh on a short run; the long runs show the per-request cost a
// user's long run pays, both reported.
BENCHMARK(BM_HarnessOverhead)
    ->Args({48, 400})
    ->Args({12, 3200})
    ->ArgNames({"rounds", "queries"})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace oskavel_bench

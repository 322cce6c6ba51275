// The asynchronous engine alone: threads outside the runtime post a handler
// to its executor and wait until it has run (a hand-off and its answer, as a
// pool thread or a device thread resuming a task does), one or several such
// ping-pongs at once. The same loop on a plain io_context run by worker
// threads that poll it, spin one at a time and then park in it is the
// baseline of the same run: `over_plain` is round trips/s over the
// baseline's with the same workers and ping-pongs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "oskavel-rt-core/benchmarks/latency.h"
#include "oskavel-rt-core/src/async_runtime/async_runtime.h"
#include "oskavel-rt-core/src/async_runtime/spin.h"

namespace oskavel_rt_core::async_runtime {
namespace {

constexpr int kTripsPerRound = 2000;

// The baseline's spinners: at most `limit` at a time.
class SpinGate {
 public:
  explicit SpinGate(int limit = 1) : limit_(limit) {}
  bool enter() {
    if (active_.fetch_add(1, std::memory_order_acq_rel) < limit_) return true;
    active_.fetch_sub(1, std::memory_order_acq_rel);
    return false;
  }
  void leave() { active_.fetch_sub(1, std::memory_order_acq_rel); }

 private:
  const int limit_;
  std::atomic<int> active_{0};
};

// Spins through `gate` when admitted; false at once otherwise.
template <class Ready>
bool spin_through(SpinGate& gate, Ready&& ready) {
  if (!gate.enter()) return false;
  bool got = spin_until(ready);
  gate.leave();
  return got;
}

// An io_context run the plain way: each worker polls it, one at a time
// spins on it for a short spell, then parks in it.
class PlainEngine {
 public:
  explicit PlainEngine(std::size_t workers)
      : context_(static_cast<int>(workers)), work_(asio::make_work_guard(context_)) {
    for (std::size_t i = 0; i < workers; ++i)
      threads_.emplace_back([this] {
        while (!context_.stopped()) {
          if (context_.poll_one() != 0) continue;
          if (spin_through(gate_, [&] { return context_.poll_one() != 0 || context_.stopped(); }))
            continue;
          context_.run_one();
        }
      });
  }
  ~PlainEngine() {
    work_.reset();
    context_.stop();
    for (auto& t : threads_) t.join();
  }
  asio::any_io_executor executor() { return context_.get_executor(); }

 private:
  asio::io_context context_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  SpinGate gate_;
  std::vector<std::thread> threads_;
};

// Posts `trips` handlers one after the other, each after the previous one
// has answered; the answer is awaited by polling, then parking.
void ping_pong(const asio::any_io_executor& ex, int trips) {
  std::atomic<std::uint32_t> answered{0};
  for (std::uint32_t i = 1; i <= static_cast<std::uint32_t>(trips); ++i) {
    asio::post(ex, [&answered, i] {
      answered.store(i, std::memory_order_release);
      answered.notify_one();
    });
    if (!spin_until([&] { return answered.load(std::memory_order_acquire) == i; })) {
      for (std::uint32_t seen = answered.load(std::memory_order_acquire); seen != i;
           seen = answered.load(std::memory_order_acquire))
        answered.wait(seen, std::memory_order_acquire);
    }
  }
}

std::map<std::tuple<std::int64_t, std::int64_t>, double>& plain_rates() {
  static std::map<std::tuple<std::int64_t, std::int64_t>, double> rates;
  return rates;
}

// Arguments: engine (0: plain io_context, 1: the runtime), workers, ping-pongs.
void BM_EnginePingPong(benchmark::State& state) {
  const bool runtime = state.range(0) != 0;
  const auto workers = static_cast<std::size_t>(state.range(1));
  const auto pairs = static_cast<int>(state.range(2));
  std::optional<PlainEngine> plain;
  std::shared_ptr<AsyncRuntime> rt;
  asio::any_io_executor ex;
  if (runtime) {
    rt = AsyncRuntime::start({.name = "bench", .worker_threads = workers});
    ex = rt->executor();
  } else {
    plain.emplace(workers);
    ex = plain->executor();
  }
  const bench::ProcessUsage start = bench::ProcessUsage::now();
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::vector<std::thread> pingers;
    for (int p = 1; p < pairs; ++p) pingers.emplace_back([&] { ping_pong(ex, kTripsPerRound); });
    ping_pong(ex, kTripsPerRound);
    for (auto& t : pingers) t.join();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const bench::ProcessUsage end = bench::ProcessUsage::now();
  const double trips = static_cast<double>(state.iterations()) * kTripsPerRound * pairs;
  state.SetItemsProcessed(static_cast<std::int64_t>(trips));
  state.counters["cpu_us_per_req"] = (end.cpu_us - start.cpu_us) / trips;
  state.counters["switches_per_req"] = (end.switches - start.switches) / trips;
  const double rate = trips / seconds;
  auto key = std::make_tuple(state.range(1), state.range(2));
  if (!runtime) {
    plain_rates()[key] = rate;
  } else if (auto it = plain_rates().find(key); it != plain_rates().end()) {
    state.counters["over_plain"] = rate / it->second;
  }
  if (rt) rt->shutdown();
}

}  // namespace
}  // namespace oskavel_rt_core::async_runtime

namespace oskavel_rt_core::async_runtime {
namespace {
// The plain engine first: each runtime figure is compared with the plain one
// measured just before it.
BENCHMARK(BM_EnginePingPong)
    ->ArgNames({"runtime", "workers", "pingpongs"})
    ->Args({0, 1, 1})
    ->Args({1, 1, 1})
    ->Args({0, 4, 1})
    ->Args({1, 4, 1})
    ->Args({0, 4, 4})
    ->Args({1, 4, 4})
    ->UseRealTime();
}  // namespace
}  // namespace oskavel_rt_core::async_runtime

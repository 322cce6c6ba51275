// Session objects against a played session (no device): the synchronous
// Runner::run's p50 and p99 latency against one cross-thread round trip on
// our channel measured in the same run, and the queued throughput of a
// submitter and receiver at 1 and 4 workers with 64 requests in flight,
// against a stream of items through one of our channels.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "oskavel-rt-core/benchmarks/latency.h"
#include "oskavel-rt-core/tests/session/fake_session.h"

namespace oskavel_rt_core::session {
namespace {

using Clock = std::chrono::steady_clock;

using bench::channel_round_trip_p50_us;
using bench::percentile_us;

// Items per second streamed from one thread to another through one channel.
double channel_stream_per_second(std::uint64_t items) {
  auto [tx, rx] = channel::bounded<std::uint64_t>(64);
  auto t0 = Clock::now();
  std::thread producer([tx = std::move(tx), items] {
    for (std::uint64_t i = 0; i < items; ++i) tx.send(i);
  });
  for (std::uint64_t i = 0; i < items; ++i) rx.recv();
  producer.join();
  return items / std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_RunnerSyncRun(benchmark::State& state) {
  double round_trip = channel_round_trip_p50_us(20000);
  auto rt = async_runtime::AsyncRuntime::start({.name = "bench", .worker_threads = 2});
  {
    testing::FakeSession session(*rt, {});
    auto runner = Runner::create(session.runner_parts(), 0, rt->executor());
    std::vector<double> ns;
    for (auto _ : state) {
      auto inputs = testing::inputs_marked(1);
      auto t0 = Clock::now();
      auto r = runner->run_blocking(std::move(inputs));
      ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
      if (!r) state.SkipWithError("a run failed");
    }
    double p50 = percentile_us(ns, 0.5);
    double p99 = percentile_us(ns, 0.99);
    state.counters["round_trip_p50_us"] = round_trip;
    state.counters["p50_us"] = p50;
    state.counters["p99_us"] = p99;
    state.counters["p50_in_round_trips"] = p50 / round_trip;
    state.counters["p99_over_p50"] = p99 / p50;
    auto closed = rt->spawn_future(runner->close());
    closed.get();
  }
  rt->shutdown();
}

void BM_QueueThroughput(benchmark::State& state) {
  const auto workers = static_cast<std::size_t>(state.range(0));
  constexpr std::uint64_t kInFlight = 64;
  double stream = channel_stream_per_second(200000);
  auto rt = async_runtime::AsyncRuntime::start({.name = "bench", .worker_threads = 4});
  {
    testing::FakeSession session(
        *rt, {.input_queue_size = kInFlight, .output_queue_size = kInFlight, .workers = workers});
    BasicSubmitter submitter(session.submitter_parts(), 0);
    QueueReceiver receiver(session.receiver_parts());
    std::atomic<std::uint64_t> received{0};
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
      for (std::uint64_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
        while (i - received.load(std::memory_order_acquire) >= kInFlight) {
          if (stop.load(std::memory_order_relaxed)) return;
          std::this_thread::yield();
        }
        if (!submitter.submit_blocking(testing::inputs_marked(1), i)) return;
      }
    });
    for (auto _ : state) {
      auto o = receiver.recv_blocking<std::uint64_t>(std::nullopt);
      if (o.kind != RecvOutcome<std::uint64_t>::Kind::Outputs) state.SkipWithError("no outputs");
      received.fetch_add(1, std::memory_order_release);
    }
    stop = true;
    state.SetItemsProcessed(state.iterations());
    state.counters["channel_stream_per_s"] = stream;
    // Drain so the feeder cannot stay blocked on a full request queue.
    auto closed = rt->spawn_future(QueueReceiver::close(std::move(receiver)));
    feeder.join();
    closed.get();
    rt->block_on(BasicSubmitter::close(std::move(submitter)));
  }
  rt->shutdown();
}

BENCHMARK(BM_RunnerSyncRun)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_QueueThroughput)->Arg(1)->Arg(4)->UseRealTime();

}  // namespace
}  // namespace oskavel_rt_core::session

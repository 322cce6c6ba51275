// Latency helpers shared by the session benchmarks.
#include "oskavel-rt-core/benchmarks/latency.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include <sys/resource.h>

#include "oskavel-rt-core/src/channel/channel.h"

namespace oskavel_rt_core::bench {

using Clock = std::chrono::steady_clock;

double percentile_us(std::vector<double>& ns, double p) {
  if (ns.empty()) return 0;
  std::sort(ns.begin(), ns.end());
  return ns[std::min(ns.size() - 1, static_cast<std::size_t>(p * ns.size()))] / 1000.0;
}

double channel_round_trip_p50_us(int samples) {
  auto [to_tx, to_rx] = channel::bounded<std::uint64_t>(16);
  auto [back_tx, back_rx] = channel::bounded<std::uint64_t>(16);
  std::thread echo([rx = std::move(to_rx), tx = std::move(back_tx)] {
    for (;;) {
      auto v = rx.recv();
      if (!v) return;
      tx.send(*v);
    }
  });
  std::vector<double> ns;
  ns.reserve(samples);
  for (int i = 0; i < samples; ++i) {
    auto t0 = Clock::now();
    to_tx.send(i);
    back_rx.recv();
    ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
  }
  to_tx.reset();
  echo.join();
  return percentile_us(ns, 0.5);
}

ProcessUsage ProcessUsage::now() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  auto us = [](const timeval& t) { return t.tv_sec * 1e6 + static_cast<double>(t.tv_usec); };
  return {us(u.ru_utime) + us(u.ru_stime), static_cast<double>(u.ru_nvcsw + u.ru_nivcsw)};
}

void set_per_request_usage(benchmark::State& state, const ProcessUsage& start) {
  if (state.iterations() == 0) return;
  ProcessUsage end = ProcessUsage::now();
  auto n = static_cast<double>(state.iterations());
  state.counters["cpu_us_per_req"] = (end.cpu_us - start.cpu_us) / n;
  state.counters["switches_per_req"] = (end.switches - start.switches) / n;
}

}  // namespace oskavel_rt_core::bench

// Latency helpers shared by the session benchmarks.
#include "oskavel-rt-core/benchmarks/latency.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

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

}  // namespace oskavel_rt_core::bench

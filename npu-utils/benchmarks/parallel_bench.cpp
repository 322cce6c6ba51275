// The data-parallel pool as a model's run uses it: short loops (8 items of
// about 10 us) between stretches of work on the calling thread alone (the
// argument, in us), on 4 threads beside the same work on 1 (the baseline).
// Time is wall time, CPU the whole process's: what the pool's threads burn
// between the loops shows as CPU beyond the work's own.
#include <chrono>
#include <cmath>
#include <cstddef>
#include <ranges>

#include <benchmark/benchmark.h>

#include "npu-utils/src/parallel/parallel_for_each.h"

namespace {

// About `us` microseconds of arithmetic on the calling thread.
void busy(double us) {
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::duration<double, std::micro>(us);
  double x = 1.0;
  while (std::chrono::steady_clock::now() < until)
    for (int i = 0; i < 64; ++i) x = std::sqrt(x + 1.0);
  benchmark::DoNotOptimize(x);
}

void BM_LoopsBetweenSerialWork(benchmark::State& state) {
  const auto gap = static_cast<double>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  npu_utils::with_parallel_threads(threads, [&] {
    for (auto _ : state) {
      busy(gap);
      auto done = npu_utils::parallel_try_for_each(std::views::iota(0, 8),
                                                   [](int) -> npu_utils::Result<void> {
                                                     busy(10);
                                                     return {};
                                                   });
      benchmark::DoNotOptimize(done);
    }
  });
}

BENCHMARK(BM_LoopsBetweenSerialWork)
    ->ArgsProduct({{20, 200, 2000}, {1, 4}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace

// The spinners' places and the adaptive spell.
#include "oskavel-rt-core/src/async_runtime/spin.h"

#include <sched.h>

namespace oskavel_rt_core::async_runtime {

namespace {

// The spell's room for one late hop in a chain: a wake-up on a busy VM
// (50-100 us) with some to spare.
constexpr std::chrono::microseconds kMargin{100};

std::atomic<int> g_spinners{0};

std::int64_t ns(std::chrono::nanoseconds d) {
  return d.count();
}

}  // namespace

int usable_cores() {
  static const int cores = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
  }();
  return cores;
}

SpinPlace::SpinPlace() {
  int n = g_spinners.load(std::memory_order_relaxed);
  while (n < usable_cores() - 1)
    if (g_spinners.compare_exchange_weak(n, n + 1, std::memory_order_relaxed)) {
      held_ = true;
      return;
    }
}

SpinPlace::~SpinPlace() {
  if (held_) g_spinners.fetch_sub(1, std::memory_order_relaxed);
}

int SpinPlace::taken() {
  return g_spinners.load(std::memory_order_relaxed);
}

std::chrono::nanoseconds SpinWindow::spell() const {
  if (gap_ns_ == 0) return kSpinBeforePark;
  return std::chrono::nanoseconds(
      std::clamp<std::int64_t>(2 * gap_ns_ + ns(kMargin), ns(kSpinBeforePark), ns(kLongest)));
}

void SpinWindow::found(std::chrono::nanoseconds waited) {
  // Follows the gaps slowly: one early find keeps the spell.
  gap_ns_ = std::max<std::int64_t>(1, gap_ns_ + (waited.count() - gap_ns_) / 8);
}

void SpinWindow::parked(std::chrono::nanoseconds waited) {
  gap_ns_ = waited <= kLongest ? std::max(gap_ns_, waited.count()) : 0;
}

}  // namespace oskavel_rt_core::async_runtime

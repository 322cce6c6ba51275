// The spinners' places and the adaptive spell.
#include "oskavel-rt-core/src/async_runtime/spin.h"

#include <sched.h>

namespace oskavel_rt_core::async_runtime {

namespace {

// The spell's room for one late hop in a chain.
constexpr std::chrono::microseconds kMargin = SpinWindow::kWakeUp;
// Longer waits than this are no work back to back: what was learned goes.
constexpr std::chrono::microseconds kForget{1000};

// Each on a line of its own: every request's begin and end (the submitting
// and the answering threads) change the count, while the spinners' count
// changes with each spell of every waiting thread.
alignas(64) std::atomic<int> g_spinners{0};
alignas(64) std::atomic<int> g_in_flight{0};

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

InFlight InFlight::begin() {
  InFlight f;
  f.held_ = true;
  g_in_flight.fetch_add(1, std::memory_order_relaxed);
  return f;
}

InFlight& InFlight::operator=(InFlight&& other) noexcept {
  if (this != &other) {
    end();
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

void InFlight::end() {
  if (std::exchange(held_, false)) g_in_flight.fetch_sub(1, std::memory_order_relaxed);
}

int InFlight::count() {
  return g_in_flight.load(std::memory_order_relaxed);
}

SpinPlace::SpinPlace() {
  const int most = std::min(usable_cores() - 1, InFlight::count());
  int n = g_spinners.load(std::memory_order_relaxed);
  while (n < most)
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
  if (gap_ns_ > ns(kWakeUp)) return std::chrono::nanoseconds::zero();
  return std::chrono::nanoseconds(
      std::clamp<std::int64_t>(2 * gap_ns_ + ns(kMargin), ns(kSpinBeforePark), ns(kLongest)));
}

void SpinWindow::found(std::chrono::nanoseconds waited) {
  // Follows the waits slowly: one early find keeps the spell.
  gap_ns_ = std::max<std::int64_t>(1, gap_ns_ + (waited.count() - gap_ns_) / 8);
}

void SpinWindow::parked(std::chrono::nanoseconds waited) {
  if (waited > kForget) {
    gap_ns_ = 0;
    return;
  }
  // A parked wait counts its wake-up: a site whose waits shrink below a
  // wake-up comes back to spinning once the wake-ups are all that is left.
  gap_ns_ = gap_ns_ == 0 ? std::max<std::int64_t>(1, waited.count())
                         : std::max<std::int64_t>(1, gap_ns_ + (waited.count() - gap_ns_) / 4);
}

}  // namespace oskavel_rt_core::async_runtime

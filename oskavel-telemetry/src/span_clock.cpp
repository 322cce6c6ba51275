// The span clock's slow path: the decision, the calibration and the anchors.
#include "oskavel-telemetry/src/span_clock.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace oskavel_telemetry {

namespace span_clock_detail {
State state;
}  // namespace span_clock_detail

namespace {

using span_clock_detail::state;
__extension__ typedef unsigned __int128 Wide;

// How long an anchor serves, and how long the counter is calibrated against
// the kernel's raw clock (two halves that must agree) before it is used.
constexpr std::int64_t kAnchorNs = 1'000'000;
constexpr std::int64_t kCalibrationNs = 10'000'000;
// Rates further apart than this (NTP slews the wall clock by 500 ppm at
// most, the raw clock not at all) mean the counter is not the kernel's.
constexpr std::int64_t kAgreementPpm = 1000;
constexpr std::uint64_t kOneToOne = std::uint64_t{1} << 32;

// What the anchors count (`state.source`).
enum Mode : std::uint32_t { kUndecided, kCalibrating, kCounter, kSystem };

std::atomic<std::int64_t> shift_ns{0};
std::atomic<bool> forced_system{false};

struct Pair {
  std::uint64_t count = 0;  // the counter's, or CLOCK_MONOTONIC's
  std::int64_t real = 0;
  std::int64_t raw = 0;
};

// Written only while `state.seq` is odd.
Pair calibration_start, calibration_middle, last_anchor;
bool has_middle = false;
bool anchored = false;
std::uint64_t base_mult = 0;
std::int64_t last_end_ns = LLONG_MIN;

std::int64_t read_ns(clockid_t id) noexcept {
  timespec ts{};
  ::clock_gettime(id, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::uint64_t read_tsc() noexcept {
#if defined(__x86_64__)
  unsigned int core;
  return __builtin_ia32_rdtscp(&core);
#else
  return 0;
#endif
}

std::uint64_t read_count(bool counter) noexcept {
  return counter ? read_tsc() : static_cast<std::uint64_t>(read_ns(CLOCK_MONOTONIC));
}

// A count and both kernel clocks at one moment: the closest of a few tries
// (a try that was preempted spans many counts).
Pair read_pair(bool counter) noexcept {
  Pair best;
  std::uint64_t best_gap = ~std::uint64_t{0};
  for (int i = 0; i < 8 && best_gap > 2000; ++i) {
    const std::uint64_t before = read_count(counter);
    const std::int64_t real = read_ns(CLOCK_REALTIME) + shift_ns.load(std::memory_order_relaxed);
    const std::int64_t raw = read_ns(CLOCK_MONOTONIC_RAW);
    const std::uint64_t after = read_count(counter);
    if (after - before < best_gap) {
      best_gap = after - before;
      best = {before + (after - before) / 2, real, raw};
    }
  }
  return best;
}

bool file_holds(const char* path, std::string_view text) {
  std::FILE* f = std::fopen(path, "re");
  if (f == nullptr) return false;
  char line[64];
  const bool ok = std::fgets(line, sizeof line, f) != nullptr && std::string_view(line) == text;
  std::fclose(f);
  return ok;
}

// The counter is the kernel's own clock here, runs at one rate and on in
// idle states (the invariant counter the kernel names constant_tsc and
// nonstop_tsc), and can be read in order with the loads before it (rdtscp).
// (CPUID, not /proc/cpuinfo: reading that is slow.)
bool counter_trusted() {
#if defined(__x86_64__)
  unsigned int a = 0, b = 0, c = 0, d = 0;
  const bool invariant = __get_cpuid(0x80000007, &a, &b, &c, &d) && (d & (1u << 8)) != 0;
  const bool ordered = __get_cpuid(0x80000001, &a, &b, &c, &d) && (d & (1u << 27)) != 0;
  return invariant && ordered &&
         file_holds("/sys/devices/system/clocksource/clocksource0/current_clocksource", "tsc\n");
#else
  return false;
#endif
}

bool lock(std::uint32_t seq) noexcept {
  if (!state.seq.compare_exchange_strong(seq, seq + 1)) return false;
  std::atomic_thread_fence(std::memory_order_release);
  return true;
}

void unlock() noexcept {
  state.seq.store(state.seq.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void wait_for_writer(int& spins) noexcept {
  if (++spins < 64) {
#if defined(__x86_64__)
    __builtin_ia32_pause();
#endif
  } else {
    sched_yield();
  }
}

// Nanoseconds a count (times 2^32) between two pairs, or 0.
std::uint64_t mult_between(const Pair& from, const Pair& to) noexcept {
  if (to.count <= from.count || to.raw <= from.raw) return 0;
  return static_cast<std::uint64_t>((static_cast<Wide>(to.raw - from.raw) << 32) /
                                    (to.count - from.count));
}

// Sends every reader to the slow path, which takes a new anchor.
void drop_anchor() noexcept {
  state.limit.store(0, std::memory_order_relaxed);
  state.counts.store(0, std::memory_order_relaxed);
}

// A new anchor at `now`, counting the counter or CLOCK_MONOTONIC (`mode`):
// never earlier than any time the last one could give, and ahead of the
// wall clock (stepped back) at no less than half speed, across an idle
// stretch too, until it has caught up.
void anchor(Mode mode, const Pair& now) noexcept {
  const bool counter = mode == kCounter;
  const std::uint64_t base = counter ? base_mult : kOneToOne;
  std::int64_t continued = last_end_ns;
  std::int64_t half_pace = LLONG_MIN;
  if (anchored && state.source.load(std::memory_order_relaxed) == mode) {
    // The last anchor is taken again early only in a forked child, whose
    // parent's reads were all before the fork.
    const std::int64_t start_ns = state.start_ns.load(std::memory_order_relaxed);
    const Wide counted = now.count - state.start.load(std::memory_order_relaxed);
    const Wide at_mult = (counted * state.mult.load(std::memory_order_relaxed)) >> 32;
    if (at_mult < static_cast<Wide>(last_end_ns - start_ns))
      continued = start_ns + static_cast<std::int64_t>(at_mult);
    half_pace =
        start_ns + static_cast<std::int64_t>(std::min<Wide>((counted * base) >> 33, Wide{1} << 62));
  }
  const std::int64_t start = std::max({now.real, continued, half_pace});
  const std::int64_t lead = start - now.real;
  std::uint64_t mult = base;
  if (lead >= kAnchorNs / 2)
    mult = base / 2;
  else if (lead > 0)
    mult = base - static_cast<std::uint64_t>(static_cast<Wide>(base) * lead / kAnchorNs);
  const std::uint64_t counts = (static_cast<Wide>(kAnchorNs) << 32) / base;
  last_end_ns = start + static_cast<std::int64_t>(((counts - 1) * mult) >> 32);
  last_anchor = now;
  anchored = true;
  state.source.store(mode, std::memory_order_relaxed);
  state.start.store(now.count, std::memory_order_relaxed);
  state.start_ns.store(start, std::memory_order_relaxed);
  state.mult.store(mult, std::memory_order_relaxed);
  state.counts.store(counts, std::memory_order_relaxed);
  state.limit.store(counter ? counts : 0, std::memory_order_relaxed);
}

void on_system_clock() noexcept {
  anchor(kSystem, read_pair(false));
}

// The two halves of the calibration at one rate, from 20 GHz to 100 MHz.
bool calibrated(const Pair& end) noexcept {
  const std::uint64_t first = mult_between(calibration_start, calibration_middle);
  const std::uint64_t second = mult_between(calibration_middle, end);
  const std::uint64_t whole = mult_between(calibration_start, end);
  const std::uint64_t apart = first > second ? first - second : second - first;
  base_mult = whole;
  return first != 0 && second != 0 && whole > kOneToOne / 20 && whole < 10 * kOneToOne &&
         apart <= static_cast<std::uint64_t>(static_cast<Wide>(whole) * kAgreementPpm / 1'000'000);
}

// The counter keeps the raw clock's pace since the last anchor.
bool counter_kept_pace(const Pair& now) noexcept {
  if (now.count < last_anchor.count) return false;
  const std::int64_t raw_elapsed = now.raw - last_anchor.raw;
  const Wide counted = now.count - last_anchor.count;
  const std::int64_t expected = static_cast<std::int64_t>((counted * base_mult) >> 32);
  return std::abs(expected - raw_elapsed) <= raw_elapsed / (1'000'000 / kAgreementPpm) + 50'000;
}

void take_anchor(Mode mode) noexcept {
  switch (mode) {
    case kCalibrating: {
      const Pair now = read_pair(true);
      const std::int64_t elapsed = now.raw - calibration_start.raw;
      if (!has_middle && elapsed >= kCalibrationNs / 2) {
        calibration_middle = now;
        has_middle = true;
      } else if (has_middle && elapsed >= kCalibrationNs) {
        if (calibrated(now)) return anchor(kCounter, now);
        return on_system_clock();
      }
      return anchor(kCalibrating, read_pair(false));
    }
    case kCounter: {
      const Pair now = read_pair(true);
      if (!counter_kept_pace(now)) return on_system_clock();
      if (const std::uint64_t m = mult_between(calibration_start, now); m != 0) base_mult = m;
      return anchor(kCounter, now);
    }
    default:
      return on_system_clock();
  }
}

// A forked child may have copied the clock while a thread of its parent
// wrote it: it takes the anchor again at its first read.
void after_fork_in_child() noexcept {
  state.seq.store((state.seq.load(std::memory_order_relaxed) | 1) + 1);
  drop_anchor();
}

[[maybe_unused]] const int fork_handler = ::pthread_atfork(nullptr, nullptr, after_fork_in_child);

void decide() noexcept {
  if (!forced_system.load() && counter_trusted()) {
    calibration_start = read_pair(true);
    anchor(kCalibrating, read_pair(false));
  } else {
    on_system_clock();
  }
}

}  // namespace

namespace span_clock_detail {

std::int64_t slow_now() noexcept {
  for (int spins = 0;;) {
    const std::uint32_t seq = state.seq.load(std::memory_order_acquire);
    if (seq & 1) {
      wait_for_writer(spins);
      continue;
    }
    const auto mode = static_cast<Mode>(state.source.load(std::memory_order_relaxed));
    const std::uint64_t start = state.start.load(std::memory_order_relaxed);
    const std::uint64_t counts = state.counts.load(std::memory_order_relaxed);
    const std::uint64_t mult = state.mult.load(std::memory_order_relaxed);
    const std::int64_t start_ns = state.start_ns.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (state.seq.load(std::memory_order_relaxed) != seq) continue;
    if (mode == kUndecided) {
      if (lock(seq)) {
        decide();
        unlock();
      }
      continue;
    }
    // Read after the anchor's loads are done (rdtscp; the vDSO orders its
    // own counter reads), so past the anchor's start.
    const std::uint64_t count = read_count(mode == kCounter);
    const std::uint64_t elapsed = count - start;
    if (elapsed < counts) return start_ns + static_cast<std::int64_t>((elapsed * mult) >> 32);
    if (lock(seq)) {
      // A count before the anchor's start: this core's counter is behind
      // the one that took it.
      if (mode == kCounter && counts != 0 && count < start)
        on_system_clock();
      else
        take_anchor(mode);
      unlock();
    }
  }
}

}  // namespace span_clock_detail

namespace span_clock {

Source source() noexcept {
  (void)SpanClock::now_ns();
  switch (state.source.load(std::memory_order_relaxed)) {
    case kCounter:
      return Source::Counter;
    case kCalibrating:
      return Source::Calibrating;
    default:
      return Source::SystemClock;
  }
}

void use_system_clock() noexcept {
  forced_system.store(true);
  for (int spins = 0;;) {
    const std::uint32_t seq = state.seq.load();
    if ((seq & 1) == 0 && lock(seq)) {
      if (state.source.load(std::memory_order_relaxed) != kSystem) on_system_clock();
      unlock();
      return;
    }
    wait_for_writer(spins);
  }
}

void shift_system_clock(std::chrono::nanoseconds shift) noexcept {
  shift_ns.fetch_add(shift.count());
}

}  // namespace span_clock

}  // namespace oskavel_telemetry

// The one clock of span times: starts, closes, the exporters' start times
// and the device clocks' anchors read it, so that every time compared with a
// span's comes from the same source.
//
// It tells wall-clock time (system_clock's time points) from the CPU's time
// stamp counter where the kernel keeps its own clock on that counter: an
// anchor taken against CLOCK_REALTIME once a millisecond of counts has
// passed since the last one, published through a sequence lock, and
// extrapolated inline.
// - It never goes back, on a thread or across threads: a time read after
//   another (ordered by any synchronisation) is not earlier than it.
// - It follows CLOCK_REALTIME within ~1 us plus the NTP slew over a
//   millisecond (<= 0.5 us). A step forward is followed at the next anchor;
//   a step back by S is not: the clock goes on at half speed until it meets
//   the wall clock again (ahead by at most S, for at most 2 S).
// - Elsewhere (no invariant counter, another kernel clocksource, a
//   calibration that disagrees with the kernel's raw clock, a counter that
//   differs between cores) the anchors count CLOCK_MONOTONIC instead, with
//   the same guarantees at the cost of a vDSO read. That is decided once
//   per process; the first 10 ms of reads calibrate the counter and are
//   served that way too. Giving up the counter later holds the clock up to
//   the end of its last anchor (<= 1 ms ahead, caught up at half speed).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace oskavel_telemetry {

namespace span_clock_detail {

// Written under `seq` (odd while written): readers copy the anchor and try
// again if `seq` moved. The anchor counts either the time stamp counter or
// (on the system clock) CLOCK_MONOTONIC's nanoseconds; `limit` is what the
// inline path may serve: 0 unless the anchor counts the counter.
struct alignas(64) State {
  std::atomic<std::uint32_t> seq{0};
  std::atomic<std::uint32_t> source{0};
  std::atomic<std::uint64_t> start{0};   // the count at the anchor
  std::atomic<std::uint64_t> limit{0};   // counts past `start` served inline
  std::atomic<std::uint64_t> counts{0};  // counts past `start` this anchor serves
  std::atomic<std::uint64_t> mult{0};    // nanoseconds a count, times 2^32
  std::atomic<std::int64_t> start_ns{0};
};

extern State state;

std::int64_t slow_now() noexcept;

}  // namespace span_clock_detail

struct SpanClock {
  using duration = std::chrono::system_clock::duration;
  using time_point = std::chrono::system_clock::time_point;
  static constexpr bool is_steady = false;

  static time_point now() noexcept {
    return time_point(std::chrono::duration_cast<duration>(std::chrono::nanoseconds(now_ns())));
  }

  // Nanoseconds since the epoch.
  [[gnu::always_inline]] static std::int64_t now_ns() noexcept {
#if defined(__x86_64__)
    using namespace span_clock_detail;
    const std::uint32_t seq = state.seq.load(std::memory_order_acquire);
    const std::uint64_t start = state.start.load(std::memory_order_relaxed);
    const std::uint64_t limit = state.limit.load(std::memory_order_relaxed);
    const std::uint64_t mult = state.mult.load(std::memory_order_relaxed);
    const std::int64_t start_ns = state.start_ns.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (limit != 0 && (seq & 1) == 0 && state.seq.load(std::memory_order_relaxed) == seq) {
      // rdtscp reads the counter once every earlier load is done: past the
      // anchor's start, and past a time another thread read before this
      // thread saw its work.
      unsigned int core;
      const std::uint64_t elapsed = __builtin_ia32_rdtscp(&core) - start;
      if (elapsed < limit)
        return start_ns + static_cast<std::int64_t>((elapsed * mult) >> 32);
    }
#endif
    return span_clock_detail::slow_now();
  }
};

namespace span_clock {

enum class Source { Calibrating, Counter, SystemClock };

// What the clock reads now (the first read decides).
Source source() noexcept;

// Reads the system clock from now on, for the rest of the process: a
// process whose counter is not to be trusted, and the tests of that path.
void use_system_clock() noexcept;

// Moves the wall clock the span clock follows by `shift` (added to what
// CLOCK_REALTIME reads), as a step of the system clock would: for tests.
void shift_system_clock(std::chrono::nanoseconds shift) noexcept;

}  // namespace span_clock

}  // namespace oskavel_telemetry

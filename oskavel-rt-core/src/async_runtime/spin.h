// The wait policy of the request path, stated here once for every thread
// that waits for a hand-off (a blocking caller, the runtime's workers, the
// blocking pool's threads, a blocking queue receive):
// - A hand-off to a parked thread costs a futex wake and the wait for a core
//   (the more on a busy VM, whose halted vCPUs are woken by IPI), to a
//   spinning one next to nothing.
// - So a waiter spins only where its wait is expected to be shorter than a
//   wake-up: each wait site learns its recent waits (SpinWindow) and parks at
//   once when they are longer. The spell is bounded (`SpinWindow::kLongest`).
// - At most one thread spins per request in flight (`InFlight`, `SpinPlace`),
//   never on every usable core: with nothing in flight nobody spins, and
//   under outside load waits grow past a wake-up and the waiters park.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <utility>

namespace oskavel_rt_core::async_runtime {

// How long a waiter with no recent waits polls before it parks: a few
// park/wake costs, short enough that an idle thread gives its core back at
// once.
inline constexpr std::chrono::microseconds kSpinBeforePark{50};

// The builtin rather than <immintrin.h>'s wrapper: that header, a few MB of
// intrinsics, would otherwise reach every file that waits.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Calls `ready` until it answers true or the spell is over; its last answer.
template <class Ready>
bool spin_until(Ready&& ready, std::chrono::nanoseconds spell = kSpinBeforePark) {
  auto start = std::chrono::steady_clock::now();
  for (unsigned i = 0;; ++i) {
    if (ready()) return true;
    if ((i & 15) != 15) {
      cpu_relax();
      continue;
    }
    // The clock is read every few rounds only. The spinner never yields:
    // on a busy machine a yield hands the core to any other runnable thread,
    // another process's included, for a whole time slice (milliseconds); a
    // spinner that parks after the spell is woken ahead of such threads.
    if (std::chrono::steady_clock::now() - start >= spell) return ready();
  }
}

// Cores the process may run on, read once (its affinity at first use).
int usable_cores();

// One request in flight, from its submission until its run has ended (or it
// was answered without one): while held, it entitles one thread of the
// process to spin. Move-only; an empty one counts nothing.
class InFlight {
 public:
  InFlight() = default;
  static InFlight begin();
  InFlight(InFlight&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  InFlight& operator=(InFlight&& other) noexcept;
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
  ~InFlight() { end(); }

  // Requests in flight in the process now.
  static int count();

 private:
  void end();
  bool held_ = false;
};

// A place among the threads spinning at once: at most one per request in
// flight (a spinner with no request to wait for burns a core for nothing),
// and one core is always left to the thread that makes the work the spinners
// wait for: with one usable core nobody spins (the spinner would only delay
// that thread).
class SpinPlace {
 public:
  SpinPlace();
  ~SpinPlace();
  SpinPlace(const SpinPlace&) = delete;
  SpinPlace& operator=(const SpinPlace&) = delete;
  explicit operator bool() const { return held_; }

  // Places taken now.
  static int taken();

 private:
  bool held_ = false;
};

// One wait site's spell, learned from its recent waits. A wait expected to
// outlast a wake-up (`kWakeUp`) is not spun at all: the waiter parks at once
// and pays the wake-up instead of a core for longer than that. A shorter
// one is spun twice over plus room for one late hop (a preempted thread, a
// wake-up) in a chain of hand-offs, never more than `kLongest`. A wait much
// longer than that (an idle caller, a queue that ran dry) forgets what was
// learned: the next wait probes with the short spell. Not shared: one per
// waiting thread.
class SpinWindow {
 public:
  static constexpr std::chrono::microseconds kWakeUp{30};
  static constexpr std::chrono::microseconds kLongest{100};

  std::chrono::nanoseconds spell() const;

  // Polls `ready` for the spell (at most `limit`) when a spinner's place is
  // free; its last answer. A wait that ends here counts as a gap seen.
  template <class Ready>
  bool spin(Ready&& ready, std::chrono::nanoseconds limit = std::chrono::nanoseconds::max()) {
    const auto want = std::min(spell(), limit);
    if (want <= std::chrono::nanoseconds::zero()) return ready();
    SpinPlace place;
    if (!place) return ready();
    auto start = std::chrono::steady_clock::now();
    if (!spin_until(ready, want)) return false;
    found(std::chrono::steady_clock::now() - start);
    return true;
  }

  // A wait that ended while spinning, after `waited`.
  void found(std::chrono::nanoseconds waited);
  // A wait that ended `waited` after it began, the thread parked (with or
  // without a spell first).
  void parked(std::chrono::nanoseconds waited);

 private:
  std::int64_t gap_ns_ = 0;  // the usual wait; 0: none lately
};

}  // namespace oskavel_rt_core::async_runtime

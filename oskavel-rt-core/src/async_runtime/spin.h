// Brief spinning before a thread parks: a hand-off to a parked thread costs a
// futex wake and the wait for a core (8-24 us on an idle machine, 50-100 us
// on a busy VM whose halted vCPUs are woken by IPI), to a spinning one well
// under a microsecond, so waiters that expect work soon poll for a spell first.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace oskavel_rt_core::async_runtime {

// How long a waiter polls before it parks: a few park/wake costs, short
// enough that an idle thread gives its core back at once.
inline constexpr std::chrono::microseconds kSpinBeforePark{50};

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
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

// A place among the threads spinning at once. One core is always left to the
// thread that makes the work the spinners wait for: with one usable core
// nobody spins (the spinner would only delay that thread).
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

// One waiter's spell, sized to the gaps between its pieces of work. In a
// chain of hand-offs (a synchronous request through several threads) each
// thread waits about one round of the chain. One late hop (a preempted
// thread, a wake-up) makes every thread after it wait that much longer: with
// a fixed spell they all park, each pays a wake-up, and that request costs a
// park per hop. So once work comes back to back the spell is the usual gap
// twice over plus a margin for one late hop, and a waiter that parked and
// was woken soon after spins long enough next time to have caught it. Never
// more than `kLongest`; a wait longer than that (an idle caller, a queue that
// ran dry) brings the short spell back at once, so a thread with no work
// nearby gives its core back as before. Not shared: one per waiting thread.
class SpinWindow {
 public:
  static constexpr std::chrono::microseconds kLongest{250};

  std::chrono::nanoseconds spell() const;

  // Polls `ready` for the spell (at most `limit`) when a spinner's place is
  // free; its last answer. A wait that ends here counts as a gap seen.
  template <class Ready>
  bool spin(Ready&& ready, std::chrono::nanoseconds limit = std::chrono::nanoseconds::max()) {
    SpinPlace place;
    if (!place) return ready();
    auto start = std::chrono::steady_clock::now();
    if (!spin_until(ready, std::min(spell(), limit))) return false;
    found(std::chrono::steady_clock::now() - start);
    return true;
  }

  // A wait that ended while spinning, after `waited`.
  void found(std::chrono::nanoseconds waited);
  // A wait that ended `waited` after it began, the spell spent and the
  // thread parked.
  void parked(std::chrono::nanoseconds waited);

 private:
  std::int64_t gap_ns_ = 0;  // 0: no work back to back lately
};

}  // namespace oskavel_rt_core::async_runtime

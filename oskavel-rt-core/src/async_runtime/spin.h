// Brief spinning before a thread parks: a hand-off to a parked thread costs a
// futex wake (8-24 us on our machines), to a spinning one well under a
// microsecond, so waiters that expect work soon poll for a short spell first.
#pragma once

#include <atomic>
#include <chrono>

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

}  // namespace oskavel_rt_core::async_runtime

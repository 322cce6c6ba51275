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

// Admits at most `limit` spinners at a time (one is enough to catch a
// hand-off; more only burn cores another thread may need).
class SpinGate {
 public:
  explicit SpinGate(int limit = 1) : limit_(limit) {}
  bool enter() {
    if (active_.fetch_add(1, std::memory_order_acq_rel) < limit_) return true;
    active_.fetch_sub(1, std::memory_order_acq_rel);
    return false;
  }
  void leave() { active_.fetch_sub(1, std::memory_order_acq_rel); }

 private:
  const int limit_;
  std::atomic<int> active_{0};
};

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

// Spins through `gate` when admitted; false at once otherwise.
template <class Ready>
bool spin_through(SpinGate& gate, Ready&& ready) {
  if (!gate.enter()) return false;
  bool got = spin_until(ready);
  gate.leave();
  return got;
}

}  // namespace oskavel_rt_core::async_runtime

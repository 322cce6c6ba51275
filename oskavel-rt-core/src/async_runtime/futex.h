// Parking a thread on a 32-bit word of its own: cheaper than a condition
// variable (no mutex), and the waker knows whom it wakes.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <ctime>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace oskavel_rt_core::async_runtime {

// Sleeps while `word` holds `expected`, until woken or `timeout` (relative)
// has passed; may return early (spuriously): callers look at the word again.
inline void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected,
                       const struct timespec* timeout = nullptr) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, timeout,
          nullptr, 0);
}

// Wakes up to `count` threads sleeping on `word`.
inline void futex_wake(std::atomic<std::uint32_t>& word, int count = 1) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr,
          nullptr, 0);
}

inline void futex_wake_all(std::atomic<std::uint32_t>& word) {
  futex_wake(word, INT_MAX);
}

}  // namespace oskavel_rt_core::async_runtime

// Polling waits of tests, bounded: a fault fails the test instead of hanging
// it (a test never waits past its deadline).
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace oskavel_rt_core {

// Yields for the first millisecond: most waits end within microseconds,
// and the races some tests time after a wait keep their timing. A longer
// wait (another thread's compile, a device's time bound) sleeps between
// looks instead, from 50 us up to 1 ms: it spun a core for its whole
// length, beside the very threads it waited for.
template <typename Predicate>
bool wait_until(Predicate done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  using namespace std::chrono_literals;
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + limit;
  auto pause = std::chrono::microseconds(50);
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    if (now - start < 1ms) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(pause);
      pause = std::min<std::chrono::microseconds>(pause * 2, 1ms);
    }
  }
  return true;
}

}  // namespace oskavel_rt_core

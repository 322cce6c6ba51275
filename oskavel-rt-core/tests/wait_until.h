// Polling waits of tests, bounded: a fault fails the test instead of hanging
// it (a test never waits past its deadline).
#pragma once

#include <chrono>
#include <thread>

namespace oskavel_rt_core {

template <typename Predicate>
bool wait_until(Predicate done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace oskavel_rt_core

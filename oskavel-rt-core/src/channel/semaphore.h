// An asynchronous counting semaphore: coroutines await permits without
// holding a thread; plain threads may take them without waiting. Closing it
// fails every waiter and every later acquire.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <asio/awaitable.hpp>

#include "npu-utils/src/mutex.h"
#include "oskavel-rt-core/src/channel/channel.h"

namespace oskavel_rt_core::channel {

class AsyncSemaphore {
 public:
  // The largest permit count; adding it opens a gate for good.
  static constexpr std::uint64_t kMaxPermits = (std::uint64_t{1} << 61) - 1;

  explicit AsyncSemaphore(std::uint64_t permits);

  // False when closed.
  asio::awaitable<bool> acquire(std::uint64_t n = 1);
  enum class TryAcquire { Acquired, NoPermits, Closed };
  TryAcquire try_acquire(std::uint64_t n = 1);
  // Adds permits (saturating at kMaxPermits) and wakes the waiters.
  void add_permits(std::uint64_t n);
  void close();
  std::uint64_t available() const;
  bool is_closed() const;

  struct Shared {
    mutable npu_utils::Mutex mutex;
    std::uint64_t permits GUARDED_BY(mutex) = 0;
    bool closed GUARDED_BY(mutex) = false;
    std::vector<detail::Waker> waiters GUARDED_BY(mutex);
  };

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace oskavel_rt_core::channel

// The pools of things a thread hands out and gets back from any thread (span
// nodes, closed spans). A pool is never freed: what its thread handed out may
// come back after the thread ended, so a finished thread's pool, with what it
// holds, goes to the next thread that needs one.
#pragma once

#include <mutex>
#include <utility>

namespace oskavel_telemetry::detail {

// `Pool` has a `Pool* next_idle` link for the list of retired pools.
template <typename Pool>
class RetiredPools {
 public:
  // The pool whose place in the thread's record is `slot`: a retired one, or
  // a new one the first time.
  static Pool& own(void*& slot) {
    if (slot == nullptr) {
      Retired& retired = list();
      std::lock_guard lock(retired.mutex);
      Pool* pool;
      if (retired.head != nullptr) {
        pool = std::exchange(retired.head, retired.head->next_idle);
        pool->next_idle = nullptr;
      } else {
        pool = new Pool();
      }
      slot = pool;
    }
    return *static_cast<Pool*>(slot);
  }

  // Hands a finished thread's pool (or null) on to the next thread.
  static void retire(void* finished) {
    if (finished == nullptr) return;
    auto* pool = static_cast<Pool*>(finished);
    Retired& retired = list();
    std::lock_guard lock(retired.mutex);
    pool->next_idle = retired.head;
    retired.head = pool;
  }

 private:
  struct Retired {
    std::mutex mutex;
    Pool* head = nullptr;
  };
  // Never destroyed: a thread may end after the static destructors ran.
  static Retired& list() {
    static auto* retired = new Retired();
    return *retired;
  }
};

}  // namespace oskavel_telemetry::detail

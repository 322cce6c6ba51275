// The pools of things a thread hands out and gets back from any thread (span
// nodes, closed spans). A pool is never freed: what its thread handed out may
// come back after the thread ended, so a finished thread's pool, with what it
// holds, goes to the next thread that needs one.
#pragma once

#include <atomic>
#include <cstddef>
#include <span>
#include <utility>

#include "npu-utils/src/mutex.h"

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
      npu_utils::MutexLock lock(retired.mutex);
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
    npu_utils::MutexLock lock(retired.mutex);
    pool->next_idle = retired.head;
    retired.head = pool;
  }

 private:
  struct Retired {
    npu_utils::Mutex mutex;
    Pool* head GUARDED_BY(mutex) = nullptr;
  };
  // Never destroyed: a thread may end after the static destructors ran.
  static Retired& list() {
    static auto* retired = new Retired();
    return *retired;
  }
};

// What a pool gets back from other threads: a stack every thread pushes
// chains of items onto and only the pool's owner empties, all of it at once
// (so no item is taken twice). Items are linked through `link(item)`, a
// `T*&`.
template <typename T>
class ReturnedItems {
 public:
  // `first`..`last` (linked, `count` items) back in one step; `last_link`
  // is the last one's link.
  void push(T* first, T*& last_link, std::size_t count) {
    T* head = head_.load(std::memory_order_relaxed);
    do {
      last_link = head;
    } while (!head_.compare_exchange_weak(head, first, std::memory_order_release,
                                          std::memory_order_relaxed));
    count_.fetch_add(count, std::memory_order_relaxed);
  }

  // The owner's: the returned items become its `spares` (empty before) as
  // they are, since walking them would wait for each one's lines in turn.
  // Past `kept` the pool shrinks back (after a burst): the items returned
  // last (first in the stack) stay, those returned longest ago are freed.
  template <typename Link>
  void take_into(T*& spares, std::ptrdiff_t& spare_count, std::ptrdiff_t kept, Link link) {
    spares = head_.exchange(nullptr, std::memory_order_acquire);
    spare_count += static_cast<std::ptrdiff_t>(count_.exchange(0, std::memory_order_relaxed));
    if (spare_count <= kept || spares == nullptr) return;
    T* last = spares;
    std::ptrdiff_t taken = 1;
    for (; taken < kept && link(last) != nullptr; ++taken) last = link(last);
    for (T* rest = std::exchange(link(last), nullptr); rest != nullptr;)
      delete std::exchange(rest, link(rest));
    spare_count = taken;
  }

  // Items pushed and not yet taken, as counted so far.
  std::size_t count() const { return count_.load(std::memory_order_relaxed); }

 private:
  std::atomic<T*> head_{nullptr};
  // How many items were pushed there, counted after each push: the owner
  // takes the stack without walking it. A push in progress while the owner
  // takes both has its items counted in the next take, or its count before
  // its items, so the owner's count is off for a while but never drifts.
  std::atomic<std::size_t> count_{0};
};

// Gives `items` (an export batch) back to their pools: the items of one
// pool mostly come in runs, and each run goes back as one chain. Items that
// `accept` refuses are skipped; `returned_of(item)` is the `ReturnedItems`
// of the item's pool and `link(item)` its link.
template <typename T, typename Accept, typename ReturnedOf, typename Link>
void give_back_in_runs(std::span<T* const> items, Accept accept, ReturnedOf returned_of,
                       Link link) {
  ReturnedItems<T>* to = nullptr;
  T* first = nullptr;
  T* last = nullptr;
  std::size_t count = 0;
  for (T* item : items) {
    if (!accept(item)) continue;
    ReturnedItems<T>* home = &returned_of(item);
    if (home != to) {
      if (first != nullptr) to->push(first, link(last), count);
      to = home;
      first = nullptr;
      count = 0;
    }
    link(item) = first;
    if (first == nullptr) last = item;
    first = item;
    ++count;
  }
  if (first != nullptr) to->push(first, link(last), count);
}

}  // namespace oskavel_telemetry::detail

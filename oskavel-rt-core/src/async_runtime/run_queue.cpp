// The workers' loop, their parking and the wake policy of the run queue.
#include "oskavel-rt-core/src/async_runtime/run_queue.h"

#include <algorithm>
#include <typeinfo>

#include <asio/post.hpp>

#include "oskavel-rt-core/src/async_runtime/futex.h"
#include "oskavel-rt-core/src/async_runtime/spin.h"
#include "oskavel-rt-core/src/channel/channel.h"
#include "oskavel-telemetry/src/tracing.h"

namespace oskavel_rt_core::async_runtime {

namespace {

thread_local const RunQueue* t_queue = nullptr;

// A busy worker looks at the reactor every so many tasks, so timers fire
// while no worker is parked in it.
constexpr unsigned kReactorInterval = 61;
// A searcher looks at the reactor every so many polls of the queue.
constexpr unsigned kSpinReactorInterval = 512;

// Channels resume their waiters through this when the waiter's executor is
// a run queue's: the handler is queued as it is.
bool queue_resumption(const asio::any_io_executor& ex, RunQueue::Task& resumption) {
  const auto* own = RunQueue::Executor::held_by(ex);
  if (own == nullptr) return false;
  own->defer(std::move(resumption));
  return true;
}

}  // namespace

const RunQueue::Executor* RunQueue::Executor::held_by(const asio::any_io_executor& ex) {
  if (!ex || ex.target_type() != typeid(Executor)) return nullptr;
  return ex.target<Executor>();
}

RunQueue::RunQueue(asio::io_context& reactor, std::size_t workers, int max_searching)
    : reactor_(reactor),
      max_searching_(std::max(1, max_searching)),
      workers_(std::max<std::size_t>(1, workers)),
      ring_(64) {
  idle_.reserve(workers_.size());
  channel::detail::set_queue_resumption(&queue_resumption);
}

RunQueue::~RunQueue() {
  discard();
}

void RunQueue::discard() {
  // Destroying a task may queue another (a frame that lets a channel end
  // go wakes its peer): until nothing is left.
  while (Task task = pop()) task = nullptr;
}

void RunQueue::report(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    OSK_ERROR("oskavel_rt_core::async_runtime", "a handler ended with an error: {}", e.what());
  } catch (...) {
    OSK_ERROR("oskavel_rt_core::async_runtime", "a handler ended with an error");
  }
}

bool RunQueue::running_in_this_thread() const {
  return t_queue == this;
}

void RunQueue::push(Task task, bool continuation) {
  {
    std::lock_guard lock(mutex_);
    if (size_ == ring_.size()) {
      std::vector<Task> bigger(ring_.size() * 2);
      for (std::size_t i = 0; i < size_; ++i)
        bigger[i] = std::move(ring_[(head_ + i) & (ring_.size() - 1)]);
      ring_ = std::move(bigger);
      head_ = 0;
    }
    ring_[(head_ + size_) & (ring_.size() - 1)] = std::move(task);
    ++size_;
    queued_.store(size_, std::memory_order_release);
  }
  // A continuation queued by a worker is taken by that worker when its
  // current handler returns.
  if (continuation && t_queue == this) return;
  // Pairs with the fence of a parking worker: either it sees this task or
  // this sees it parked.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (searching_.load(std::memory_order_relaxed) == 0) wake_one();
}

RunQueue::Task RunQueue::pop() {
  if (!has_tasks()) return {};
  std::lock_guard lock(mutex_);
  if (size_ == 0) return {};
  Task task = std::move(ring_[head_]);
  head_ = (head_ + 1) & (ring_.size() - 1);
  --size_;
  queued_.store(size_, std::memory_order_release);
  return task;
}

void RunQueue::run(Task& task) {
  try {
    task();
  } catch (...) {
    report(std::current_exception());
  }
  task = nullptr;
}

bool RunQueue::poll_reactor() {
  // One thread at a time holds the reactor: a parked worker waiting in it or
  // a poller. A poller must not take the empty handler that wakes a parked
  // one; while one waits there, polling would only take its lock anyway.
  if (reactor_taken_.load(std::memory_order_relaxed) ||
      reactor_taken_.exchange(true, std::memory_order_acquire))
    return false;
  bool ran = false;
  try {
    ran = reactor_.poll() != 0;
  } catch (...) {
    report(std::current_exception());
    ran = true;
  }
  reactor_taken_.store(false, std::memory_order_release);
  return ran;
}

bool RunQueue::try_search() {
  int n = searching_.load(std::memory_order_relaxed);
  while (n < max_searching_)
    if (searching_.compare_exchange_weak(n, n + 1, std::memory_order_seq_cst)) return true;
  return false;
}

void RunQueue::leave_search() {
  // The last searcher to find work hands the search on when more is queued
  // and a worker is parked.
  if (searching_.fetch_sub(1, std::memory_order_seq_cst) == 1 && has_tasks()) wake_one();
}

void RunQueue::wake_one() {
  if (idle_count_.load(std::memory_order_relaxed) == 0) return;
  Worker* w = nullptr;
  bool driver = false;
  {
    std::lock_guard lock(idle_mutex_);
    if (idle_.empty()) return;
    // Only one woken worker searches at a time; a searcher that finds work
    // wakes the next.
    int none = 0;
    if (!searching_.compare_exchange_strong(none, 1, std::memory_order_seq_cst)) return;
    w = idle_.back();
    idle_.pop_back();
    idle_count_.store(idle_.size(), std::memory_order_relaxed);
    driver = w->driver;
  }
  signal(*w, driver);
}

void RunQueue::signal(Worker& w, bool driver) {
  w.wake.store(1, std::memory_order_release);
  if (driver)
    asio::post(reactor_, [] {});  // ends the driver's wait in the reactor
  else
    futex_wake(w.wake);
}

bool RunQueue::leave_idle(Worker& w) {
  std::lock_guard lock(idle_mutex_);
  auto it = std::find(idle_.begin(), idle_.end(), &w);
  if (it == idle_.end()) return false;  // a waker chose it: its signal follows
  idle_.erase(it);
  idle_count_.store(idle_.size(), std::memory_order_relaxed);
  return true;
}

void RunQueue::park(Worker& w, bool& searching) {
  {
    std::lock_guard lock(idle_mutex_);
    w.wake.store(0, std::memory_order_relaxed);
    // One worker at a time waits in the reactor, until it has left it: two
    // there (or a poller) could take the other's wake-up.
    bool free = false;
    w.driver = reactor_taken_.compare_exchange_strong(free, true, std::memory_order_acquire);
    idle_.push_back(&w);
    idle_count_.store(idle_.size(), std::memory_order_relaxed);
  }
  if (searching) {
    searching = false;
    searching_.fetch_sub(1, std::memory_order_seq_cst);
  }
  // Pairs with the fence after a push: a task queued before this worker
  // was seen parked is seen here.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  bool chosen = true;
  if ((has_tasks() || stopping_.load(std::memory_order_relaxed)) && leave_idle(w)) {
    chosen = false;
  } else if (w.driver) {
    // Timers and I/O complete here; a waker posts an empty handler.
    while (w.wake.load(std::memory_order_acquire) == 0) {
      try {
        reactor_.run_one();
      } catch (...) {
        report(std::current_exception());
      }
      if (w.wake.load(std::memory_order_acquire) == 0 &&
          (has_tasks() || stopping_.load(std::memory_order_relaxed)) && leave_idle(w)) {
        chosen = false;
        break;
      }
    }
  } else {
    while (w.wake.load(std::memory_order_acquire) == 0) futex_wait(w.wake, 0);
  }
  if (w.driver) {
    w.driver = false;
    reactor_taken_.store(false, std::memory_order_release);
  }
  if (chosen) searching = true;  // the waker counted it as searching
}

void RunQueue::work(std::size_t index) {
  Worker& w = workers_[index % workers_.size()];
  t_queue = this;
  bool searching = false;
  unsigned ticks = 0;
  while (!stopping_.load(std::memory_order_acquire)) {
    if (Task task = pop()) {
      if (searching) {
        searching = false;
        leave_search();
      }
      run(task);
      if (++ticks % kReactorInterval == 0) poll_reactor();
      continue;
    }
    // The reactor is looked at by searchers while they spin and by busy
    // workers between tasks, not each time the queue runs dry: a hand-off
    // arriving during that system call would wait for it.
    if (!searching) searching = try_search();
    const auto started = std::chrono::steady_clock::now();
    if (searching) {
      unsigned polls = 0;
      bool found = w.spin.spin([&] {
        if (has_tasks() || stopping_.load(std::memory_order_relaxed)) return true;
        return ++polls % kSpinReactorInterval == 0 && poll_reactor();
      });
      if (found) continue;
    }
    park(w, searching);
    w.spin.parked(std::chrono::steady_clock::now() - started);
  }
  if (searching) searching_.fetch_sub(1, std::memory_order_seq_cst);
  t_queue = nullptr;
}

void RunQueue::stop() {
  stopping_.store(true, std::memory_order_seq_cst);
  std::vector<std::pair<Worker*, bool>> parked;
  {
    std::lock_guard lock(idle_mutex_);
    for (Worker* w : idle_) parked.emplace_back(w, w->driver);
    idle_.clear();
    idle_count_.store(0, std::memory_order_relaxed);
    // Counted as searching as any woken worker is; each leaves the count.
    searching_.fetch_add(static_cast<int>(parked.size()), std::memory_order_seq_cst);
  }
  for (auto [w, driver] : parked) signal(*w, driver);
}

void RunQueue::drain() {
  for (;;) {
    bool ran = false;
    while (Task task = pop()) {
      run(task);
      ran = true;
    }
    try {
      if (reactor_.poll() != 0) ran = true;
    } catch (...) {
      report(std::current_exception());
      ran = true;
    }
    if (!ran) return;
  }
}

}  // namespace oskavel_rt_core::async_runtime

// The workers' own run queue: handlers posted to the runtime's executor are
// queued here, not in the io_context, so that a post wakes a parked worker
// only when no worker is already looking for work. The io_context keeps the
// timers and the reactor; one parked worker at a time waits in it, the others
// on their own futex word.
//
// Wake policy: a post wakes one parked worker only when no worker searches
// (spins on the queue); a woken worker searches; a searcher that finds work
// while more is queued wakes the next one. At most `max_searching` workers
// spin at a time, each for a short spell before it parks.
//
// A plain thread that waits for work of this queue to finish (a blocking
// run) may work the queue meanwhile as a temporary worker (`Helper`): the
// tasks its wait depends on then run on it, and neither the hand-off to a
// parked worker nor the wake-up of the waiter back is paid.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/execution.hpp>
#include <asio/io_context.hpp>

#include "npu-utils/src/mutex.h"
#include "oskavel-rt-core/src/async_runtime/spin.h"

namespace oskavel_rt_core::async_runtime {

class AsyncRuntime;

class RunQueue {
 public:
  using Task = std::move_only_function<void()>;
  class Executor;
  class Door;
  class Helper;

  // `reactor` runs the timers and I/O; its handlers reach this queue through
  // their executors. Up to `workers` threads call `work`. `owner` is what
  // `AsyncRuntime::current()` answers on a helping thread while it helps.
  RunQueue(asio::io_context& reactor, std::size_t workers, int max_searching = 1,
           AsyncRuntime* owner = nullptr);
  // Destroys what is still queued without running it (after waiting for
  // helpers to leave).
  ~RunQueue();
  RunQueue(const RunQueue&) = delete;
  RunQueue& operator=(const RunQueue&) = delete;

  Executor executor();
  asio::io_context& reactor() { return reactor_; }

  // Runs tasks on the calling thread as worker `index` until `stop`.
  void work(std::size_t index);
  // Makes the workers leave `work` and the helpers leave their help (the
  // parked ones are woken) and waits until no helper runs a task any more;
  // what is queued stays queued.
  void stop();
  // The way in for helpers, held by whoever may wait on this queue's work.
  const std::shared_ptr<Door>& door() const { return door_; }
  // Runs what is queued, what that queues and the reactor's ready handlers on
  // the calling thread until nothing is left.
  void drain();
  // Destroys what is queued without running it (the frames it holds go
  // while the reactor and its timers still exist).
  void discard();

  void push(Task task, bool continuation);
  // True on a thread inside this queue's `work`, or helping it.
  bool running_in_this_thread() const;
  // The same, but false on a helper whose wait is over (running the tail of
  // what it helped): its caller waits for it, so it takes on nothing that
  // may run long (another run's CPU job, a large copy).
  bool may_go_on_here() const;
  // True on a helper whose wait's deadline has passed: its caller looks at
  // something else then (a Python caller at its signal handlers), which long
  // steps run here one after another would hold off until the whole run had
  // ended, so it takes on nothing long either and returns at its next task.
  bool past_help_deadline() const;
  bool empty() const { return !has_tasks(); }
  // Threads of this queue not parked now (its workers and helpers, running
  // a task or searching), by lock-free looks.
  std::size_t awake() const;
  // Nothing is queued and another worker is parked or searching, ready for
  // what comes next.
  bool quiet() const {
    return !has_tasks() && (idle_count_.load(std::memory_order_relaxed) != 0 ||
                            searching_.load(std::memory_order_relaxed) != 0);
  }
  // Logs an exception that escaped a task.
  static void report(std::exception_ptr error);

 private:
  struct alignas(64) Worker {
    std::atomic<std::uint32_t> wake{0};  // futex word: 1 once a waker chose it
    bool driver = false;                 // parked in the reactor rather than on `wake`
    SpinWindow spin;                     // its search spell, used by its own thread only
    // A helper parks on the word of what it waits for instead of on `wake`;
    // its waker moves the word from `parked` to `waiting` (under the idle
    // lock, so a helper that leaves the idle list finds its signal complete).
    std::atomic<std::uint32_t>* word = nullptr;
    std::uint32_t waiting = 0;
    std::uint32_t parked = 0;
  };

  Task pop();
  bool has_tasks() const { return queued_.load(std::memory_order_acquire) != 0; }
  bool try_search();
  void leave_search();
  // Enters `w` in the idle list (a worker that `may_drive` takes the reactor
  // when it is free) and ends its search.
  void enter_idle(Worker& w, bool may_drive, bool& searching);
  // Parks `w` until a waker chooses it (it searches then) or work shows up.
  void park(Worker& w, bool& searching);
  bool leave_idle(Worker& w);
  void wake_one();
  // Wakes a parked worker for what is queued when nobody searches.
  void hand_off();
  void signal(Worker& w, bool driver);
  static void signal_helper(Worker& w);
  // Parks helper `w` until a waker chooses it, work shows up, the queue
  // stops, its word holds `done` or `deadline` passes.
  void park_helper(Worker& w, bool& searching, std::uint32_t done,
                   std::optional<std::chrono::steady_clock::time_point> deadline);
  void shut_door();
  // Runs the reactor's ready handlers unless a parked worker waits in it.
  bool poll_reactor();
  // Wakes a worker parked outside the reactor, when one wanted it and none
  // waits in it: it parks again, in the reactor.
  void hand_reactor_on();
  void run(Task& task);

  asio::io_context& reactor_;
  AsyncRuntime* const owner_;
  const int max_searching_;
  std::vector<Worker> workers_;

  // The queue: a ring of tasks under a mutex; `queued_` is its length for
  // the lock-free checks of searchers and parking workers.
  npu_utils::Mutex mutex_;
  std::vector<Task> ring_ GUARDED_BY(mutex_);
  std::size_t head_ GUARDED_BY(mutex_) = 0;
  std::size_t size_ GUARDED_BY(mutex_) = 0;
  std::atomic<std::size_t> queued_{0};

  std::atomic<int> searching_{0};
  npu_utils::Mutex idle_mutex_;
  std::vector<Worker*> idle_ GUARDED_BY(idle_mutex_);  // parked workers, the latest last
  std::atomic<std::size_t> idle_count_{0};
  // Who is in the reactor: nobody, a parked worker waiting there, or a
  // thread polling it.
  enum : std::uint8_t { kReactorFree, kReactorDriven, kReactorPolled };
  std::atomic<std::uint8_t> reactor_holder_{kReactorFree};
  // Set by a worker that parked outside the reactor because a poller held
  // it: the poller hands the reactor on when it leaves. (A helper that
  // polled and then parks never waits in the reactor: without this, no
  // thread might be left to run the timers.)
  std::atomic<bool> driver_wanted_{false};
  std::atomic<bool> stopping_{false};
  std::shared_ptr<Door> door_;
};

// Outlives its queue: a helper that comes after the queue has stopped finds
// it shut and waits without helping.
class RunQueue::Door {
 public:
  explicit Door(RunQueue* queue) : queue_(queue) {}

  // Called by a thread of this queue (a worker, or a helper running a task)
  // before its task blocks on work of the queue: the continuations the task
  // queued woke nobody (the thread takes them once its task returns), so a
  // parked worker is woken for them when nobody searches. Nothing elsewhere.
  void before_blocking() const;

 private:
  friend class RunQueue;
  RunQueue* const queue_;
  std::atomic<std::uint32_t> inside_{0};  // helpers in; a futex word while shutting
  std::atomic<bool> shut_{false};
};

// A plain thread's turn at working a queue while it waits. Made before the
// thread hands the queue the work it will wait for (a request's send): it
// counts as searching from then, so that hand-off wakes no parked worker.
// While it lives the thread is one of the queue's threads
// (`running_in_this_thread`, `AsyncRuntime::current`); it must not do
// anything but send and help. Its end hands back what it would have taken:
// if work is queued and nobody searches, a parked worker wakes.
class RunQueue::Helper {
 public:
  // No help (a false helper) on a thread of a runtime already (a worker, a
  // pool thread: it waits as such a thread does) or once the queue stopped.
  explicit Helper(Door& door);
  ~Helper();
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  explicit operator bool() const { return queue_ != nullptr; }

  enum class Outcome { Done, Deadline, Stopped };
  // Runs the queue's tasks until `word` holds `done`, `deadline` passes or
  // the queue stops. Spins only by the wait policy of spin.h, else parks on
  // `word` (whoever stores `done` wakes it when it held `parked`).
  Outcome help_until(std::atomic<std::uint32_t>& word, std::uint32_t waiting, std::uint32_t parked,
                     std::uint32_t done,
                     std::optional<std::chrono::steady_clock::time_point> deadline);
  // The same for a thread that must not wait on its work (an event loop's):
  // runs only tasks that are ready, never spins nor parks, and takes no task
  // after `deadline`. True when `word` holds `done`; false when nothing was
  // ready for it, the deadline passed or the queue stopped.
  bool help_while_ready(std::atomic<std::uint32_t>& word, std::uint32_t done,
                        std::chrono::steady_clock::time_point deadline);

 private:
  Outcome help(std::atomic<std::uint32_t>& word, std::uint32_t waiting, std::uint32_t parked,
               std::uint32_t done, std::optional<std::chrono::steady_clock::time_point> deadline,
               bool waits);

  Door& door_;
  RunQueue* queue_ = nullptr;
  const RunQueue* previous_queue_ = nullptr;
  AsyncRuntime* previous_runtime_ = nullptr;
  bool searching_ = false;
  Worker worker_;
};

// The runtime's executor: what `AsyncRuntime::executor()` wraps. Its context
// is the reactor (timers built from it register there); its handlers run on
// the workers. Like the io_context's executor it runs a handler at once when
// blocking.possibly is asked on one of the workers.
class RunQueue::Executor {
 public:
  explicit Executor(RunQueue* queue, unsigned bits = 0) : queue_(queue), bits_(bits) {}

  template <typename F>
  void execute(F&& f) const {
    if ((bits_ & kNever) == 0 && queue_->running_in_this_thread()) {
      std::decay_t<F> local(std::forward<F>(f));
      try {
        local();
      } catch (...) {
        report(std::current_exception());
      }
      return;
    }
    queue_->push(Task(std::forward<F>(f)), (bits_ & kContinuation) != 0);
  }

  // Queues `task` as a deferred continuation (what asio::defer does, without
  // wrapping it in Asio's type-erased function).
  void defer(Task task) const { queue_->push(std::move(task), true); }

  // True on a thread inside this queue's `work` (where a dispatch runs inline).
  bool running_in_this_thread() const noexcept { return queue_->running_in_this_thread(); }
  // Whether `execute` would run a handler at once on the calling thread.
  bool runs_inline_here() const noexcept {
    return (bits_ & kNever) == 0 && queue_->running_in_this_thread();
  }
  RunQueue& queue() const noexcept { return *queue_; }

  // The run queue's executor `ex` holds, or null when it holds another kind
  // (Asio's any_io_executor::target<T>() casts without looking at the type).
  static const Executor* held_by(const asio::any_io_executor& ex);

  asio::io_context& query(asio::execution::context_t) const noexcept { return queue_->reactor(); }
  asio::execution::blocking_t query(asio::execution::blocking_t) const noexcept {
    if ((bits_ & kNever) != 0) return asio::execution::blocking.never;
    return asio::execution::blocking.possibly;
  }
  asio::execution::relationship_t query(asio::execution::relationship_t) const noexcept {
    if ((bits_ & kContinuation) != 0) return asio::execution::relationship.continuation;
    return asio::execution::relationship.fork;
  }
  // Work is not counted: the runtime runs until it is shut down.
  static constexpr asio::execution::outstanding_work_t::untracked_t query(
      asio::execution::outstanding_work_t) noexcept {
    return {};
  }

  Executor require(asio::execution::blocking_t::never_t) const { return with(kNever, true); }
  Executor require(asio::execution::blocking_t::possibly_t) const { return with(kNever, false); }
  Executor require(asio::execution::relationship_t::fork_t) const {
    return with(kContinuation, false);
  }
  Executor require(asio::execution::relationship_t::continuation_t) const {
    return with(kContinuation, true);
  }
  Executor require(asio::execution::outstanding_work_t::tracked_t) const { return *this; }
  Executor require(asio::execution::outstanding_work_t::untracked_t) const { return *this; }

  friend bool operator==(const Executor& a, const Executor& b) noexcept {
    return a.queue_ == b.queue_ && a.bits_ == b.bits_;
  }
  friend bool operator!=(const Executor& a, const Executor& b) noexcept { return !(a == b); }

 private:
  static constexpr unsigned kNever = 1;
  static constexpr unsigned kContinuation = 2;
  Executor with(unsigned bit, bool on) const {
    return Executor(queue_, on ? (bits_ | bit) : (bits_ & ~bit));
  }

  RunQueue* queue_;
  unsigned bits_;
};

inline RunQueue::Executor RunQueue::executor() {
  return Executor(this);
}

}  // namespace oskavel_rt_core::async_runtime

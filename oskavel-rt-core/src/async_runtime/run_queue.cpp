// The workers' loop, their parking and the wake policy of the run queue.
#include "oskavel-rt-core/src/async_runtime/run_queue.h"

#include <algorithm>
#include <climits>
#include <ctime>
#include <typeinfo>

#include <asio/post.hpp>

#include "npu-utils/src/mutex.h"
#include "oskavel-rt-core/src/async_runtime/async_runtime.h"
#include "oskavel-rt-core/src/async_runtime/futex.h"
#include "oskavel-rt-core/src/async_runtime/spin.h"
#include "oskavel-rt-core/src/channel/channel.h"
#include "oskavel-telemetry/src/thread_state.h"
#include "oskavel-telemetry/src/tracing.h"

namespace oskavel_rt_core::async_runtime {

namespace {

thread_local const RunQueue* t_queue = nullptr;
// A helping thread's search spell, learned over its helps.
thread_local SpinWindow t_help_spin;
// Set while a helper whose wait is over runs the tail.
thread_local bool t_in_tail = false;
// The deadline of a helper's wait while it helps (none: max).
thread_local std::chrono::steady_clock::time_point t_help_deadline =
    std::chrono::steady_clock::time_point::max();

// A busy worker looks at the reactor every so many tasks, so timers fire
// while no worker is parked in it; a runtime's only worker (and a helper)
// also once a task or several took this long since its last look: a task
// may run long (a CPU job run in place), and so many of those would hold a
// timer for tens of milliseconds.
constexpr unsigned kReactorInterval = 61;
constexpr std::chrono::microseconds kReactorPeriod{100};
// A searcher looks at the reactor every so many polls of the queue.
constexpr unsigned kSpinReactorInterval = 512;
// A helper whose wait is over runs at most so many tasks still queued (the
// tail of its run: the routing task's and the scheduler's next steps) when
// nobody else searches, instead of waking a parked worker for them.
constexpr int kTailTasks = 8;

// Channels resume their waiters through this when the waiter's executor is
// a run queue's: the handler is queued as it is.
bool queue_resumption(const asio::any_io_executor& ex, RunQueue::Task& resumption) {
  const auto* own = RunQueue::Executor::held_by(ex);
  if (own == nullptr) return false;
  own->defer(std::move(resumption));
  return true;
}

// And run a woken waiter in place when its executor is a run queue's that
// may run it here (as its execute would, with blocking.possibly).
bool run_resumption(const asio::any_io_executor& ex, RunQueue::Task& resumption) {
  const auto* own = RunQueue::Executor::held_by(ex);
  if (own == nullptr || !own->runs_inline_here()) return false;
  try {
    resumption();
  } catch (...) {
    RunQueue::report(std::current_exception());
  }
  return true;
}

// While a helper runs tasks, the thread's entered spans and scoped
// subscriber are set aside: a task's spans and events go where they would on
// a worker, not into the waiting caller's.
class AsOnAWorker {
 public:
  AsOnAWorker() = default;
  AsOnAWorker(const AsOnAWorker&) = delete;
  AsOnAWorker& operator=(const AsOnAWorker&) = delete;
  void begin() {
    if (state_ != nullptr) return;
    state_ = &oskavel_telemetry::detail::thread_state();
    subscriber_ = std::exchange(state_->scoped_subscriber, nullptr);
    entered_.swap(state_->entered);
  }
  ~AsOnAWorker() {
    if (state_ == nullptr) return;
    state_->scoped_subscriber = subscriber_;
    entered_.swap(state_->entered);
  }

 private:
  oskavel_telemetry::detail::ThreadState* state_ = nullptr;
  oskavel_telemetry::Subscriber* subscriber_ = nullptr;
  std::vector<oskavel_telemetry::SpanNode*> entered_;
};

struct timespec relative(std::chrono::nanoseconds left) {
  const auto ns = std::max<std::int64_t>(0, left.count());
  return {static_cast<std::time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

}  // namespace

const RunQueue::Executor* RunQueue::Executor::held_by(const asio::any_io_executor& ex) {
  if (!ex || ex.target_type() != typeid(Executor)) return nullptr;
  return ex.target<Executor>();
}

RunQueue::RunQueue(asio::io_context& reactor, std::size_t workers, int max_searching,
                   AsyncRuntime* owner)
    : reactor_(reactor),
      owner_(owner),
      max_searching_(std::max(1, max_searching)),
      workers_(std::max<std::size_t>(1, workers)),
      ring_(64),
      door_(std::make_shared<Door>(this)) {
  idle_.reserve(workers_.size());
  channel::detail::set_resumptions(&queue_resumption, &run_resumption);
}

RunQueue::~RunQueue() {
  shut_door();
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

bool RunQueue::may_go_on_here() const {
  return t_queue == this && !t_in_tail;
}

bool RunQueue::past_help_deadline() const {
  return t_help_deadline != std::chrono::steady_clock::time_point::max() &&
         std::chrono::steady_clock::now() >= t_help_deadline;
}

std::size_t RunQueue::awake() const {
  // Three lock-free looks, not one moment: a helper leaving between them
  // could make the difference negative.
  const auto in =
      static_cast<std::ptrdiff_t>(workers_.size()) + door_->inside_.load(std::memory_order_relaxed);
  const auto parked = static_cast<std::ptrdiff_t>(idle_count_.load(std::memory_order_relaxed));
  return static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, in - parked));
}

void RunQueue::push(Task task, bool continuation) {
  {
    npu_utils::MutexLock lock(mutex_);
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
  npu_utils::MutexLock lock(mutex_);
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
  std::uint8_t free = kReactorFree;
  if (reactor_holder_.load(std::memory_order_relaxed) != kReactorFree ||
      !reactor_holder_.compare_exchange_strong(free, kReactorPolled, std::memory_order_acquire))
    return false;
  bool ran = false;
  try {
    ran = reactor_.poll() != 0;
  } catch (...) {
    report(std::current_exception());
    ran = true;
  }
  // Pairs with a parking worker's flag and second look (enter_idle): either
  // it takes the reactor or this sees that it wanted it.
  reactor_holder_.store(kReactorFree, std::memory_order_seq_cst);
  if (driver_wanted_.load(std::memory_order_seq_cst)) hand_reactor_on();
  return ran;
}

void RunQueue::hand_reactor_on() {
  Worker* w = nullptr;
  {
    npu_utils::MutexLock lock(idle_mutex_);
    if (!driver_wanted_.exchange(false, std::memory_order_relaxed)) return;
    if (reactor_holder_.load(std::memory_order_relaxed) == kReactorDriven) return;
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
      if ((*it)->word != nullptr || (*it)->driver) continue;  // a helper never drives
      w = *it;
      idle_.erase(std::next(it).base());
      break;
    }
    if (w == nullptr) return;
    idle_count_.store(idle_.size(), std::memory_order_relaxed);
    // Counted as searching, as any woken worker is.
    searching_.fetch_add(1, std::memory_order_seq_cst);
  }
  signal(*w, false);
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
    npu_utils::MutexLock lock(idle_mutex_);
    if (idle_.empty()) return;
    // Only one woken worker searches at a time; a searcher that finds work
    // wakes the next.
    int none = 0;
    if (!searching_.compare_exchange_strong(none, 1, std::memory_order_seq_cst)) return;
    w = idle_.back();
    idle_.pop_back();
    idle_count_.store(idle_.size(), std::memory_order_relaxed);
    if (w->word != nullptr) {
      signal_helper(*w);
      return;
    }
    driver = w->driver;
  }
  signal(*w, driver);
}

void RunQueue::hand_off() {
  if (!has_tasks()) return;
  // Pairs with the fence of a parking worker, as after a push.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (searching_.load(std::memory_order_relaxed) == 0) wake_one();
}

void RunQueue::Door::before_blocking() const {
  // Only this queue's own threads queue continuations without a wake-up;
  // on them the queue is alive.
  if (t_queue == queue_) queue_->hand_off();
}

void RunQueue::signal_helper(Worker& w) {
  w.wake.store(1, std::memory_order_release);
  std::uint32_t expected = w.parked;
  w.word->compare_exchange_strong(expected, w.waiting, std::memory_order_seq_cst);
  futex_wake_all(*w.word);
}

void RunQueue::signal(Worker& w, bool driver) {
  w.wake.store(1, std::memory_order_release);
  if (driver)
    asio::post(reactor_, [] {});  // ends the driver's wait in the reactor
  else
    futex_wake(w.wake);
}

bool RunQueue::leave_idle(Worker& w) {
  npu_utils::MutexLock lock(idle_mutex_);
  auto it = std::find(idle_.begin(), idle_.end(), &w);
  if (it == idle_.end()) return false;  // a waker chose it: its signal follows
  idle_.erase(it);
  idle_count_.store(idle_.size(), std::memory_order_relaxed);
  return true;
}

void RunQueue::enter_idle(Worker& w, bool may_drive, bool& searching) {
  {
    npu_utils::MutexLock lock(idle_mutex_);
    w.wake.store(0, std::memory_order_relaxed);
    // One worker at a time waits in the reactor, until it has left it: two
    // there (or a poller) could take the other's wake-up.
    std::uint8_t held = kReactorFree;
    w.driver = may_drive && reactor_holder_.compare_exchange_strong(held, kReactorDriven,
                                                                    std::memory_order_seq_cst);
    if (may_drive && !w.driver && held == kReactorPolled) {
      // The poller hands it on when it leaves, unless it left already.
      driver_wanted_.store(true, std::memory_order_seq_cst);
      held = kReactorFree;
      w.driver =
          reactor_holder_.compare_exchange_strong(held, kReactorDriven, std::memory_order_seq_cst);
    }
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
}

void RunQueue::park(Worker& w, bool& searching) {
  const bool searched = searching;
  enter_idle(w, true, searching);
  bool chosen = true;
  if ((has_tasks() || stopping_.load(std::memory_order_relaxed)) && leave_idle(w)) {
    chosen = false;
    // Posts made while it searched woke nobody: it hands the search on for
    // them as a searcher that finds work does, else the rest of them would
    // wait behind the one it takes while the other workers sleep.
    if (searched) searching = try_search();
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
    reactor_holder_.store(kReactorFree, std::memory_order_release);
  }
  if (chosen) searching = true;  // the waker counted it as searching
}

void RunQueue::work(std::size_t index) {
  Worker& w = workers_[index % workers_.size()];
  t_queue = this;
  bool searching = false;
  unsigned ticks = 0;
  // Only the one worker of its runtime times its tasks: with several, a
  // parked one waits in the reactor unless all are busy, and a clock read a
  // task would cost them all.
  const bool timed = workers_.size() == 1;
  auto looked = std::chrono::steady_clock::now();
  while (!stopping_.load(std::memory_order_acquire)) {
    if (Task task = pop()) {
      if (searching) {
        searching = false;
        leave_search();
      }
      run(task);
      if (++ticks % kReactorInterval == 0) {
        poll_reactor();
      } else if (timed) {
        const auto now = std::chrono::steady_clock::now();
        if (now - looked >= kReactorPeriod) {
          poll_reactor();
          looked = now;
        }
      }
      continue;
    }
    // The reactor is looked at by searchers while they spin and by busy
    // workers between tasks, not each time the queue runs dry: a hand-off
    // arriving during that system call would wait for it.
    if (!searching) searching = try_search();
    const auto started = std::chrono::steady_clock::now();
    looked = started;  // the time idle is no busy worker's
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
    npu_utils::MutexLock lock(idle_mutex_);
    // Counted as searching as any woken worker is; each leaves the count.
    searching_.fetch_add(static_cast<int>(idle_.size()), std::memory_order_seq_cst);
    for (Worker* w : idle_) {
      if (w->word != nullptr)
        signal_helper(*w);
      else
        parked.emplace_back(w, w->driver);
    }
    idle_.clear();
    idle_count_.store(0, std::memory_order_relaxed);
  }
  for (auto [w, driver] : parked) signal(*w, driver);
  shut_door();
}

void RunQueue::shut_door() {
  // Pairs with a helper's entry: either it sees the door shut or this sees
  // it inside. A helper inside sees `stopping_` at its next look and leaves.
  door_->shut_.store(true, std::memory_order_seq_cst);
  for (;;) {
    const std::uint32_t inside = door_->inside_.load(std::memory_order_seq_cst);
    if (inside == 0) return;
    futex_wait(door_->inside_, inside);
  }
}

// --- helping ---

RunQueue::Helper::Helper(Door& door) : door_(door) {
  // A thread of a runtime waits as such a thread does: a worker blocked by a
  // task, a pool thread, a task run by a helper.
  if (t_queue != nullptr || AsyncRuntime::current() != nullptr) return;
  door_.inside_.fetch_add(1, std::memory_order_seq_cst);
  if (door_.shut_.load(std::memory_order_seq_cst)) {
    if (door_.inside_.fetch_sub(1, std::memory_order_seq_cst) == 1) futex_wake_all(door_.inside_);
    return;
  }
  queue_ = door_.queue_;
  previous_queue_ = std::exchange(t_queue, queue_);
  previous_runtime_ = AsyncRuntime::current();
  detail::CurrentRuntimeScope::set(queue_->owner_);
  // Searching from now: a task queued before the first look is taken here.
  searching_ = true;
  queue_->searching_.fetch_add(1, std::memory_order_seq_cst);
}

RunQueue::Helper::~Helper() {
  if (queue_ == nullptr) return;
  RunQueue& q = *queue_;
  if (searching_) {
    q.leave_search();
  } else {
    // Continuations queued by the tasks run here woke nobody.
    q.hand_off();
  }
  t_queue = previous_queue_;
  detail::CurrentRuntimeScope::set(previous_runtime_);
  if (door_.inside_.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
      door_.shut_.load(std::memory_order_seq_cst))
    futex_wake_all(door_.inside_);
}

RunQueue::Helper::Outcome RunQueue::Helper::help_until(
    std::atomic<std::uint32_t>& word, std::uint32_t waiting, std::uint32_t parked,
    std::uint32_t done, std::optional<std::chrono::steady_clock::time_point> deadline) {
  return help(word, waiting, parked, done, deadline, true);
}

bool RunQueue::Helper::help_while_ready(std::atomic<std::uint32_t>& word, std::uint32_t done,
                                        std::chrono::steady_clock::time_point deadline) {
  return help(word, 0, 0, done, deadline, false) == Outcome::Done;
}

RunQueue::Helper::Outcome RunQueue::Helper::help(
    std::atomic<std::uint32_t>& word, std::uint32_t waiting, std::uint32_t parked,
    std::uint32_t done, std::optional<std::chrono::steady_clock::time_point> deadline, bool waits) {
  using Clock = std::chrono::steady_clock;
  auto is_done = [&] { return word.load(std::memory_order_acquire) == done; };
  if (queue_ == nullptr) return is_done() ? Outcome::Done : Outcome::Stopped;
  RunQueue& q = *queue_;
  worker_.word = &word;
  worker_.waiting = waiting;
  worker_.parked = parked;
  AsOnAWorker as_worker;
  struct DeadlineScope {
    explicit DeadlineScope(Clock::time_point until) { t_help_deadline = until; }
    ~DeadlineScope() { t_help_deadline = Clock::time_point::max(); }
  } deadline_scope(deadline.value_or(Clock::time_point::max()));
  unsigned ticks = 0;
  auto looked = Clock::now();
  for (;;) {
    if (is_done()) {
      for (int i = 0; i < kTailTasks && !q.stopping_.load(std::memory_order_acquire); ++i) {
        if (!searching_ && q.searching_.load(std::memory_order_seq_cst) != 0) break;
        Task task = q.pop();
        if (!task) break;
        if (searching_) {
          searching_ = false;
          q.leave_search();
        }
        as_worker.begin();
        t_in_tail = true;
        q.run(task);
        t_in_tail = false;
      }
      return Outcome::Done;
    }
    if (q.stopping_.load(std::memory_order_acquire)) return Outcome::Stopped;
    // Checked before taking more: other callers' work must not keep it past
    // its deadline.
    const auto started = Clock::now();
    if (deadline && started >= *deadline) return Outcome::Deadline;
    if (Task task = q.pop()) {
      if (searching_) {
        searching_ = false;
        q.leave_search();
      }
      as_worker.begin();
      q.run(task);
      // Timers fire as they do for a busy worker.
      if (++ticks % kReactorInterval == 0 || started - looked >= kReactorPeriod) {
        q.poll_reactor();
        looked = started;
      }
      continue;
    }
    // Nothing ready: what the work waits for comes from elsewhere.
    if (!waits) return Outcome::Deadline;
    looked = started;
    if (!searching_) searching_ = q.try_search();
    if (searching_) {
      const auto limit = deadline ? std::chrono::nanoseconds(*deadline - started)
                                  : std::chrono::nanoseconds::max();
      unsigned polls = 0;
      bool found = t_help_spin.spin(
          [&] {
            if (q.has_tasks() || is_done() || q.stopping_.load(std::memory_order_relaxed))
              return true;
            if (++polls % kSpinReactorInterval != 0) return false;
            as_worker.begin();
            return q.poll_reactor();
          },
          limit);
      if (found) continue;
    }
    q.park_helper(worker_, searching_, done, deadline);
    t_help_spin.parked(Clock::now() - started);
  }
}

void RunQueue::park_helper(Worker& w, bool& searching, std::uint32_t done,
                           std::optional<std::chrono::steady_clock::time_point> deadline) {
  using Clock = std::chrono::steady_clock;
  const bool searched = searching;
  enter_idle(w, false, searching);
  std::uint32_t expected = w.waiting;
  w.word->compare_exchange_strong(expected, w.parked, std::memory_order_seq_cst);
  for (;;) {
    if (w.wake.load(std::memory_order_acquire) != 0 || has_tasks() ||
        stopping_.load(std::memory_order_relaxed) ||
        w.word->load(std::memory_order_acquire) == done)
      break;
    if (!deadline) {
      futex_wait(*w.word, w.parked);
      continue;
    }
    const auto left = *deadline - Clock::now();
    if (left <= Clock::duration::zero()) break;
    const struct timespec ts = relative(left);
    futex_wait(*w.word, w.parked, &ts);
  }
  expected = w.parked;
  w.word->compare_exchange_strong(expected, w.waiting, std::memory_order_seq_cst);
  // Not in the list any more: a waker chose it (its signal is complete, made
  // under the lock) and counted it as searching.
  if (!leave_idle(w))
    searching = true;
  else if (searched && has_tasks())
    searching = try_search();  // as a parking worker's last look (park)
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

// The loop's workers: a pool of threads that sleep while no loop offers
// them work. A loop offers up to one helper a thread of its pool beyond the
// caller; each helper that takes the offer takes items until none is left
// or a task has failed. The caller takes items too, withdraws the offers
// still open once the items are gone and waits for the helpers that took
// one. A worker looks for offers for a short while before it sleeps
// (kLinger), so that the loops of one calculation, a few tens of
// microseconds apart, find it awake; a pool that spun or yielded on
// through the gaps between calculations doubled and tripled the CPU time of
// a run for a few percent of its time.
#include "npu-utils/src/parallel/parallel_for_each.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <thread>

// ThreadSanitizer's annotations, present only in a binary linked with it.
extern "C" {
[[gnu::weak]] void __tsan_acquire(void* address);
[[gnu::weak]] void __tsan_release(void* address);
}

namespace npu_utils {
namespace detail {

void hand_over(void* loop) {
  if (__tsan_release != nullptr) __tsan_release(loop);
}

void take_over(void* loop) {
  if (__tsan_acquire != nullptr) __tsan_acquire(loop);
}

namespace {

// How long an idle worker (and a caller waiting for its helpers) looks for
// work before it sleeps.
constexpr auto kLinger = std::chrono::microseconds(20);

// The threads a loop may use where no with_parallel_threads says: the
// process's allowed cores.
int allowed_cores() {
  static const int cores = [] {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
  }();
  return cores;
}

// The threads of the innermost with_parallel_threads on this thread, or of
// the loop whose helper this thread runs (0: the default).
thread_local int pool_threads = 0;

int threads_here() {
  return pool_threads > 0 ? pool_threads : allowed_cores();
}

// One loop's shared state. The error and the exception are written by the
// task that claims them first and read after the helpers have ended.
struct Loop {
  Loop(const LoopStep& s, int t) : step(s), threads(t) {}

  const LoopStep& step;
  const int threads;
  std::atomic<bool> stop{false};
  std::atomic<bool> error_claimed{false};
  std::optional<Error> error;
  std::atomic<bool> exception_claimed{false};
  std::exception_ptr exception;
  // Helpers that took an offer and have not ended (under the pool's lock).
  int helping = 0;
  std::atomic<bool> helped{false};
  std::condition_variable ended;

  void record(Error e) {
    if (!error_claimed.exchange(true, std::memory_order_acq_rel)) error = std::move(e);
    stop.store(true, std::memory_order_release);
  }
  void record(std::exception_ptr e) {
    if (!exception_claimed.exchange(true, std::memory_order_acq_rel)) exception = std::move(e);
    stop.store(true, std::memory_order_release);
  }
};

void take_items(Loop& loop) {
  while (!loop.stop.load(std::memory_order_acquire)) {
    try {
      std::optional<Result<void>> done = loop.step();
      if (!done) break;
      if (!*done) loop.record(std::move(*done).error());
    } catch (...) {
      loop.record(std::current_exception());
    }
  }
}

// Spins until `ready` holds or kLinger has passed; whether it held.
template <typename Ready>
bool linger(Ready&& ready) {
  const auto until = std::chrono::steady_clock::now() + kLinger;
  for (int i = 0;; ++i) {
    if (ready()) return true;
    if ((i & 63) == 63 && std::chrono::steady_clock::now() >= until) return false;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

class Pool {
 public:
  // Never destroyed: its workers may still sleep in it while the process
  // ends. The hand-over orders its construction before every use where the
  // guard's check is not instrumented.
  static Pool& get() {
    static Pool* const pool = [] {
      auto* made = new Pool();
      hand_over(made);
      return made;
    }();
    take_over(pool);
    return *pool;
  }

  // Starts workers until there are `helpers` at least, then offers as many
  // helpers of `loop` as there are workers, up to `helpers`. A thread the
  // process cannot start (at its limit of threads or memory) leaves the
  // pool smaller; the caller takes the items no helper takes.
  void offer(Loop& loop, int helpers) {
    UniqueLock hold(lock_);
    while (workers_ < helpers && start_worker()) ++workers_;
    helpers = std::min(helpers, workers_);
    for (int i = 0; i < helpers; ++i) offers_.push_back(&loop);
    open_.fetch_add(helpers, std::memory_order_release);
    const int sleeping = std::min(sleeping_, helpers);
    hold.unlock();
    for (int i = 0; i < sleeping; ++i) woken_.notify_one();
  }

  // Withdraws the offers of `loop` no helper took and waits for the helpers
  // that took one to end.
  void finish(Loop& loop) {
    UniqueLock hold(lock_);
    const auto before = offers_.size();
    std::erase(offers_, &loop);
    open_.fetch_sub(static_cast<int>(before - offers_.size()), std::memory_order_relaxed);
    if (loop.helping == 0) return;
    hold.unlock();
    linger([&] { return !loop.helped.load(std::memory_order_acquire); });
    hold.lock();
    loop.ended.wait(hold.native(), [&] { return loop.helping == 0; });
  }

 private:
  bool start_worker() {
    try {
      std::thread([this] { work(); }).detach();
      return true;
    } catch (const std::exception&) {  // std::system_error, std::bad_alloc
      return false;
    }
  }

  void work() {
    pthread_setname_np(pthread_self(), "oskavel-loops");
    UniqueLock hold(lock_);
    for (;;) {
      if (offers_.empty()) {
        hold.unlock();
        linger([&] { return open_.load(std::memory_order_acquire) > 0; });
        hold.lock();
        ++sleeping_;
        woken_.wait(hold.native(), [&]() REQUIRES(lock_) { return !offers_.empty(); });
        --sleeping_;
      }
      Loop& loop = *offers_.front();
      offers_.pop_front();
      open_.fetch_sub(1, std::memory_order_relaxed);
      ++loop.helping;
      loop.helped.store(true, std::memory_order_relaxed);
      hold.unlock();
      pool_threads = loop.threads;
      take_items(loop);
      pool_threads = 0;
      hold.lock();
      if (--loop.helping == 0) {
        loop.helped.store(false, std::memory_order_release);
        loop.ended.notify_all();
      }
    }
  }

  Mutex lock_;
  std::condition_variable woken_;
  std::deque<Loop*> offers_ GUARDED_BY(lock_);
  // offers_.size(), read without the lock by lingering workers.
  std::atomic<int> open_{0};
  int workers_ GUARDED_BY(lock_) = 0;
  int sleeping_ GUARDED_BY(lock_) = 0;
};

}  // namespace

Result<void> run_parallel_loop(const LoopStep& step, std::size_t items) {
  const int threads = threads_here();
  Loop loop(step, threads);
  // A helper beyond the items would find none.
  const auto helpers = static_cast<int>(
      std::min<std::size_t>(static_cast<std::size_t>(threads - 1), items > 0 ? items - 1 : 0));
  if (helpers <= 0) {
    take_items(loop);
  } else {
    Pool& pool = Pool::get();
    pool.offer(loop, helpers);
    take_items(loop);
    pool.finish(loop);
  }
  if (loop.exception) std::rethrow_exception(loop.exception);
  if (loop.error) return std::unexpected(std::move(*loop.error));
  return {};
}

void run_in_arena(int threads, const std::function<void()>& body) {
  struct Restore {
    int before;
    ~Restore() { pool_threads = before; }
  } restore{pool_threads};
  pool_threads = threads < 1 ? 1 : threads;
  body();
}

}  // namespace detail

int parallel_threads() {
  return detail::threads_here();
}

}  // namespace npu_utils

// A bounded pool for blocking jobs (admission, CPU tasks, operand
// submission): threads are started on demand up to a limit and leave after
// an idle spell, so an idle runtime holds no pool thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "npu-utils/src/mutex.h"
#include "oskavel-rt-core/src/async_runtime/spin.h"

namespace oskavel_rt_core::async_runtime {

class BlockingPool {
 public:
  using Job = std::move_only_function<void()>;
  // Starts a detached thread running its argument; throws std::system_error
  // when the system gives no thread.
  using ThreadStart = std::function<void(std::function<void()>)>;

  // `max_threads` must be at least 1; threads are named `thread_name`.
  BlockingPool(std::size_t max_threads, std::string thread_name,
               std::chrono::milliseconds keep_alive = std::chrono::seconds(10),
               ThreadStart start_thread = start_detached);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues a job; false once the pool is stopping (the job is dropped).
  // Throws std::system_error, the job dropped unrun, when it needs a new
  // thread, the system gives none, and no pool thread is left to run it.
  bool submit(Job job);
  // Runs the queued jobs to completion, then joins every thread. Idempotent.
  void shutdown();

  std::size_t thread_count() const;
  std::size_t max_threads() const { return max_threads_; }
  // Jobs running now, by a lock-free look.
  std::size_t running() const { return running_.load(std::memory_order_relaxed); }
  // No job queued nor running, by a lock-free look (a job that has just
  // posted its result may still count as running for a moment).
  bool idle() const {
    return queued_.load(std::memory_order_acquire) == 0 &&
           running_.load(std::memory_order_acquire) == 0;
  }

 private:
  struct Queued {
    std::uint64_t id;
    Job job;
  };

  static void start_detached(std::function<void()> body);
  void worker_main();
  // After a failed start: gives the thread's count back, and takes the job
  // back out unless another thread runs it; true if it was taken back.
  bool withdraw_after_failed_start(std::uint64_t id);

  const std::size_t max_threads_;
  const std::string thread_name_;
  const std::chrono::milliseconds keep_alive_;
  const ThreadStart start_thread_;
  mutable npu_utils::Mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable exited_;
  std::deque<Queued> jobs_ GUARDED_BY(mutex_);
  std::uint64_t next_id_ GUARDED_BY(mutex_) = 0;
  std::atomic<std::size_t> queued_{0};   // jobs_.size(), read by polling threads
  std::atomic<std::size_t> running_{0};  // jobs taken and not yet returned
  std::size_t threads_ GUARDED_BY(mutex_) = 0;
  std::size_t idle_ GUARDED_BY(mutex_) = 0;      // waiting for a job, polling or parked
  std::size_t spinning_ GUARDED_BY(mutex_) = 0;  // polling before parking (at most one)
  bool stopping_ GUARDED_BY(mutex_) = false;
};

}  // namespace oskavel_rt_core::async_runtime

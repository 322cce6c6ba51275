// The blocking pool's threads: started when a job finds no idle thread and
// the limit allows, detached, counted, and waited for at shutdown.
#include "oskavel-rt-core/src/async_runtime/blocking_pool.h"

#include "oskavel-rt-core/src/async_runtime/spin.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "npu-utils/src/invariant.h"
#include "oskavel-telemetry/src/tracing.h"

namespace oskavel_rt_core::async_runtime {

namespace {

// Most idle threads polling at once: more would only take cores from the
// threads that produce the jobs.
constexpr std::size_t kMaxPolling = 2;

}  // namespace

BlockingPool::BlockingPool(std::size_t max_threads, std::string thread_name,
                           std::chrono::milliseconds keep_alive, ThreadStart start_thread)
    : max_threads_(max_threads),
      thread_name_(std::move(thread_name)),
      keep_alive_(keep_alive),
      start_thread_(std::move(start_thread)) {
  if (max_threads_ == 0) npu_utils::invariant_failed("a blocking pool needs at least one thread");
}

BlockingPool::~BlockingPool() {
  shutdown();
}

void BlockingPool::start_detached(std::function<void()> body) {
  // Detached: shutdown waits on the count, so a thread may end on its own
  // after an idle spell without anyone joining it.
  std::thread(std::move(body)).detach();
}

bool BlockingPool::submit(Job job) {
  bool start = false;
  bool wake = false;
  std::uint64_t id = 0;
  {
    npu_utils::MutexLock lock(mutex_);
    if (stopping_) return false;
    id = next_id_++;
    jobs_.push_back({id, std::move(job)});
    queued_.store(jobs_.size(), std::memory_order_release);
    // More queued jobs than idle threads to take them: one more thread. A
    // polling thread takes a job without being woken, so only jobs beyond the
    // pollers wake a parked one.
    if (jobs_.size() > idle_ && threads_ < max_threads_) {
      ++threads_;
      start = true;
    }
    wake = jobs_.size() > spinning_ && idle_ > spinning_;
  }
  if (wake) wake_.notify_one();
  if (!start) return true;
  try {
    start_thread_([this] { worker_main(); });
  } catch (const std::system_error& e) {
    // Queued already: a thread of the pool may have taken it, and would then
    // finish it. Only a job no thread can run is taken back and reported, so
    // that its awaiter is resumed once.
    if (withdraw_after_failed_start(id)) throw;
    OSK_WARN("oskavel_rt_core::async_runtime",
             "a blocking job waits for a running thread: no new one could start: {}", e.what());
  }
  return true;
}

bool BlockingPool::withdraw_after_failed_start(std::uint64_t id) {
  npu_utils::MutexLock lock(mutex_);
  if (--threads_ == 0) exited_.notify_all();
  if (threads_ != 0) return false;
  auto queued = std::ranges::find(jobs_, id, &Queued::id);
  if (queued == jobs_.end()) return false;  // run already
  jobs_.erase(queued);
  queued_.store(jobs_.size(), std::memory_order_release);
  return true;
}

void BlockingPool::worker_main() {
  oskavel_telemetry::set_current_thread_name(thread_name_);
  SpinWindow spin;
  npu_utils::UniqueLock lock(mutex_);
  for (;;) {
    if (jobs_.empty()) {
      if (stopping_) break;
      ++idle_;
      // A job usually follows soon on the request path, one after each job
      // running now: idle threads poll for a short spell before parking, one
      // per running job up to a small cap (idle already, so no new thread is
      // started; counted as polling, so no thread is woken for the job it
      // will take).
      const auto started = std::chrono::steady_clock::now();
      if (spinning_ == 0 || spinning_ < std::min(kMaxPolling, threads_ - idle_)) {
        // The first poller takes the next job: its spell follows the gaps
        // between jobs. Another one is there for jobs side by side and keeps
        // the short spell (it mostly finds nothing).
        const bool first = spinning_ == 0;
        ++spinning_;
        lock.unlock();
        auto ready = [&] { return queued_.load(std::memory_order_acquire) != 0; };
        if (first) {
          spin.spin(ready);
        } else if (SpinPlace place; place) {
          spin_until(ready);
        }
        lock.lock();
        --spinning_;
        if (!jobs_.empty() || stopping_) {
          --idle_;
          continue;
        }
      }
      bool woke = wake_.wait_for(lock.native(), keep_alive_,
                                 [&]() REQUIRES(mutex_) { return !jobs_.empty() || stopping_; });
      --idle_;
      if (!woke) break;  // idle too long
      spin.parked(std::chrono::steady_clock::now() - started);
      continue;
    }
    Job job = std::move(jobs_.front().job);
    jobs_.pop_front();
    // Counted running before it leaves the queue's count: `idle` never sees
    // a job in neither.
    running_.fetch_add(1, std::memory_order_relaxed);
    queued_.store(jobs_.size(), std::memory_order_release);
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      OSK_ERROR("oskavel_rt_core::async_runtime", "a blocking job ended with an error: {}",
                e.what());
    } catch (...) {
      OSK_ERROR("oskavel_rt_core::async_runtime", "a blocking job ended with an error");
    }
    running_.fetch_sub(1, std::memory_order_release);
    job = nullptr;  // its captures go before the thread waits again
    lock.lock();
  }
  if (--threads_ == 0) exited_.notify_all();
}

void BlockingPool::shutdown() {
  npu_utils::UniqueLock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  exited_.wait(lock.native(), [&]() REQUIRES(mutex_) { return threads_ == 0; });
}

std::size_t BlockingPool::thread_count() const {
  npu_utils::MutexLock lock(mutex_);
  return threads_;
}

}  // namespace oskavel_rt_core::async_runtime

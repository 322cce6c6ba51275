// Names of the channel errors, and the asynchronous semaphore.
#include "oskavel-rt-core/src/channel/channel.h"

#include <pthread.h>

#include <algorithm>

#include <asio/async_result.hpp>

#include "npu-utils/src/mutex.h"
#include "oskavel-rt-core/src/channel/select.h"
#include "oskavel-rt-core/src/channel/semaphore.h"

namespace oskavel_rt_core::channel {

namespace detail {

// Initialises the native handle again with the adaptive type, so it must run before any thread can
// lock the mutex; State calls it from its constructor.
void spin_before_sleeping(npu_utils::Mutex& mutex) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
  pthread_mutex_init(mutex.native().native_handle(), &attr);
  pthread_mutexattr_destroy(&attr);
}
namespace {
// Null until a runtime registers its form; resume_on then falls back to asio::defer.
std::atomic<QueueResumption> g_queue_resumption{nullptr};
std::atomic<RunResumption> g_run_resumption{nullptr};
}  // namespace

// The two stores are separate, so a concurrent reader may see the queue form set while the run
// form is still null.
void set_resumptions(QueueResumption queue, RunResumption run) {
  g_queue_resumption.store(queue, std::memory_order_release);
  g_run_resumption.store(run, std::memory_order_release);
}

QueueResumption queue_resumption() {
  return g_queue_resumption.load(std::memory_order_acquire);
}

RunResumption run_resumption() {
  return g_run_resumption.load(std::memory_order_acquire);
}

ParkedAwait::ParkedAwait() : ParkedOp(&resume_handler) {}
ParkedAwait::~ParkedAwait() = default;

void ParkedAwait::hold(AwaitHandler handler) {
  // Read before the next line moves the handler away, since the slot is looked up through it.
  auto slot = asio::get_associated_cancellation_slot(handler);
  handler_.emplace(std::move(handler));
  if (slot.is_connected())
    slot.assign([this](asio::cancellation_type) {
      // Losing the claim means a wake already resumes the coroutine, so the cancellation does
      // nothing.
      if (claim()) resume(true);
    });
}

void ParkedAwait::resume_handler(ParkedOp& op) {
  auto& self = static_cast<ParkedAwait&>(op);
  // The handler leaves the node first: once it is queued, the coroutine may run on another thread
  // and destroy the frame holding the node, so nothing here touches `self` after that.
  AwaitHandler handler = std::move(*self.handler_);
  self.handler_.reset();
  auto ex = asio::get_associated_executor(handler);
  resume_on(ex, std::move(handler));
}

template class State<int>;
template class State<std::uint8_t>;
}  // namespace detail

asio::awaitable<void> wait_any(std::vector<Watchable> receivers) {
  // With no channel to watch, nothing would ever resume the coroutine.
  if (receivers.empty()) npu_utils::invariant_failed("wait_any needs at least one receiver");
  auto initiate = [receivers = std::move(receivers)](auto handler) mutable {
    std::vector<Watchable> targets = std::move(receivers);
    detail::watch_all(targets, std::move(handler));
  };
  return asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiate),
                                                                     asio::use_awaitable);
}

const char* to_string(RecvError e) {
  switch (e) {
    case RecvError::Empty:
      return "receiving on an empty channel";
    case RecvError::Timeout:
      return "timed out waiting on channel";
    case RecvError::Disconnected:
      return "receiving on a closed channel";
    case RecvError::Cancelled:
      return "receiving cancelled";
  }
  return "receiving on a closed channel";
}

const char* to_string(SendFailure e) {
  switch (e) {
    case SendFailure::Full:
      return "sending on a full channel";
    case SendFailure::Disconnected:
      return "sending on a closed channel";
    case SendFailure::Cancelled:
      return "sending cancelled";
  }
  return "sending on a closed channel";
}

AsyncSemaphore::AsyncSemaphore(std::uint64_t permits) : shared_(std::make_shared<Shared>()) {
  shared_->permits = std::min(permits, kMaxPermits);
}

AsyncSemaphore::TryAcquire AsyncSemaphore::try_acquire(std::uint64_t n) {
  npu_utils::MutexLock lock(shared_->mutex);
  if (shared_->closed) return TryAcquire::Closed;
  // All or nothing: with 2 permits left, a request for 3 gets NoPermits and the 2 stay.
  if (shared_->permits < n) return TryAcquire::NoPermits;
  shared_->permits -= n;
  return TryAcquire::Acquired;
}

namespace {

// A free coroutine with by-value parameters and a named initiation (g++ 12
// mishandles temporaries inside co_await expressions).
asio::awaitable<bool> acquire_loop(std::shared_ptr<AsyncSemaphore::Shared> shared,
                                   std::uint64_t n) {
  auto park = [shared, n](auto handler) {
    npu_utils::UniqueLock lock(shared->mutex);
    // Checked again under the lock that guards the list: permits added or a close between the
    // loop's check and this point would otherwise go unnoticed and leave the waiter parked.
    if (shared->closed || shared->permits >= n) {
      lock.unlock();
      detail::make_waker(std::move(handler))();
      return;
    }
    shared->waiters.push_back(detail::make_waker(std::move(handler)));
  };
  // A wake reserves no permits, so each round competes anew. There is no queue order: a waiter for
  // 5 permits can be overtaken repeatedly by waiters for 1.
  for (;;) {
    {
      npu_utils::MutexLock lock(shared->mutex);
      if (shared->closed) co_return false;
      if (shared->permits >= n) {
        shared->permits -= n;
        co_return true;
      }
    }
    // The lock's scope has ended by here; held across the suspension, it would block the threads
    // that add permits.
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(park, asio::use_awaitable);
  }
}

}  // namespace

asio::awaitable<bool> AsyncSemaphore::acquire(std::uint64_t n) {
  // The coroutine gets its own shared_ptr, so the state outlives the semaphore object while a
  // waiter is suspended.
  return acquire_loop(shared_, n);
}

void AsyncSemaphore::add_permits(std::uint64_t n) {
  std::vector<detail::Waker> wake;
  {
    npu_utils::MutexLock lock(shared_->mutex);
    // Capping n before adding bounds the sum at twice kMaxPermits, however large n is.
    shared_->permits = std::min(kMaxPermits, shared_->permits + std::min(n, kMaxPermits));
    // Mostly nobody waits (a lock given back uncontended): the list keeps
    // its room instead of going to this thread and being freed here.
    if (shared_->waiters.empty()) return;
    wake.swap(shared_->waiters);
  }
  // Every waiter is woken, whatever number it needs; those that find too few permits park again.
  // Runs after the lock is released, as wakers must.
  detail::wake_all(wake);
}

void AsyncSemaphore::close() {
  std::vector<detail::Waker> wake;
  {
    npu_utils::MutexLock lock(shared_->mutex);
    // Permits are left as they are, so available() may still report some while every acquire
    // fails: closed is tested first.
    shared_->closed = true;
    wake.swap(shared_->waiters);
  }
  detail::wake_all(wake);
}

std::uint64_t AsyncSemaphore::available() const {
  npu_utils::MutexLock lock(shared_->mutex);
  return shared_->permits;
}

bool AsyncSemaphore::is_closed() const {
  npu_utils::MutexLock lock(shared_->mutex);
  return shared_->closed;
}

}  // namespace oskavel_rt_core::channel

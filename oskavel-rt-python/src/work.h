// Native work handed to Python: an awaitable on the shared runtime whose
// outcome is a Python object or a Python error, run to completion either by
// a blocked Python thread (`block_on`) or for an asyncio future
// (`run_as_awaitable`). The work owns its state: a caller that stops waiting
// (a signal, a cancelled future) asks it to stop and leaves it to finish.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>

#include "npu-utils/src/mutex.h"
#include "npu-utils/src/thread_annotations.h"
#include "oskavel-rt-python/src/errors.h"
#include "oskavel-rt-python/src/gil.h"
#include "oskavel-rt-python/src/shared_runtime.h"

namespace oskavel_rt_python {

template <typename T>
using PyResult = std::expected<T, PyErrValue>;
using PyOutcome = PyResult<PyRef>;
using Work = asio::awaitable<PyOutcome>;

// How work that watches for it is asked to stop, from any thread (a flag
// it looks at, a stop it waits on); called once or more.
using Abandon = std::function<void()>;

// What a waiter and its work share.
class WorkSlot : public std::enable_shared_from_this<WorkSlot> {
 public:
  WorkSlot() : strand_(asio::make_strand(shared_executor())) {}
  // A slot no work runs on and nobody cancels (a future completed from the
  // loop's thread): it needs no strand.
  struct NoWork {};
  explicit WorkSlot(NoWork) {}
  virtual ~WorkSlot() = default;

  asio::strand<asio::any_io_executor>& strand() { return *strand_; }
  asio::cancellation_slot cancellation_slot() { return signal_.slot(); }
  // Asks the work to stop (from any thread): in the work's own way when it
  // has one (`abandon`), else by cancelling its wait.
  void cancel();
  Abandon abandon;
  void finish();
  bool done() const { return done_.load(std::memory_order_acquire); }
  // Waits until done, spinning first only where the runtime's wait policy
  // says so (spin.h), else parking at once; false when the deadline passed
  // first.
  bool wait_until(std::chrono::steady_clock::time_point deadline);

  std::exception_ptr failure;

 private:
  std::optional<asio::strand<asio::any_io_executor>> strand_;
  asio::cancellation_signal signal_;
  std::atomic<bool> done_{false};
  // Held for done_'s store and the wait for it; guards no member.
  npu_utils::Mutex mutex_;
  std::condition_variable cv_;
  // When the waiter first looked (one waiting thread at a time); unset before.
  std::chrono::steady_clock::time_point waiting_since_{};
};

template <typename T>
struct TypedSlot : WorkSlot {
  std::optional<T> value;
};

template <typename T>
asio::awaitable<void> run_into_slot(std::shared_ptr<TypedSlot<T>> slot, asio::awaitable<T> work) {
  try {
    slot->value.emplace(co_await std::move(work));
  } catch (...) {
    slot->failure = std::current_exception();
  }
  slot->finish();
}

template <typename T>
std::shared_ptr<TypedSlot<T>> start_work(asio::awaitable<T> work) {
  auto slot = std::make_shared<TypedSlot<T>>();
  asio::co_spawn(slot->strand(), run_into_slot<T>(slot, std::move(work)),
                 asio::bind_cancellation_slot(slot->cancellation_slot(), asio::detached));
  return slot;
}

// The failure of work that ended by an exception, as a Python error value.
PyErrValue failure_to_pyerr(std::exception_ptr failure);

// Waits for `slot` with the interpreter lock released (the lock must be
// held), running Python's signal handlers about once a second; an error a
// handler raises ends the wait (the work is asked to stop) and is returned.
std::optional<PyErrValue> wait_interruptibly(WorkSlot& slot);

// Runs `work` on the shared runtime and waits for it as above (in a forked
// process without the runtime's threads, fails at once instead).
template <typename T>
PyResult<T> block_on(asio::awaitable<T> work) {
  if (auto forked = forked_process_error()) return std::unexpected(std::move(*forked));
  auto slot = start_work<T>(std::move(work));
  if (auto interrupted = wait_interruptibly(*slot)) return std::unexpected(std::move(*interrupted));
  if (slot->failure) return std::unexpected(failure_to_pyerr(slot->failure));
  return std::move(*slot->value);
}

// The outcome of waited-for work.
inline PyOutcome flatten(PyResult<PyOutcome> r) {
  return TRY(std::move(r));
}

// The work's outcome as a new reference, or nullptr with the error set.
PyObject* outcome_to_python(PyOutcome outcome);

// An asyncio future of the event loop running in this thread (the lock must
// be held), completed on the loop's thread with the outcome of `work`;
// cancelling the future asks the work to stop. nullptr with the error set
// when no loop runs.
// `unclaimed`: given the outcome (whether it is a result, and the result or
// the exception; with the lock held, on the loop's thread) when the future
// was cancelled before it could take it, so nothing the work produced is
// lost.
using Unclaimed = std::function<void(bool ok, PyObject* value)>;
PyObject* run_as_awaitable(Work work, Abandon abandon = nullptr, Unclaimed unclaimed = nullptr);

// Work whose native outcome becomes a Python one on the loop's thread (the
// lock held) as its future is completed: the runtime's threads hand it over
// without taking the interpreter lock.
using Finish = std::move_only_function<PyOutcome()>;
using DeferredWork = asio::awaitable<Finish>;
PyObject* spawn_deferred_as_future(DeferredWork work);

// A future of the running loop that native code completes itself, from any
// thread, without work running on the shared runtime for it (a run sent
// within the call whose answer completes it where it is routed).
class NativeFuture {
 public:
  // A new future and its completion (the lock must be held); a null future
  // with the error set when no loop runs. Cancelling the future calls what
  // `set_abandon` gave, if anything.
  static std::pair<PyRef, NativeFuture> make();
  // The completion of `future`, made by loop_future() within this call and
  // not handed out yet; nullopt with the error set when making it failed.
  static std::optional<NativeFuture> of(PyRef loop, const PyRef& future);

  // From any thread, once: the outcome, made into Python objects on the
  // loop's thread.
  void complete(Finish finish) const;
  // Runs `work` on the shared runtime and completes the future with its
  // outcome; cancelling the future cancels the work's wait.
  void complete_with(DeferredWork work) const;
  // What cancelling the future asks for (the lock held, on the loop's thread).
  void set_abandon(Abandon abandon) const;

 private:
  explicit NativeFuture(std::shared_ptr<WorkSlot> link) : link_(std::move(link)) {}
  std::shared_ptr<WorkSlot> link_;  // the future's link
};

// The event loop running in this thread (the lock must be held); null with
// the error set when none runs.
PyRef running_event_loop();

// Tasks for an event loop's thread, queued from any thread without the lock:
// each runs there with the lock held, in order with the completions of the
// loop's futures, through the descriptor the loop watches (one wake-up for
// every item queued before the loop reads it).
using LoopTask = std::move_only_function<void()>;
class LoopTasks {
 public:
  LoopTasks() = default;
  // Those of `loop` (on its thread, the lock held); empty for a loop that
  // watches no descriptor.
  static LoopTasks of(PyObject* loop);
  explicit operator bool() const { return inbox_ != nullptr; }
  bool operator==(const LoopTasks& other) const { return inbox_ == other.inbox_; }

  // From any thread.
  void post(LoopTask task) const;
  // On the loop's thread (the lock held): run on the loop's next turn,
  // without a wake-up.
  void post_soon(LoopTask task, PyObject* loop) const;

 private:
  explicit LoopTasks(std::shared_ptr<void> inbox) : inbox_(std::move(inbox)) {}
  std::shared_ptr<void> inbox_;  // the loop's inbox (in work.cpp)
};

// A new future of the running loop and the loop (the lock must be held);
// a null future with the error set when no loop runs.
std::pair<PyRef, PyRef> loop_future();
// Gives `future` its outcome now (the lock held); false with the error set
// when that failed.
bool set_outcome(PyObject* future, PyOutcome outcome);
// Whether `future` is done (cancelled, for one nobody completed yet); an
// error counts as done (the lock held).
bool future_done(const PyRef& future);

// A future of the running loop (the lock must be held) holding `outcome`
// already: for work done within the call.
PyObject* finished_future(PyOutcome outcome);
// A future of the running loop completed with `outcome` on the loop's next
// turn, so a caller may still cancel it first; then the outcome goes to
// `unclaimed` as for run_as_awaitable. Awaited on the loop's thread before
// that turn, it is completed at its await (nothing can cancel it then).
PyObject* future_completed_soon(PyOutcome outcome, Unclaimed unclaimed);

}  // namespace oskavel_rt_python

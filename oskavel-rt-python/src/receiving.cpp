// Receiving from a queue: the awaitable and the blocking receive (none
// loses a request to a caller that stopped waiting), the receive time-out
// argument, and a finished request made into its Python result.
#include <cmath>
#include <deque>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <fmt/format.h>

#include "npu-utils/src/mutex.h"
#include "npu-utils/src/thread_annotations.h"
#include "oskavel-rt-python/src/class_methods.h"
#include "oskavel-rt-python/src/legacy_arrays.h"
#include "oskavel-rt-python/src/py_objects.h"
#include "oskavel-rt-python/src/queue.h"

namespace oskavel_rt_python {
namespace {

using Raw = oskavel_rt_core::session::RawRecvOutcome;
using Kind = Raw::Kind;

std::optional<Received> to_received(Raw raw) {
  if (raw.kind == Kind::Ended) return std::nullopt;
  Received r;
  if (raw.context) r.tag = TagCodec::decode(raw.context->bytes());
  r.outputs = std::move(raw.outputs);
  if (raw.kind == Kind::Failed) r.error = std::move(raw.error);
  return r;
}

// An answer made for an earlier caller that cancelled (the lock must be held).
std::optional<PyOutcome> take_unclaimed(ReceiverState& st) {
  if (st.unclaimed.empty()) return std::nullopt;
  ReceiverState::Unclaimed u = std::move(st.unclaimed.front());
  st.unclaimed.pop_front();
  if (u.ok) return PyOutcome(std::move(u.value));
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(u.value.get())), u.value.get());
  return PyOutcome(std::unexpected(PyErrValue::fetch()));
}

// The answer a receive left stashed (lock held), oldest first.
std::optional<Raw> take_stashed(ReceiverState& st) {
  if (st.stash.empty()) return std::nullopt;
  Raw raw = std::move(st.stash.front());
  st.stash.pop_front();
  return raw;
}

// A stashed answer, else what the core receiver holds now (TimedOut: nothing
// yet; Ended once it has gone). Lock held.
Raw take_ready(ReceiverState& st) {
  if (auto stashed = take_stashed(st)) return std::move(*stashed);
  return st.core ? st.core->try_recv_raw() : Raw{};
}

// A receive on the calling thread (lock released), bounded by `timeout`,
// running the signal handlers about once a second.
std::expected<std::optional<Received>, PyErrValue> receive_blocking(
    ReceiverState& st, std::optional<std::chrono::nanoseconds> timeout) {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline;
  if (timeout) {
    const auto now = Clock::now();
    if (*timeout < Clock::time_point::max() - now) deadline = now + *timeout;
  }
  while (st.lock->try_acquire() != oskavel_rt_core::channel::AsyncSemaphore::TryAcquire::Acquired)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  LockHold hold{st.lock};
  for (;;) {
    if (auto stashed = take_stashed(st)) return to_received(std::move(*stashed));
    if (!st.core) return std::optional<Received>();
    std::chrono::nanoseconds wait = std::chrono::seconds(1);
    if (deadline)
      wait = std::max(std::chrono::nanoseconds(0),
                      std::min(wait, std::chrono::nanoseconds(*deadline - Clock::now())));
    Raw raw = st.core->recv_raw_blocking(wait);
    if (raw.kind != Kind::TimedOut) return to_received(std::move(raw));
    if (deadline && Clock::now() >= *deadline)
      return std::unexpected(
          PyErrValue::builtin(PyExc_TimeoutError, "Receiver has been timed out"));
    std::optional<PyErrValue> interrupted;
    {
      GilTakenBack taken;
      if (PyErr_CheckSignals() != 0) interrupted = PyErrValue::fetch();
    }
    if (interrupted) return std::unexpected(std::move(*interrupted));
  }
}

using oskavel_rt_core::channel::AsyncSemaphore;
using oskavel_rt_core::channel::detail::SelectWaiter;

// A received answer (or the end) as the result of a receive: with
// `end_marker`, the end is StopAsyncIteration.
PyOutcome python_answer(const ReceiverValue& v, Raw raw, bool end_marker) {
  PyOutcome out = received_to_python(v, to_received(std::move(raw)), end_marker, false);
  if (end_marker && out && !*out)
    return std::unexpected(PyErrValue::builtin(PyExc_StopAsyncIteration, ""));
  return out;
}

}  // namespace

// Awaitable receives waiting on an event loop for their answers, in the
// order of their calls. None holds a thread or a coroutine: a watch on the
// receiver's queue, woken by the thread that queues an answer, has the
// loop's thread take the answers queued by then and complete the waiting
// futures itself, so a batch of answers costs the loop one wake-up and the
// runtime's threads no interpreter lock. A receive cancelled while it waits
// takes nothing. All but `watch` is touched with the interpreter lock held,
// on the loop's thread.
struct AsyncReceives {
  struct Waiting {
    PyRef future;
    bool end_marker = false;
  };
  std::deque<Waiting> waiting;
  PyRef loop;                          // the loop they wait on
  LoopTasks tasks;                     // its tasks; empty: it watches no descriptor
  std::optional<ReceiverValue> value;  // for the answers' conversion, without its state
  // A group wait is on: the receives are served when its time is up, with
  // every answer queued by then (see await_answers).
  bool grouping = false;
  // Since when the receives wait for answers (a group or the watch), unless
  // served since.
  std::optional<std::chrono::steady_clock::time_point> waiting_since;
  // The watch set on the queue (a close wakes it from the runtime's threads).
  npu_utils::Mutex mutex;
  std::shared_ptr<SelectWaiter> watch GUARDED_BY(mutex);
};

std::shared_ptr<AsyncReceives> make_async_receives() {
  return std::make_shared<AsyncReceives>();
}

namespace {

void serve_waiting(const std::shared_ptr<ReceiverState>& state);

// Serves the receives waiting on the loop of `tasks`, when they still wait
// there.
LoopTask serve_task(std::weak_ptr<ReceiverState> weak, LoopTasks tasks) {
  return [weak = std::move(weak), tasks = std::move(tasks)] {
    auto state = weak.lock();
    if (state && state->async_receives->tasks == tasks) serve_waiting(state);
  };
}

void serve_soon(const std::shared_ptr<ReceiverState>& state) {
  AsyncReceives& a = *state->async_receives;
  a.tasks.post_soon(serve_task(state, a.tasks), a.loop.get());
}

// Woken by the thread that queued an answer, or that ended the queue.
class AnswerWatch final : public SelectWaiter {
 public:
  AnswerWatch(std::weak_ptr<ReceiverState> state, LoopTasks tasks)
      : state_(std::move(state)), tasks_(std::move(tasks)) {}

 private:
  void on_wake() override { tasks_.post(serve_task(state_, tasks_)); }
  std::weak_ptr<ReceiverState> state_;
  LoopTasks tasks_;
};

// Under the receiver's lock: true when the watch is set (it was, or is
// now), false when something is queued or the queue ended (look again).
bool arm_watch(const std::shared_ptr<ReceiverState>& state) {
  AsyncReceives& a = *state->async_receives;
  npu_utils::MutexLock lock(a.mutex);
  if (a.watch && !a.watch->fired()) return true;
  if (!state->core) return false;
  auto watch = std::make_shared<AnswerWatch>(state, a.tasks);
  if (!state->core->watch(watch)) return false;
  a.watch = std::move(watch);
  return true;
}

// The end of a group wait, on the loop's thread.
struct GroupWait {
  std::weak_ptr<ReceiverState> state;
  LoopTasks tasks;
};
void delete_group_wait(PyObject* capsule) {
  delete static_cast<GroupWait*>(PyCapsule_GetPointer(capsule, "oskavel.group_wait"));
}
PyObject* group_wait_over(PyObject* capsule, PyObject*) {
  auto* wait = static_cast<GroupWait*>(PyCapsule_GetPointer(capsule, "oskavel.group_wait"));
  auto state = wait != nullptr ? wait->state.lock() : nullptr;
  if (state && state->async_receives->tasks == wait->tasks && state->async_receives->grouping) {
    state->async_receives->grouping = false;
    serve_waiting(state);
  }
  PyErr_Clear();
  Py_RETURN_NONE;
}
PyMethodDef g_group_wait_def = {"_group_wait_over", reinterpret_cast<PyCFunction>(group_wait_over),
                                METH_NOARGS, nullptr};

// Many answers to come (as a blocking receive's groups, see QueueReceiver):
// the loop looks again after the group's time instead of being woken for
// each answer, and takes every answer queued by then. False when the loop
// refused the call.
bool start_group_wait(const std::shared_ptr<ReceiverState>& state, std::chrono::nanoseconds wait) {
  AsyncReceives& a = *state->async_receives;
  static PyObject* name = PyUnicode_InternFromString("call_later");
  PyRef capsule = PyRef::steal(
      PyCapsule_New(new GroupWait{state, a.tasks}, "oskavel.group_wait", &delete_group_wait));
  PyRef callback =
      capsule ? PyRef::steal(PyCFunction_New(&g_group_wait_def, capsule.get())) : PyRef();
  PyRef delay = PyRef::steal(PyFloat_FromDouble(std::chrono::duration<double>(wait).count()));
  PyRef handle;
  if (callback && delay && name != nullptr)
    handle = PyRef::steal(
        PyObject_CallMethodObjArgs(a.loop.get(), name, delay.get(), callback.get(), nullptr));
  if (!handle) {
    PyErr_Clear();
    return false;
  }
  a.grouping = true;
  return true;
}

// Under the receiver's lock, nothing queued for the waiting receives: true
// when they will be served again (a group wait, or the watch on the queue),
// false when something came meanwhile (look again).
bool await_answers(const std::shared_ptr<ReceiverState>& state) {
  AsyncReceives& a = *state->async_receives;
  if (a.grouping) return true;
  if (!a.waiting_since) a.waiting_since = std::chrono::steady_clock::now();
  if (state->core) {
    const std::size_t group = state->core->group_size();
    // Half the group's bound: about the time the group takes.
    if (group > 1 && start_group_wait(state, state->core->group_wait(group) / 2)) return true;
  }
  return arm_watch(state);
}

// The lock is held elsewhere (a close, a receive of another loop): the
// waiting receives are served once it is given back.
asio::awaitable<void> serve_after_lock(std::weak_ptr<ReceiverState> weak,
                                       std::shared_ptr<AsyncSemaphore> lock, LoopTasks tasks) {
  // Named before it is awaited (g++ 12 mishandles a temporary awaited in
  // a condition).
  auto acquire = lock->acquire();
  const bool acquired = co_await std::move(acquire);
  if (acquired) lock->add_permits(1);
  tasks.post(serve_task(std::move(weak), tasks));
}
void serve_when_unlocked(const std::shared_ptr<ReceiverState>& state) {
  asio::co_spawn(shared_executor(),
                 serve_after_lock(state, state->lock, state->async_receives->tasks),
                 asio::detached);
}

// Drops the receives at both ends whose callers stopped waiting (those
// between are passed over when served).
void drop_done(AsyncReceives& a) {
  while (!a.waiting.empty() && future_done(a.waiting.front().future)) a.waiting.pop_front();
  while (!a.waiting.empty() && future_done(a.waiting.back().future)) a.waiting.pop_back();
}

// Gives the waiting receives, in order, what is there for them: answers
// earlier receives kept, then the queue's. Once every answer taken by
// earlier receives has settled (one may still be kept for this one).
void serve_waiting(const std::shared_ptr<ReceiverState>& state) {
  ReceiverState& st = *state;
  AsyncReceives& a = *st.async_receives;
  drop_done(a);
  if (a.waiting.empty()) return;
  if (st.unsettled.load() > 0) {
    serve_soon(state);
    return;
  }
  if (st.lock->try_acquire() != AsyncSemaphore::TryAcquire::Acquired) {
    serve_when_unlocked(state);
    return;
  }
  LockHold hold{st.lock};
  if (a.waiting_since && st.core) {
    // The wait teaches the receiver the usual gap between answers, as a
    // blocking receive's waits do.
    if (const std::size_t queued = st.core->queued(); queued > 0)
      st.core->waited_for(std::chrono::steady_clock::now() - *a.waiting_since, queued);
  }
  a.waiting_since.reset();
  while (!a.waiting.empty()) {
    if (future_done(a.waiting.front().future)) {
      a.waiting.pop_front();
      continue;
    }
    const bool end_marker = a.waiting.front().end_marker;
    std::optional<PyOutcome> out = take_unclaimed(st);
    if (!out) {
      Raw raw = take_ready(st);
      if (raw.kind == Kind::TimedOut) {
        if (await_answers(state)) return;
        continue;
      }
      out = python_answer(*a.value, std::move(raw), end_marker);
    }
    PyRef future = std::move(a.waiting.front().future);
    a.waiting.pop_front();
    if (!set_outcome(future.get(), std::move(*out))) PyErr_WriteUnraisable(future.get());
  }
}

// Makes `loop` the one receives wait on; false while receives of another
// loop, still open, wait.
bool wait_on(AsyncReceives& a, PyRef loop) {
  if (!a.waiting.empty()) {
    static PyObject* name = PyUnicode_InternFromString("is_closed");
    PyRef closed = PyRef::steal(PyObject_CallMethodNoArgs(a.loop.get(), name));
    if (!closed) PyErr_Clear();
    if (closed.get() != Py_True) return false;
    a.waiting.clear();  // a closed loop's receives are never awaited again
  }
  a.tasks = LoopTasks::of(loop.get());
  a.loop = std::move(loop);
  a.grouping = false;
  a.waiting_since.reset();
  npu_utils::MutexLock lock(a.mutex);
  a.watch.reset();
  return true;
}

// A receive for a loop that watches no descriptor (or while another loop's
// receives wait): on the runtime, as recv_work.
py::object recv_on_runtime(const ReceiverValue& v, bool end_marker) {
  if (auto ready = recv_ready(v, end_marker)) return std::move(*ready);
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  auto claim = std::make_shared<Claim>(v.state);
  return future(
      recv_work(v, abandoned, claim, end_marker, Receiving(v.state)),
      [abandoned] { abandoned->store(true); }, keep_unclaimed(claim));
}

}  // namespace

void wake_waiting_receives(ReceiverState& st) {
  std::shared_ptr<SelectWaiter> watch;
  {
    npu_utils::MutexLock lock(st.async_receives->mutex);
    watch = st.async_receives->watch;
  }
  if (watch) watch->wake();
}

py::object recv_awaitable(const ReceiverValue& v, bool end_marker) {
  drain_released();
  require_runtime_threads();
  ReceiverState& st = *v.state;
  AsyncReceives& a = *st.async_receives;
  PyRef loop = running_event_loop();
  if (!loop) throw py::error_already_set();
  if (loop.get() != a.loop.get() && !wait_on(a, std::move(loop)))
    return recv_on_runtime(v, end_marker);
  if (!a.tasks) return recv_on_runtime(v, end_marker);
  drop_done(a);
  if (a.waiting.empty()) {
    if (auto ready = recv_ready(v, end_marker)) return std::move(*ready);
  }
  PyRef future = loop_future().first;
  if (!future) throw py::error_already_set();
  if (!a.value) a.value = ReceiverValue{v.outputs, v.model, v.contexts, nullptr};
  a.waiting.push_back({future.clone(), end_marker});
  if (st.unsettled.load() > 0 || !st.unclaimed.empty()) {
    serve_soon(v.state);
  } else if (st.lock->try_acquire() == AsyncSemaphore::TryAcquire::Acquired) {
    LockHold hold{st.lock};
    if (!st.stash.empty() || !await_answers(v.state)) serve_soon(v.state);
  } else {
    serve_when_unlocked(v.state);
  }
  return py::reinterpret_steal<py::object>(future.release());
}

// A finished receive whose caller cancelled goes to the next receive.
Unclaimed keep_unclaimed(std::shared_ptr<Claim> claim) {
  return [claim](bool ok, PyObject* value) {
    if (claim->holds()) claim->state().unclaimed.push_back({ok, PyRef::borrow(value)});
  };
}

// An awaitable receive, under the receiver's lock. Answers that earlier
// receives took come first: while one is on its way to its future it is
// waited for, since a future cancelled meanwhile keeps it for this receive.
// Only then is the queue read, so the receive never waits on the queue (nor
// reports its end) while an answer is kept back. A caller that stops
// waiting leaves what then arrives stashed for the next receive.
// `receiving` is only held: it marks the receive as running until it ends.
Work recv_work(ReceiverValue v, std::shared_ptr<std::atomic<bool>> abandoned,
               std::shared_ptr<Claim> claim, bool end_marker,
               [[maybe_unused]] Receiving receiving) {
  ReceiverState& st = *v.state;
  std::optional<Received> received;
  const bool locked = co_await st.lock->acquire();  // false: closed
  if (locked) {
    LockHold hold{st.lock};
    for (;;) {
      // A caller that stopped waiting takes nothing.
      if (abandoned->load()) co_return PyRef();
      if (st.unsettled.load() > 0) {
        co_await sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      {
        GilGate gate;
        if (!gate.entered()) co_return std::unexpected(interpreter_exiting_error());
        if (auto earlier = take_unclaimed(st)) {
          // Kept again should this caller cancel too.
          claim->hold();
          co_return std::move(*earlier);
        }
      }
      Raw raw;
      if (auto stashed = take_stashed(st)) {
        raw = std::move(*stashed);
      } else if (st.core) {
        raw = co_await st.core->recv_raw(std::chrono::milliseconds(100));
        if (raw.kind == Kind::TimedOut) continue;
        if (abandoned->load()) {
          if (raw.kind != Kind::Ended) st.stash.push_back(std::move(raw));
          co_return PyRef();
        }
      }
      // Held from before the lock goes until the answer has settled.
      if (raw.kind != Kind::Ended) claim->hold();
      received = to_received(std::move(raw));
      break;
    }
  }
  GilGate gate;
  if (!gate.entered()) co_return std::unexpected(interpreter_exiting_error());
  PyOutcome out = received_to_python(v, std::move(received), end_marker, false);
  if (end_marker && out && !*out)
    co_return std::unexpected(PyErrValue::builtin(PyExc_StopAsyncIteration, ""));
  co_return out;
}

std::optional<py::object> recv_ready(const ReceiverValue& v, bool end_marker) {
  ReceiverState& st = *v.state;
  if (st.receiving.load() > 0 || st.unsettled.load() > 0) return std::nullopt;
  if (st.lock->try_acquire() != oskavel_rt_core::channel::AsyncSemaphore::TryAcquire::Acquired)
    return std::nullopt;
  LockHold hold{st.lock};
  auto claim = std::make_shared<Claim>(v.state);
  std::optional<PyOutcome> out = take_unclaimed(st);
  if (out) {
    claim->hold();
  } else {
    Raw raw = take_ready(st);
    if (raw.kind == Kind::TimedOut) return std::nullopt;
    if (raw.kind != Kind::Ended) claim->hold();
    out = received_to_python(v, to_received(std::move(raw)), end_marker, false);
    if (end_marker && *out && !**out)
      out = std::unexpected(PyErrValue::builtin(PyExc_StopAsyncIteration, ""));
  }
  PyObject* f = future_completed_soon(std::move(*out), keep_unclaimed(claim));
  if (f == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(f);
}

namespace {

// A receive waited for with the lock released, answered as Python objects;
// with `end_marker` a closed queue ends an iteration instead of failing.
py::object receive_waiting(const ReceiverValue& v, std::optional<std::chrono::nanoseconds> timeout,
                           bool end_marker, bool legacy) {
  drain_released();
  require_runtime_threads();
  if (auto earlier = take_unclaimed(*v.state)) {
    if (!*earlier) throw_error(earlier->error());
    return py::reinterpret_steal<py::object>((*earlier)->release());
  }
  std::expected<std::optional<Received>, PyErrValue> r;
  {
    GilRelease released;
    r = receive_blocking(*v.state, timeout);
  }
  drain_released();
  if (!r) throw_error(r.error());
  auto out = received_to_python(v, std::move(*r), end_marker, legacy);
  if (!out) throw_error(out.error());
  if (!*out) {
    PyErr_SetNone(PyExc_StopIteration);
    throw py::error_already_set();
  }
  return py::reinterpret_steal<py::object>(out->release());
}

}  // namespace

py::object recv_blocking(const ReceiverValue& v, std::optional<std::chrono::nanoseconds> timeout,
                         bool legacy) {
  return receive_waiting(v, timeout, false, legacy);
}

py::object next_blocking(const ReceiverValue& v, bool legacy) {
  return receive_waiting(v, std::nullopt, true, legacy);
}

double timeout_number(py::handle timeout) {
  const double v = PyFloat_AsDouble(timeout.ptr());
  if (v == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    throw py::type_error(
        fmt::format("argument 'timeout': must be real number, not {}", type_name(timeout)));
  }
  return v;
}

std::optional<std::chrono::nanoseconds> timeout_arg(py::handle timeout) {
  if (timeout.is_none()) return std::nullopt;
  const double secs = timeout_number(timeout);
  if (!std::isfinite(secs) || secs < 0 || secs >= 18446744073709551616.0)
    throw py::value_error("`timeout` should not be negative or non-finite");
  const long double ns = std::nearbyint(static_cast<long double>(secs) * 1e9L);
  if (ns > static_cast<long double>(std::numeric_limits<std::int64_t>::max()))
    return std::chrono::nanoseconds::max();
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

PyOutcome received_to_python(const ReceiverValue& v, std::optional<Received> r, bool end_marker,
                             bool legacy) {
  if (!r) {
    if (end_marker) return PyRef();
    return std::unexpected(PyErrValue(&oskavel_runtime_error, "Receiver has been closed"));
  }
  if (r->error) {
    if (r->tag) v.contexts->discard(*r->tag);
    return std::unexpected(runtime_error_to_pyerr(*r->error));
  }
  PyRef context = r->tag ? v.contexts->remove(*r->tag) : PyRef::borrow(Py_None);
  if (!context) context = PyRef::borrow(Py_None);
  if (!legacy) {
    PyRef outputs = TRY(outputs_to_tensors(std::move(r->outputs), v.outputs));
    PyObject* tuple = PyTuple_Pack(2, context.get(), outputs.get());
    if (tuple == nullptr) return std::unexpected(PyErrValue::fetch());
    return PyRef::steal(tuple);
  }
  auto triples = TRY(pair_outputs(std::move(r->outputs), v.outputs));
  try {
    std::vector<py::object> arrays;
    std::vector<std::optional<std::string>> names;
    for (auto& t : triples) {
      names.push_back(t.desc.name);
      arrays.push_back(array_from_output(std::move(t)));
    }
    py::object pair = context_and_tensor_array(
        context.get(), pair_with_names(std::move(arrays), std::move(names)));
    return PyRef::steal(pair.release().ptr());
  } catch (py::error_already_set& e) {
    e.restore();
    return std::unexpected(PyErrValue::fetch());
  }
}

}  // namespace oskavel_rt_python

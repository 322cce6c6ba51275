// Receiving from a queue: the awaitable and the blocking receive (none
// loses a request to a caller that stopped waiting), the receive time-out
// argument, and a finished request made into its Python result.
#include <cmath>
#include <thread>

#include <fmt/format.h>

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
    if (!st.stash.empty()) {
      Raw raw = std::move(st.stash.front());
      st.stash.pop_front();
      return to_received(std::move(raw));
    }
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
    PyGILState_STATE gs = PyGILState_Ensure();
    std::optional<PyErrValue> interrupted;
    if (PyErr_CheckSignals() != 0) interrupted = PyErrValue::fetch();
    PyGILState_Release(gs);
    if (interrupted) return std::unexpected(std::move(*interrupted));
  }
}

}  // namespace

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
        if (!gate.entered()) co_return PyRef();
        if (auto earlier = take_unclaimed(st)) {
          // Kept again should this caller cancel too.
          claim->hold();
          co_return std::move(*earlier);
        }
      }
      Raw raw;
      if (!st.stash.empty()) {
        raw = std::move(st.stash.front());
        st.stash.pop_front();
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
  if (!gate.entered()) co_return PyRef();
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
    Raw raw;
    if (!st.stash.empty()) {
      raw = std::move(st.stash.front());
      st.stash.pop_front();
    } else if (st.core) {
      raw = st.core->try_recv_raw();
      if (raw.kind == Kind::TimedOut) return std::nullopt;
    }
    if (raw.kind != Kind::Ended) claim->hold();
    out = received_to_python(v, to_received(std::move(raw)), end_marker, false);
    if (end_marker && *out && !**out)
      out = std::unexpected(PyErrValue::builtin(PyExc_StopAsyncIteration, ""));
  }
  PyObject* f = future_completed_soon(std::move(*out), keep_unclaimed(claim));
  if (f == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(f);
}

py::object sync_recv(const ReceiverValue& v, std::optional<std::chrono::nanoseconds> timeout,
                     bool end_marker, bool legacy) {
  drain_released();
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

std::optional<std::chrono::nanoseconds> timeout_arg(py::handle timeout) {
  if (timeout.is_none()) return std::nullopt;
  const double secs = PyFloat_AsDouble(timeout.ptr());
  if (secs == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    throw py::type_error(
        fmt::format("argument 'timeout': must be real number, not {}", type_name(timeout)));
  }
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
  auto triples = pair_outputs(std::move(r->outputs), v.outputs);
  if (!triples) return std::unexpected(std::move(triples).error());
  try {
    py::object outputs;
    if (legacy) {
      std::vector<py::object> arrays;
      std::vector<std::optional<std::string>> names;
      for (auto& t : *triples) {
        names.push_back(t.desc.name);
        arrays.push_back(array_from_output(std::move(t)));
      }
      outputs = build_tensor_array(arrays, names);
    } else {
      outputs = to_pytensors(std::move(*triples));
    }
    PyObject* tuple = PyTuple_Pack(2, context.get(), outputs.ptr());
    if (tuple == nullptr) throw py::error_already_set();
    return PyRef::steal(tuple);
  } catch (py::error_already_set& e) {
    e.restore();
    return std::unexpected(PyErrValue::fetch());
  }
}

}  // namespace oskavel_rt_python

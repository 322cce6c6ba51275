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

// An awaitable receive; a caller that stops waiting leaves what then
// arrives stashed for the next receive.
asio::awaitable<std::optional<std::optional<Received>>> receive_async(
    std::shared_ptr<ReceiverState> st, std::shared_ptr<std::atomic<bool>> abandoned) {
  if (!co_await st->lock->acquire()) co_return std::optional<Received>();
  LockHold hold{st->lock};
  for (;;) {
    // A caller that stopped waiting takes nothing.
    if (abandoned->load()) co_return std::nullopt;
    if (!st->stash.empty()) {
      Raw raw = std::move(st->stash.front());
      st->stash.pop_front();
      co_return to_received(std::move(raw));
    }
    if (!st->core) co_return std::optional<Received>();
    Raw raw = co_await st->core->recv_raw(std::chrono::milliseconds(100));
    if (raw.kind == Kind::TimedOut) {
      if (abandoned->load()) co_return std::nullopt;
      continue;
    }
    if (abandoned->load()) {
      if (raw.kind != Kind::Ended) st->stash.push_back(std::move(raw));
      co_return std::nullopt;
    }
    co_return to_received(std::move(raw));
  }
}

// A result made for an earlier caller that cancelled (the lock must be held).
PyRef take_unclaimed(ReceiverState& st) {
  if (st.unclaimed.empty()) return {};
  PyRef r = std::move(st.unclaimed.front());
  st.unclaimed.pop_front();
  return r;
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
Unclaimed keep_unclaimed(std::shared_ptr<ReceiverState> st) {
  return [st](PyObject* value) {
    if (value != Py_None) st->unclaimed.push_back(PyRef::borrow(value));
  };
}

Work recv_work(ReceiverValue v, std::shared_ptr<std::atomic<bool>> abandoned, bool end_marker) {
  {
    GilGate gate;
    if (!gate.entered()) co_return PyRef();
    if (PyRef earlier = take_unclaimed(*v.state)) co_return earlier;
  }
  auto r = co_await receive_async(v.state, abandoned);
  if (!r) co_return PyRef();  // nobody waits any more
  GilGate gate;
  if (!gate.entered()) co_return PyRef();
  PyOutcome out = received_to_python(v, std::move(*r), end_marker, false);
  if (end_marker && out && !*out)
    co_return std::unexpected(PyErrValue::builtin(PyExc_StopAsyncIteration, ""));
  co_return out;
}

py::object sync_recv(const ReceiverValue& v, std::optional<std::chrono::nanoseconds> timeout,
                     bool end_marker, bool legacy) {
  drain_released();
  if (PyRef earlier = take_unclaimed(*v.state))
    return py::reinterpret_steal<py::object>(earlier.release());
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

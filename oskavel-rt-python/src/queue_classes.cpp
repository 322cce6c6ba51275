// The queue: the Submitter and Receiver classes in both forms, their
// receives (none loses a request to a caller that stopped waiting), the
// context table between them and their bounded closes.
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "oskavel-rt-python/src/errors.h"
#include "oskavel-rt-python/src/legacy_arrays.h"
#include "oskavel-rt-python/src/module.h"
#include "oskavel-rt-python/src/py_objects.h"
#include "oskavel-rt-python/src/runtime_api.h"
#include "oskavel-rt-python/src/shared_runtime.h"
#include "oskavel-telemetry/src/trace_output.h"

namespace oskavel_rt_python {
namespace {

using oskavel_rt_core::npu::HostBuffer;
using Raw = oskavel_rt_core::session::RawRecvOutcome;
using Kind = Raw::Kind;

// The error_already_set constructor picks up Python's current error, so the stored one has to be
// restored first. Python's lock must be held here.
[[noreturn]] void throw_error(const PyErrValue& e) {
  e.restore();
  throw py::error_already_set();
}

// Starts the work and hands its Python future to the caller. A null result must come with a Python
// error set, because that error is what gets thrown; otherwise the returned reference is owned
// here and is stolen, not counted again.
py::object future(Work w, std::shared_ptr<std::atomic<bool>> abandon = nullptr,
                  Unclaimed unclaimed = nullptr) {
  PyObject* f = spawn_as_future(std::move(w), std::move(abandon), std::move(unclaimed));
  if (f == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(f);
}

// A finished receive whose caller cancelled goes to the next receive.
Unclaimed keep_unclaimed(std::shared_ptr<ReceiverState> st) {
  // The state is captured by value, so it outlives a Receiver object that goes away before its
  // future ends. None is skipped because an answer is always a (context, outputs) tuple.
  return [st](PyObject* value) {
    if (value != Py_None) st->unclaimed.push_back(PyRef::borrow(value));
  };
}

// Gives the receiver's lock back when it goes.
struct LockHold {
  // Make a hold only after the acquire has succeeded: the destructor adds a permit unconditionally
  // for a non-null lock, and one that nobody took would let two receives or closes run at once. In
  // a coroutine the hold lives in its frame, so the permit stays taken across every co_await.
  std::shared_ptr<oskavel_rt_core::channel::AsyncSemaphore> lock;
  ~LockHold() {
    if (lock) lock->add_permits(1);
  }
};

// Turns a raw outcome into an answer, with an empty optional for the queue's end. Callers must
// deal with TimedOut first, since it would come out here as an answer without an error.
std::optional<Received> to_received(Raw raw) {
  if (raw.kind == Kind::Ended) return std::nullopt;
  Received r;
  // The tag is decoded for failed requests too, because received_to_python needs it to drop the
  // request's context from the table.
  if (raw.context) r.tag = TagCodec::decode(raw.context->bytes());
  r.outputs = std::move(raw.outputs);
  if (raw.kind == Kind::Failed) r.error = std::move(raw.error);
  return r;
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(d);
  co_await timer.async_wait(asio::use_awaitable);
}

// An awaitable receive; a caller that stops waiting leaves what then
// arrives stashed for the next receive.
asio::awaitable<std::optional<std::optional<Received>>> receive_async(
    std::shared_ptr<ReceiverState> st, std::shared_ptr<std::atomic<bool>> abandoned) {
  // The result has two levels. An empty outer optional means the caller stopped waiting; a filled
  // outer one with an empty inner one means the queue ended or the receiver was closed. A refused
  // acquire counts as closed.
  if (!co_await st->lock->acquire()) co_return std::optional<Received>();
  LockHold hold{st->lock};
  for (;;) {
    // A caller that stopped waiting takes nothing.
    if (abandoned->load()) co_return std::nullopt;
    // Stashed answers arrived before anything still in the queue, so they go first, oldest at the
    // front.
    if (!st->stash.empty()) {
      Raw raw = std::move(st->stash.front());
      st->stash.pop_front();
      co_return to_received(std::move(raw));
    }
    // receiver_close takes the core out under this same lock, so a receive that was waiting for
    // the lock finds it empty and reports the end.
    if (!st->core) co_return std::optional<Received>();
    // Waiting in slices of 100 ms lets a quiet queue notice an abandoned caller about ten times a
    // second. The receiver's lock stays held between slices, so later receives wait their turn
    // behind this one.
    Raw raw = co_await st->core->recv_raw(std::chrono::milliseconds(100));
    if (raw.kind == Kind::TimedOut) {
      if (abandoned->load()) co_return std::nullopt;
      continue;
    }
    // The caller may have gone while the answer was on its way. The answer has already left the
    // queue, so without the stash it would be lost; an end carries no answer and is not kept.
    if (abandoned->load()) {
      if (raw.kind != Kind::Ended) st->stash.push_back(std::move(raw));
      co_return std::nullopt;
    }
    co_return to_received(std::move(raw));
  }
}

// A result made for an earlier caller that cancelled (the lock must be held).
PyRef take_unclaimed(ReceiverState& st) {
  // These are finished Python results whose contexts have already left the table, so they are
  // handed out as they are, in the order they were kept. An empty PyRef means there is none.
  if (st.unclaimed.empty()) return {};
  PyRef r = std::move(st.unclaimed.front());
  st.unclaimed.pop_front();
  return r;
}

// Looks for a kept result first, then waits for a new answer, then converts it. The parameters are
// copies held by the coroutine, so the work does not depend on the Receiver object staying alive.
Work recv_work(ReceiverValue v, std::shared_ptr<std::atomic<bool>> abandoned, bool end_marker) {
  {
    // The block ends the gate before the co_await below; Python's lock must not be held while the
    // coroutine is suspended. If Python can't be entered, the work ends with an empty result.
    GilGate gate;
    if (!gate.entered()) co_return PyRef();
    if (PyRef earlier = take_unclaimed(*v.state)) co_return earlier;
  }
  auto r = co_await receive_async(v.state, abandoned);
  if (!r) co_return PyRef();  // nobody waits any more
  GilGate gate;
  if (!gate.entered()) co_return PyRef();
  // An empty PyRef comes back only for the queue's end with end_marker set, and the next step
  // turns it into StopAsyncIteration. Without end_marker the end is already the closed error
  // inside `out`.
  PyOutcome out = received_to_python(v, std::move(*r), end_marker, false);
  if (end_marker && out && !*out)
    co_return std::unexpected(PyErrValue::builtin(PyExc_StopAsyncIteration, ""));
  co_return out;
}

// A receive on the calling thread (lock released), bounded by `timeout`,
// running the signal handlers about once a second.
std::expected<std::optional<Received>, PyErrValue> receive_blocking(
    ReceiverState& st, std::optional<std::chrono::nanoseconds> timeout) {
  using Clock = std::chrono::steady_clock;
  // No deadline means waiting without limit. A timeout too large to add to the current time is
  // treated the same way, since the sum would overflow; nanoseconds::max(), which timeout_arg
  // gives for huge values, ends up here.
  std::optional<Clock::time_point> deadline;
  if (timeout) {
    const auto now = Clock::now();
    if (*timeout < Clock::time_point::max() - now) deadline = now + *timeout;
  }
  // This runs on the calling thread and is not a coroutine, so it can't await the lock and tries
  // for it every millisecond instead.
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
    // Each wait is at most one second and never negative. With a timeout of 2.5 s the waits are
    // about 1 s, 1 s and 0.5 s; with a timeout of 0 the queue is polled once with a wait of 0.
    if (deadline)
      wait = std::max(std::chrono::nanoseconds(0),
                      std::min(wait, std::chrono::nanoseconds(*deadline - Clock::now())));
    Raw raw = st.core->recv_raw_blocking(wait);
    // Answers, failures and the queue's end all leave here; only a timed-out slice goes on. The
    // deadline is checked after this, so an answer that is ready wins even when the time is up.
    if (raw.kind != Kind::TimedOut) return to_received(std::move(raw));
    if (deadline && Clock::now() >= *deadline)
      return std::unexpected(
          PyErrValue::builtin(PyExc_TimeoutError, "Receiver has been timed out"));
    // The caller released Python's lock, so it is taken again just for the signal check. If a
    // handler raises, as the default one for Ctrl-C does, the error is moved into a value before
    // the lock is given back, and it ends the receive.
    PyGILState_STATE gs = PyGILState_Ensure();
    std::optional<PyErrValue> interrupted;
    if (PyErr_CheckSignals() != 0) interrupted = PyErrValue::fetch();
    PyGILState_Release(gs);
    if (interrupted) return std::unexpected(std::move(*interrupted));
  }
}

// A conversion error travels in `inputs`, so it reaches the caller through the future and not at
// the call. The weak pointer keeps a submit that has not started from holding up a close; once the
// work runs, `core` is the share that submitter_close waits for.
Work submit_work(std::weak_ptr<CoreSubmitter> weak, PyResult<std::vector<PendingInput>> inputs,
                 PyRef context, std::shared_ptr<Contexts> contexts) {
  if (!inputs) co_return std::unexpected(std::move(inputs.error()));
  std::shared_ptr<CoreSubmitter> core = weak.lock();
  if (!core)
    co_return std::unexpected(PyErrValue(&oskavel_runtime_error, "Submitter has been closed"));
  // The context goes into the table before the request is sent, because its answer may be received
  // before this coroutine resumes. The tag sent with the request is the key that finds it again.
  const std::uint64_t tag = contexts->insert(std::move(context));
  std::vector<HostBuffer> buffers;
  for (auto& p : *inputs) buffers.push_back(std::move(p).into_buffer());
  auto r = co_await core->submit_encoded(std::move(buffers), TagCodec::encode(tag));
  if (!r) {
    // Never handed over: its context leaves the table.
    contexts->discard(tag);
    co_return std::unexpected(runtime_error_to_pyerr(r.error()));
  }
  co_return PyRef();
}

// Differs from submit_work in that the caller has already converted the inputs, checked the core
// and stored the context. This side only removes the context again if the request is refused.
Work submit_blocking_work(std::shared_ptr<CoreSubmitter> core, std::vector<PendingInput> inputs,
                          std::uint64_t tag, std::shared_ptr<Contexts> contexts) {
  std::vector<HostBuffer> buffers;
  for (auto& p : inputs) buffers.push_back(std::move(p).into_buffer());
  auto r = co_await core->submit_encoded(std::move(buffers), TagCodec::encode(tag));
  if (!r) {
    contexts->discard(tag);
    co_return std::unexpected(runtime_error_to_pyerr(r.error()));
  }
  co_return PyRef();
}

Work bool_work(asio::awaitable<bool> close) {
  // An asio awaitable does nothing until it is awaited, so the close starts here, when the spawned
  // work runs.
  const bool ok = co_await std::move(close);
  co_return PyRef::borrow(ok ? Py_True : Py_False);
}

// Used when a `with` block is left: a close that did not succeed is passed to warn_unless_closed.
// `context` was captured at the call, since by the time the close ends the caller's frame is no
// longer the running one.
Work warn_work(asio::awaitable<bool> close, const char* what, CallContext context) {
  const bool ok = co_await std::move(close);
  GilGate gate;
  if (!gate.entered()) co_return PyRef();
  co_return warn_unless_closed(ok, what, context);
}

// `async with` awaits what __aenter__ returns, so the object is passed through a future to be
// bound to the `as` name.
Work self_work(PyRef self) {
  co_return std::move(self);
}

// Both kinds of pybind11 exception are first made Python's current error and then fetched as a
// value. A builtin_exception, such as py::type_error, has not set any Python error yet, hence
// set_error. Other C++ exceptions pass through.
PyResult<std::vector<PendingInput>> convert_quietly(py::handle inputs, const HostTensorDescs& d) {
  try {
    return from_pytensors(inputs, d);
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (py::builtin_exception& e) {
    e.set_error();
  }
  return std::unexpected(PyErrValue::fetch());
}

// Takes the core submitter out of the object (the first close).
std::shared_ptr<CoreSubmitter> take_core(const SubmitterValue& v) {
  // Callers hold exclusive access while this runs. The first close gets the core; later ones get
  // null, and submitter_close then returns the recorded result. The cast is needed because the
  // bound methods take the object as const.
  return std::exchange(const_cast<SubmitterValue&>(v).core, nullptr);
}

// The context table takes part in cyclic garbage collection: its objects are
// visited, and a clear releases them.
template <typename Obj>
py::custom_type_setup contexts_gc() {
  // A user's context object may refer back to the submitter or receiver whose table holds it.
  // Reference counting alone can't free such a cycle, so the type joins the garbage collector and
  // shows it the table's contents.
  return py::custom_type_setup([](PyHeapTypeObject* heap_type) {
    auto* type = &heap_type->ht_type;
    type->tp_flags |= Py_TPFLAGS_HAVE_GC;
    type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) -> int {
      // An instance of a heap type owns a reference to its type, which the collector has to be
      // told about.
      Py_VISIT(Py_TYPE(self));
      // The collector can reach an object whose C++ value is not constructed yet; casting it would
      // read an unset value.
      if (!py::detail::is_holder_constructed(self)) return 0;
      auto& obj = py::cast<Obj&>(py::handle(self));
      return obj.value.contexts ? obj.value.contexts->traverse(visit, arg) : 0;
    };
    type->tp_clear = [](PyObject* self) -> int {
      if (py::detail::is_holder_constructed(self)) {
        auto& obj = py::cast<Obj&>(py::handle(self));
        if (obj.value.contexts) obj.value.contexts->clear();
      }
      return 0;
    };
  });
}

// Shared by the blocking and the awaitable class. Obj needs a `flag` for access and a `value` with
// the model and the input descriptions.
template <typename Obj>
void add_submitter_common(py::class_<Obj>& cls) {
  no_constructor(cls);
  cls.def_property_readonly("model",
                            [](const Obj& self) {
                              auto access = self.flag.shared();
                              return PyModel{self.value.model};
                            })
      .def(
          "allocate",
          [](const Obj& self) {
            auto access = self.flag.shared();
            py::list out;
            // One new tensor per model input, in the model's order, so the list fits the `inputs`
            // argument of submit.
            for (const auto& d : self.value.inputs) out.append(allocate_pytensor(d));
            return out;
          },
          "allocate($self)\n--\n\n");
}

template <typename Obj>
void add_receiver_common(py::class_<Obj>& cls) {
  no_constructor(cls);
  cls.def_property_readonly("model", [](const Obj& self) {
    auto access = self.flag.shared();
    return PyModel{self.value.model};
  });
}

// Builds the class on the first call and returns the same one after that; index 0 is the awaitable
// form and 1 the blocking one. The cached objects are held by plain pointers and never deleted, so
// no Python reference is dropped by static destructors after the interpreter has shut down.
py::object submitter_class(bool blocking) {
  static py::object* classes[2] = {nullptr, nullptr};
  if (classes[blocking] != nullptr) return *classes[blocking];
  if (!blocking) {
    py::class_<AsyncSubmitterObj> cls(class_scope("oskavel.runtime"), "Submitter", "",
                                      contexts_gc<AsyncSubmitterObj>());
    add_submitter_common(cls);
    cls.def(
           "submit",
           [](const AsyncSubmitterObj& self, py::handle inputs, py::handle context) {
             drain_released();
             auto access = self.flag.shared();
             auto converted = convert_quietly(inputs, self.value.inputs);
             // The shared access ends when this returns, while the future may still be running. A
             // close can therefore start with a submit in flight, which is why the work takes its
             // own share of the core. A closed object passes a null core, and the future then
             // fails with the closed error.
             return future(submit_work(self.value.core, std::move(converted),
                                       PyRef::borrow(context.ptr()), self.value.contexts));
           },
           py::arg("inputs"), py::arg("context") = py::none(),
           "submit($self, inputs, context=None)\n--\n\n")
        .def(
            "close",
            [](const AsyncSubmitterObj& self) {
              // The core leaves the object during the call, not when the future is awaited, so a
              // submit made right after close() already finds it closed. Exclusive access is
              // needed only for this step and ends before the future is made.
              std::shared_ptr<CoreSubmitter> core;
              {
                auto access = self.flag.exclusive();
                core = take_core(self.value);
              }
              // The record is shared by all closes of this submitter: its lock puts them in order
              // and its result answers the later ones.
              auto rec = self.value.close_record;
              return future(bool_work(submitter_close(rec.get(), rec, std::move(core))));
            },
            "close($self)\n--\n\n")
        .def(
            "__aenter__",
            [](py::handle self) { return future(self_work(PyRef::borrow(self.ptr()))); },
            "__aenter__($self)\n--\n\n")
        .def(
            "__aexit__",
            [](const AsyncSubmitterObj& self, py::handle, py::handle, py::handle) {
              std::shared_ptr<CoreSubmitter> core;
              {
                auto access = self.flag.exclusive();
                core = take_core(self.value);
              }
              auto rec = self.value.close_record;
              return future(warn_work(submitter_close(rec.get(), rec, std::move(core)), "Submitter",
                                      CallContext::capture()));
            },
            py::arg("exc_type"), py::arg("exc_value"), py::arg("traceback"),
            "__aexit__($self, exc_type, exc_value, traceback)\n--\n\n");
    finish_class(cls, "oskavel.runtime");
    classes[0] = new py::object(cls);
  } else {
    py::class_<SyncSubmitterObj> cls(class_scope("oskavel.runtime.sync"), "Submitter", "",
                                     contexts_gc<SyncSubmitterObj>());
    add_submitter_common(cls);
    cls.def(
           "submit",
           [](const SyncSubmitterObj& self, py::handle inputs, py::handle context) {
             drain_released();
             // Held until the submit has finished, unlike in the awaitable form. A closed
             // submitter raises here at once and not through a future.
             auto access = self.flag.shared();
             if (!self.value.core)
               throw_error(PyErrValue(&oskavel_runtime_error, "Submitter has been closed"));
             // Converting comes before storing the context: if the inputs are refused, the
             // exception leaves nothing behind in the table.
             auto pending = from_pytensors(inputs, self.value.inputs);
             const std::uint64_t tag = self.value.contexts->insert(PyRef::borrow(context.ptr()));
             // Both the wait and the work can fail, and flatten leaves one result to check for
             // either.
             auto r = flatten(block_on(submit_blocking_work(self.value.core, std::move(pending),
                                                            tag, self.value.contexts)));
             drain_released();
             if (!r) throw_error(r.error());
           },
           py::arg("inputs"), py::arg("context") = py::none(),
           "submit($self, inputs, context=None)\n--\n\n")
        .def(
            "close",
            [](const SyncSubmitterObj& self) {
              auto access = self.flag.exclusive();
              auto rec = self.value.close_record;
              auto r = block_on(submitter_close(rec.get(), rec, take_core(self.value)));
              if (!r) throw_error(r.error());
              return *r;
            },
            "close($self)\n--\n\n")
        .def("__enter__", &return_self<SyncSubmitterObj>, "__enter__($self)\n--\n\n")
        .def(
            "__exit__",
            [](const SyncSubmitterObj& self, py::handle, py::handle, py::handle) {
              auto access = self.flag.exclusive();
              auto rec = self.value.close_record;
              auto r =
                  flatten(block_on(warn_work(submitter_close(rec.get(), rec, take_core(self.value)),
                                             "Submitter", CallContext::capture())));
              if (!r) throw_error(r.error());
            },
            py::arg("exc_type"), py::arg("exc_value"), py::arg("traceback"),
            "__exit__($self, exc_type, exc_value, traceback)\n--\n\n");
    finish_class(cls, "oskavel.runtime.sync");
    classes[1] = new py::object(cls);
  }
  return *classes[blocking];
}

}  // namespace

// A receive for the blocking classes: a kept result first, then a wait without Python's lock, then
// the conversion with the lock held again. `legacy` only changes how the outputs are built.
py::object sync_recv(const ReceiverValue& v, std::optional<std::chrono::nanoseconds> timeout,
                     bool end_marker, bool legacy) {
  drain_released();
  if (PyRef earlier = take_unclaimed(*v.state))
    return py::reinterpret_steal<py::object>(earlier.release());
  std::expected<std::optional<Received>, PyErrValue> r;
  {
    // Other Python threads can run during the wait. The scope must end before the conversion
    // below, which makes Python objects.
    GilRelease released;
    r = receive_blocking(*v.state, timeout);
  }
  drain_released();
  if (!r) throw_error(r.error());
  auto out = received_to_python(v, std::move(*r), end_marker, legacy);
  if (!out) throw_error(out.error());
  // Only a queue's end with end_marker set gives an empty result; StopIteration then ends the
  // caller's `for` loop.
  if (!*out) {
    PyErr_SetNone(PyExc_StopIteration);
    throw py::error_already_set();
  }
  return py::reinterpret_steal<py::object>(out->release());
}

namespace {

// Built once per form and cached in the same way as submitter_class.
py::object receiver_class(bool blocking) {
  static py::object* classes[2] = {nullptr, nullptr};
  if (classes[blocking] != nullptr) return *classes[blocking];
  if (!blocking) {
    py::class_<AsyncReceiverObj> cls(class_scope("oskavel.runtime"), "Receiver", "",
                                     contexts_gc<AsyncReceiverObj>());
    add_receiver_common(cls);
    cls.def(
           "recv",
           [](const AsyncReceiverObj& self) {
             drain_released();
             // One flag is shared by both sides: the future's machinery gets it as `abandon`, and
             // receive_async reads it to learn that nobody waits any more. The receive itself
             // takes no access guard; several can be pending, and the lock in the state runs them
             // one at a time.
             auto abandoned = std::make_shared<std::atomic<bool>>(false);
             return future(recv_work(self.value, abandoned, false), abandoned,
                           keep_unclaimed(self.value.state));
           },
           "recv($self)\n--\n\n")
        .def("__aiter__", [](py::handle self) { return py::reinterpret_borrow<py::object>(self); })
        .def("__anext__",
             [](const AsyncReceiverObj& self) {
               drain_released();
               auto abandoned = std::make_shared<std::atomic<bool>>(false);
               // Same as recv except for end_marker: the queue's end is StopAsyncIteration, which
               // finishes an `async for` loop instead of raising the closed error.
               return future(recv_work(self.value, abandoned, true), abandoned,
                             keep_unclaimed(self.value.state));
             })
        .def(
            "close",
            [](const AsyncReceiverObj& self) {
              return future(bool_work(receiver_close(self.value.state)));
            },
            "close($self)\n--\n\n")
        .def(
            "__aenter__",
            [](py::handle self) { return future(self_work(PyRef::borrow(self.ptr()))); },
            "__aenter__($self)\n--\n\n")
        .def(
            "__aexit__",
            [](const AsyncReceiverObj& self, py::handle, py::handle, py::handle) {
              return future(
                  warn_work(receiver_close(self.value.state), "Receiver", CallContext::capture()));
            },
            py::arg("exc_type"), py::arg("exc_value"), py::arg("traceback"),
            "__aexit__($self, exc_type, exc_value, traceback)\n--\n\n");
    finish_class(cls, "oskavel.runtime");
    classes[0] = new py::object(cls);
  } else {
    py::class_<SyncReceiverObj> cls(class_scope("oskavel.runtime.sync"), "Receiver", "",
                                    contexts_gc<SyncReceiverObj>());
    add_receiver_common(cls);
    cls.def(
           "recv",
           [](const SyncReceiverObj& self, py::handle timeout) {
             // The argument is read before access is taken, so a bad timeout raises without
             // touching the receiver.
             const auto t = timeout_arg(timeout);
             auto access = self.flag.exclusive();
             return sync_recv(self.value, t, false, false);
           },
           py::arg("timeout") = py::none(), "recv($self, timeout=None)\n--\n\n")
        .def("__iter__", &return_self<SyncReceiverObj>)
        .def("__next__",
             [](const SyncReceiverObj& self) {
               auto access = self.flag.exclusive();
               // Iteration has no timeout: it waits until an answer or the end comes, or a signal
               // handler raises.
               return sync_recv(self.value, std::nullopt, true, false);
             })
        .def(
            "close",
            [](const SyncReceiverObj& self) {
              auto access = self.flag.exclusive();
              auto r = block_on(receiver_close(self.value.state));
              if (!r) throw_error(r.error());
              return *r;
            },
            "close($self)\n--\n\n")
        .def("__enter__", &return_self<SyncReceiverObj>, "__enter__($self)\n--\n\n")
        .def(
            "__exit__",
            [](const SyncReceiverObj& self, py::handle, py::handle, py::handle) {
              auto access = self.flag.exclusive();
              auto r = flatten(block_on(
                  warn_work(receiver_close(self.value.state), "Receiver", CallContext::capture())));
              if (!r) throw_error(r.error());
            },
            py::arg("exc_type"), py::arg("exc_value"), py::arg("traceback"),
            "__exit__($self, exc_type, exc_value, traceback)\n--\n\n");
    finish_class(cls, "oskavel.runtime.sync");
    classes[1] = new py::object(cls);
  }
  return *classes[blocking];
}

}  // namespace

// Turns the Python argument into nanoseconds; None means no limit. For example 0.25 becomes
// 250000000.
std::optional<std::chrono::nanoseconds> timeout_arg(py::handle timeout) {
  if (timeout.is_none()) return std::nullopt;
  const double secs = PyFloat_AsDouble(timeout.ptr());
  // PyFloat_AsDouble returns -1.0 on failure, but -1.0 can also be the caller's number, so the
  // error state decides. A real -1.0 goes on and is refused as negative below.
  if (secs == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    throw py::type_error(
        fmt::format("argument 'timeout': must be real number, not {}",
                    py::str(py::type::handle_of(timeout).attr("__name__")).cast<std::string>()));
  }
  if (!std::isfinite(secs) || secs < 0 || secs >= 18446744073709551616.0)
    throw py::value_error("`timeout` should not be negative or non-finite");
  const long double ns = std::nearbyint(static_cast<long double>(secs) * 1e9L);
  // The count must fit a signed 64-bit integer, and casting a larger value would be undefined.
  // 1e10 seconds is 1e19 ns, above the limit of about 9.22e18, so it becomes the maximum, which
  // receive_blocking takes as no deadline.
  if (ns > static_cast<long double>(std::numeric_limits<std::int64_t>::max()))
    return std::chrono::nanoseconds::max();
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

std::pair<SubmitterValue, ReceiverValue> build_queue(oskavel_rt_core::RegisteredSession session,
                                                     std::optional<CoreRuntime> owned_runtime) {
  // Read before the session is moved into make_queue on the next line. `at` throws if the session
  // has no model.
  auto model = ModelDescription::from(session.models->at(0));
  auto [submitter, receiver] = oskavel_rt_core::session::make_queue(std::move(session), 0);
  // One table serves both ends: a submit stores the context under a tag, and the receive of that
  // request's answer takes it out.
  auto contexts = Contexts::create();
  SubmitterValue s;
  s.core = std::make_shared<CoreSubmitter>(std::move(submitter));
  s.model = model;
  s.contexts = contexts;
  for (const auto& d : model->inputs) s.inputs.push_back(HostTensorDesc::from_desc(d));
  ReceiverValue r;
  r.model = model;
  r.contexts = contexts;
  for (const auto& d : model->outputs) r.outputs.push_back(HostTensorDesc::from_desc(d));
  // Shared, so that pending receives and closes keep the state alive after the Receiver object is
  // gone.
  r.state = std::make_shared<ReceiverState>();
  r.state->core.emplace(std::move(receiver));
  // Set only when the runtime was made for this queue; receiver_close then shuts it down. When
  // empty, the runtime is left alone.
  r.state->owned_runtime = std::move(owned_runtime);
  return {std::move(s), std::move(r)};
}

// `keep` looks unused but owns what `record` points to. Parameters live in the coroutine's frame,
// so the record stays valid until the close has finished, even if the Submitter object is gone.
asio::awaitable<bool> submitter_close(SubmitterValue::CloseRecord* record,
                                      std::shared_ptr<SubmitterValue::CloseRecord> keep,
                                      std::shared_ptr<CoreSubmitter> core) {
  // A second close waits here for the first. It comes with a null core, skips the closing and
  // returns the stored result.
  co_await record->lock->acquire();
  LockHold hold{record->lock};
  if (core) {
    // A submit in flight holds a share until its request is handed over.
    while (core.use_count() > 1) co_await sleep_for(std::chrono::milliseconds(1));
    // The share held here is now the only one, so the core can be moved out without pulling it
    // from under a running submit.
    CoreSubmitter taken = std::move(*core);
    core.reset();
    record->result = co_await CoreSubmitter::close(std::move(taken));
  }
  oskavel_telemetry::drop_profiler_output();
  (void)keep;
  co_return record->result.load();
}

asio::awaitable<bool> receiver_close(std::shared_ptr<ReceiverState> state) {
  // A receive keeps this lock until it has its answer, times out or is abandoned, so the close
  // never takes the core away in the middle of one.
  co_await state->lock->acquire();
  LockHold hold{state->lock};
  // Closing again repeats the first close's result and does no work.
  if (state->closed_result) co_return *state->closed_result;
  bool ok = true;
  if (state->core) {
    CoreReceiver taken = std::move(*state->core);
    // Moving from the value leaves the optional filled, so it is emptied explicitly; receives test
    // it to see whether the receiver is closed.
    state->core.reset();
    ok = co_await CoreReceiver::close(std::move(taken));
  }
  state->stash.clear();
  if (state->owned_runtime) {
    // The runtime made for this queue is shut down (then waited for).
    const bool stopped = co_await state->owned_runtime->shutdown();
    // True needs both steps: if the receiver closed but its runtime did not stop, the close
    // reports false.
    ok = ok && stopped;
    state->owned_runtime.reset();
  }
  state->closed_result = ok;
  co_return ok;
}

// Makes the (context, outputs) tuple a receive returns. An empty PyRef is the mark for the queue's
// end, which recv_work and sync_recv turn into their own stop exceptions. Python's lock must be
// held.
PyOutcome received_to_python(const ReceiverValue& v, std::optional<Received> r, bool end_marker,
                             bool legacy) {
  if (!r) {
    if (end_marker) return PyRef();
    return std::unexpected(PyErrValue(&oskavel_runtime_error, "Receiver has been closed"));
  }
  if (r->error) {
    // A failed request has no answer to carry its context, so the table's entry is dropped here;
    // otherwise it would stay for the life of the table.
    if (r->tag) v.contexts->discard(*r->tag);
    return std::unexpected(runtime_error_to_pyerr(*r->error));
  }
  PyRef context = r->tag ? v.contexts->remove(*r->tag) : PyRef::borrow(Py_None);
  // The table may no longer have the entry, for instance after the garbage collector cleared it;
  // the caller then gets None as the context.
  if (!context) context = PyRef::borrow(Py_None);
  auto triples = pair_outputs(std::move(r->outputs), v.outputs);
  if (!triples) return std::unexpected(PyErrValue::builtin(PyExc_TypeError, triples.error()));
  try {
    py::object outputs;
    if (legacy) {
      std::vector<py::object> arrays;
      std::vector<std::optional<std::string>> names;
      for (auto& t : *triples) {
        // The name is copied before the triple is moved into array_from_output. Both vectors grow
        // together, so names[i] belongs to arrays[i].
        names.push_back(t.desc.name);
        arrays.push_back(array_from_output(std::move(t)));
      }
      outputs = build_tensor_array(arrays, names);
    } else {
      outputs = to_pytensors(std::move(*triples));
    }
    // PyTuple_Pack takes its own references to both items, so the local ones can go as usual. The
    // tuple is a new reference, hence the steal.
    PyObject* tuple = PyTuple_Pack(2, context.get(), outputs.ptr());
    if (tuple == nullptr) throw py::error_already_set();
    return PyRef::steal(tuple);
  } catch (py::error_already_set& e) {
    e.restore();
    return std::unexpected(PyErrValue::fetch());
  }
}

// Wraps the two ends in the Python classes for `form` and returns them as a pair: a plain tuple
// for Legacy, and one of the contextful tuple types for the other two.
py::object make_queue_objects(SubmitterValue s, ReceiverValue r, Form form) {
  const auto& types = contextful_types();
  if (form == Form::Legacy) {
    // Called for its effect: py::cast can only wrap a C++ type that is already registered with
    // pybind11. The two class calls further down are there for the same reason.
    session_classes();
    AsyncSessionObj sub;
    sub.value = std::move(s);
    CompletionQueueObj rec;
    rec.value = std::move(r);
    py::object a = py::cast(std::move(sub));
    return py::make_tuple(a, py::cast(std::move(rec)));
  }
  const bool blocking = form == Form::Blocking;
  submitter_class(blocking);
  receiver_class(blocking);
  // Only one branch of each conditional runs, so the value is moved once. The empty braces give
  // the new object a fresh access flag.
  py::object sub = blocking ? py::cast(SyncSubmitterObj{std::move(s), {}})
                            : py::cast(AsyncSubmitterObj{std::move(s), {}});
  py::object rec = blocking ? py::cast(SyncReceiverObj{std::move(r), {}})
                            : py::cast(AsyncReceiverObj{std::move(r), {}});
  py::tuple pair = py::make_tuple(sub, rec);
  return blocking ? types.tuple(pair) : types.atuple(pair);
}

py::object runtime_class(bool blocking);
py::object runner_class(bool blocking);
py::object sync_submitter_class() {
  return submitter_class(true);
}
py::object sync_receiver_class() {
  return receiver_class(true);
}

// Both forms use the same four names, so code can change between the awaitable and the blocking
// module by changing its import.
void add_runtime_classes(py::module_& m, bool blocking) {
  add_name(m, "Runtime", runtime_class(blocking));
  add_name(m, "Runner", runner_class(blocking));
  add_name(m, "Submitter", submitter_class(blocking));
  add_name(m, "Receiver", receiver_class(blocking));
}

}  // namespace oskavel_rt_python

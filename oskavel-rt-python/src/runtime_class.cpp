// The Runtime class in both forms: construction from the device argument,
// the closes as methods, and the test hook that makes the next close fail.
#include <fmt/format.h>

#include "oskavel-rt-python/src/class_methods.h"
#include "oskavel-rt-python/src/create_args.h"
#include "oskavel-rt-python/src/errors.h"
#include "oskavel-rt-python/src/module.h"
#include "oskavel-rt-python/src/py_objects.h"
#include "oskavel-rt-python/src/runtime_api.h"
#include "oskavel-rt-python/src/test_support.h"

namespace oskavel_rt_python {
namespace {

// Gives the caller only a started runtime: a failed creation leaves here as a Python exception, so
// no Runtime object ever holds an empty handle. The close-failure flag starts out false and the
// borrow flag fresh.
template <typename Obj>
Obj make_runtime_obj(py::handle device) {
  auto rt = create_runtime(device_text(device));
  if (!rt) {
    // `error_already_set` takes over whatever Python error is current, so the error has to be put
    // back before the throw.
    rt.error().restore();
    throw py::error_already_set();
  }
  return Obj{RuntimeValue{std::move(*rt)}, {}};
}

// Both parameters are taken by value, so the coroutine owns its handle and its share of the flag.
// The Python object may go away while the close is still pending.
DeferredWork runtime_close_work(RuntimeHandle runtime, std::shared_ptr<std::atomic<bool>> flag) {
  const bool ok = co_await runtime_close(std::move(runtime), std::move(flag));
  co_return bool_outcome(ok);
}

// Takes over the new reference in `f`. Null means that the call failed with a Python error set,
// which is thrown on.
py::object future_or_raise(PyObject* f) {
  if (f == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(f);
}

template <typename Obj>
void add_runtime_constructor(py::class_<Obj>& cls) {
  set_constructor(cls, py::cpp_function(
                           [](py::handle, py::handle device) {
                             return py::cast(make_runtime_obj<Obj>(device));
                           },
                           py::arg("cls"), py::arg("device") = py::none()));
}

}  // namespace

// Sets the flag that the object shares with its closes. A close reads and clears it in one step,
// so one close fails and the one after it is real: after this call `close()` gives False with the
// runtime still up, and a second `close()` shuts it down. Calling this twice before a close still
// fails just one.
void next_close_should_fail(py::handle arg) {
  if (py::isinstance<AsyncRuntimeObj>(arg)) {
    const auto& obj = arg.cast<const AsyncRuntimeObj&>();
    auto access = obj.flag.shared();
    obj.value.close_failure_flag->store(true);
    return;
  }
  if (py::isinstance<SyncRuntimeObj>(arg)) {
    const auto& obj = arg.cast<const SyncRuntimeObj&>();
    auto access = obj.flag.shared();
    obj.value.close_failure_flag->store(true);
    return;
  }
  // An argument of neither Runtime class gets a NotImplementedError without a message.
  PyErr_SetNone(PyExc_NotImplementedError);
  throw py::error_already_set();
}

// Registration methods live with the registration task; declared here.
void add_runtime_registration(py::class_<AsyncRuntimeObj>& cls);
void add_runtime_registration(py::class_<SyncRuntimeObj>& cls);

// Registers a class on the first call for its form and returns the stored object afterwards;
// `blocking` is the index (false 0, true 1). The objects are on the heap and never freed, so no
// destructor drops a Python reference after the interpreter has ended. A slot is filled only once
// its class is finished, so an exception on the way leaves it null.
py::object runtime_class(bool blocking) {
  static py::object* classes[2] = {nullptr, nullptr};
  if (classes[blocking] != nullptr) return *classes[blocking];
  if (!blocking) {
    py::class_<AsyncRuntimeObj> cls(class_scope("oskavel.runtime"), "Runtime",
                                    "Runtime(device=None)\n--\n\n");
    add_runtime_constructor(cls);
    add_runtime_registration(cls);
    cls.def(
           "close",
           [](const AsyncRuntimeObj& self) {
             // The shared access covers just the start of the close: it ends when the future is
             // returned, while the work goes on with its own copies.
             auto access = self.flag.shared();
             return future_or_raise(spawn_deferred_as_future(
                 runtime_close_work(self.value.runtime, self.value.close_failure_flag)));
           },
           "close($self)\n--\n\n")
        .def(
            "__aenter__",
            [](py::handle self) {
              // The work holds its own reference to the runtime object, which keeps it alive until
              // the awaitable is done.
              return future_or_raise(run_as_awaitable(self_work(PyRef::borrow(self.ptr()))));
            },
            "__aenter__($self)\n--\n\n")
        .def(
            "__aexit__",
            [](const AsyncRuntimeObj& self, py::handle, py::handle, py::handle) {
              auto access = self.flag.shared();
              // The caller's frame is captured now, while the `async with` statement is what is
              // running; the warning is issued later, from the work, and is placed by that frame.
              // The work gives None, so an exception from the body is not swallowed.
              return future_or_raise(run_as_awaitable(close_runtime_with_timeout(
                  self.value.runtime, self.value.close_failure_flag, CallerFrame::capture())));
            },
            py::arg("exc_type"), py::arg("exc_value"), py::arg("traceback"),
            "__aexit__($self, exc_type, exc_value, traceback)\n--\n\n");
    finish_class(cls, "oskavel.runtime");
    classes[0] = new py::object(cls);
  } else {
    py::class_<SyncRuntimeObj> cls(class_scope("oskavel.runtime.sync"), "Runtime",
                                   "Runtime(device=None)\n--\n\n");
    add_runtime_constructor(cls);
    add_runtime_registration(cls);
    cls.def(
           "close",
           [](const SyncRuntimeObj& self) {
             auto access = self.flag.shared();
             // `r` has an error only when the wait itself failed. A shutdown that ran out of time
             // is no error here: it comes back as False.
             auto r = block_on(runtime_close(self.value.runtime, self.value.close_failure_flag));
             if (!r) {
               r.error().restore();
               throw py::error_already_set();
             }
             return *r;
           },
           "close($self)\n--\n\n")
        .def("__enter__", &return_self<SyncRuntimeObj>, "__enter__($self)\n--\n\n")
        .def(
            "__exit__",
            [](const SyncRuntimeObj& self, py::handle, py::handle, py::handle) {
              auto access = self.flag.shared();
              // The wait has one result and the close inside it another; `flatten` joins them, so
              // a single check covers both. The second fails when the warnings filter turns the
              // warning into an exception, which the `with` statement then raises.
              auto r = flatten(block_on(close_runtime_with_timeout(
                  self.value.runtime, self.value.close_failure_flag, CallerFrame::capture())));
              if (!r) {
                r.error().restore();
                throw py::error_already_set();
              }
            },
            py::arg("exc_type"), py::arg("exc_value"), py::arg("traceback"),
            "__exit__($self, exc_type, exc_value, traceback)\n--\n\n");
    finish_class(cls, "oskavel.runtime.sync");
    classes[1] = new py::object(cls);
  }
  return *classes[blocking];
}

}  // namespace oskavel_rt_python

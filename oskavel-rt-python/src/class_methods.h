// What the runtime classes share: an error value raised from a method,
// futures of the running loop over native work, the model members, and the
// close methods (`close`, and the context manager's exit that warns when
// the close did not end in time) in the awaitable and the blocking form.
#pragma once

#include <atomic>
#include <memory>

#include <pybind11/pybind11.h>
#include <asio/awaitable.hpp>

#include "oskavel-rt-python/src/call_context.h"
#include "oskavel-rt-python/src/errors.h"
#include "oskavel-rt-python/src/model.h"
#include "oskavel-rt-python/src/pyclass.h"
#include "oskavel-rt-python/src/pytensor.h"
#include "oskavel-rt-python/src/work.h"

namespace oskavel_rt_python {

namespace py = pybind11;

// Raises the error value from a method (the lock must be held).
[[noreturn]] void throw_error(const PyErrValue& e);
// Raises forked_process_error() if there is one: for a call that hands
// work to the runtime's threads without block_on or a future.
inline void require_runtime_threads() {
  if (auto forked = forked_process_error()) throw_error(*forked);
}

// A future of the running loop over `work` (see run_as_awaitable); raises
// when no loop runs.
py::object future(Work work, Abandon abandon = nullptr, Unclaimed unclaimed = nullptr);
// The same for work whose outcome is made into Python objects on the loop.
py::object deferred_future(DeferredWork work);
// A future holding `outcome` already (work done within the call).
py::object finished(PyOutcome outcome);

// Work that gives the object itself (`__aenter__`).
Work self_work(PyRef self);
// The close's outcome as True or False.
DeferredWork bool_work(asio::awaitable<bool> close);
// `value` as True or False, made where the outcome is taken (the lock held).
Finish bool_outcome(bool value);
// None once the close ended in time; else the warning "{what} couldn't be
// closed in time, skipping..." at the caller's line (or the error the
// warning filters made of it).
Work close_with_warning(asio::awaitable<bool> close, const char* what, CallerFrame caller_frame);

// `model` (a new description object each time) and `allocate()` (zeroed
// arrays of the inputs) of a class whose value has `model` and `inputs`.
template <typename Obj>
void add_model_members(py::class_<Obj>& cls) {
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
            for (const auto& d : self.value.inputs) out.append(allocate_pytensor(d));
            return out;
          },
          "allocate($self)\n--\n\n");
}

// The awaitable form: `close()` (True or False), `__aenter__` (the object)
// and `__aexit__` (the warning). `close_of(self)` starts the close and takes
// whatever borrow it needs itself; `exit_of(self, caller_frame)` is the exit's
// work.
template <typename Obj, typename CloseOf, typename ExitOf>
void add_async_close(py::class_<Obj>& cls, CloseOf close_of, ExitOf exit_of) {
  cls.def(
         "close",
         [close_of](const Obj& self) { return deferred_future(bool_work(close_of(self))); },
         "close($self)\n--\n\n")
      .def(
          "__aenter__",
          [](py::handle self) { return future(self_work(PyRef::borrow(self.ptr()))); },
          "__aenter__($self)\n--\n\n")
      .def(
          "__aexit__",
          [exit_of](const Obj& self, py::handle, py::handle, py::handle) {
            return future(exit_of(self, CallerFrame::capture()));
          },
          py::arg("exc_type"), py::arg("exc_value"), py::arg("traceback"),
          "__aexit__($self, exc_type, exc_value, traceback)\n--\n\n");
}
template <typename Obj, typename CloseOf>
void add_async_close(py::class_<Obj>& cls, const char* what, CloseOf close_of) {
  add_async_close(cls, close_of, [close_of, what](const Obj& self, CallerFrame caller_frame) {
    return close_with_warning(close_of(self), what, std::move(caller_frame));
  });
}

// The blocking form: `close()`, `__enter__` and `__exit__`, each waiting on
// the calling thread with the object borrowed (shared or exclusive) for the
// whole wait.
enum class Borrow : std::uint8_t { Shared, Exclusive };

template <Borrow B, typename Obj>
auto borrow(const Obj& self) {
  if constexpr (B == Borrow::Shared)
    return self.flag.shared();
  else
    return self.flag.exclusive();
}

template <Borrow B, typename Obj, typename CloseOf, typename ExitOf>
void add_blocking_close(py::class_<Obj>& cls, CloseOf close_of, ExitOf exit_of) {
  cls.def(
         "close",
         [close_of](const Obj& self) {
           auto access = borrow<B>(self);
           auto r = block_on(close_of(self));
           if (!r) throw_error(r.error());
           return *r;
         },
         "close($self)\n--\n\n")
      .def("__enter__", &return_self<Obj>, "__enter__($self)\n--\n\n")
      .def(
          "__exit__",
          [exit_of](const Obj& self, py::handle, py::handle, py::handle) {
            auto access = borrow<B>(self);
            auto r = flatten(block_on(exit_of(self, CallerFrame::capture())));
            if (!r) throw_error(r.error());
          },
          py::arg("exc_type"), py::arg("exc_value"), py::arg("traceback"),
          "__exit__($self, exc_type, exc_value, traceback)\n--\n\n");
}
template <Borrow B, typename Obj, typename CloseOf>
void add_blocking_close(py::class_<Obj>& cls, const char* what, CloseOf close_of) {
  add_blocking_close<B>(cls, close_of, [close_of, what](const Obj& self, CallerFrame caller_frame) {
    return close_with_warning(close_of(self), what, std::move(caller_frame));
  });
}

}  // namespace oskavel_rt_python

// The legacy AsyncSession and CompletionQueue classes: a blocking
// Submitter and Receiver with the deprecated aliases; the queue's receives
// give TensorArrays, take their time-out in milliseconds and raise the
// legacy errors.
#include "oskavel-rt-python/src/legacy_classes.h"

namespace oskavel_rt_python {
namespace {

py::object make_async_session_class() {
  // The blocking base has to be registered before legacy_class derives from it, because pybind11
  // refuses a class whose base type it does not know.
  submitter_class(true);
  auto async_session = legacy_class<AsyncSessionObj>("AsyncSession");
  add_legacy_close(async_session, submitter_class(true));
  finish_class(async_session, "oskavel.runtime.session");
  return async_session;
}

py::object make_completion_queue_class() {
  receiver_class(true);
  auto queue = legacy_class<CompletionQueueObj>("CompletionQueue");
  queue
      .def(
          "recv",
          [](const CompletionQueueObj& self, py::handle timeout) {
            // Stays empty when no time-out is given, and recv_blocking gets it that way.
            std::optional<std::chrono::nanoseconds> t;
            {
              // The shared access covers reading the argument, the closed check and the warning.
              // It ends with this block, so that the exclusive access below does not meet this
              // call's own hold on the object.
              auto access = self.flag.shared();
              // The argument is read first: a value that is no number fails
              // as an argument, before the closed check and the warning.
              std::optional<double> ms;
              if (!timeout.is_none()) ms = timeout_number(timeout);
              check_open(self.closed, "CompletionQueue");
              if (ms) {
                if (!warn_future_warning("`CompletionQueue.recv` receives a timeout in "
                                         "milliseconds, but this will change to seconds soon."))
                  throw py::error_already_set();
                // Milliseconds become seconds before the shared conversion: 1500 turns into 1.5.
                t = timeout_arg(py::float_(*ms / 1000.0));
              }
            }
            // Held for the whole blocking receive, so a `close` from another thread meanwhile gets
            // the borrow error and leaves the queue open.
            auto access = self.flag.exclusive();
            try {
              return recv_blocking(self.value, t, true);
            } catch (py::error_already_set& e) {
              // The caught exception goes back into Python's error indicator, where
              // PyErrValue::fetch picks it up. The two specific classes are tested first, and
              // whatever matches neither goes through the general remapping.
              e.restore();
              PyErrValue err = PyErrValue::fetch();
              if (is_instance(err, oskavel_runtime_error()))
                throw_error(
                    PyErrValue(&session_terminated_error, "Session or AsyncSession terminated"));
              if (is_instance(err, PyExc_TimeoutError))
                throw_error(PyErrValue(&queue_wait_timeout_error, "queue waiting timed out"));
              throw_error(remap_compat_error(std::move(err)));
            }
          },
          py::arg("timeout") = py::none(), "recv($self, timeout=None)\n--\n\n")
      .def("__next__", [](const CompletionQueueObj& self) {
        {
          auto access = self.flag.shared();
          check_open(self.closed, "CompletionQueue");
        }
        auto access = self.flag.exclusive();
        try {
          return next_blocking(self.value, true);
        } catch (py::error_already_set& e) {
          // The end of iteration must reach Python unchanged, or a `for` loop over the queue would
          // fail instead of stopping. It is tested before `restore`, which gives the held error
          // away.
          if (e.matches(PyExc_StopIteration)) throw;
          e.restore();
          throw_error(remap_compat_error(PyErrValue::fetch()));
        }
      });
  add_legacy_close(queue, receiver_class(true));
  finish_class(queue, "oskavel.runtime.session");
  return queue;
}

}  // namespace

py::object async_session_class() {
  static py::object* slot = nullptr;
  // The slot is set only after the class was made, so a failed attempt leaves it null and the next
  // call tries again. The object is never deleted, so no destructor touches Python at process
  // exit.
  if (slot == nullptr) slot = new py::object(make_async_session_class());
  return *slot;
}

py::object completion_queue_class() {
  static py::object* slot = nullptr;
  if (slot == nullptr) slot = new py::object(make_completion_queue_class());
  return *slot;
}

}  // namespace oskavel_rt_python

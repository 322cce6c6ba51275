// The runtime classes' shared pieces: raising error values, futures over
// native work, and the works behind the close methods.
#include "oskavel-rt-python/src/class_methods.h"

#include "oskavel-rt-python/src/runtime_classes.h"

namespace oskavel_rt_python {

void throw_error(const PyErrValue& e) {
  e.restore();
  throw py::error_already_set();
}

py::object future(Work work, Abandon abandon, Unclaimed unclaimed) {
  PyObject* f = run_as_awaitable(std::move(work), std::move(abandon), std::move(unclaimed));
  if (f == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(f);
}

py::object deferred_future(DeferredWork work) {
  PyObject* f = spawn_deferred_as_future(std::move(work));
  if (f == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(f);
}

py::object finished(PyOutcome outcome) {
  PyObject* f = finished_future(std::move(outcome));
  if (f == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(f);
}

Work self_work(PyRef self) {
  co_return std::move(self);
}

DeferredWork bool_work(asio::awaitable<bool> close) {
  const bool ok = co_await std::move(close);
  co_return bool_outcome(ok);
}

Finish bool_outcome(bool value) {
  // Made on the loop's thread: True and False are counted as any object, and
  // a reference to one taken on the runtime's threads, without the lock,
  // raced with the loop's own (counts lost, then "deallocating True").
  return [value]() -> PyOutcome { return PyRef::borrow(value ? Py_True : Py_False); };
}

Work close_with_warning(asio::awaitable<bool> close, const char* what, CallerFrame caller_frame) {
  const bool ok = co_await std::move(close);
  GilGate gate;
  if (!gate.entered()) co_return PyRef();
  co_return warn_unless_closed(ok, what, caller_frame);
}

}  // namespace oskavel_rt_python

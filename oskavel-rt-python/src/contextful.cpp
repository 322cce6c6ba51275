// The contextful future: what the awaitable create_runner and create_queue
// return; awaited once, or entered directly with `async with`.
#include <variant>

#include "npu-utils/src/invariant.h"
#include "oskavel-rt-python/src/py_objects.h"
#include "oskavel-rt-python/src/pyclass.h"
#include "oskavel-rt-python/src/runtime_classes.h"

namespace oskavel_rt_python {
namespace {

struct Pending {
  std::shared_ptr<Work> work;
};
struct Awaiting {};
struct Awaited {
  py::object value;
};

using State = std::variant<Pending, Awaiting, Awaited>;

struct ContextfulFuture {
  State state;
  BorrowFlag flag;
};

py::object set_function();

// The value a future resolved to may lead back to the future (an attribute
// of the queue's pair, say): the collector sees it and can drop it.
int visit_value(ContextfulFuture& f, visitproc visit, void* arg) {
  if (auto* a = std::get_if<Awaited>(&f.state)) Py_VISIT(a->value.ptr());
  return 0;
}
// Drops the unstarted work or the value and leaves Awaiting, so that a later
// `await` or `async with` on the cleared future is a reuse error instead of
// starting the work or reaching a released value. A future that is borrowed
// (the collector ran inside one of its methods) is left as it is.
void clear_value(ContextfulFuture& f) {
  State dropped;
  try {
    auto access = f.flag.exclusive();
    dropped = std::exchange(f.state, Awaiting{});
  } catch (py::error_already_set& e) {
    e.discard_as_unraisable("clearing a _ContextfulFuture");
    return;
  }
  // `dropped` goes here, after the access: freeing the value may run code
  // that reaches this future again.
}

// Takes the state out (leaving Awaiting), as `__await__` and `__aenter__` do.
State take(ContextfulFuture& f) {
  auto access = f.flag.exclusive();
  if (auto* a = std::get_if<Awaited>(&f.state)) return Awaited{a->value};
  return std::exchange(f.state, Awaiting{});
}

py::object start(Pending p, py::handle self, const py::object& coroutine_fn) {
  const auto& types = contextful_types();
  PyObject* future = run_as_awaitable(std::move(*p.work));
  if (future == nullptr) throw py::error_already_set();
  auto fut = py::reinterpret_steal<py::object>(future);
  return coroutine_fn(fut, self, set_function());
  (void)types;
}

py::object contextful_class() {
  static py::object* cls_slot = nullptr;
  if (cls_slot != nullptr) return *cls_slot;
  py::class_<ContextfulFuture> cls(class_scope("oskavel.runtime"), "_ContextfulFuture", "",
                                   gc_support<ContextfulFuture, &visit_value, &clear_value>());
  no_constructor(cls);
  cls.def("__await__",
          [](py::handle self) {
            auto& f = self.cast<ContextfulFuture&>();
            auto taken = take(f);
            if (!std::holds_alternative<Pending>(taken)) {
              PyErr_SetString(PyExc_RuntimeError, "cannot reuse already awaited coroutine");
              throw py::error_already_set();
            }
            const auto& types = contextful_types();
            return start(std::get<Pending>(std::move(taken)), self, types.await_)
                .attr("__await__")();
          })
      .def(
          "__aenter__",
          [](py::handle self) -> py::object {
            auto& f = self.cast<ContextfulFuture&>();
            auto taken = take(f);
            if (std::holds_alternative<Awaiting>(taken)) {
              PyErr_SetString(PyExc_RuntimeError, "cannot reuse already awaited coroutine");
              throw py::error_already_set();
            }
            if (auto* a = std::get_if<Awaited>(&taken)) return a->value.attr("__aenter__")();
            const auto& types = contextful_types();
            return start(std::get<Pending>(std::move(taken)), self, types.aenter);
          },
          "__aenter__($self)\n--\n\n")
      .def(
          "__aexit__",
          [](py::handle self, py::handle t, py::handle v, py::handle tb) -> py::object {
            auto& f = self.cast<ContextfulFuture&>();
            py::object value;
            {
              auto access = f.flag.shared();
              if (std::holds_alternative<Pending>(f.state)) {
                PyErr_SetString(PyExc_RuntimeError,
                                "cannot use a non-awaited coroutine as a context manager");
                throw py::error_already_set();
              }
              if (std::holds_alternative<Awaiting>(f.state)) {
                PyErr_SetString(PyExc_RuntimeError, "cannot reuse already awaited coroutine");
                throw py::error_already_set();
              }
              value = std::get<Awaited>(f.state).value;
            }
            return value.attr("__aexit__")(t, v, tb);
          },
          py::arg("exc_type"), py::arg("exc_value"), py::arg("traceback"),
          "__aexit__($self, exc_type, exc_value, traceback)\n--\n\n");
  finish_class(cls, "oskavel.runtime");
  cls_slot = new py::object(cls);
  return *cls_slot;
}

py::object set_function() {
  static py::object* slot = nullptr;
  if (slot == nullptr) {
    slot = new py::object(py::cpp_function(
        [](py::handle fut, py::handle awaited) {
          if (!py::isinstance<ContextfulFuture>(fut))
            throw py::type_error("argument 'fut': expected a _ContextfulFuture");
          auto& f = fut.cast<ContextfulFuture&>();
          auto access = f.flag.exclusive();
          if (!std::holds_alternative<Awaiting>(f.state))
            npu_utils::invariant_failed("assertion failed: matches!(self.state, State::Awaiting)");
          f.state = Awaited{py::reinterpret_borrow<py::object>(awaited)};
        },
        py::name("set"), py::arg("fut"), py::arg("awaited"), py::doc("set(fut, awaited)\n--\n\n")));
  }
  return *slot;
}

}  // namespace

py::object make_contextful_future(Work work) {
  contextful_class();
  return py::cast(ContextfulFuture{Pending{std::make_shared<Work>(std::move(work))}, {}});
}

}  // namespace oskavel_rt_python

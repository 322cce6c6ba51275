// The Receiver class in both forms: receives, iteration (asynchronous or
// blocking) and the close.
#include "oskavel-rt-python/src/class_methods.h"
#include "oskavel-rt-python/src/queue.h"

namespace oskavel_rt_python {
namespace {

template <typename Obj>
void add_receiver_common(py::class_<Obj>& cls) {
  no_constructor(cls);
  cls.def_property_readonly("model", [](const Obj& self) {
    // The shared hold on the flag lasts until the PyModel has been built from the value.
    auto access = self.flag.shared();
    return PyModel{self.value.model};
  });
}

py::object async_recv(const AsyncReceiverObj& self) {
  // `false` makes a closed queue fail the awaited future with "Receiver has been closed";
  // `__anext__` passes `true` and gets StopAsyncIteration. No flag is taken here, and several
  // receives may wait at once.
  return recv_awaitable(self.value, false);
}

py::object sync_recv_method(const SyncReceiverObj& self, py::handle timeout) {
  // Converted before the flag is taken, so a bad timeout raises without touching the receiver.
  // None means no bound, 0.5 becomes 500,000,000 ns, and a negative or non-finite number is a
  // ValueError.
  const auto t = timeout_arg(timeout);
  // Held for the whole receive: recv_blocking releases the interpreter lock while it waits, so
  // other Python threads can run and call into this object meanwhile.
  auto access = self.flag.exclusive();
  return recv_blocking(self.value, t, false);
}

// `recv()` and `recv(timeout=None)` called directly (see direct_method);
// other argument forms go to the pybind11 method.
PyObject* g_async_recv = nullptr;
PyObject* g_sync_recv = nullptr;
constexpr std::array<const char*, 0> kNoArgs{};
constexpr std::array<const char*, 1> kRecvArgs{"timeout"};

PyObject* async_recv_direct(PyObject* self, const std::array<PyObject*, 0>&) {
  // `release()` hands the reference to the caller; without it the temporary would drop the
  // reference on return.
  return async_recv(native_self<AsyncReceiverObj>(self)).release().ptr();
}

PyObject* sync_recv_direct(PyObject* self, const std::array<PyObject*, 1>& a) {
  // A null slot is an argument left out and is read as None, which waits without a bound.
  return sync_recv_method(native_self<SyncReceiverObj>(self), a[0] ? a[0] : Py_None)
      .release()
      .ptr();
}

}  // namespace

py::object receiver_class(bool blocking) {
  // Indexed by `blocking`: false is 0, true is 1. Each class is built on the first request for it
  // and then reused, since pybind11 refuses to register the same C++ type twice. The objects are
  // never deleted, so no destructor touches Python at exit.
  static py::object* classes[2] = {nullptr, nullptr};
  if (classes[blocking] != nullptr) return *classes[blocking];
  if (!blocking) {
    py::class_<AsyncReceiverObj> cls(class_scope("oskavel.runtime"), "Receiver", "",
                                     contexts_gc<AsyncReceiverObj>());
    add_receiver_common(cls);
    // The docstring follows the layout from which CPython derives `__text_signature__`.
    cls.def("recv", &async_recv, "recv($self)\n--\n\n")
        .def("__aiter__", [](py::handle self) { return py::reinterpret_borrow<py::object>(self); })
        .def("__anext__",
             [](const AsyncReceiverObj& self) { return recv_awaitable(self.value, true); });
    add_async_close(cls, "Receiver", [](const AsyncReceiverObj& self) {
      return close_receiver_with_timeout(self.value.state);
    });
    direct_method<&g_async_recv, kNoArgs, 0, async_recv_direct>(cls, "recv");
    finish_class(cls, "oskavel.runtime");
    classes[0] = new py::object(cls);
  } else {
    py::class_<SyncReceiverObj> cls(class_scope("oskavel.runtime.sync"), "Receiver", "",
                                    contexts_gc<SyncReceiverObj>());
    add_receiver_common(cls);
    cls.def("recv", &sync_recv_method, py::arg("timeout") = py::none(),
            "recv($self, timeout=None)\n--\n\n")
        .def("__iter__", &return_self<SyncReceiverObj>)
        .def("__next__", [](const SyncReceiverObj& self) {
          auto access = self.flag.exclusive();
          // Takes no timeout: it blocks until an answer, an error or the end of the queue, which
          // is raised as StopIteration.
          return next_blocking(self.value, false);
        });
    add_blocking_close<Borrow::Exclusive>(cls, "Receiver", [](const SyncReceiverObj& self) {
      return close_receiver_with_timeout(self.value.state);
    });
    direct_method<&g_sync_recv, kRecvArgs, 0, sync_recv_direct>(cls, "recv");
    finish_class(cls, "oskavel.runtime.sync");
    classes[1] = new py::object(cls);
  }
  return *classes[blocking];
}

}  // namespace oskavel_rt_python

// Runtime creation with the process's one-time set-ups, the runtime closes,
// and the Runtime class in both forms.
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "npu-utils/src/utf8.h"
#include "oskavel-rt-python/src/errors.h"
#include "oskavel-rt-python/src/module.h"
#include "oskavel-rt-python/src/runtime_api.h"
#include "oskavel-rt-python/src/shared_runtime.h"
#include "oskavel-rt-python/src/test_support.h"
#include "oskavel-telemetry/src/logging.h"
#include "oskavel-telemetry/src/trace_output.h"

namespace oskavel_rt_python {
namespace {

// The logging set-up: once per process, its outcome kept for good.
const npu_utils::Result<bool>& init_logging_once() {
  static std::once_flag once;
  static npu_utils::Result<bool>* outcome = nullptr;
  std::call_once(once,
                 [] { outcome = new npu_utils::Result<bool>(oskavel_telemetry::setup_logging()); });
  return *outcome;
}

asio::awaitable<std::expected<CoreRuntime, RuntimeErrorKind>> start_runtime(
    oskavel_rt_core::RuntimeConfig config) {
  // On a worker of the shared runtime, which the coordinator then runs on.
  co_return CoreRuntime::create(std::move(config));
}

std::optional<std::string> device_arg(py::handle device) {
  if (device.is_none()) return std::nullopt;
  if (!PyUnicode_Check(device.ptr()))
    throw py::type_error(
        fmt::format("argument 'device': '{}' object cannot be converted to 'PyString'",
                    py::str(py::type::handle_of(device).attr("__name__")).cast<std::string>()));
  return device.cast<std::string>();
}

template <typename Obj>
Obj make_runtime_obj(py::handle device) {
  auto rt = create_runtime(device_arg(device));
  if (!rt) {
    rt.error().restore();
    throw py::error_already_set();
  }
  return Obj{RuntimeValue{std::move(*rt)}, {}};
}

Work runtime_close_work(CoreRuntime runtime, std::shared_ptr<std::atomic<bool>> flag) {
  const bool ok = co_await runtime_close(std::move(runtime), std::move(flag));
  co_return PyRef::borrow(ok ? Py_True : Py_False);
}

Work self_work(PyRef self) {
  co_return std::move(self);
}

py::object future_or_raise(PyObject* f) {
  if (f == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(f);
}

template <typename Obj>
void add_common(py::class_<Obj>& cls) {
  set_constructor(cls, py::cpp_function(
                           [](py::handle, py::handle device) {
                             return py::cast(make_runtime_obj<Obj>(device));
                           },
                           py::arg("cls"), py::arg("device") = py::none()));
}

}  // namespace

PyResult<CoreRuntime> create_runtime(const std::optional<std::string>& device) {
  const auto& logging = init_logging_once();
  if (!logging)
    return std::unexpected(PyErrValue::builtin(PyExc_RuntimeError, logging.error().to_string()));
  if (const char* path = std::getenv("OSKAVEL_PROFILER_OUTPUT_PATH");
      path != nullptr && npu_utils::is_valid_utf8(std::string_view(path))) {
    auto traced = oskavel_telemetry::init_profiler_output_once(std::string(path));
    if (!traced)
      return std::unexpected(PyErrValue::builtin(PyExc_RuntimeError, traced.error().to_string()));
  }
  oskavel_rt_core::RuntimeConfig config;
  if (device) {
    auto parsed = oskavel_rt_core::parse_device_option(std::move(config), *device);
    if (!parsed) return std::unexpected(runtime_error_to_pyerr(parsed.error()));
    config = std::move(*parsed);
  }
  auto started = block_on(start_runtime(std::move(config)));
  if (!started) return std::unexpected(std::move(started.error()));
  if (!*started) return std::unexpected(runtime_error_to_pyerr(started->error()));
  return std::move(**started);
}

asio::awaitable<bool> runtime_close(CoreRuntime runtime,
                                    std::shared_ptr<std::atomic<bool>> fail_flag) {
  if (fail_flag->exchange(false)) co_return false;
  const bool ok = co_await runtime.shutdown();
  oskavel_telemetry::drop_profiler_output();
  co_return ok;
}

Work close_runtime_with_timeout(CoreRuntime runtime, std::shared_ptr<std::atomic<bool>> fail_flag,
                                CallContext context) {
  const bool intentional = fail_flag->exchange(false);
  bool ok = false;
  if (!intentional) ok = co_await runtime.shutdown();
  if (ok) co_return PyRef();
  GilGate gate;
  if (!gate.entered()) co_return PyRef();
  const char* text =
      intentional ? "Intentionally raised warning: Runtime couldn't be closed in time, skipping..."
                  : "Runtime couldn't be closed in time, skipping...";
  if (!warn_runtime_warning(&context, text)) co_return std::unexpected(PyErrValue::fetch());
  co_return PyRef();
}

void next_close_should_fail(py::handle arg) {
  if (py::isinstance<AsyncRuntimeObj>(arg)) {
    const auto& obj = arg.cast<const AsyncRuntimeObj&>();
    auto access = obj.flag.shared();
    obj.value.close_should_fail->store(true);
    return;
  }
  if (py::isinstance<SyncRuntimeObj>(arg)) {
    const auto& obj = arg.cast<const SyncRuntimeObj&>();
    auto access = obj.flag.shared();
    obj.value.close_should_fail->store(true);
    return;
  }
  PyErr_SetNone(PyExc_NotImplementedError);
  throw py::error_already_set();
}

// Registration methods live with the registration task; declared here.
void add_runtime_registration(py::class_<AsyncRuntimeObj>& cls);
void add_runtime_registration(py::class_<SyncRuntimeObj>& cls);

py::object runtime_class(bool blocking) {
  static py::object* classes[2] = {nullptr, nullptr};
  if (classes[blocking] != nullptr) return *classes[blocking];
  if (!blocking) {
    py::class_<AsyncRuntimeObj> cls(class_scope("oskavel.runtime"), "Runtime",
                                    "Runtime(device=None)\n--\n\n");
    add_common(cls);
    add_runtime_registration(cls);
    cls.def(
           "close",
           [](const AsyncRuntimeObj& self) {
             auto access = self.flag.shared();
             return future_or_raise(spawn_as_future(
                 runtime_close_work(self.value.runtime, self.value.close_should_fail)));
           },
           "close($self)\n--\n\n")
        .def(
            "__aenter__",
            [](py::handle self) {
              return future_or_raise(spawn_as_future(self_work(PyRef::borrow(self.ptr()))));
            },
            "__aenter__($self)\n--\n\n")
        .def(
            "__aexit__",
            [](const AsyncRuntimeObj& self, py::handle, py::handle, py::handle) {
              auto access = self.flag.shared();
              return future_or_raise(spawn_as_future(close_runtime_with_timeout(
                  self.value.runtime, self.value.close_should_fail, CallContext::capture())));
            },
            py::arg("exc_type"), py::arg("exc_value"), py::arg("traceback"),
            "__aexit__($self, exc_type, exc_value, traceback)\n--\n\n");
    finish_class(cls, "oskavel.runtime");
    classes[0] = new py::object(cls);
  } else {
    py::class_<SyncRuntimeObj> cls(class_scope("oskavel.runtime.sync"), "Runtime",
                                   "Runtime(device=None)\n--\n\n");
    add_common(cls);
    add_runtime_registration(cls);
    cls.def(
           "close",
           [](const SyncRuntimeObj& self) {
             auto access = self.flag.shared();
             auto r = block_on(runtime_close(self.value.runtime, self.value.close_should_fail));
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
              auto r = flatten(block_on(close_runtime_with_timeout(
                  self.value.runtime, self.value.close_should_fail, CallContext::capture())));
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

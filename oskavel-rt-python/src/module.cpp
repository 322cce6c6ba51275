// The module entry PyInit_native_runtime (the only exported symbol) and the
// module body: version attributes, functions, types, submodules.
#include "oskavel-rt-python/src/module.h"

#include <Python.h>

#include <atomic>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "npu-utils/src/invariant.h"
#include "oskavel-rt-core/src/build_info.h"
#include "oskavel-rt-core/src/npu/raw/hal.h"
#include "oskavel-rt-python/src/errors.h"
#include "oskavel-rt-python/src/gil.h"
#include "oskavel-rt-python/src/model.h"
#include "oskavel-rt-python/src/py_objects.h"
#include "oskavel-rt-python/src/pyclass.h"
#include "oskavel-rt-python/src/runtime_classes.h"
#ifdef OSKAVEL_WITH_LITERT_PYTHON
#include "litert-python/src/python_interpreter.h"
#endif

namespace oskavel_rt_python {
namespace {

std::string full_version_text() {
  return fmt::format("Oskavel Runtime {} (rev: {}, built_at: {})",
                     oskavel_rt_core::runtime_version(), oskavel_rt_core::runtime_git_short_hash(),
                     oskavel_rt_core::runtime_build_timestamp());
}

using SubmoduleInit = void (*)(py::module_&);

void add_submodule(py::module_& parent, SubmoduleInit init, const char* name) {
  PyObject* raw = PyModule_New(name);
  if (raw == nullptr) throw py::error_already_set();
  auto sub = py::reinterpret_steal<py::module_>(raw);
  sub.attr("__all__") = py::list();
  init(sub);
  add_name(parent, name, sub);
  py::module_::import("sys").attr(
      "modules")[py::str(std::string("oskavel.native_runtime.") + name)] = sub;
}

void init_sync_module(py::module_& m) {
  add_module_types(m);
  add_runtime_classes(m, true);
  add_create_functions(m, true);
}

void init_empty(py::module_&) {}

// At interpreter exit, before finalisation: no native thread may wait for
// the interpreter lock from here on.
PyObject* on_exit(PyObject*, PyObject*) {
  close_gil_gate();
  Py_RETURN_NONE;
}
PyMethodDef g_on_exit_def = {"_on_exit", on_exit, METH_NOARGS, nullptr};

#ifdef OSKAVEL_WITH_LITERT_PYTHON
// A TFLite sub-model's calls into Python take the lock through the exit gate,
// as the module's own native threads do.
struct GatedEntry final : litert_python::PythonEntry {
  GilGate gate;
};

std::unique_ptr<litert_python::PythonEntry> enter_python_through_the_gate() {
  auto entry = std::make_unique<GatedEntry>();
  if (!entry->gate.entered()) return nullptr;
  return entry;
}
#endif

void init_native_runtime(py::module_& m) {
  // `threading` takes the thread that first imports it for the main thread
  // and waits for that thread at interpreter exit. A runtime thread that
  // calls into Python (asyncio imports it) would be taken and waited for
  // forever: it is imported here, on the importing thread.
  py::module_::import("threading");
  // The hardware library first: without it there is no module.
  const auto& hal = oskavel_rt_core::npu::ensure_hal_loaded();
  if (!hal) {
    PyErr_SetString(PyExc_RuntimeError, hal.error().to_string().c_str());
    throw py::error_already_set();
  }
  // Invariant stops inside any method become the internal failure.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const npu_utils::InvariantViolation& e) {
      PyErr_SetString(internal_failure_error(), e.what());
    }
  });

  py::options options;
  options.disable_function_signatures();

  m.attr("__all__") = py::list();
  add_name(m, "__version__", py::str(std::string(oskavel_rt_core::runtime_version())));
  add_name(m, "__git_short_hash__",
           py::str(std::string(oskavel_rt_core::runtime_git_short_hash())));
  add_name(m, "__build_timestamp__",
           py::str(std::string(oskavel_rt_core::runtime_build_timestamp())));
  add_name(m, "__full_version__", py::str(full_version_text()));
  add_name(m, "full_version",
           py::cpp_function([] { return full_version_text(); }, py::name("full_version"),
                            py::scope(m), py::doc("full_version()\n--\n\n")));
  add_module_types(m);
  add_runtime_classes(m, false);
  add_create_functions(m, false);
  add_submodule(m, init_sync_module, "sync");
  add_submodule(m, init_bench, "bench");
  add_submodule(m, init_empty, "compiler");
  add_submodule(m, init_empty, "consts");
  add_submodule(m, init_envs, "envs");
  add_submodule(m, init_errors, "errors");
  add_submodule(m, [](py::module_& s) { add_name(s, "Model", model_classes()[3]); }, "model");
  add_submodule(m, init_session, "session");
  add_submodule(m, init_tensor, "tensor");
  add_submodule(m, init_profiler, "profiler");
  add_submodule(m, init_test_support, "_test_support");
  apply_native_methods();

#ifdef OSKAVEL_WITH_LITERT_PYTHON
  // TFLite sub-models run on ai-edge-litert's interpreter for the process's
  // lifetime (the guard is kept, never dropped).
  static auto* tflite =
      new auto(litert_python::install_python_tflite_backend(enter_python_through_the_gate));
  (void)tflite;
#endif
  PyObject* hook = PyCFunction_New(&g_on_exit_def, nullptr);
  if (hook == nullptr) throw py::error_already_set();
  py::module_::import("atexit").attr("register")(py::reinterpret_steal<py::object>(hook));
}

PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT,
    "native_runtime",
    "Provides high-level Python APIs to access Oskavel AI's NPUs and its ecosystem.",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

std::atomic<bool> g_initialised{false};

}  // namespace

void add_name(py::module_& module, const char* name, py::handle value) {
  py::list all = module.attr("__all__");
  all.append(py::str(name));
  module.attr(name) = value;
}

void add_module_types(py::module_& m) {
  add_name(m, "OskavelRuntimeError", oskavel_runtime_error());
  add_name(m, "OskavelRuntimeWarning", oskavel_runtime_warning());
  add_name(m, "ModelSource", model_source_alias());
  add_name(m, "Tensor", tensor_alias());
  add_name(m, "TensorArray", tensor_array_alias());
  const auto classes = model_classes();
  add_name(m, "Axis", classes[0]);
  add_name(m, "DataType", classes[1]);
  add_name(m, "TensorDesc", classes[2]);
  add_name(m, "Model", classes[3]);
}

void add_runtime_classes(py::module_& m, bool blocking) {
  add_name(m, "Runtime", runtime_class(blocking));
  add_name(m, "Runner", runner_class(blocking));
  add_name(m, "Submitter", submitter_class(blocking));
  add_name(m, "Receiver", receiver_class(blocking));
}

void init_errors(py::module_& m) {
  add_name(m, "NativeException", oskavel_runtime_error());
  add_name(m, "SessionClosed", session_closed_error());
  add_name(m, "SessionTerminated", session_terminated_error());
  add_name(m, "DeviceBusy", device_busy_error());
  add_name(m, "InvalidInput", invalid_input_error());
  add_name(m, "QueueWaitTimeout", queue_wait_timeout_error());
  add_name(m, "TensorNameNotFound", tensor_name_not_found_error());
}

void init_envs(py::module_& m) {
  for (const char* name : {"current_npu_device", "is_compile_log_enabled", "log_dir"}) {
    add_name(m, name,
             py::cpp_function(
                 []() -> py::object {
                   PyErr_SetString(internal_failure_error(), "not yet implemented");
                   throw py::error_already_set();
                 },
                 py::name(name), py::doc((std::string(name) + "()\n--\n\n").c_str())));
  }
}

}  // namespace oskavel_rt_python

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_native_runtime() {
  using namespace oskavel_rt_python;
  // Once per process: a second import, also after a failed first one, is
  // refused without running the body again.
  if (g_initialised.exchange(true)) {
    PyErr_SetString(PyExc_ImportError,
                    "oskavel.native_runtime can be initialised only once per process");
    return nullptr;
  }
  PyObject* raw = PyModule_Create(&g_module_def);
  if (raw == nullptr) return nullptr;
  try {
    py::module_ m = py::reinterpret_borrow<py::module_>(raw);
    init_native_runtime(m);
  } catch (py::error_already_set& e) {
    e.restore();
    Py_DECREF(raw);
    return nullptr;
  } catch (const py::builtin_exception& e) {
    e.set_error();
    Py_DECREF(raw);
    return nullptr;
  } catch (...) {
    raise_current_exception();
    Py_DECREF(raw);
    return nullptr;
  }
  return raw;
}

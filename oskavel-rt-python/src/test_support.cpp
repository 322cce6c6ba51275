// The `_test_support` submodule: provoking the module's warnings, errors,
// failed closes and faults on demand, and the NumPy conversion round trip.
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cmath>
#include <utility>

#include <pybind11/stl.h>

#include "npu-utils/src/invariant.h"
#include "npu-utils/src/mutex.h"
#include "oskavel-rt-python/src/call_context.h"
#include "oskavel-rt-python/src/compile_log.h"
#include "oskavel-rt-python/src/model.h"
#include "oskavel-rt-python/src/module.h"
#include "oskavel-rt-python/src/py_objects.h"
#include "oskavel-rt-python/src/runtime_classes.h"
#include "oskavel-rt-python/src/test_support.h"
#include "oskavel-rt-python/src/work.h"

namespace oskavel_rt_python {
namespace {

// Lets Python tests provoke warnings, errors, faults and slow work, either directly or through
// native work handed to run_as_awaitable or block_on. Two pieces of process-wide state carry plans
// from a test to the code under test: this count of attempts still to fail, and a configuration
// text behind a lock. A private function of the module sets each plan, and a planned_ function
// takes it later, from whichever thread gets there first. init_test_support registers everything;
// names set through m.attr stay out of the listed contents.
std::atomic<std::int64_t> g_missing_device_attempts{0};

npu_utils::Mutex g_planned_config_lock;
// The lock guards the optional, not the pointer, which is set once here. The object is never
// deleted, so threads still running at process exit can use it.
std::optional<std::string>* g_planned_config_text PT_GUARDED_BY(g_planned_config_lock) =
    new std::optional<std::string>;

constexpr const char* kErrorMsg = "Intentionally raised error";
constexpr const char* kWarningMsg = "Intentionally raised warning";

// Takes the caller's frame by value, since the coroutine may run after the function that launched
// it has returned.
Work warn_work(CallerFrame caller_frame) {
  GilGate gate;
  // Without the interpreter lock no Python call may be made, so the work ends with an empty
  // outcome, which reads as None.
  if (!gate.entered()) co_return PyRef();
  // A warnings filter can turn the warning into an exception. It is fetched here because Python
  // keeps the pending error per thread, and the future is settled on another one.
  if (!warn_runtime_warning(&caller_frame, kWarningMsg))
    co_return std::unexpected(PyErrValue::fetch());
  co_return PyRef();
}

// Passes the function that yields the exception class rather than the class itself, and takes no
// interpreter lock in this body.
Work error_work() {
  co_return std::unexpected(PyErrValue(&oskavel_runtime_error, kErrorMsg));
}

Work sleep_work(double secs, PyRef returns, bool panic) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // Fractional seconds do not convert implicitly to the clock's whole ticks, hence the cast: 0.25
  // becomes 250 ms.
  timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(secs)));
  // With use_awaitable a cancelled wait throws asio::system_error, so the lines below run only
  // when the wait ended normally.
  co_await timer.async_wait(asio::use_awaitable);
  // Tested after the wait, so the fault strikes work already under way and not its launch.
  if (panic) npu_utils::invariant_failed("Intentionally raised panic");
  co_return std::move(returns);
}

}  // namespace

// Claims one planned failure without a lock. With 2 left and two threads, one swaps 2 for 1; the
// other's swap fails, reloads 1 into `left` and swaps that for 0. Both report a failure, and a
// third caller finds 0 and gets nothing.
std::optional<oskavel_rt_core::RuntimeErrorKind> planned_missing_device() {
  std::int64_t left = g_missing_device_attempts.load();
  while (left > 0 && !g_missing_device_attempts.compare_exchange_weak(left, left - 1)) {
  }
  // After a successful swap `left` still holds the value from before it, so the claim of the last
  // attempt sees 1 here, not 0.
  if (left <= 0) return std::nullopt;
  return oskavel_rt_core::RuntimeErrorKind::from(oskavel_rt_core::DeviceAccessError::text(
      oskavel_rt_core::DeviceAccessError::Kind::FailToFindDevice, "no device (test support)"));
}

std::optional<std::string> planned_compiler_config_text() {
  npu_utils::MutexLock lock(g_planned_config_lock);
  // Reading and clearing are one step under the lock, so a planted text serves a single
  // registration even when several run at once.
  return std::exchange(*g_planned_config_text, std::nullopt);
}

void init_test_support(py::module_& m) {
  add_name(m, "ERROR_MSG", py::str(kErrorMsg));
  add_name(m, "WARNING_MSG", py::str(kWarningMsg));
  add_name(m, "warn",
           py::cpp_function(
               [] {
                 if (!warn_runtime_warning(nullptr, kWarningMsg)) throw py::error_already_set();
               },
               py::name("warn"), py::doc("warn()\n--\n\n")));
  add_name(m, "warn_async",
           py::cpp_function(
               [] {
                 // The frame is captured here, on the caller's thread, because the Python caller
                 // is not on the stack of the thread that runs the work.
                 PyObject* f = run_as_awaitable(warn_work(CallerFrame::capture()));
                 if (f == nullptr) throw py::error_already_set();
                 // run_as_awaitable released its reference to the caller, so it is taken over
                 // without another increment.
                 return py::reinterpret_steal<py::object>(f);
               },
               py::name("warn_async"), py::doc("warn_async()\n--\n\n")));
  add_name(m, "error",
           py::cpp_function(
               [] {
                 PyErr_SetString(oskavel_runtime_error(), kErrorMsg);
                 throw py::error_already_set();
               },
               py::name("error"), py::doc("error()\n--\n\n")));
  add_name(m, "error_async",
           py::cpp_function(
               [] {
                 PyObject* f = run_as_awaitable(error_work());
                 // Null means that no future could be made, for instance with no running loop;
                 // that error is raised at the call. The intended error arrives only when the
                 // future is awaited.
                 if (f == nullptr) throw py::error_already_set();
                 return py::reinterpret_steal<py::object>(f);
               },
               py::name("error_async"), py::doc("error_async()\n--\n\n")));
  add_name(m, "next_close_should_fail",
           py::cpp_function([](py::handle arg) { next_close_should_fail(arg); },
                            py::name("next_close_should_fail"), py::arg("arg"),
                            py::doc("next_close_should_fail(arg)\n--\n\n")));
  add_name(
      m, "pass_through_inputs",
      py::cpp_function(
          [](py::handle model, py::handle values, py::handle compat) {
            return pass_through_inputs(model, values, compat);
          },
          py::name("pass_through_inputs"), py::arg("model"), py::arg("values"), py::arg("compat"),
          py::doc("pass_through_inputs(model, values, compat)\n--\n\n"
                  "Tests `pytensors::{to,from}_pytensors` by converting from `values` and "
                  "back.\nThe model input specification is used for both directions.\n"
                  "`compat` determines the return type of `to_pytensors`.")));
  // Not part of the module's listed contents: a seam of the conversion tests.
  m.attr("_model_for_tests") = py::cpp_function(&model_for_tests, py::name("_model_for_tests"),
                                                py::arg("inputs"), py::arg("outputs"));
  // Not listed either: registration attempts that find no device.
  m.attr("_fail_next_registrations_without_device") =
      py::cpp_function([](std::int64_t attempts) { g_missing_device_attempts.store(attempts); },
                       py::name("_fail_next_registrations_without_device"), py::arg("attempts"));
  // Not listed either: a compiler configuration text no dict dumps to.
  m.attr("_plan_compiler_config_text") = py::cpp_function(
      [](std::string text) {
        // A text planted earlier and not yet taken is replaced, not queued.
        npu_utils::MutexLock lock(g_planned_config_lock);
        *g_planned_config_text = std::move(text);
      },
      py::name("_plan_compiler_config_text"), py::arg("text"));
  // Not listed either: the next compile log names, to make a name clash.
  m.attr("_plan_compile_log_names") = py::cpp_function(
      [](std::vector<std::string> names) { plan_compiler_log_names(std::move(names)); },
      py::name("_plan_compile_log_names"), py::arg("names"));
  // Not listed either: the benchmark's timing of the core's run alone.
  m.attr("_core_run_timings") =
      py::cpp_function(&core_run_timings, py::name("_core_run_timings"), py::arg("runner"),
                       py::arg("inputs"), py::arg("count"));
  // Not listed either: the benchmark's baseline, ONNX Runtime's C Run.
  m.attr("_onnxruntime_run_timings") =
      py::cpp_function(&onnxruntime_run_timings, py::name("_onnxruntime_run_timings"),
                       py::arg("model"), py::arg("inputs"), py::arg("count"));
  // Not listed either: the check registration makes of a compiled model's
  // descriptions, on a test model.
  m.attr("_registration_check") = py::cpp_function(
      [](const PyModel& model) {
        // A value is the complaint about the layouts; an empty optional means they passed, and the
        // function returns None.
        if (auto bad = check_model_layouts(*model.description)) {
          PyErr_SetString(oskavel_runtime_error(), bad->c_str());
          throw py::error_already_set();
        }
      },
      py::name("_registration_check"), py::arg("model"));
  // Not listed either: the embedded Python objects, for their own tests.
  m.attr("_embedded_objects") = py::cpp_function(
      [] {
        const EmbeddedTensorTypes& t = embedded_tensor_types();
        const ContextfulTypes& c = contextful_types();
        py::dict d;
        d["Tensor"] = t.tensor;
        d["TensorArray"] = t.tensor_array;
        d["wrap_deprecated_positional_args"] = t.wrap_deprecated_positional_args;
        d["tuple"] = c.tuple;
        d["atuple"] = c.atuple;
        return d;
      },
      py::name("_embedded_objects"));
  // Not listed either: the legacy API's error translation of one exception.
  m.attr("_remap_compat_error") = py::cpp_function(
      [](py::handle exc) {
        // Makes the given exception the pending error, so that fetch picks it up as though it had
        // just been raised.
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
        // The translated exception is returned as an object, not raised, so a test can inspect it
        // directly.
        PyRef out = remap_compat_error(PyErrValue::fetch()).object();
        if (!out) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(out.release());
      },
      py::name("_remap_compat_error"), py::arg("exc"));
  add_name(
      m, "sleep_then_return",
      py::cpp_function(
          [](py::handle secs_arg, py::handle returns) -> py::object {
            const double secs = PyFloat_AsDouble(secs_arg.ptr());
            // -1.0 is both the failure mark of PyFloat_AsDouble and a possible argument; only a
            // pending error tells them apart. A real -1.0 goes on to the range check and gets the
            // ValueError.
            if (secs == -1.0 && PyErr_Occurred()) {
              // The pending error must go before another exception is thrown in its place.
              PyErr_Clear();
              throw py::type_error("argument 'secs': must be real number");
            }
            // isfinite is needed for NaN, which would pass both comparisons.
            if (!std::isfinite(secs) || secs < 0 || secs > 1e15)
              throw py::value_error("argument 'secs': cannot convert float seconds to Duration");
            const bool panic = returns.ptr() == Py_Ellipsis;
            // The work owns a reference of its own to `returns`, which the outcome then carries
            // back.
            auto r = block_on(sleep_work(secs, PyRef::borrow(returns.ptr()), panic));
            // Gives a new reference, with None for an empty outcome, or null with the Python error
            // set.
            PyObject* o = outcome_to_python(flatten(std::move(r)));
            if (o == nullptr) throw py::error_already_set();
            return py::reinterpret_steal<py::object>(o);
          },
          py::name("sleep_then_return"), py::arg("secs"), py::arg("returns"),
          py::doc("sleep_then_return(secs, returns)\n--\n\n"
                  "Tests the behaviour of `block_on` with long-running tasks: blocks on a "
                  "task of the asynchronous runtime that waits `secs` seconds and returns "
                  "`returns`,\nor faults when `returns` is `...`.")));
}

}  // namespace oskavel_rt_python

// The `bench` submodule: `BenchConfig` (a benchmark configuration built
// from Python arguments) and `BenchRunner` (a configuration with a workload,
// run once as an awaitable on the shared runtime).
#include <Python.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include <fmt/format.h>

#include "npu-utils/src/mutex.h"
#include "npu-utils/src/thread_annotations.h"
#include "oskavel-bench/src/model_bench/result_file.h"
#include "oskavel-bench/src/model_bench/run.h"
#include "oskavel-bench/src/report/report.h"
#include "oskavel-rt-core/src/async_runtime/async_runtime.h"
#include "oskavel-rt-python/src/bench/bench_progress.h"
#include "oskavel-rt-python/src/call_context.h"
#include "oskavel-rt-python/src/errors.h"
#include "oskavel-rt-python/src/module.h"
#include "oskavel-rt-python/src/pyclass.h"
#include "oskavel-rt-python/src/work.h"

namespace oskavel_rt_python {
namespace {

using oskavel_bench::ModelBench;
using oskavel_bench::ModelBenchConfig;

// Turns Python arguments into a benchmark that runs once and reports through an asyncio awaitable.
// The constructors check and convert their arguments by hand, so most of the error texts are
// chosen here, and a runner works on its own copy of the configuration. run_bench moves the
// benchmark out of the runner and starts bench_future as native work; the two share a
// BenchOutcome, through which the report and the end of the run reach callbacks on the event loop.
// One stop source links the awaitable's cancellation to the run and its capture commands.
struct BenchConfigObj {
  ModelBenchConfig config;
};

// bench is empty once run has taken it, which is how a second run is recognized. model_path is
// kept apart because the result file still needs it after the configuration has moved away inside
// bench.
struct BenchRunnerObj {
  std::optional<ModelBench> bench;
  std::string model_path;
  BorrowFlag flag;
};

[[noreturn]] void raise(PyObject* cls, const std::string& message) {
  PyErr_SetString(cls, message.c_str());
  throw py::error_already_set();
}

std::string type_name(py::handle v) {
  return Py_TYPE(v.ptr())->tp_name;
}

// A non-negative integer below 2^64 through the index protocol.
std::uint64_t u64_arg(py::handle v, const char* name) {
  // Accepts int and objects with __index__, such as numpy integers, but not floats: 1.0 ends in
  // the TypeError below. True passes as 1.
  PyObject* index = PyNumber_Index(v.ptr());
  if (index == nullptr) {
    PyErr_Clear();
    raise(PyExc_TypeError, fmt::format("argument '{}': '{}' object cannot be interpreted as an "
                                       "integer",
                                       name, type_name(v)));
  }
  const unsigned long long n = PyLong_AsUnsignedLongLong(index);
  Py_DECREF(index);
  // All ones is both the error marker and the valid value 2^64 - 1, so only a pending Python error
  // tells them apart. -1 and 2^64 both end here as OverflowError.
  if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    raise(PyExc_OverflowError,
          fmt::format("argument '{}': int out of range for an unsigned 64-bit integer", name));
  }
  return n;
}

std::optional<std::uint64_t> optional_u64(py::handle v, const char* name) {
  if (v.is_none()) return std::nullopt;
  return u64_arg(v, name);
}

std::string str_arg(py::handle v, const char* name) {
  if (!PyUnicode_Check(v.ptr()))
    raise(PyExc_TypeError, fmt::format("argument '{}': '{}' object cannot be converted to 'str'",
                                       name, type_name(v)));
  // The size is taken explicitly so that a string with an embedded NUL keeps its full length.
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(v.ptr(), &size);
  if (data == nullptr) throw py::error_already_set();
  return std::string(data, static_cast<std::size_t>(size));
}

std::optional<std::string> optional_str(py::handle v, const char* name) {
  if (v.is_none()) return std::nullopt;
  return str_arg(v, name);
}

// The compiler configuration file, or nothing with a warning.
std::optional<oskavel_compiler::CompilerConfig> read_compiler_config(const std::string& path) {
  auto config = oskavel_compiler::CompilerConfig::from_file(path);
  if (config) return std::move(*config);
  const std::string message =
      "Invalid CompilerConfig file. Run with default configurations for now.\n" +
      config.error().debug_string();
  if (!warn_in_task_context(nullptr, PyExc_Warning, message)) {
    // A filter made the warning an error: the construction fails as an
    // internal failure carrying it.
    PyErrValue raised = PyErrValue::fetch();
    PyRef exc = raised.object();
    std::string text = message;
    if (exc) {
      PyRef s = PyRef::steal(PyObject_Str(exc.get()));
      if (s) text = PyUnicode_AsUTF8(s.get());
    }
    // PyObject_Str may have failed and left an error of its own, which must not be pending when
    // the next one is set.
    PyErr_Clear();
    raise(internal_failure_error(), text);
  }
  return std::nullopt;
}

// Converts the arguments in the order of the signature, so with several bad ones the first is
// reported. The unnamed first parameter receives the class, which is not needed here.
py::object make_config(py::handle, py::handle model_path, py::handle io_thread_num,
                       py::handle worker_num, py::handle devices, py::handle batch_size,
                       py::handle min_query_count, py::handle min_duration,
                       py::handle compiler_config, py::handle trace_output, py::handle verbose) {
  ModelBenchConfig c;
  c.model_path = str_arg(model_path, "model_path");
  c.io_thread_num = u64_arg(io_thread_num, "io_thread_num");
  c.worker_num = u64_arg(worker_num, "worker_num");
  c.devices = optional_str(devices, "devices");
  c.batch_size = optional_u64(batch_size, "batch_size");
  c.query_count = optional_u64(min_query_count, "min_query_count");
  // min_query_count=5 sets both fields to 5, and None leaves both empty.
  c.min_query_count = c.query_count;
  c.min_duration = oskavel_bench::Duration::from_secs(u64_arg(min_duration, "min_duration"));
  const auto config_path = optional_str(compiler_config, "compiler_config");
  if (auto path = optional_str(trace_output, "trace_output")) c.trace_output = {*path};
  // Only True and False pass: 1 or a non-empty string is refused rather than tested for truth.
  if (!PyBool_Check(verbose.ptr()))
    raise(PyExc_TypeError, fmt::format("argument 'verbose': '{}' object cannot be converted to "
                                       "'PyBool'",
                                       type_name(verbose)));
  c.verbose = verbose.ptr() == Py_True;
  // Read last, after the other arguments have been checked, so that a call failing on a bad
  // argument issues no warning about the file.
  if (config_path) c.compiler_config = read_compiler_config(*config_path);
  return py::cast(BenchConfigObj{std::move(c)});
}

py::object make_runner(py::handle, py::handle config, py::handle workload) {
  if (!py::isinstance<BenchConfigObj>(config))
    raise(PyExc_TypeError, fmt::format("argument 'config': '{}' object is not an instance of "
                                       "'BenchConfig'",
                                       type_name(config)));
  // Copied, so one BenchConfig can serve several runners and stays whole when the copy is moved
  // into the bench.
  ModelBenchConfig copy = config.cast<const BenchConfigObj&>().config;
  const std::string text = str_arg(workload, "workload");
  auto parsed = oskavel_bench::parse_workload(text);
  if (!parsed) raise(PyExc_ValueError, "Invalid workload type");
  BenchRunnerObj r;
  r.model_path = copy.model_path.string();
  r.bench = ModelBench{std::move(copy), *parsed};
  return py::cast(std::move(r));
}

// What the run leaves for the awaitable's completion on the event loop.
struct BenchOutcome {
  npu_utils::Mutex mutex;
  std::optional<std::string> report GUARDED_BY(mutex);
  // Set once the run has ended, everything it opened closed.
  std::atomic<bool> ended{false};
};

// Marks the end from a destructor, so that a result, an error, an exception and the destruction of
// a suspended frame all set it. The release store pairs with the acquire load in run_bench's
// stopped callback.
struct MarkEnded {
  std::shared_ptr<BenchOutcome> out;
  ~MarkEnded() { out->ended.store(true, std::memory_order_release); }
};

// Runs the benchmark, then either leaves the report text in out or writes the result file, never
// both. The parameters are taken by value because the coroutine goes on after the call that made
// it has returned, when references to the caller's locals would dangle.
Work bench_future(ModelBench bench, std::string model_path, std::optional<std::string> result_path,
                  oskavel_bench::RunControl control, oskavel_bench::CaptureLimits limits,
                  std::shared_ptr<BenchOutcome> out) {
  // Declared first so that it is destroyed last of the locals, after report and writing are gone.
  const MarkEnded mark{out};
  auto report = co_await oskavel_bench::run_model_bench(std::move(bench), control);
  if (!report)
    co_return std::unexpected(PyErrValue::builtin(PyExc_RuntimeError, report.error().to_string()));
  // A run cancelled after its last batch leaves no result file.
  if (control.stop.stop_requested())
    co_return std::unexpected(PyErrValue::builtin(PyExc_RuntimeError, oskavel_bench::kCancelled));
  // Without a path the text is stored for the event loop to print. With one nothing is stored, so
  // take_report gives None and standard output stays empty.
  if (!result_path) {
    npu_utils::MutexLock lock(out->mutex);
    out->report = oskavel_bench::report_text(*report);
    co_return PyRef();
  }
  // Creating the file, capturing the environment and writing block: off
  // the runtime's workers.
  std::optional<std::expected<void, oskavel_bench::ResultFileError>> written;
  // The lambda refers to this frame's locals, so written may be read only after the co_await
  // below.
  auto writing = oskavel_bench::off_the_workers([&] {
    written.emplace(oskavel_bench::write_result_file(*report, model_path, *result_path, limits));
  });
  co_await std::move(writing);
  if (!*written) {
    PyObject* cls = written->error().kind == oskavel_bench::ResultFileError::Kind::Create
                        ? PyExc_OSError
                        : PyExc_RuntimeError;
    co_return std::unexpected(PyErrValue::builtin(cls, written->error().text));
  }
  co_return PyRef();
}

py::object run_bench(BenchRunnerObj& self, py::handle result_path_arg) {
  // Held for this call only, not for the run: by the time the call returns, the bench has left the
  // object.
  auto access = self.flag.exclusive();
  // Converted before the bench is taken, so a bad path argument raises without using up the
  // runner.
  std::optional<std::string> result_path = optional_str(result_path_arg, "bench_result_path");
  if (!self.bench)
    raise(internal_failure_error(),
          "This BenchRunner is already used. BenchRunner can only be used once.");
  ModelBench bench = std::move(*self.bench);
  // Moving out of an optional's value leaves the optional engaged, so this reset is what makes the
  // next call raise.
  self.bench.reset();

  oskavel_bench::RunControl control;
  control.progress = std::make_shared<oskavel_bench::BenchProgress>();
  // Cancelling the awaitable stops the run: its compile, its batches, its
  // capture commands.
  auto stop = std::make_shared<std::stop_source>();
  control.stop = stop->get_token();
  // A test hook: inputs this many bytes short make every batch fail.
  if (const char* s = std::getenv("OSKAVEL_BENCH_TEST_INPUT_SHORTFALL"))
    control.input_shortfall = std::strtoull(s, nullptr, 10);
  // A test hook: the checksum program's time limit, in milliseconds.
  oskavel_bench::CaptureLimits limits;
  if (const char* s = std::getenv("OSKAVEL_BENCH_TEST_CHECKSUM_TIMEOUT_MS"))
    limits.checksum = std::chrono::milliseconds(std::strtoull(s, nullptr, 10));
  limits.stop = control.stop;
  // Shared by the coroutine and the Python callbacks, since either side can outlive the other: a
  // cancelled awaitable may be dropped while the run is still stopping.
  auto outcome = std::make_shared<BenchOutcome>();
  auto progress = control.progress;
  PyObject* inner = run_as_awaitable(bench_future(std::move(bench), self.model_path,
                                                  std::move(result_path), control, limits, outcome),
                                     [stop] { stop->request_stop(); });
  if (inner == nullptr) throw py::error_already_set();
  py::object inner_future = py::reinterpret_steal<py::object>(inner);
  py::object poll = py::cpp_function([progress] {
    return py::make_tuple(progress->done(), progress->total(), progress->last_ids());
  });
  py::object take_report = py::cpp_function([outcome]() -> py::object {
    npu_utils::MutexLock lock(outcome->mutex);
    if (!outcome->report) return py::none();
    return py::str(*outcome->report);
  });
  py::object stopped =
      py::cpp_function([outcome] { return outcome->ended.load(std::memory_order_acquire); });
  return bench_await(inner_future, std::move(poll), std::move(take_report), std::move(stopped));
}

}  // namespace

// Registers both classes and adds them to the module. The defaults appear twice, in the signature
// text and in the py::arg values, and have to be changed together.
void init_bench(py::module_& m) {
  py::class_<BenchConfigObj> config(
      class_scope("oskavel.native_runtime.bench"), "BenchConfig",
      "BenchConfig(model_path, io_thread_num=1, worker_num=1, devices=None, batch_size=None, "
      "min_query_count=1, min_duration=0, compiler_config=None, trace_output=None, "
      "verbose=False)\n--\n\n");
  set_constructor(
      config, py::cpp_function(&make_config, py::arg("cls"), py::arg("model_path"),
                               py::arg("io_thread_num") = 1, py::arg("worker_num") = 1,
                               py::arg("devices") = py::none(), py::arg("batch_size") = py::none(),
                               py::arg("min_query_count") = 1, py::arg("min_duration") = 0,
                               py::arg("compiler_config") = py::none(),
                               py::arg("trace_output") = py::none(), py::arg("verbose") = false));
  finish_class(config, "oskavel.native_runtime.bench");

  py::class_<BenchRunnerObj> runner(class_scope("oskavel.native_runtime.bench"), "BenchRunner",
                                    "BenchRunner(config, workload=\"L\")\n--\n\n");
  set_constructor(runner, py::cpp_function(&make_runner, py::arg("cls"), py::arg("config"),
                                           py::arg("workload") = "L"));
  runner.def("run", &run_bench, py::arg("bench_result_path") = py::none(),
             "run($self, bench_result_path=None)\n--\n\n");
  finish_class(runner, "oskavel.native_runtime.bench");
  add_name(m, "BenchConfig", config);
  add_name(m, "BenchRunner", runner);
}

}  // namespace oskavel_rt_python

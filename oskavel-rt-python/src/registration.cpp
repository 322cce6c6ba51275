// The registration task (session options, compile logs, device retries,
// the failure report), the argument conversions of create_runner and
// create_queue, and those functions: module-level (a private runtime) and
// as Runtime methods.
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "oskavel-rt-python/src/compile_log.h"
#include "oskavel-rt-python/src/errors.h"
#include "oskavel-rt-python/src/module.h"
#include "oskavel-rt-python/src/py_objects.h"
#include "oskavel-rt-python/src/runtime_api.h"
#include "oskavel-rt-python/src/shared_runtime.h"
#include "oskavel-rt-python/src/test_support.h"
#include "oskavel-rt-core/src/runtime/attempts.h"

namespace oskavel_rt_python {

py::object runtime_class(bool blocking);

namespace {

using oskavel_rt_core::RegisteredSession;

bool is_null_document(const npu_config::yaml::Document& doc) {
  if (doc.nodes.empty()) return true;
  const auto& root = doc.node(doc.root);
  if (root.kind != npu_config::yaml::NodeKind::Scalar) return false;
  if (root.tag == "tag:yaml.org,2002:null") return true;
  if (!root.tag.empty() || root.style != npu_config::yaml::ScalarStyle::Plain) return false;
  return root.text.empty() || root.text == "~" || root.text == "null" || root.text == "Null" ||
         root.text == "NULL";
}

PyResult<std::optional<oskavel_compiler::CompilerConfig>> parse_compiler_config(
    const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = oskavel_compiler::CompilerConfig::from_yaml(*text);
  if (!parsed)
    return std::unexpected(PyErrValue(
        &oskavel_runtime_error,
        fmt::format("runtime error: Compilation error: {}", parsed.error().to_string())));
  if (is_null_document(parsed->document())) return std::nullopt;
  return std::move(*parsed);
}



// --- argument conversion ----------------------------------------------------

std::string type_name(py::handle o) {
  return py::str(py::type::handle_of(o).attr("__name__")).cast<std::string>();
}

std::optional<std::uint64_t> count_arg(py::handle v, const char* name) {
  if (v.is_none()) return std::nullopt;
  PyObject* index = PyNumber_Index(v.ptr());
  if (index == nullptr) {
    PyErr_Clear();
    throw py::type_error(fmt::format("argument '{}': '{}' object cannot be interpreted as an integer",
                                     name, type_name(v)));
  }
  const unsigned long long n = PyLong_AsUnsignedLongLong(index);
  Py_DECREF(index);
  if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    PyErr_SetString(PyExc_OverflowError,
                    fmt::format("argument '{}': can't convert negative int to unsigned", name).c_str());
    throw py::error_already_set();
  }
  return n;
}

std::optional<std::string> device_text(py::handle v) {
  if (v.is_none()) return std::nullopt;
  if (!PyUnicode_Check(v.ptr()))
    throw py::type_error(
        fmt::format("argument 'device': '{}' object cannot be converted to 'PyString'", type_name(v)));
  return v.cast<std::string>();
}

void check_config_arg(py::handle v) {
  if (!v.is_none() && !PyDict_Check(v.ptr()))
    throw py::type_error(fmt::format(
        "argument 'compiler_config': '{}' object cannot be converted to 'PyDict'", type_name(v)));
}

oskavel_compiler::ModelSource extract_model_source(py::handle model) {
  if (PyUnicode_Check(model.ptr())) {
    PyObject* encoded = PyUnicode_EncodeFSDefault(model.ptr());
    if (encoded != nullptr) {
      std::string path(PyBytes_AS_STRING(encoded), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
      Py_DECREF(encoded);
      return oskavel_compiler::ModelSource::from_path(path);
    }
    PyErr_Clear();
    throw py::type_error("Can't extract `str` to `Vec`");
  }
  if (py::isinstance(model, pathlib_path())) {
    return oskavel_compiler::ModelSource::from_path(model.attr("__str__")().cast<std::string>());
  }
  if (PyBytes_Check(model.ptr())) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(model.ptr()));
    return oskavel_compiler::ModelSource::from_bytes(
        std::vector<std::uint8_t>(p, p + PyBytes_GET_SIZE(model.ptr())));
  }
  if (!PySequence_Check(model.ptr()))
    throw py::type_error(fmt::format("'{}' object cannot be converted to 'Sequence'", type_name(model)));
  const Py_ssize_t n = PySequence_Size(model.ptr());
  if (n < 0) throw py::error_already_set();
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    auto item = py::reinterpret_steal<py::object>(PySequence_GetItem(model.ptr(), i));
    if (!item) throw py::error_already_set();
    const long v = PyLong_AsLong(item.ptr());
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (v < 0 || v > 255) {
      PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
      throw py::error_already_set();
    }
    bytes.push_back(static_cast<std::uint8_t>(v));
  }
  return oskavel_compiler::ModelSource::from_bytes(std::move(bytes));
}

std::optional<std::string> compiler_config_to_yaml(py::handle config) {
  if (config.is_none()) return std::nullopt;
  py::object text = yaml_dump()(config);
  if (!PyUnicode_Check(text.ptr()))
    throw py::type_error(fmt::format("'{}' object cannot be converted to 'PyString'", type_name(text)));
  return text.cast<std::string>();
}

struct CreateArgs {
  std::optional<std::string> device;
  std::optional<std::uint64_t> worker_num;
  std::optional<std::uint64_t> batch_size;
  std::optional<std::uint64_t> input_queue_size;
  std::optional<std::uint64_t> output_queue_size;
};

// --- the bodies ---------------------------------------------------------------

// Registration, then the runner value or the queue pair as Python objects;
// a private runtime is closed again when registration fails.
Work create_body(RegistrationArgs args, std::optional<CoreRuntime> owned, Form form,
                 CallContext context) {
  const bool queue = args.queue;
  CoreRuntime runtime = args.runtime;
  auto session = co_await register_session_task(std::move(args));
  std::optional<PyErrValue> failure;
  if (session) {
    if (queue) {
      auto [s, r] = build_queue(std::move(*session), owned);
      GilGate gate;
      if (!gate.entered()) co_return PyRef();
      try {
        co_return PyRef::steal(make_queue_objects(std::move(s), std::move(r), form).release().ptr());
      } catch (py::error_already_set& e) {
        e.restore();
        co_return std::unexpected(PyErrValue::fetch());
      }
    }
    auto runner = co_await build_runner(std::move(*session), owned);
    if (runner) {
      GilGate gate;
      if (!gate.entered()) co_return PyRef();
      try {
        co_return PyRef::steal(make_runner_object(std::move(*runner), form).release().ptr());
      } catch (py::error_already_set& e) {
        e.restore();
        co_return std::unexpected(PyErrValue::fetch());
      }
    }
    failure = std::move(runner.error());
  } else {
    failure = std::move(session.error());
  }
  if (owned) {
    // The private runtime goes with the failed call; its close's outcome
    // (a warning turned into an error included) does not replace the error.
    auto closed = co_await close_runtime_with_timeout(
        std::move(*owned), std::make_shared<std::atomic<bool>>(false), std::move(context));
    (void)closed;
  }
  co_return std::unexpected(std::move(*failure));
}

// The shared part of every create_runner / create_queue.
py::object create(py::handle model, py::handle compiler_config, const CreateArgs& a,
                  std::optional<CoreRuntime> runtime, bool queue, Form form) {
  check_config_arg(compiler_config);
  std::optional<CoreRuntime> owned;
  if (!runtime) {
    auto made = create_runtime(a.device);
    if (!made) {
      made.error().restore();
      throw py::error_already_set();
    }
    runtime = *made;
    owned = std::move(*made);
  }
  std::optional<oskavel_compiler::ModelSource> source;
  std::optional<std::string> yaml;
  try {
    source = extract_model_source(model);
    yaml = compiler_config_to_yaml(compiler_config);
  } catch (...) {
    if (owned) {
      // Close the runtime made for this call (lock released), whatever the outcome.
      PyObject *t, *v, *tb;
      PyErr_Fetch(&t, &v, &tb);
      auto closed = block_on(close_runtime_with_timeout(
          *owned, std::make_shared<std::atomic<bool>>(false), CallContext::capture()));
      (void)closed;
      PyErr_Clear();
      PyErr_Restore(t, v, tb);
    }
    throw;
  }
  RegistrationArgs args{*runtime,        a.worker_num,        a.batch_size,
                        std::move(yaml), std::move(*source),  queue,
                        a.input_queue_size, a.output_queue_size};
  Work body = create_body(std::move(args), std::move(owned), form, CallContext::capture());
  if (form != Form::Async) {
    auto r = flatten(block_on(std::move(body)));
    PyObject* o = outcome_to_python(std::move(r));
    if (o == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(o);
  }
  return make_contextful_future(std::move(body));
}

py::cpp_function module_create(bool queue, bool blocking) {
  const char* sig =
      queue ? "create_queue(model, *, device=None, worker_num=None, batch_size=None, "
              "input_queue_size=None, output_queue_size=None, compiler_config=None)\n--\n\n"
            : "create_runner(model, *, device=None, worker_num=None, batch_size=None, "
              "compiler_config=None)\n--\n\n";
  if (queue)
    return py::cpp_function(
        [blocking](py::handle model, py::handle device, py::handle worker_num,
                   py::handle batch_size, py::handle input_queue_size,
                   py::handle output_queue_size, py::handle compiler_config) {
          CreateArgs a{device_text(device), count_arg(worker_num, "worker_num"),
                       count_arg(batch_size, "batch_size"),
                       count_arg(input_queue_size, "input_queue_size"),
                       count_arg(output_queue_size, "output_queue_size")};
          return create(model, compiler_config, a, std::nullopt, true, blocking ? Form::Blocking : Form::Async);
        },
        py::name("create_queue"), py::arg("model"), py::kw_only(), py::arg("device") = py::none(),
        py::arg("worker_num") = py::none(), py::arg("batch_size") = py::none(),
        py::arg("input_queue_size") = py::none(), py::arg("output_queue_size") = py::none(),
        py::arg("compiler_config") = py::none(), py::doc(sig));
  return py::cpp_function(
      [blocking](py::handle model, py::handle device, py::handle worker_num,
                 py::handle batch_size, py::handle compiler_config) {
        CreateArgs a{device_text(device), count_arg(worker_num, "worker_num"),
                     count_arg(batch_size, "batch_size"), std::nullopt, std::nullopt};
        return create(model, compiler_config, a, std::nullopt, false, blocking ? Form::Blocking : Form::Async);
      },
      py::name("create_runner"), py::arg("model"), py::kw_only(), py::arg("device") = py::none(),
      py::arg("worker_num") = py::none(), py::arg("batch_size") = py::none(),
      py::arg("compiler_config") = py::none(), py::doc(sig));
}

template <typename Obj>
void add_registration(py::class_<Obj>& cls, bool blocking) {
  cls.def(
         "create_runner",
         [blocking](const Obj& self, py::handle model, py::handle worker_num,
                    py::handle batch_size, py::handle compiler_config) {
           auto access = self.flag.shared();
           CreateArgs a{std::nullopt, count_arg(worker_num, "worker_num"),
                        count_arg(batch_size, "batch_size"), std::nullopt, std::nullopt};
           return create(model, compiler_config, a, self.value.runtime, false, blocking ? Form::Blocking : Form::Async);
         },
         py::arg("model"), py::kw_only(), py::arg("worker_num") = py::none(),
         py::arg("batch_size") = py::none(), py::arg("compiler_config") = py::none(),
         "create_runner($self, model, *, worker_num=None, batch_size=None, "
         "compiler_config=None)\n--\n\n")
      .def(
          "create_queue",
          [blocking](const Obj& self, py::handle model, py::handle worker_num,
                     py::handle batch_size, py::handle input_queue_size,
                     py::handle output_queue_size, py::handle compiler_config) {
            auto access = self.flag.shared();
            CreateArgs a{std::nullopt, count_arg(worker_num, "worker_num"),
                         count_arg(batch_size, "batch_size"),
                         count_arg(input_queue_size, "input_queue_size"),
                         count_arg(output_queue_size, "output_queue_size")};
            return create(model, compiler_config, a, self.value.runtime, true, blocking ? Form::Blocking : Form::Async);
          },
          py::arg("model"), py::kw_only(), py::arg("worker_num") = py::none(),
          py::arg("batch_size") = py::none(), py::arg("input_queue_size") = py::none(),
          py::arg("output_queue_size") = py::none(), py::arg("compiler_config") = py::none(),
          "create_queue($self, model, *, worker_num=None, batch_size=None, "
          "input_queue_size=None, output_queue_size=None, compiler_config=None)\n--\n\n");
}

}  // namespace

asio::awaitable<PyResult<RegisteredSession>> register_session_task(RegistrationArgs args) {
  auto config = parse_compiler_config(args.compiler_config);
  if (!config) co_return std::unexpected(std::move(config.error()));
  oskavel_rt_core::SessionRequest request{
      args.runtime,
      args.model,
      args.worker_num,
      args.batch_size ? std::optional(oskavel_rt_core::BatchConfig::static_size(*args.batch_size))
                      : std::nullopt,
      std::move(*config),
      args.queue,
      args.input_queue_size,
      args.output_queue_size};
  // The report needs the compiler's version; when that fails, its error is
  // the call's.
  auto report_failure = std::make_shared<std::optional<std::string>>();
  oskavel_rt_core::AttemptHooks hooks{
      [] { return create_compiler_log_file(); },
      [report_failure](const std::optional<std::filesystem::path>& log) {
        auto reported = compilation_failure_report(log);
        if (!reported) *report_failure = reported.error().to_string();
      },
      [] { return planned_missing_device(); }};
  auto registered = co_await oskavel_rt_core::register_with_retry(
      oskavel_rt_core::steady_retry_clock(), std::move(hooks), std::move(request));
  if (registered) co_return std::move(*registered);
  if (*report_failure) co_return std::unexpected(PyErrValue(&oskavel_runtime_error, **report_failure));
  co_return std::unexpected(runtime_error_to_pyerr(registered.error()));
}

py::object create_blocking(py::handle model, py::handle device, py::handle worker_num,
                           py::handle batch_size, py::handle input_queue_size,
                           py::handle output_queue_size, py::handle compiler_config, bool queue,
                           Form form) {
  CreateArgs a{device_text(device), count_arg(worker_num, "worker_num"),
               count_arg(batch_size, "batch_size"), count_arg(input_queue_size, "input_queue_size"),
               count_arg(output_queue_size, "output_queue_size")};
  return create(model, compiler_config, a, std::nullopt, queue, form);
}

void add_runtime_registration(py::class_<AsyncRuntimeObj>& cls) { add_registration(cls, false); }
void add_runtime_registration(py::class_<SyncRuntimeObj>& cls) { add_registration(cls, true); }

void add_create_functions(py::module_& m, bool blocking) {
  add_name(m, "create_runner", module_create(false, blocking));
  add_name(m, "create_queue", module_create(true, blocking));
}

}  // namespace oskavel_rt_python

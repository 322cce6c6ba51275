// The Runner class in both forms: building it from a registered session,
// runs (awaitable and blocking), run_with, allocation and the bounded close.
#include <algorithm>

#include <fmt/format.h>
#include <pybind11/stl.h>

#include "oskavel-rt-python/src/errors.h"
#include "oskavel-rt-python/src/runtime_api.h"
#include "oskavel-rt-python/src/shared_runtime.h"
#include "oskavel-telemetry/src/trace_output.h"

namespace oskavel_rt_python {
namespace {

using oskavel_rt_core::npu::HostBuffer;
using RunResult = oskavel_rt_core::session::RunResult;

[[noreturn]] void throw_error(const PyErrValue& e) {
  e.restore();
  throw py::error_already_set();
}

PyErrValue current_error() {
  return PyErrValue::fetch();
}

// Arrays from output buffers (the lock must be held).
PyOutcome outputs_to_python(std::vector<HostBuffer> buffers, const HostTensorDescs& descs) {
  auto triples = pair_outputs(std::move(buffers), descs);
  if (!triples) return std::unexpected(PyErrValue::builtin(PyExc_TypeError, triples.error()));
  try {
    return PyRef::steal(to_pytensors(std::move(*triples)).release().ptr());
  } catch (py::error_already_set& e) {
    e.restore();
    return std::unexpected(current_error());
  }
}

std::vector<HostBuffer> into_buffers(std::vector<PendingInput> pending) {
  std::vector<HostBuffer> out;
  out.reserve(pending.size());
  for (auto& p : pending) out.push_back(std::move(p).into_buffer());
  return out;
}

// The core answers each output once: a name asked for twice gets a copy.
std::pair<std::vector<std::string>, std::vector<std::size_t>> distinct_names(
    const std::vector<std::string>& names) {
  std::vector<std::string> unique;
  std::vector<std::size_t> positions;
  for (const auto& n : names) {
    auto it = std::find(unique.begin(), unique.end(), n);
    positions.push_back(static_cast<std::size_t>(it - unique.begin()));
    if (it == unique.end()) unique.push_back(n);
  }
  return {std::move(unique), std::move(positions)};
}

std::vector<HostBuffer> spread_outputs(std::vector<HostBuffer> outputs,
                                       const std::vector<std::size_t>& positions) {
  if (outputs.size() == positions.size()) return outputs;
  std::vector<std::size_t> last(outputs.size(), 0);
  for (std::size_t k = 0; k < positions.size(); ++k)
    if (positions[k] < outputs.size()) last[positions[k]] = k;
  std::vector<HostBuffer> spread;
  for (std::size_t k = 0; k < positions.size(); ++k) {
    const std::size_t p = positions[k];
    if (p >= outputs.size()) break;  // left to the count check
    spread.push_back(last[p] == k ? std::move(outputs[p]) : outputs[p].clone());
  }
  return spread;
}

Work run_work(std::shared_ptr<CoreRunner> core, PyResult<std::vector<PendingInput>> inputs,
              HostTensorDescs outputs) {
  if (!inputs) co_return std::unexpected(std::move(inputs.error()));
  RunResult r = co_await core->run(into_buffers(std::move(*inputs)));
  if (!r) co_return std::unexpected(runtime_error_to_pyerr(r.error()));
  GilGate gate;
  if (!gate.entered()) co_return PyRef();
  co_return outputs_to_python(std::move(*r), outputs);
}

Work run_with_work(std::shared_ptr<CoreRunner> core,
                   PyResult<std::vector<std::pair<PendingInput, std::string>>> inputs,
                   std::vector<std::string> names, HostTensorDescs outputs) {
  if (!inputs) co_return std::unexpected(std::move(inputs.error()));
  std::vector<std::pair<std::string, HostBuffer>> named;
  for (auto& [p, name] : *inputs) named.emplace_back(name, std::move(p).into_buffer());
  inputs->clear();
  auto [unique, positions] = distinct_names(names);
  RunResult r = co_await core->run_with(std::move(unique), std::move(named));
  if (!r) co_return std::unexpected(runtime_error_to_pyerr(r.error()));
  *r = spread_outputs(std::move(*r), positions);
  GilGate gate;
  if (!gate.entered()) co_return PyRef();
  co_return outputs_to_python(std::move(*r), outputs);
}

Work close_work(std::shared_ptr<CoreRunner> core, std::optional<CoreRuntime> owned) {
  const bool ok = co_await runner_close(std::move(core), std::move(owned));
  co_return PyRef::borrow(ok ? Py_True : Py_False);
}

Work close_with_warning_work(std::shared_ptr<CoreRunner> core, std::optional<CoreRuntime> owned,
                             CallContext context) {
  const bool ok = co_await runner_close(std::move(core), std::move(owned));
  GilGate gate;
  if (!gate.entered()) co_return PyRef();
  co_return warn_unless_closed(ok, "Runner", context);
}

Work self_work(PyRef self) {
  co_return std::move(self);
}

py::object future(Work w) {
  PyObject* f = spawn_as_future(std::move(w));
  if (f == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(f);
}

// Names of `output_names` (a list of str) and their descriptions.
std::pair<std::vector<std::string>, HostTensorDescs> resolve_output_names(const RunnerValue& v,
                                                                          py::handle output_names) {
  std::vector<std::string> names;
  HostTensorDescs descs;
  for (auto item : py::reinterpret_borrow<py::list>(output_names)) {
    if (!PyUnicode_Check(item.ptr()))
      throw py::type_error(
          fmt::format("'{}' object cannot be converted to 'PyString'",
                      py::str(py::type::handle_of(item).attr("__name__")).cast<std::string>()));
    std::string name = item.cast<std::string>();
    auto found = v.outputs_by_name.find(name);
    if (found == v.outputs_by_name.end())
      throw py::value_error(
          fmt::format("tensor name not found: {} is not part of this model", name));
    descs.push_back(found->second);
    names.push_back(std::move(name));
  }
  return {std::move(names), std::move(descs)};
}

void check_run_with_args(py::handle output_names, py::handle inputs) {
  auto name_of = [](py::handle o) {
    return py::str(py::type::handle_of(o).attr("__name__")).cast<std::string>();
  };
  if (!PyList_Check(output_names.ptr()))
    throw py::type_error(
        fmt::format("argument 'output_names': '{}' object cannot be converted to 'PyList'",
                    name_of(output_names)));
  if (!PyDict_Check(inputs.ptr()))
    throw py::type_error(fmt::format(
        "argument 'inputs': '{}' object cannot be converted to 'PyDict'", name_of(inputs)));
}

// Waits for a sent run on this thread (lock released), running the signal
// handlers about once a second; a handler's error abandons the run.
std::expected<RunResult, PyErrValue> wait_run(
    std::expected<oskavel_rt_core::session::PendingRun, RuntimeErrorKind> started) {
  if (!started) return RunResult(std::unexpected(std::move(started.error())));
  for (;;) {
    auto r = started->wait_for(std::chrono::seconds(1));
    if (r) return std::move(*r);
    PyGILState_STATE st = PyGILState_Ensure();
    std::optional<PyErrValue> interrupted;
    if (PyErr_CheckSignals() != 0) interrupted = PyErrValue::fetch();
    PyGILState_Release(st);
    if (interrupted) return std::unexpected(std::move(*interrupted));
  }
}

py::list finish_blocking(std::expected<RunResult, PyErrValue> r, const HostTensorDescs& outputs) {
  drain_released();
  if (!r) throw_error(r.error());
  if (!*r) throw_error(runtime_error_to_pyerr(r->error()));
  auto out = outputs_to_python(std::move(**r), outputs);
  if (!out) throw_error(out.error());
  return py::reinterpret_steal<py::list>(out->release());
}

py::list allocate(const RunnerValue& v) {
  py::list out;
  for (const auto& d : v.inputs) out.append(allocate_pytensor(d));
  return out;
}

template <typename Obj>
void add_common(py::class_<Obj>& cls) {
  no_constructor(cls);
  cls.def_property_readonly("model",
                            [](const Obj& self) {
                              auto access = self.flag.shared();
                              return PyModel{self.value.model};
                            })
      .def(
          "allocate",
          [](const Obj& self) {
            auto access = self.flag.shared();
            return allocate(self.value);
          },
          "allocate($self)\n--\n\n");
}

}  // namespace

asio::awaitable<PyResult<RunnerValue>> build_runner(oskavel_rt_core::RegisteredSession session,
                                                    std::optional<CoreRuntime> owned_runtime) {
  const auto& metadata = session.models->at(0);
  RunnerValue v;
  v.model = ModelDescription::from(metadata);
  for (const auto& d : v.model->inputs) v.inputs.push_back(HostTensorDesc::from_desc(d));
  for (const auto& d : v.model->outputs) v.outputs.push_back(HostTensorDesc::from_desc(d));
  std::optional<std::string> bad;
  for (const auto* list : {&v.inputs, &v.outputs})
    for (const auto& d : *list)
      if (!bad) bad = check_host_layout(d);
  v.core = CoreRunner::create(std::move(session), 0, shared_executor());
  if (bad) {
    // A description the conversion cannot trust: the session goes again.
    co_await v.core->close();
    co_return std::unexpected(
        PyErrValue(&oskavel_runtime_error, fmt::format("invalid tensor description: {}", *bad)));
  }
  for (const auto& d : v.inputs)
    if (d.name) v.inputs_by_name.emplace(*d.name, d);
  for (const auto& d : v.outputs)
    if (d.name) v.outputs_by_name.emplace(*d.name, d);
  v.owned_runtime = std::move(owned_runtime);
  co_return v;
}

asio::awaitable<bool> runner_close(std::shared_ptr<CoreRunner> core,
                                   std::optional<CoreRuntime> owned_runtime) {
  bool ok = co_await core->close();
  // A private runtime is shut down, not only waited for: this runner's own
  // handle would keep it running.
  if (ok && owned_runtime) ok = co_await owned_runtime->shutdown();
  oskavel_telemetry::drop_profiler_output();
  co_return ok;
}

PyOutcome warn_unless_closed(bool ok, const char* what, const CallContext& context) {
  if (ok) return PyRef();
  if (!warn_runtime_warning(&context,
                            fmt::format("{} couldn't be closed in time, skipping...", what)))
    return std::unexpected(PyErrValue::fetch());
  return PyRef();
}

py::list run_blocking(const RunnerValue& v, py::handle inputs) {
  drain_released();
  auto pending = from_pytensors(inputs, v.inputs);
  std::expected<RunResult, PyErrValue> r;
  {
    GilRelease released;
    std::vector<HostBuffer> buffers;
    buffers.reserve(pending.size());
    for (auto& p : pending) buffers.push_back(p.copy_to_buffer());
    r = wait_run(v.core->start_blocking(std::move(buffers)));
  }
  pending.clear();  // the views go back with the lock held, not through the queue
  return finish_blocking(std::move(r), v.outputs);
}

py::list run_with_blocking(const RunnerValue& v, py::handle output_names, py::handle inputs) {
  drain_released();
  check_run_with_args(output_names, inputs);
  auto named = from_named_pytensors(inputs, v.inputs_by_name);
  auto [names, descs] = resolve_output_names(v, output_names);
  std::expected<RunResult, PyErrValue> r;
  {
    GilRelease released;
    std::vector<std::pair<std::string, HostBuffer>> buffers;
    buffers.reserve(named.size());
    for (auto& [p, name] : named) buffers.emplace_back(name, p.copy_to_buffer());
    auto [unique, positions] = distinct_names(names);
    r = wait_run(v.core->start_with_blocking(std::move(unique), std::move(buffers)));
    if (r && *r) **r = spread_outputs(std::move(**r), positions);
  }
  named.clear();
  return finish_blocking(std::move(r), descs);
}

py::object runner_class(bool blocking) {
  static py::object* classes[2] = {nullptr, nullptr};
  if (classes[blocking] != nullptr) return *classes[blocking];
  if (!blocking) {
    py::class_<AsyncRunnerObj> cls(class_scope("oskavel.runtime"), "Runner", "");
    add_common(cls);
    cls.def(
           "run",
           [](const AsyncRunnerObj& self, py::handle inputs) {
             drain_released();
             auto access = self.flag.exclusive();
             PyResult<std::vector<PendingInput>> converted;
             try {
               converted = from_pytensors(inputs, self.value.inputs);
             } catch (py::error_already_set& e) {
               e.restore();
               converted = std::unexpected(current_error());
             } catch (py::builtin_exception& e) {
               e.set_error();
               converted = std::unexpected(current_error());
             }
             return future(run_work(self.value.core, std::move(converted), self.value.outputs));
           },
           py::arg("inputs"),
           "run($self, inputs)\n--\n\nProcesses input tensors and asynchronously returns output "
           "tensors.")
        .def(
            "run_with",
            [](const AsyncRunnerObj& self, py::handle output_names, py::handle inputs) {
              drain_released();
              auto access = self.flag.shared();
              check_run_with_args(output_names, inputs);
              PyResult<std::vector<std::pair<PendingInput, std::string>>> converted;
              try {
                converted = from_named_pytensors(inputs, self.value.inputs_by_name);
              } catch (py::error_already_set& e) {
                e.restore();
                converted = std::unexpected(current_error());
              } catch (py::builtin_exception& e) {
                e.set_error();
                converted = std::unexpected(current_error());
              }
              auto [names, descs] = resolve_output_names(self.value, output_names);
              return future(run_with_work(self.value.core, std::move(converted), std::move(names),
                                          std::move(descs)));
            },
            py::arg("output_names"), py::arg("inputs"),
            "run_with($self, output_names, inputs)\n--\n\n")
        .def(
            "close",
            [](const AsyncRunnerObj& self) {
              auto access = self.flag.shared();
              return future(close_work(self.value.core, self.value.owned_runtime));
            },
            "close($self)\n--\n\n")
        .def(
            "__aenter__",
            [](py::handle self) { return future(self_work(PyRef::borrow(self.ptr()))); },
            "__aenter__($self)\n--\n\n")
        .def(
            "__aexit__",
            [](const AsyncRunnerObj& self, py::handle, py::handle, py::handle) {
              auto access = self.flag.shared();
              return future(close_with_warning_work(self.value.core, self.value.owned_runtime,
                                                    CallContext::capture()));
            },
            py::arg("exc_type"), py::arg("exc_value"), py::arg("traceback"),
            "__aexit__($self, exc_type, exc_value, traceback)\n--\n\n");
    finish_class(cls, "oskavel.runtime");
    classes[0] = new py::object(cls);
  } else {
    py::class_<SyncRunnerObj> cls(class_scope("oskavel.runtime.sync"), "Runner", "");
    add_common(cls);
    cls.def(
           "run",
           [](const SyncRunnerObj& self, py::handle inputs) {
             auto access = self.flag.shared();
             return run_blocking(self.value, inputs);
           },
           py::arg("inputs"), "run($self, inputs)\n--\n\n")
        .def(
            "run_with",
            [](const SyncRunnerObj& self, py::handle output_names, py::handle inputs) {
              auto access = self.flag.shared();
              return run_with_blocking(self.value, output_names, inputs);
            },
            py::arg("output_names"), py::arg("inputs"),
            "run_with($self, output_names, inputs)\n--\n\n")
        .def(
            "close",
            [](const SyncRunnerObj& self) {
              auto access = self.flag.exclusive();
              auto r = block_on(runner_close(self.value.core, self.value.owned_runtime));
              if (!r) throw_error(r.error());
              return *r;
            },
            "close($self)\n--\n\n")
        .def("__enter__", &return_self<SyncRunnerObj>, "__enter__($self)\n--\n\n")
        .def(
            "__exit__",
            [](const SyncRunnerObj& self, py::handle, py::handle, py::handle) {
              auto access = self.flag.exclusive();
              auto r = flatten(block_on(close_with_warning_work(
                  self.value.core, self.value.owned_runtime, CallContext::capture())));
              if (!r) throw_error(r.error());
            },
            py::arg("exc_type"), py::arg("exc_value"), py::arg("traceback"),
            "__exit__($self, exc_type, exc_value, traceback)\n--\n\n");
    finish_class(cls, "oskavel.runtime.sync");
    classes[1] = new py::object(cls);
  }
  return *classes[blocking];
}

py::object make_runner_object(RunnerValue v, Form form) {
  switch (form) {
    case Form::Async:
      runner_class(false);
      return py::cast(AsyncRunnerObj{std::move(v), {}});
    case Form::Blocking:
      runner_class(true);
      return py::cast(SyncRunnerObj{std::move(v), {}});
    default: {
      session_classes();
      SessionObj s;
      s.value = std::move(v);
      return py::cast(std::move(s));
    }
  }
}

}  // namespace oskavel_rt_python

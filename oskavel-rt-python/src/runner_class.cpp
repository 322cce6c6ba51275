// The Runner class in both forms: building its value from a registered
// session, the methods (runs are in runner_runs.cpp), allocation and the
// bounded close.
#include <fmt/format.h>

#include "oskavel-rt-python/src/class_methods.h"
#include "oskavel-rt-python/src/errors.h"
#include "oskavel-rt-python/src/runtime_api.h"
#include "oskavel-rt-python/src/shared_runtime.h"
#include "oskavel-telemetry/src/trace_output.h"

namespace oskavel_rt_python {
namespace {

// The close of a runner value: its session, then the runtime it owns.
template <typename Obj>
asio::awaitable<bool> close_of(const Obj& self) {
  // Both members are copied into the coroutine's by-value parameters during this call. The
  // awaitable therefore does not refer to `self` and may run after the caller has given its access
  // back.
  return close_runner_with_timeout(self.value.core, self.value.owned_runtime);
}

template <typename Obj>
void add_runner_common(py::class_<Obj>& cls) {
  no_constructor(cls);
  add_model_members(cls);
}

// `run(inputs)` called directly (see direct_method); other argument forms
// go to the pybind11 method.
PyObject* g_sync_run = nullptr;
// One slot for each class, since each address is a template argument of that class's
// direct_method.
PyObject* g_async_run = nullptr;
constexpr std::array<const char*, 1> kRunArgs{"inputs"};

PyObject* sync_run(PyObject* self, const std::array<PyObject*, 1>& a) {
  const auto& obj = native_self<SyncRunnerObj>(self);
  // Held until the outputs are made. run_blocking lets the interpreter lock go, so another thread
  // can reach the same object meanwhile; the blocking close asks for exclusive access.
  auto access = obj.flag.shared();
  return run_blocking(obj.value, a[0]).release().ptr();
}

PyObject* async_run(PyObject* self, const std::array<PyObject*, 1>& a) {
  const auto& obj = native_self<AsyncRunnerObj>(self);
  // The flag itself is passed and no access is taken here: run_awaitable takes exclusive access
  // for the input conversion, which a shared access held by this function would conflict with.
  return run_awaitable(obj.value, obj.flag, a[0]).release().ptr();
}

}  // namespace

// Takes over the session: it ends up in the returned value or, when the layouts are refused, is
// closed before the error is returned.
asio::awaitable<PyResult<RunnerValue>> build_runner(std::shared_ptr<CoreRunner> core,
                                                    std::optional<RuntimeHandle> owned_runtime) {
  RunnerValue v;
  // The metadata has to be read before `core` is moved into the value below.
  v.model = ModelDescription::from(core->model_metadata());
  for (const auto& d : v.model->inputs) v.inputs.push_back(HostTensorDesc::from_desc(d));
  for (const auto& d : v.model->outputs) v.outputs.push_back(HostTensorDesc::from_desc(d));
  const std::optional<std::string> bad = check_model_layouts(*v.model);
  v.core = std::move(core);
  if (bad) {
    // A description the conversion cannot trust: the session goes again.
    co_await v.core->close();
    co_return std::unexpected(PyErrValue(&oskavel_runtime_error, *bad));
  }
  // Tensors without a name appear only in the ordered lists, so `run` can take them by position
  // while the lookups by name in `run_with` cannot find them.
  for (const auto& d : v.inputs)
    if (d.name) v.inputs_by_name.emplace(*d.name, d);
  for (const auto& d : v.outputs)
    if (d.name) v.outputs_by_name.emplace(*d.name, d);
  v.owned_runtime = std::move(owned_runtime);
  co_return v;
}

// Gives true only if every step succeeded. When the session's close gives false, the owned runtime
// is not shut down and the result is false; with no owned runtime, the session's result stands
// alone.
asio::awaitable<bool> close_runner_with_timeout(std::shared_ptr<CoreRunner> core,
                                                std::optional<RuntimeHandle> owned_runtime) {
  bool ok = co_await core->close();
  // A private runtime is shut down, not only waited for: this runner's own
  // handle would keep it running.
  if (ok && owned_runtime) ok = co_await owned_runtime->shutdown();
  // Reached whether or not the closes succeeded.
  oskavel_telemetry::drop_profiler_output();
  co_return ok;
}

// A close that ran out of time is a warning, not an error. The call fails only when issuing the
// warning raises, as when Python's filters turn warnings into exceptions; that exception is then
// passed on.
PyOutcome warn_unless_closed(bool ok, const char* what, const CallerFrame& caller_frame) {
  if (ok) return PyRef();
  if (!warn_runtime_warning(&caller_frame,
                            fmt::format("{} couldn't be closed in time, skipping...", what)))
    return std::unexpected(PyErrValue::fetch());
  return PyRef();
}

// Builds each class on first use and returns the same one afterwards. The bool is the index: 0
// holds the awaitable class, 1 the blocking one.
py::object runner_class(bool blocking) {
  // Plain pointers to objects that are not deleted, so no static destructor touches a Python
  // reference count after the interpreter has shut down.
  static py::object* classes[2] = {nullptr, nullptr};
  // Needed for more than speed: pybind11 refuses to register the same C++ type twice.
  if (classes[blocking] != nullptr) return *classes[blocking];
  if (!blocking) {
    py::class_<AsyncRunnerObj> cls(class_scope("oskavel.runtime"), "Runner", "");
    add_runner_common(cls);
    cls.def(
           "run",
           [](const AsyncRunnerObj& self, py::handle inputs) {
             return run_awaitable(self.value, self.flag, inputs);
           },
           py::arg("inputs"),
           "run($self, inputs)\n--\n\nProcesses input tensors and asynchronously returns output "
           "tensors.")
        .def(
            "run_with",
            [](const AsyncRunnerObj& self, py::handle output_names, py::handle inputs) {
              // Covers the conversion and the making of the awaitable, not the run itself, which
              // keeps the core alive through its own shared pointer.
              auto access = self.flag.shared();
              return run_with_awaitable(self.value, output_names, inputs);
            },
            py::arg("output_names"), py::arg("inputs"),
            "run_with($self, output_names, inputs)\n--\n\n");
    add_async_close(cls, "Runner", [](const AsyncRunnerObj& self) {
      auto access = self.flag.shared();
      return close_of(self);
    });
    // Follows the definition of `run` above, which serves the argument forms that the direct call
    // does not take.
    direct_method<&g_async_run, kRunArgs, 1, async_run>(cls, "run");
    finish_class(cls, "oskavel.runtime");
    // Stored last, so the cache holds only a finished class.
    classes[0] = new py::object(cls);
  } else {
    py::class_<SyncRunnerObj> cls(class_scope("oskavel.runtime.sync"), "Runner", "");
    add_runner_common(cls);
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
            "run_with($self, output_names, inputs)\n--\n\n");
    // Exclusive here, unlike the awaitable close, because blocking runs hold shared access for
    // their whole length.
    add_blocking_close<Borrow::Exclusive>(cls, "Runner", &close_of<SyncRunnerObj>);
    direct_method<&g_sync_run, kRunArgs, 1, sync_run>(cls, "run");
    finish_class(cls, "oskavel.runtime.sync");
    classes[1] = new py::object(cls);
  }
  return *classes[blocking];
}

// Wraps the value in the object for the requested form, each starting with a fresh borrow flag
// where one is given.
py::object make_runner_object(RunnerValue v, Form form) {
  switch (form) {
    case Form::Async:
      // Called for its effect, not its result: the class must be registered before py::cast can
      // convert the object.
      runner_class(false);
      return py::cast(AsyncRunnerObj{std::move(v), {}});
    case Form::Blocking:
      runner_class(true);
      return py::cast(SyncRunnerObj{std::move(v), {}});
    // Every form other than the two above becomes a session object, whose classes are likewise set
    // up before the cast.
    default: {
      session_classes();
      SessionObj s;
      s.value = std::move(v);
      return py::cast(std::move(s));
    }
  }
}

}  // namespace oskavel_rt_python

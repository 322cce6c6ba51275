// create_runner and create_queue: module-level (a private runtime) and as
// Runtime methods, in the awaitable, blocking and legacy forms; registration
// then the runner or queue objects.
#include "oskavel-rt-python/src/create_args.h"
#include "oskavel-rt-python/src/errors.h"
#include "oskavel-rt-python/src/module.h"
#include "oskavel-rt-python/src/runtime_api.h"

namespace oskavel_rt_python {
namespace {

// The Python object `make` builds, taken with the interpreter lock (it
// fails when the interpreter is exiting).
template <typename Make>
PyOutcome python_object(Make make) {
  // Declared first so that it is destroyed last: the lock covers both the building of the object
  // and the handling of its exception.
  GilGate gate;
  if (!gate.entered()) return std::unexpected(interpreter_exiting_error());
  try {
    // release() gives up the reference and steal() takes it over, so the count stays as it was.
    return PyRef::steal(make().release().ptr());
  } catch (py::error_already_set& e) {
    // The exception goes back into the interpreter's error state and is fetched from there as a
    // value, since the coroutines pass failures on as values.
    e.restore();
    return std::unexpected(PyErrValue::fetch());
  }
}

// A failed create's error; the private runtime made for the call goes with
// it, and its close's outcome (a warning turned into an error included)
// does not replace the error.
Work failed_create(PyErrValue failure, std::optional<RuntimeHandle> owned,
                   CallerFrame caller_frame) {
  // Empty when the call came through a Runtime object; that runtime belongs to the user and stays
  // open after a failed create.
  if (owned) {
    auto closed = co_await close_runtime_with_timeout(
        std::move(*owned), std::make_shared<std::atomic<bool>>(false), std::move(caller_frame));
    (void)closed;
  }
  co_return std::unexpected(std::move(failure));
}

// Registration, then the Runner object of the form.
Work package_runner(RegistrationArgs args, std::optional<RuntimeHandle> owned, Form form,
                    CallerFrame caller_frame) {
  // Copied before `args` is moved into the registration task, which would leave nothing here to
  // hold the runtime by.
  const RuntimeHandle held = args.runtime;  // for the whole body
  auto core = co_await create_runner_task(std::move(args));
  if (!core)
    co_return co_await failed_create(std::move(core.error()), std::move(owned),
                                     std::move(caller_frame));
  // `owned` is passed without a move because the failure branch below still needs it to close the
  // runtime.
  auto runner = co_await build_runner(std::move(*core), owned);
  if (!runner)
    co_return co_await failed_create(std::move(runner.error()), std::move(owned),
                                     std::move(caller_frame));
  // Capturing by reference works because python_object() calls the lambda before it returns, while
  // the coroutine's locals are still alive.
  co_return python_object([&] { return make_runner_object(std::move(*runner), form); });
}

// Registration, then the Submitter and Receiver objects of the form, in the
// tuple class of the form.
Work package_queue(RegistrationArgs args, std::optional<RuntimeHandle> owned, Form form,
                   CallerFrame caller_frame) {
  const RuntimeHandle held = args.runtime;  // for the whole body
  auto session = co_await create_queue_task(std::move(args));
  if (!session)
    co_return co_await failed_create(std::move(session.error()), std::move(owned),
                                     std::move(caller_frame));
  // The form is needed already here, as well as for the tuple below, whereas package_runner() uses
  // it only when the Python object is made.
  auto built = co_await build_queue(std::move(*session), owned, form);
  if (!built)
    co_return co_await failed_create(std::move(built.error()), std::move(owned),
                                     std::move(caller_frame));
  co_return python_object([&] {
    return wrap_contextful_tuple(std::move(built->first), std::move(built->second), form);
  });
}

// The shared part of every create_runner / create_queue.
py::object create(py::handle model, py::handle compiler_config, const CreateArgs& a,
                  std::optional<RuntimeHandle> runtime, bool queue, Form form) {
  // Checked before any runtime is made, so a configuration of the wrong type has nothing to close.
  // It also comes before the model: with both wrong, the configuration is the one reported.
  check_config_arg(compiler_config);
  // Set only when this call makes its own runtime, and so the mark of who must close it on
  // failure; `runtime` is what the registration uses in both cases.
  std::optional<RuntimeHandle> owned;
  if (!runtime) {
    auto made = create_runtime(a.device);
    if (!made) {
      made.error().restore();
      throw py::error_already_set();
    }
    // Copy first, then move: both handles stand for the same running runtime.
    runtime = *made;
    owned = std::move(*made);
  }
  std::optional<oskavel_compiler::ModelSource> source;
  std::optional<std::string> yaml;
  // Runs after the runtime is made, so if both the device and the model are bad, the device's
  // error is the one raised.
  try {
    source = extract_model_source(model);
    yaml = compiler_config_to_yaml(compiler_config);
  } catch (...) {
    if (owned) {
      // Close the runtime made for this call (lock released), whatever the outcome.
      PyObject *t, *v, *tb;
      // Sets any pending Python error aside so that the close starts with none and cannot replace
      // it. With nothing pending the three pointers are null, and restoring them just leaves the
      // error state empty. The C++ exception being handled is separate and is rethrown below.
      PyErr_Fetch(&t, &v, &tb);
      auto closed = block_on(close_runtime_with_timeout(
          *owned, std::make_shared<std::atomic<bool>>(false), CallerFrame::capture()));
      (void)closed;
      PyErr_Clear();
      PyErr_Restore(t, v, tb);
    }
    throw;
  }
  // `source` is set at this point, because a failed conversion has left through the rethrow above.
  RegistrationArgs args{*runtime,           a.worker_num, a.batch_size,       std::move(yaml),
                        std::move(*source), queue,        a.input_queue_size, a.output_queue_size};
  // The caller's frame is captured here, while the Python call is still on the stack, and travels
  // with the work for a close that may happen later.
  Work body = queue
                  ? package_queue(std::move(args), std::move(owned), form, CallerFrame::capture())
                  : package_runner(std::move(args), std::move(owned), form, CallerFrame::capture());
  // The blocking and legacy forms finish the whole registration inside this call. The awaitable
  // form returns a future holding the work, so bad arguments or a failure to make the private
  // runtime raise from the call itself, and registration errors come out of the await.
  if (form != Form::Async) {
    auto r = flatten(block_on(std::move(body)));
    PyObject* o = outcome_to_python(std::move(r));
    // A null result means the Python error is already set, and error_already_set picks it up from
    // there.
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
  // Two separate functions, because create_runner has no queue sizes: passing input_queue_size to
  // it is a TypeError from the argument matching.
  if (queue)
    return py::cpp_function(
        [blocking](py::handle model, py::handle device, py::handle worker_num,
                   py::handle batch_size, py::handle input_queue_size, py::handle output_queue_size,
                   py::handle compiler_config) {
          // A braced list is evaluated left to right, so the first bad argument in this order is
          // reported: device=1 with worker_num=-1 raises the error about the device.
          CreateArgs a{device_text(device), count_arg(worker_num, "worker_num"),
                       count_arg(batch_size, "batch_size"),
                       count_arg(input_queue_size, "input_queue_size"),
                       count_arg(output_queue_size, "output_queue_size")};
          // No runtime is passed, which makes create() build a private one from the device.
          return create(model, compiler_config, a, std::nullopt, true,
                        blocking ? Form::Blocking : Form::Async);
        },
        py::name("create_queue"), py::arg("model"), py::kw_only(), py::arg("device") = py::none(),
        py::arg("worker_num") = py::none(), py::arg("batch_size") = py::none(),
        py::arg("input_queue_size") = py::none(), py::arg("output_queue_size") = py::none(),
        py::arg("compiler_config") = py::none(), py::doc(sig));
  return py::cpp_function(
      [blocking](py::handle model, py::handle device, py::handle worker_num, py::handle batch_size,
                 py::handle compiler_config) {
        CreateArgs a{device_text(device), count_arg(worker_num, "worker_num"),
                     count_arg(batch_size, "batch_size"), std::nullopt, std::nullopt};
        return create(model, compiler_config, a, std::nullopt, false,
                      blocking ? Form::Blocking : Form::Async);
      },
      py::name("create_runner"), py::arg("model"), py::kw_only(), py::arg("device") = py::none(),
      py::arg("worker_num") = py::none(), py::arg("batch_size") = py::none(),
      py::arg("compiler_config") = py::none(), py::doc(sig));
}

// Adds both create methods to a Runtime class. They take no device, since the runtime already
// exists, and they pass that runtime to create(), which therefore neither makes nor closes one.
template <typename Obj>
void add_registration(py::class_<Obj>& cls, bool blocking) {
  cls.def(
         "create_runner",
         [blocking](const Obj& self, py::handle model, py::handle worker_num, py::handle batch_size,
                    py::handle compiler_config) {
           // Held until create() returns: through the whole registration in the blocking form, but
           // only until the future is handed back in the awaitable one. The work has its own copy
           // of the runtime handle and does not need this borrow.
           auto access = self.flag.shared();
           CreateArgs a{std::nullopt, count_arg(worker_num, "worker_num"),
                        count_arg(batch_size, "batch_size"), std::nullopt, std::nullopt};
           return create(model, compiler_config, a, self.value.runtime, false,
                         blocking ? Form::Blocking : Form::Async);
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
            // Taken before the counts are converted, because the conversion may run a user's
            // __index__ while `self` is in use.
            auto access = self.flag.shared();
            CreateArgs a{std::nullopt, count_arg(worker_num, "worker_num"),
                         count_arg(batch_size, "batch_size"),
                         count_arg(input_queue_size, "input_queue_size"),
                         count_arg(output_queue_size, "output_queue_size")};
            return create(model, compiler_config, a, self.value.runtime, true,
                          blocking ? Form::Blocking : Form::Async);
          },
          py::arg("model"), py::kw_only(), py::arg("worker_num") = py::none(),
          py::arg("batch_size") = py::none(), py::arg("input_queue_size") = py::none(),
          py::arg("output_queue_size") = py::none(), py::arg("compiler_config") = py::none(),
          "create_queue($self, model, *, worker_num=None, batch_size=None, "
          "input_queue_size=None, output_queue_size=None, compiler_config=None)\n--\n\n");
}

}  // namespace

// Despite the name, the form decides whether this blocks: Form::Async would return a future from
// create(), and the other forms wait for the result. Negative counts raise TypeError here, the
// default of count_arg().
py::object create_blocking(py::handle model, py::handle device, py::handle worker_num,
                           py::handle batch_size, py::handle input_queue_size,
                           py::handle output_queue_size, py::handle compiler_config, bool queue,
                           Form form) {
  CreateArgs a{device_text(device), count_arg(worker_num, "worker_num"),
               count_arg(batch_size, "batch_size"), count_arg(input_queue_size, "input_queue_size"),
               count_arg(output_queue_size, "output_queue_size")};
  return create(model, compiler_config, a, std::nullopt, queue, form);
}

// The overload is picked by the class being filled, which ties the asynchronous runtime to
// awaitable methods and the synchronous one to blocking methods.
void add_runtime_registration(py::class_<AsyncRuntimeObj>& cls) {
  add_registration(cls, false);
}
void add_runtime_registration(py::class_<SyncRuntimeObj>& cls) {
  add_registration(cls, true);
}

// Both forms use the same two names, so a module holds either the awaitable pair or the blocking
// pair, as `blocking` says.
void add_create_functions(py::module_& m, bool blocking) {
  add_name(m, "create_runner", module_create(false, blocking));
  add_name(m, "create_queue", module_create(true, blocking));
}

}  // namespace oskavel_rt_python

// The legacy session API: `create` and Session (a blocking Runner), and
// `create_async` with AsyncSession and CompletionQueue (a blocking
// Submitter and Receiver); deprecated aliases of the model description,
// TensorArray results and the legacy exception classes.
#include <fmt/format.h>

#include "oskavel-rt-python/src/errors.h"
#include "oskavel-rt-python/src/legacy_arrays.h"
#include "oskavel-rt-python/src/module.h"
#include "oskavel-rt-python/src/py_objects.h"
#include "oskavel-rt-python/src/runtime_api.h"

namespace oskavel_rt_python {

py::object runner_class(bool blocking);
py::object sync_submitter_class();
py::object sync_receiver_class();
PyObject* internal_failure_error();

namespace {

[[noreturn]] void raise(const PyErrValue& e) {
  e.restore();
  throw py::error_already_set();
}

PyErrValue pending_error() { return PyErrValue::fetch(); }

bool is_instance(const PyErrValue& e, PyObject* cls) {
  PyRef o = e.object();
  if (!o) {
    PyErr_Clear();
    return false;
  }
  const int r = PyObject_IsInstance(o.get(), cls);
  if (r < 0) PyErr_Clear();
  return r == 1;
}

void warn_alias(const char* cls, const char* alias) {
  if (!warn_future_warning(
          fmt::format("`{0}.{1}` is deprecated, use `{0}.model.{1}` instead.", cls, alias)))
    throw py::error_already_set();
}

void check_open(bool closed, const char* cls) {
  if (closed) raise(PyErrValue(&session_closed_error, fmt::format("{} has been closed", cls)));
}

std::vector<std::optional<std::string>> names_of(const std::vector<DescRecord>& descs) {
  std::vector<std::optional<std::string>> names;
  for (const auto& d : descs) names.push_back(d.name);
  return names;
}

py::object tensor_array(py::list arrays, std::vector<std::optional<std::string>> names) {
  std::vector<py::object> items;
  for (auto a : arrays) items.push_back(py::reinterpret_borrow<py::object>(a));
  return build_tensor_array(items, names);
}

// The eight deprecated aliases of the model description.
template <typename Obj>
void add_aliases(py::class_<Obj, typename Obj::Base>& cls, const char* name,
                 std::shared_ptr<const ModelDescription> (*model_of)(const Obj&)) {
  cls.def_property_readonly("input_num",
                            [name, model_of](const Obj& self) {
                              auto access = self.flag.shared();
                              warn_alias(name, "input_num");
                              check_open(self.closed, name);
                              return model_of(self)->inputs.size();
                            })
      .def_property_readonly("output_num",
                             [name, model_of](const Obj& self) {
                               auto access = self.flag.shared();
                               warn_alias(name, "output_num");
                               check_open(self.closed, name);
                               return model_of(self)->outputs.size();
                             });
  for (const bool input : {true, false}) {
    const char* one = input ? "input" : "output";
    const char* all = input ? "inputs" : "outputs";
    cls.def(
        one,
        [name, model_of, input, one](const Obj& self, py::handle idx) {
          auto access = self.flag.shared();
          py::object model = py::cast(PyModel{model_of(self)});
          warn_alias(name, one);
          check_open(self.closed, name);
          return model.attr(one)(idx);
        },
        py::arg("idx"),
        input ? "input($self, idx)\n--\n\nReturn tensor description of i-th input tensor of Model."
              : "output($self, idx)\n--\n\nReturns tensor description of i-th output tensor of "
                "Model.");
    cls.def(
        all,
        [name, model_of, all](const Obj& self) {
          auto access = self.flag.shared();
          warn_alias(name, all);
          check_open(self.closed, name);
          return py::cast(PyModel{model_of(self)}).attr(all)();
        },
        input ? "inputs($self)\n--\n\nTensor descriptions of all input tensors of Model."
              : "outputs($self)\n--\n\nTensor descriptions of all output tensors of Model.");
  }
  cls.def(
         "summary",
         [name, model_of](const Obj& self) {
           auto access = self.flag.shared();
           warn_alias(name, "summary");
           check_open(self.closed, name);
           return model_summary_text(*model_of(self));
         },
         "summary($self)\n--\n\n")
      .def(
          "print_summary",
          [name, model_of](const Obj& self) {
            auto access = self.flag.shared();
            warn_alias(name, "print_summary");
            check_open(self.closed, name);
            builtins_print()(model_summary_text(*model_of(self)));
          },
          "print_summary($self)\n--\n\n");
}

template <typename Obj>
py::object allocate_inputs(const Obj& self, const char* name, const HostTensorDescs& inputs,
                           const ModelDescription& model) {
  auto access = self.flag.shared();
  check_open(self.closed, name);
  if (!warn_future_warning(fmt::format(
          "`{0}.allocate_inputs` is deprecated, use `{0}.allocate` instead.", name)))
    throw py::error_already_set();
  py::list arrays;
  try {
    for (const auto& d : inputs) arrays.append(allocate_pytensor(d));
  } catch (py::error_already_set& e) {
    e.restore();
    raise(remap_compat_error(pending_error()));
  } catch (py::builtin_exception& e) {
    e.set_error();
    raise(remap_compat_error(pending_error()));
  }
  return tensor_array(arrays, names_of(model.inputs));
}

std::shared_ptr<const ModelDescription> session_model(const SessionObj& s) { return s.value.model; }
std::shared_ptr<const ModelDescription> async_session_model(const AsyncSessionObj& s) {
  return s.value.model;
}
std::shared_ptr<const ModelDescription> queue_model(const CompletionQueueObj& s) {
  return s.value.model;
}

py::object make_session_classes() {
  runner_class(true);
  sync_submitter_class();
  sync_receiver_class();
  py::module_ scope = class_scope("oskavel.runtime.session");

  py::class_<SessionObj, SyncRunnerObj> session(scope, "Session", "");
  no_constructor(session);
  add_aliases<SessionObj>(session, "Session", &session_model);
  session
      .def(
          "allocate_inputs",
          [](const SessionObj& self) {
            return allocate_inputs(self, "Session", self.value.inputs, *self.value.model);
          },
          "allocate_inputs($self)\n--\n\n")
      .def(
          "run",
          [](const SessionObj& self, py::handle inputs) {
            auto access = self.flag.shared();
            check_open(self.closed, "Session");
            py::list out;
            try {
              out = run_blocking(self.value, inputs);
            } catch (py::error_already_set& e) {
              e.restore();
              PyErrValue err = pending_error();
              if (is_instance(err, PyExc_TypeError) || is_instance(err, PyExc_ValueError))
                raise(PyErrValue(&invalid_input_error, "Invalid input tensors"));
              raise(remap_compat_error(std::move(err)));
            } catch (py::builtin_exception&) {
              raise(PyErrValue(&invalid_input_error, "Invalid input tensors"));
            }
            return tensor_array(out, names_of(self.value.model->outputs));
          },
          py::arg("inputs"), "run($self, inputs)\n--\n\n")
      .def(
          "run_with",
          [](const SessionObj& self, py::handle output_names, py::handle inputs) {
            auto access = self.flag.shared();
            check_open(self.closed, "Session");
            py::list out;
            try {
              out = run_with_blocking(self.value, output_names, inputs);
            } catch (py::error_already_set& e) {
              e.restore();
              PyErrValue err = remap_compat_error(pending_error());
              if (is_instance(err, PyExc_TypeError) ||
                  (is_instance(err, PyExc_ValueError) &&
                   !is_instance(err, tensor_name_not_found_error())))
                raise(PyErrValue(&invalid_input_error, "Invalid input tensors"));
              raise(err);
            } catch (py::builtin_exception& e) {
              e.set_error();
              PyErrValue err = remap_compat_error(pending_error());
              if (!is_instance(err, tensor_name_not_found_error()))
                raise(PyErrValue(&invalid_input_error, "Invalid input tensors"));
              raise(err);
            }
            // Names as given, one per item (an item that is no str has none).
            std::vector<std::optional<std::string>> names;
            for (auto item : py::reinterpret_borrow<py::list>(output_names)) {
              if (PyUnicode_Check(item.ptr()))
                names.push_back(item.cast<std::string>());
              else
                names.push_back(std::nullopt);
            }
            if (names.size() != static_cast<std::size_t>(py::len(out))) {
              names.assign(static_cast<std::size_t>(py::len(out)), std::nullopt);
            }
            return tensor_array(out, names);
          },
          py::arg("output_names"), py::arg("inputs"),
          "run_with($self, output_names, inputs)\n--\n\n")
      .def(
          "close",
          [](py::handle self_obj) {
            auto& self = self_obj.cast<SessionObj&>();
            auto access = self.flag.exclusive();
            self.closed = true;
            auto r = block_on(runner_close(self.value.core, self.value.owned_runtime));
            if (!r) raise(r.error());
            return *r;
          },
          "close($self)\n--\n\n")
      .def(
          "__exit__",
          [](const SessionObj& self, py::handle t, py::handle v, py::handle tb) {
            py::object base_exit = runner_class(true).attr("__exit__");
            base_exit(py::cast(&self, py::return_value_policy::reference), t, v, tb);
          },
          py::arg("exc_type"), py::arg("exc_value"), py::arg("traceback"),
          "__exit__($self, exc_type, exc_value, traceback)\n--\n\n");
  finish_class(session, "oskavel.runtime.session");

  py::class_<AsyncSessionObj, SyncSubmitterObj> async_session(scope, "AsyncSession", "");
  no_constructor(async_session);
  add_aliases<AsyncSessionObj>(async_session, "AsyncSession", &async_session_model);
  async_session
      .def(
          "allocate_inputs",
          [](const AsyncSessionObj& self) {
            return allocate_inputs(self, "AsyncSession", self.value.inputs, *self.value.model);
          },
          "allocate_inputs($self)\n--\n\n")
      .def(
          "close",
          [](py::handle self_obj) {
            auto& self = self_obj.cast<AsyncSessionObj&>();
            self.closed = true;
            return sync_submitter_class().attr("close")(self_obj);
          },
          "close($self)\n--\n\n")
      .def(
          "__exit__",
          [](py::handle self_obj, py::handle t, py::handle v, py::handle tb) {
            return sync_submitter_class().attr("__exit__")(self_obj, t, v, tb);
          },
          py::arg("exc_type"), py::arg("exc_value"), py::arg("traceback"),
          "__exit__($self, exc_type, exc_value, traceback)\n--\n\n");
  finish_class(async_session, "oskavel.runtime.session");

  py::class_<CompletionQueueObj, SyncReceiverObj> queue(scope, "CompletionQueue", "");
  no_constructor(queue);
  add_aliases<CompletionQueueObj>(queue, "CompletionQueue", &queue_model);
  queue
      .def(
          "recv",
          [](const CompletionQueueObj& self, py::handle timeout) {
            std::optional<std::chrono::nanoseconds> t;
            {
              auto access = self.flag.shared();
              check_open(self.closed, "CompletionQueue");
              if (!timeout.is_none()) {
                if (!warn_future_warning("`CompletionQueue.recv` receives a timeout in "
                                         "milliseconds, but this will change to seconds soon."))
                  throw py::error_already_set();
                const double ms = PyFloat_AsDouble(timeout.ptr());
                if (ms == -1.0 && PyErr_Occurred()) throw py::error_already_set();
                t = timeout_arg(py::float_(ms / 1000.0));
              }
            }
            auto access = self.flag.exclusive();
            try {
              return sync_recv(self.value, t, false, true);
            } catch (py::error_already_set& e) {
              e.restore();
              PyErrValue err = pending_error();
              if (is_instance(err, oskavel_runtime_error()))
                raise(PyErrValue(&session_terminated_error, "Session or AsyncSession terminated"));
              if (is_instance(err, PyExc_TimeoutError))
                raise(PyErrValue(&queue_wait_timeout_error, "queue waiting timed out"));
              raise(remap_compat_error(std::move(err)));
            }
          },
          py::arg("timeout") = py::none(), "recv($self, timeout=None)\n--\n\n")
      .def("__next__",
           [](const CompletionQueueObj& self) {
             {
               auto access = self.flag.shared();
               check_open(self.closed, "CompletionQueue");
             }
             auto access = self.flag.exclusive();
             try {
               return sync_recv(self.value, std::nullopt, true, true);
             } catch (py::error_already_set& e) {
               if (e.matches(PyExc_StopIteration)) throw;
               e.restore();
               raise(remap_compat_error(pending_error()));
             }
           })
      .def(
          "close",
          [](py::handle self_obj) {
            auto& self = self_obj.cast<CompletionQueueObj&>();
            self.closed = true;
            return sync_receiver_class().attr("close")(self_obj);
          },
          "close($self)\n--\n\n")
      .def(
          "__exit__",
          [](py::handle self_obj, py::handle t, py::handle v, py::handle tb) {
            return sync_receiver_class().attr("__exit__")(self_obj, t, v, tb);
          },
          py::arg("exc_type"), py::arg("exc_value"), py::arg("traceback"),
          "__exit__($self, exc_type, exc_value, traceback)\n--\n\n");
  finish_class(queue, "oskavel.runtime.session");
  return py::make_tuple(session, async_session, queue);
}

py::object legacy_create(py::handle model, py::handle device, py::handle worker_num,
                         py::handle batch_size, py::handle compiler_config,
                         py::handle compiler_hints) {
  if (!compiler_hints.is_none() &&
      !warn_future_warning("`compiler_hints` option is deprecated and will be ignored."))
    throw py::error_already_set();
  try {
    return create_blocking(model, device, worker_num, batch_size, py::none(), py::none(),
                           compiler_config, false, Form::Legacy);
  } catch (py::error_already_set& e) {
    e.restore();
    raise(remap_compat_error(pending_error()));
  }
}

py::object legacy_create_async(py::handle model, py::handle context_ty, py::handle device,
                               py::handle worker_num, py::handle batch_size,
                               py::handle compiler_hints, py::handle input_queue_size,
                               py::handle output_queue_size, py::handle compiler_config) {
  if (!compiler_hints.is_none() &&
      !warn_future_warning("`compiler_hints` option is deprecated and will be ignored."))
    throw py::error_already_set();
  if (!context_ty.is_none() &&
      !warn_future_warning("`context_ty` option is deprecated and will be ignored."))
    throw py::error_already_set();
  try {
    return create_blocking(model, device, worker_num, batch_size, input_queue_size,
                           output_queue_size, compiler_config, true, Form::Legacy);
  } catch (py::error_already_set& e) {
    e.restore();
    raise(remap_compat_error(pending_error()));
  }
}

}  // namespace

py::object session_classes() {
  static py::object* slot = nullptr;
  if (slot == nullptr) slot = new py::object(make_session_classes());
  return *slot;
}

void init_session(py::module_& m) {
  py::tuple classes = session_classes();
  add_name(m, "Session", classes[0]);
  add_name(m, "AsyncSession", classes[1]);
  add_name(m, "CompletionQueue", classes[2]);
  const auto& wrap = embedded_tensor_types().wrap_deprecated_positional_args;
  add_name(m, "create",
           wrap(py::cpp_function(&legacy_create, py::name("create"), py::arg("model"),
                                 py::arg("device") = py::none(), py::arg("worker_num") = py::none(),
                                 py::arg("batch_size") = py::none(),
                                 py::arg("compiler_config") = py::none(),
                                 py::arg("compiler_hints") = py::none(),
                                 py::doc("create(model, device=None, worker_num=None, "
                                         "batch_size=None, compiler_config=None, "
                                         "compiler_hints=None)\n--\n\n"))));
  add_name(m, "create_async",
           wrap(py::cpp_function(
               &legacy_create_async, py::name("create_async"), py::arg("model"),
               py::arg("context_ty") = py::none(), py::arg("device") = py::none(),
               py::arg("worker_num") = py::none(), py::arg("batch_size") = py::none(),
               py::arg("compiler_hints") = py::none(), py::arg("input_queue_size") = py::none(),
               py::arg("output_queue_size") = py::none(), py::arg("compiler_config") = py::none(),
               py::doc("create_async(model, context_ty=None, device=None, worker_num=None, "
                       "batch_size=None, compiler_hints=None, input_queue_size=None, "
                       "output_queue_size=None, compiler_config=None)\n--\n\n"))));
}

}  // namespace oskavel_rt_python

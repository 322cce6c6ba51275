// The legacy `session` submodule: `create` (a Session) and `create_async`
// (an AsyncSession and its CompletionQueue), each behind the deprecated
// positional-arguments wrapper, and the helpers the legacy classes share.
#include "oskavel-rt-python/src/create_args.h"
#include "oskavel-rt-python/src/legacy_classes.h"
#include "oskavel-rt-python/src/module.h"

namespace oskavel_rt_python {

// Builds the old-style session API on `create_blocking`. `init_session` adds three classes and two
// wrapped creators to the module; a creator checks its arguments, warns about ignored options,
// creates, and passes a Python error on through `remap_compat_error`. The functions before them
// are small helpers for matching errors, warning, refusing closed objects and copying lists.
// Nearly all of this touches Python objects, so callers hold the interpreter lock.
bool is_instance(const PyErrValue& e, PyObject* cls) {
  PyRef o = e.object();
  if (!o) {
    PyErr_Clear();
    return false;
  }
  // The answer is 1, 0 or -1, and -1 leaves a Python error set, as when a class's own
  // `__instancecheck__` raises. It is cleared, so a failed test counts as no match and no stray
  // error stays pending.
  const int r = PyObject_IsInstance(o.get(), cls);
  if (r < 0) PyErr_Clear();
  return r == 1;
}

// A false return means a Python error is pending, as when a filter turns warnings into errors; the
// throw carries it to the caller.
void warn_deprecated_alias(const char* cls, const char* alias) {
  if (!warn_future_warning(
          fmt::format("`{0}.{1}` is deprecated, use `{0}.model.{1}` instead.", cls, alias)))
    throw py::error_already_set();
}

void check_open(bool closed, const char* cls) {
  if (closed)
    throw_error(PyErrValue(&session_closed_error, fmt::format("{} has been closed", cls)));
}

// An unnamed descriptor keeps its place as an empty optional, so `names[i]` belongs to `descs[i]`.
std::vector<std::optional<std::string>> names_of(const std::vector<DescRecord>& descs) {
  std::vector<std::optional<std::string>> names;
  for (const auto& d : descs) names.push_back(d.name);
  return names;
}

std::vector<py::object> items_of(py::list arrays) {
  std::vector<py::object> items;
  // The list lends its references; each item takes one of its own here, so it outlives a later
  // change to the list.
  for (auto a : arrays) items.push_back(py::reinterpret_borrow<py::object>(a));
  return items;
}

namespace {

// Every argument is checked before anything else happens (a deprecation
// warning included); the conversion itself is create_blocking's.
void check_legacy_args(py::handle device,
                       std::initializer_list<std::pair<py::handle, const char*>> counts,
                       py::handle compiler_config) {
  (void)device_text(device);
  // Run for the errors only, the values are dropped. With two bad counts, the one listed first is
  // reported.
  for (const auto& [value, name] : counts) (void)count_arg(value, name, PyExc_OverflowError);
  check_config_arg(compiler_config);
}

py::object legacy_create(py::handle model, py::handle device, py::handle worker_num,
                         py::handle batch_size, py::handle compiler_config,
                         py::handle compiler_hints) {
  check_legacy_args(device, {{worker_num, "worker_num"}, {batch_size, "batch_size"}},
                    compiler_config);
  if (!compiler_hints.is_none() &&
      !warn_future_warning("`compiler_hints` option is deprecated and will be ignored."))
    throw py::error_already_set();
  try {
    // The two nones fill the queue sizes, which this form does not take.
    return create_blocking(model, device, worker_num, batch_size, py::none(), py::none(),
                           compiler_config, false, Form::Legacy);
  } catch (py::error_already_set& e) {
    // Put back as Python's current error so that `fetch` can take it. The warnings above are
    // raised outside the `try` and are not remapped.
    e.restore();
    throw_error(remap_compat_error(PyErrValue::fetch()));
  }
}

py::object legacy_create_async(py::handle model, py::handle context_ty, py::handle device,
                               py::handle worker_num, py::handle batch_size,
                               py::handle compiler_hints, py::handle input_queue_size,
                               py::handle output_queue_size, py::handle compiler_config) {
  check_legacy_args(device,
                    {{worker_num, "worker_num"},
                     {batch_size, "batch_size"},
                     {input_queue_size, "input_queue_size"},
                     {output_queue_size, "output_queue_size"}},
                    compiler_config);
  if (!compiler_hints.is_none() &&
      !warn_future_warning("`compiler_hints` option is deprecated and will be ignored."))
    throw py::error_already_set();
  // Still ahead of the creation: a warning turned into an error leaves no session behind.
  if (!context_ty.is_none() &&
      !warn_future_warning("`context_ty` option is deprecated and will be ignored."))
    throw py::error_already_set();
  try {
    return create_blocking(model, device, worker_num, batch_size, input_queue_size,
                           output_queue_size, compiler_config, true, Form::Legacy);
  } catch (py::error_already_set& e) {
    e.restore();
    throw_error(remap_compat_error(PyErrValue::fetch()));
  }
}

}  // namespace

py::object session_classes() {
  static py::object* slot = nullptr;
  // Set only once the tuple is built, so after a failure the next call tries again. The tuple is
  // never freed, so no destructor touches Python after the interpreter has ended.
  if (slot == nullptr)
    slot = new py::object(
        py::make_tuple(session_class(), async_session_class(), completion_queue_class()));
  return *slot;
}

void init_session(py::module_& m) {
  py::tuple classes = session_classes();
  add_name(m, "Session", classes[0]);
  add_name(m, "AsyncSession", classes[1]);
  add_name(m, "CompletionQueue", classes[2]);
  const auto& wrap = embedded_tensor_types().wrap_deprecated_positional_args;
  // Argument names bind by position to parameters that are all `py::handle`: two swapped here
  // would still compile, and pass one option as the other.
  add_name(m, "create",
           wrap(py::cpp_function(
               &legacy_create, py::name("create"), py::arg("model"), py::arg("device") = py::none(),
               py::arg("worker_num") = py::none(), py::arg("batch_size") = py::none(),
               py::arg("compiler_config") = py::none(), py::arg("compiler_hints") = py::none(),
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

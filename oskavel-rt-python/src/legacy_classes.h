// What the legacy session classes share: the closed check, the eight
// deprecated aliases of the model description, `allocate_inputs`, and
// results as TensorArrays; and the three classes' getters.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "oskavel-rt-python/src/class_methods.h"
#include "oskavel-rt-python/src/legacy_arrays.h"
#include "oskavel-rt-python/src/model_classes.h"
#include "oskavel-rt-python/src/py_objects.h"
#include "oskavel-rt-python/src/runtime_api.h"

namespace oskavel_rt_python {

// Whether the error's exception is an instance of `cls` (the lock must be
// held).
bool is_instance(const PyErrValue& e, PyObject* cls);
// The FutureWarning of a deprecated alias ("`{cls}.{alias}` is deprecated, ...").
void warn_deprecated_alias(const char* cls, const char* alias);
// SessionClosed "{cls} has been closed" once the object was closed.
void check_open(bool closed, const char* cls);
std::vector<std::optional<std::string>> names_of(const std::vector<DescRecord>& descs);
// The items of a list of arrays, for pair_with_names.
std::vector<py::object> items_of(py::list arrays);

// The eight deprecated aliases of the model description.
template <typename Obj>
void add_aliases(py::class_<Obj, typename Obj::Base>& cls, const char* name) {
  auto model_of = [](const Obj& self) { return self.value.model; };
  cls.def_property_readonly("input_num",
                            [name, model_of](const Obj& self) {
                              auto access = self.flag.shared();
                              warn_deprecated_alias(name, "input_num");
                              check_open(self.closed, name);
                              return model_of(self)->inputs.size();
                            })
      .def_property_readonly("output_num", [name, model_of](const Obj& self) {
        auto access = self.flag.shared();
        warn_deprecated_alias(name, "output_num");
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
          // The index is read before the warning, as a call's arguments are.
          py::int_ i(index_arg(idx));
          warn_deprecated_alias(name, one);
          check_open(self.closed, name);
          return py::cast(PyModel{model_of(self)}).attr(one)(i);
        },
        py::arg("idx"),
        input ? "input($self, idx)\n--\n\nReturn tensor description of i-th input tensor of Model."
              : "output($self, idx)\n--\n\nReturns tensor description of i-th output tensor of "
                "Model.");
    cls.def(
        all,
        [name, model_of, all](const Obj& self) {
          auto access = self.flag.shared();
          warn_deprecated_alias(name, all);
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
           warn_deprecated_alias(name, "summary");
           check_open(self.closed, name);
           return model_summary_text(*model_of(self));
         },
         "summary($self)\n--\n\n")
      .def(
          "print_summary",
          [name, model_of](const Obj& self) {
            auto access = self.flag.shared();
            warn_deprecated_alias(name, "print_summary");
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
  if (!warn_future_warning(
          fmt::format("`{0}.allocate_inputs` is deprecated, use `{0}.allocate` instead.", name)))
    throw py::error_already_set();
  py::list arrays;
  try {
    for (const auto& d : inputs) arrays.append(allocate_pytensor(d));
  } catch (py::error_already_set& e) {
    e.restore();
    throw_error(remap_compat_error(PyErrValue::fetch()));
  } catch (py::builtin_exception& e) {
    e.set_error();
    throw_error(remap_compat_error(PyErrValue::fetch()));
  }
  return build_tensor_array(pair_with_names(items_of(arrays), names_of(model.inputs)));
}

// A legacy class over its blocking base, named in "oskavel.runtime.session":
// no constructor, the deprecated aliases and, where it has inputs,
// `allocate_inputs`.
template <typename Obj>
py::class_<Obj, typename Obj::Base> legacy_class(const char* name) {
  py::class_<Obj, typename Obj::Base> cls(class_scope("oskavel.runtime.session"), name, "");
  no_constructor(cls);
  add_aliases<Obj>(cls, name);
  if constexpr (requires(const Obj& o) { o.value.inputs; })
    cls.def(
        "allocate_inputs",
        [name](const Obj& self) {
          return allocate_inputs(self, name, self.value.inputs, *self.value.model);
        },
        "allocate_inputs($self)\n--\n\n");
  return cls;
}

// `close` takes the object (the borrow error while another call holds it),
// marks it closed, then closes it as `base` (its blocking base class) does;
// `__exit__` is the base's.
template <typename Obj>
void add_legacy_close(py::class_<Obj, typename Obj::Base>& cls, py::object base) {
  cls.def(
         "close",
         [base](py::handle self) {
           Obj& obj = self.cast<Obj&>();
           // A close refused because another call holds the object (the
           // borrow error) leaves it open.
           {
             auto access = obj.flag.exclusive();
           }
           obj.closed = true;
           return base.attr("close")(self);
         },
         "close($self)\n--\n\n")
      .def(
          "__exit__",
          [base](py::handle self, py::handle t, py::handle v, py::handle tb) {
            return base.attr("__exit__")(self, t, v, tb);
          },
          py::arg("exc_type"), py::arg("exc_value"), py::arg("traceback"),
          "__exit__($self, exc_type, exc_value, traceback)\n--\n\n");
}

// The legacy classes, each made once (their bases first).
py::object session_class();
py::object async_session_class();
py::object completion_queue_class();

}  // namespace oskavel_rt_python

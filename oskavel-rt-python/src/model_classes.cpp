// TensorDesc and Model: a registered model's description as Python reads
// it (indexing with the index protocol, text forms, the summary).
#include <fmt/format.h>
#include <pybind11/stl.h>

#include "oskavel-rt-python/src/call_context.h"
#include "oskavel-rt-python/src/model_classes.h"
#include "oskavel-rt-python/src/py_objects.h"
#include "oskavel-rt-python/src/pyclass.h"

namespace oskavel_rt_python {
namespace {

const char* const kTensorDescNumpyDtypeWarning =
    "`TensorDesc.numpy_dtype` is misleading (returns a scalar type object) and thus deprecated. "
    "Use `TensorDesc.dtype.numpy` instead.";

}  // namespace

std::uint64_t index_arg(py::handle idx) {
  // Accepts an int or any object with `__index__`; a float such as 1.0 is refused. On success this
  // is a new reference, which has to be dropped on every path below.
  PyObject* i = PyNumber_Index(idx.ptr());
  if (i == nullptr) {
    // Whatever error the conversion raised is dropped and replaced by a TypeError worded for the
    // argument.
    PyErr_Clear();
    throw py::type_error(fmt::format(
        "argument 'idx': '{}' object cannot be interpreted as an integer", type_name(idx)));
  }
  // A negative value or one above 64 bits sets a Python OverflowError here, so -1 does not count
  // from the end as it does for a Python list.
  const unsigned long long v = PyLong_AsUnsignedLongLong(i);
  Py_DECREF(i);
  // The largest 64-bit value is both a valid result and the error mark, so the error indicator
  // decides which of the two it is.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw py::error_already_set();
  return v;
}

namespace {

// The description at `idx` of a model's inputs or outputs; `out_of_range`
// is the IndexError's text.
PyTensorDesc desc_at(const std::vector<DescRecord>& list, py::handle idx,
                     const char* out_of_range) {
  // The index is unsigned, so the single upper bound check is enough. An empty list refuses every
  // index.
  const auto i = index_arg(idx);
  if (i >= list.size()) throw py::index_error(out_of_range);
  // The record is copied, so the Python object stays usable after the model is gone.
  return PyTensorDesc{list[i]};
}

// Builds a new list of copies on each call; a caller that changes the list does not change the
// model.
py::list desc_list(const std::vector<DescRecord>& list) {
  py::list l;
  for (const auto& d : list) l.append(py::cast(PyTensorDesc{d}));
  return l;
}

}  // namespace

py::object make_tensor_desc_class(py::module_& scope) {
  // Module-local registration keeps this type from clashing with another extension module that
  // binds the same C++ type.
  auto desc = py::class_<PyTensorDesc>(
      scope, "TensorDesc", "Tensor description including dimension, shape, and data type.",
      py::module_local());
  no_constructor(desc);
  desc.def_property_readonly("name",
                             [](const PyTensorDesc& d) -> py::object {
                               // An unnamed tensor reads as None, not as an empty string.
                               if (!d.rec.name) return py::none();
                               return py::str(*d.rec.name);
                             })
      .def_property_readonly(
          "ndim", [](const PyTensorDesc& d) { return d.rec.shape.size(); }, "Number of dimensions.")
      .def(
          "dim",
          [](const PyTensorDesc& d, py::handle idx) {
            const auto i = index_arg(idx);
            if (i >= d.rec.shape.size()) throw py::index_error("dimension out of range");
            return d.rec.shape[i];
          },
          py::arg("idx"), "dim($self, idx)\n--\n\nSize of i-th dimension.")
      .def_property_readonly(
          "shape", [](const PyTensorDesc& d) { return py::tuple(py::cast(d.rec.shape)); },
          "Tensor shape.")
      .def(
          "axis",
          [](const PyTensorDesc& d, py::handle idx) {
            // Bounded by the number of axes, whereas `dim` is bounded by the shape, because each
            // reads a different vector of the record.
            const auto i = index_arg(idx);
            if (i >= d.rec.axes.size()) throw py::index_error("dimension out of range");
            return axis_of_code(d.rec.axes[i]);
          },
          py::arg("idx"),
          "axis($self, idx)\n--\n\nAxis type of i-th dimension (e.g., width, height, channel).")
      .def_property_readonly(
          "size", [](const PyTensorDesc& d) { return d.rec.size; }, "Size in bytes.")
      .def(
          "stride",
          [](const PyTensorDesc& d, py::handle idx) {
            const auto i = index_arg(idx);
            if (i >= d.rec.axes.size()) throw py::index_error("dimension out of range");
            // The stride is looked up by the axis code found at position i, not read as
            // strides[i]. An axis for which the lookup finds no stride ends in the same IndexError
            // as an index past the axes.
            const auto stride = oskavel_compiler::TensorDesc::stride_of_axis(
                d.rec.axes, d.rec.strides, d.rec.axes[i]);
            if (!stride) throw py::index_error("dimension out of range");
            return *stride;
          },
          py::arg("idx"), "stride($self, idx)\n--\n\nStride of i-th dimension.")
      .def_property_readonly(
          "length", [](const PyTensorDesc& d) { return d.rec.length(); },
          "Number of all elements across all dimensions.")
      .def_property_readonly(
          "format", [](const PyTensorDesc& d) { return d.rec.format(); },
          "Tensor memory layout (e.g., NHWC, NCHW).")
      .def_property_readonly(
          "dtype", [](const PyTensorDesc& d) { return PyDataType{d.rec.dtype()}; },
          "Data type of tensor.")
      .def_property_readonly(
          "numpy_dtype",
          [](const PyTensorDesc& d) {
            // Under a warning filter that turns FutureWarning into an error, the call reports
            // failure with the Python error already set, and the property raises that error
            // instead of returning the dtype.
            if (!warn_future_warning(kTensorDescNumpyDtypeWarning)) throw py::error_already_set();
            return numpy_dtype_getter(d.rec.dtype());
          },
          "Return numpy dtype.")
      .def("__repr__", [](const PyTensorDesc& d) { return tensor_desc_text(d.rec); });
  finish_class(desc, "oskavel.runtime");
  return desc;
}

// The getters below read through the shared description without a null check, so a PyModel must be
// created with one, as the legacy aliases do from their session's model. Copies of a PyModel share
// that description.
py::object make_model_class(py::module_& scope) {
  auto model = py::class_<PyModel>(scope, "Model", "", py::module_local());
  no_constructor(model);
  model
      .def_property_readonly("input_num",
                             [](const PyModel& m) { return m.description->inputs.size(); })
      .def_property_readonly("output_num",
                             [](const PyModel& m) { return m.description->outputs.size(); })
      .def(
          "input",
          [](const PyModel& m, py::handle idx) {
            // Goes through index_arg, so a negative index raises OverflowError and one past the
            // end raises IndexError with this text.
            return desc_at(m.description->inputs, idx, "list index in of input tensors");
          },
          py::arg("idx"),
          "input($self, idx)\n--\n\nReturn tensor description of i-th input tensor of Model.")
      .def(
          "inputs", [](const PyModel& m) { return desc_list(m.description->inputs); },
          "inputs($self)\n--\n\nTensor descriptions of all input tensors of Model.")
      .def(
          "output",
          [](const PyModel& m, py::handle idx) {
            return desc_at(m.description->outputs, idx, "list index out of input tensors");
          },
          py::arg("idx"),
          "output($self, idx)\n--\n\nReturns tensor description of i-th output tensor of Model.")
      .def(
          "outputs", [](const PyModel& m) { return desc_list(m.description->outputs); },
          "outputs($self)\n--\n\nTensor descriptions of all output tensors of Model.")
      .def(
          "summary", [](const PyModel& m) { return model_summary_text(*m.description); },
          "summary($self)\n--\n\n")
      .def(
          "print_summary",
          [](const PyModel& m) { builtins_print()(model_summary_text(*m.description)); },
          "print_summary($self)\n--\n\n");
  finish_class(model, "oskavel.runtime");
  return model;
}

std::vector<py::object> model_classes() {
  // The lambda runs on the first call only, so later calls hand out the same class objects. The
  // vector is never freed, which keeps the classes referenced until the process ends and runs no
  // Python destructor at exit.
  static auto* classes = [] {
    py::module_ scope = class_scope("oskavel.runtime");
    // Callers rely on this order of the elements, and the braces also make the four calls run from
    // left to right.
    return new std::vector<py::object>{make_axis_class(scope), make_data_type_class(scope),
                                       make_tensor_desc_class(scope), make_model_class(scope)};
  }();
  // Returns a copy of the vector, which takes a new reference to each class, so the interpreter
  // lock must be held.
  return *classes;
}

}  // namespace oskavel_rt_python

// Axis, DataType, TensorDesc and Model.
#include "oskavel-rt-python/src/model.h"

#include <array>

#include <fmt/format.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "oskavel-compiler/src/metadata/tensor_desc.h"
#include "oskavel-rt-python/src/call_context.h"
#include "oskavel-rt-python/src/py_objects.h"
#include "oskavel-rt-python/src/pyclass.h"

namespace oskavel_rt_python {
namespace {

constexpr std::array<std::string_view, 15> kDataTypeNames = {
    "FLOAT32",    "UINT8",      "INT8",        "INT32", "INT64",   "BFLOAT16", "BOOL",   "INT4",
    "INT4_DECODED", "FLOAT8E4M3", "FLOAT8E5M2", "DOUBLE_INT4", "INT16", "FLOAT16", "FLOAT64"};

constexpr std::array<std::string_view, 10> kAxisNames = {
    "WIDTH", "HEIGHT", "CHANNEL", "BATCH", "WIDTH_OUTER", "HEIGHT_OUTER", "CHANNEL_OUTER",
    "BATCH_OUTER", "GROUP", "GROUP_OUTER"};

std::string_view axis_text(std::int8_t v) {
  if (v < 0 || v > 9) return "?";
  return oskavel_compiler::axis_code_label(static_cast<std::uint8_t>(v));
}

PyAxis axis_of_code(std::uint8_t code) {
  return PyAxis{code <= 9 ? static_cast<std::int8_t>(code) : std::int8_t{-1}};
}

const char* const kDataTypeNumpyDtypeWarning =
    "`DataType.numpy_dtype` is misleading (returns a scalar type object) and thus deprecated. Use "
    "`DataType.numpy` instead.";
const char* const kTensorDescNumpyDtypeWarning =
    "`TensorDesc.numpy_dtype` is misleading (returns a scalar type object) and thus deprecated. "
    "Use `TensorDesc.dtype.numpy` instead.";

py::object numpy_of(DataTypeValue v) {
  const auto n = numpy_type_number(v);
  if (!n) throw py::value_error("This type has no Numpy equivalent");
  return py::dtype(*n);
}

py::object numpy_dtype_getter(DataTypeValue v) {
  if (!warn_future_warning(kDataTypeNumpyDtypeWarning)) throw py::error_already_set();
  return numpy_of(v).attr("type");
}

// Equality: an integer (index protocol) first, then an object of the class.
template <typename T, typename V>
py::object equals(const T& self, py::handle other, bool sign_extend) {
  PyObject* index = PyNumber_Index(other.ptr());
  if (index != nullptr) {
    int overflow = 0;
    const long long x = PyLong_AsLongLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    if (!(x == -1 && PyErr_Occurred()) && overflow == 0) {
      const long long mine = sign_extend ? static_cast<long long>(static_cast<V>(self.value))
                                         : static_cast<long long>(
                                               static_cast<std::uint8_t>(self.value));
      return py::bool_(x == mine);
    }
  }
  PyErr_Clear();
  if (py::isinstance<T>(other)) return py::bool_(other.cast<const T&>().value == self.value);
  return py::reinterpret_borrow<py::object>(Py_NotImplemented);
}

py::object not_of(py::object r) {
  if (r.ptr() == Py_NotImplemented) return r;
  return py::bool_(!r.cast<bool>());
}

PyDataType data_type_from(py::handle v) {
  if (py::isinstance<PyDataType>(v)) return v.cast<PyDataType>();
  py::object dtype_class = numpy_module().attr("dtype");
  if (!py::isinstance(v, dtype_class)) {
    throw py::type_error(fmt::format(
        "argument 'v': '{}' object cannot be converted to a NumPy dtype descriptor",
        py::str(py::type::handle_of(v).attr("__name__")).cast<std::string>()));
  }
  const std::string kind = py::str(v.attr("kind"));
  const auto itemsize = v.attr("itemsize").cast<std::int64_t>();
  std::optional<DataTypeValue> r;
  if (kind == "f" && itemsize == 4) r = DataTypeValue::Float32;
  if (kind == "f" && itemsize == 8) r = DataTypeValue::Float64;
  if (kind == "i" && itemsize == 1) r = DataTypeValue::Int8;
  if (kind == "i" && itemsize == 2) r = DataTypeValue::Int16;
  if (kind == "i" && itemsize == 4) r = DataTypeValue::Int32;
  if (kind == "i" && itemsize == 8) r = DataTypeValue::Int64;
  if (kind == "u" && itemsize == 1) r = DataTypeValue::Uint8;
  const char* const unsupported = "This type is not yet supported by Oskavel SDK";
  if (!r) {
    PyErr_SetString(PyExc_NotImplementedError, unsupported);
    throw py::error_already_set();
  }
  const auto alignment = v.attr("alignment").cast<std::int64_t>();
  const std::string byteorder = py::str(v.attr("byteorder"));
  const bool subarray = !v.attr("subdtype").is_none();
  if (alignment != itemsize || byteorder == ">" || subarray) {
    PyErr_SetString(PyExc_NotImplementedError, unsupported);
    throw py::error_already_set();
  }
  return PyDataType{*r};
}

std::uint64_t index_arg(py::handle idx) {
  PyObject* i = PyNumber_Index(idx.ptr());
  if (i == nullptr) {
    PyErr_Clear();
    throw py::type_error(fmt::format("argument 'idx': '{}' object cannot be interpreted as an integer",
                                     py::str(py::type::handle_of(idx).attr("__name__"))
                                         .cast<std::string>()));
  }
  const unsigned long long v = PyLong_AsUnsignedLongLong(i);
  Py_DECREF(i);
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw py::error_already_set();
  return v;
}

std::vector<py::object> make_classes() {
  py::module_ scope = class_scope("oskavel.runtime");
  std::vector<py::object> out;

  auto axis = py::class_<PyAxis>(scope, "Axis", "Axis of Tensor.", py::module_local());
  no_constructor(axis);
  axis.def("__int__", [](const PyAxis& a) { return static_cast<int>(a.value); })
      .def("__repr__", [](const PyAxis& a) { return std::string(axis_text(a.value)); })
      .def("__eq__", [](const PyAxis& a, py::handle o) { return equals<PyAxis, std::int8_t>(a, o, true); })
      .def("__ne__", [](const PyAxis& a, py::handle o) {
        return not_of(equals<PyAxis, std::int8_t>(a, o, true));
      });
  for (std::size_t i = 0; i < kAxisNames.size(); ++i)
    axis.attr(kAxisNames[i].data()) = py::cast(PyAxis{static_cast<std::int8_t>(i)});
  axis.attr("UNKNOWN") = py::cast(PyAxis{-1});
  finish_class(axis, "oskavel.runtime");
  out.push_back(axis);

  auto dtype = py::class_<PyDataType>(scope, "DataType", "DataType(v)\n--\n\nTensor data type.",
                                      py::module_local());
  set_constructor(dtype, py::cpp_function(
                            [](py::handle, py::handle v) { return py::cast(data_type_from(v)); },
                            py::arg("cls"), py::arg("v")));
  dtype.def("__int__", [](const PyDataType& d) { return static_cast<int>(d.value); })
      .def("__repr__", [](const PyDataType& d) { return std::string(data_type_name(d.value)); })
      .def("__eq__",
           [](const PyDataType& d, py::handle o) { return equals<PyDataType, std::uint8_t>(d, o, false); })
      .def("__ne__",
           [](const PyDataType& d, py::handle o) {
             return not_of(equals<PyDataType, std::uint8_t>(d, o, false));
           })
      .def_property_readonly(
          "numpy", [](const PyDataType& d) { return numpy_of(d.value); },
          "Return the numpy dtype corresponding to this DataType")
      .def_property_readonly("numpy_dtype",
                             [](const PyDataType& d) { return numpy_dtype_getter(d.value); });
  for (std::size_t i = 0; i < kDataTypeNames.size(); ++i)
    dtype.attr(kDataTypeNames[i].data()) = py::cast(PyDataType{static_cast<DataTypeValue>(i)});
  finish_class(dtype, "oskavel.runtime");
  out.push_back(dtype);

  auto desc = py::class_<PyTensorDesc>(
      scope, "TensorDesc", "Tensor description including dimension, shape, and data type.",
      py::module_local());
  no_constructor(desc);
  desc.def_property_readonly("name",
                             [](const PyTensorDesc& d) -> py::object {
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
            const std::uint8_t code = d.rec.axes[i];
            std::size_t first = 0;
            while (d.rec.axes[first] != code) ++first;
            if (first >= d.rec.strides.size()) throw py::index_error("dimension out of range");
            return d.rec.strides[first];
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
            if (!warn_future_warning(kTensorDescNumpyDtypeWarning)) throw py::error_already_set();
            return numpy_dtype_getter(d.rec.dtype());
          },
          "Return numpy dtype.")
      .def("__repr__", [](const PyTensorDesc& d) { return tensor_desc_text(d.rec); });
  finish_class(desc, "oskavel.runtime");
  out.push_back(desc);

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
            const auto i = index_arg(idx);
            if (i >= m.description->inputs.size())
              throw py::index_error("list index in of input tensors");
            return PyTensorDesc{m.description->inputs[i]};
          },
          py::arg("idx"),
          "input($self, idx)\n--\n\nReturn tensor description of i-th input tensor of Model.")
      .def(
          "inputs",
          [](const PyModel& m) {
            py::list l;
            for (const auto& d : m.description->inputs) l.append(py::cast(PyTensorDesc{d}));
            return l;
          },
          "inputs($self)\n--\n\nTensor descriptions of all input tensors of Model.")
      .def(
          "output",
          [](const PyModel& m, py::handle idx) {
            const auto i = index_arg(idx);
            if (i >= m.description->outputs.size())
              throw py::index_error("list index out of input tensors");
            return PyTensorDesc{m.description->outputs[i]};
          },
          py::arg("idx"),
          "output($self, idx)\n--\n\nReturns tensor description of i-th output tensor of Model.")
      .def(
          "outputs",
          [](const PyModel& m) {
            py::list l;
            for (const auto& d : m.description->outputs) l.append(py::cast(PyTensorDesc{d}));
            return l;
          },
          "outputs($self)\n--\n\nTensor descriptions of all output tensors of Model.")
      .def(
          "summary", [](const PyModel& m) { return model_summary_text(*m.description); },
          "summary($self)\n--\n\n")
      .def(
          "print_summary",
          [](const PyModel& m) { builtins_print()(model_summary_text(*m.description)); },
          "print_summary($self)\n--\n\n");
  finish_class(model, "oskavel.runtime");
  out.push_back(model);
  return out;
}

}  // namespace

std::string_view data_type_name(DataTypeValue v) {
  return kDataTypeNames[static_cast<std::size_t>(v)];
}

DataTypeValue data_type_of_element_code(std::uint8_t code) {
  static constexpr std::array<DataTypeValue, 15> table = {
      DataTypeValue::Float32,    DataTypeValue::Uint8,      DataTypeValue::Int8,
      DataTypeValue::Int4,       DataTypeValue::Int32,      DataTypeValue::Int64,
      DataTypeValue::Bfloat16,   DataTypeValue::Bool,       DataTypeValue::Int4Decoded,
      DataTypeValue::Float8e4m3, DataTypeValue::Float8e5m2, DataTypeValue::DoubleInt4,
      DataTypeValue::Int16,      DataTypeValue::Float16,    DataTypeValue::Float64};
  return code < table.size() ? table[code] : DataTypeValue::Float32;
}

std::optional<int> numpy_type_number(DataTypeValue v) {
  switch (v) {
    case DataTypeValue::Float32:
      return 11;
    case DataTypeValue::Uint8:
      return 2;
    case DataTypeValue::Int8:
      return 1;
    case DataTypeValue::Int32:
      return 5;
    case DataTypeValue::Int64:
      return 7;
    case DataTypeValue::Int16:
      return 3;
    case DataTypeValue::Float64:
      return 12;
    default:
      return std::nullopt;
  }
}

DescRecord DescRecord::from(const oskavel_compiler::TensorDesc& desc) {
  DescRecord r;
  r.name = desc.name();
  r.size = desc.size();
  r.axes.assign(desc.axes().begin(), desc.axes().end());
  r.shape.assign(desc.shape().begin(), desc.shape().end());
  r.strides.assign(desc.strides().begin(), desc.strides().end());
  r.element_code = desc.dtype();
  return r;
}

std::uint64_t DescRecord::length() const {
  std::uint64_t n = 1;
  for (std::uint64_t d : shape) n *= d;
  return n;
}

std::string DescRecord::format() const {
  std::string s;
  for (std::uint8_t a : axes) s += oskavel_compiler::axis_code_label(a);
  return s;
}

std::shared_ptr<const ModelDescription> ModelDescription::from(
    const oskavel_compiler::ModelMetadata& m) {
  auto d = std::make_shared<ModelDescription>();
  for (const auto* t : m.inputs()) d->inputs.push_back(DescRecord::from(*t));
  for (const auto* t : m.outputs()) d->outputs.push_back(DescRecord::from(*t));
  return d;
}

HostTensorDesc HostTensorDesc::from_desc(const DescRecord& d) {
  return HostTensorDesc{d.size, d.name, d.shape, d.strides, d.dtype()};
}

std::optional<std::string> check_host_layout(const HostTensorDesc& d) {
  const std::string what = d.name ? fmt::format("tensor {}", *d.name) : std::string("a tensor");
  if (d.strides.size() != d.shape.size())
    return fmt::format("{} has {} strides for {} dimensions", what, d.strides.size(),
                       d.shape.size());
  std::uint64_t element = 0;
  switch (d.dtype) {
    case DataTypeValue::Float32:
    case DataTypeValue::Int32:
      element = 4;
      break;
    case DataTypeValue::Int64:
    case DataTypeValue::Float64:
      element = 8;
      break;
    case DataTypeValue::Int16:
    case DataTypeValue::Float16:
    case DataTypeValue::Bfloat16:
      element = 2;
      break;
    case DataTypeValue::Int4:
      return std::nullopt;  // packed: not addressed element by element here
    default:
      element = 1;
  }
  unsigned __int128 last = 0;
  for (std::size_t i = 0; i < d.shape.size(); ++i) {
    if (d.shape[i] == 0) return std::nullopt;  // no element at all
    last += static_cast<unsigned __int128>(d.shape[i] - 1) * d.strides[i];
  }
  if ((last + 1) * element > d.size)
    return fmt::format("{} of shape {} and strides {} reaches past its {} bytes", what,
                       tuple_text(d.shape), tuple_text(d.strides), d.size);
  return std::nullopt;
}

std::string tuple_text(const std::vector<std::uint64_t>& v) {
  if (v.empty()) return "()";
  if (v.size() == 1) return fmt::format("({},)", v[0]);
  return fmt::format("({})", fmt::join(v, ", "));
}

std::string tensor_desc_text(const DescRecord& d) {
  std::string s = "TensorDesc(";
  if (d.name) s += fmt::format("name={}, ", *d.name);
  s += fmt::format("shape={}, dtype={}, format={}, size={}, len={})", tuple_text(d.shape),
                   data_type_name(d.dtype()), d.format(), d.size, d.length());
  return s;
}

std::string model_summary_text(const ModelDescription& m) {
  auto list = [](const std::vector<DescRecord>& v) {
    std::string s = "{";
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i > 0) s += ", ";
      s += fmt::format("{}: {}", i, tensor_desc_text(v[i]));
    }
    return s + "}";
  };
  return "Inputs:\n" + list(m.inputs) + "\nOutputs:\n" + list(m.outputs);
}

std::vector<py::object> model_classes() {
  static auto* classes = new std::vector<py::object>(make_classes());
  return *classes;
}

}  // namespace oskavel_rt_python

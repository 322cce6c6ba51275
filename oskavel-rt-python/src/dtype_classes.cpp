// Axis and DataType: named values with their own equality (an integer or
// the same class), no hash, DataType's NumPy conversions both ways.
#include <array>

#include <fmt/format.h>
#include <pybind11/numpy.h>

#include "oskavel-compiler/src/metadata/tensor_desc.h"
#include "oskavel-rt-python/src/call_context.h"
#include "oskavel-rt-python/src/model_classes.h"
#include "oskavel-rt-python/src/py_objects.h"
#include "oskavel-rt-python/src/pyclass.h"

namespace oskavel_rt_python {
namespace {

// Publishes two small wrapped integers to Python as classes whose members are class attributes,
// such as Axis.WIDTH. The two make functions at the end register the classes, and their lambdas
// pass the work to the helpers above them. Both classes share one comparison template, and != is
// derived from ==, so the two operators cannot disagree. A NumPy dtype comes in through
// data_type_from, which rejects what it cannot represent exactly, and goes out through numpy_of.
// The order of this table is the numeric code of an axis, since the loop in make_axis_class uses
// the index as the value.
constexpr std::array<std::string_view, 10> kAxisNames = {
    "WIDTH",        "HEIGHT",        "CHANNEL",     "BATCH", "WIDTH_OUTER",
    "HEIGHT_OUTER", "CHANNEL_OUTER", "BATCH_OUTER", "GROUP", "GROUP_OUTER"};

std::string_view axis_text(std::int8_t v) {
  // The range check comes before the cast to unsigned: -1, the UNKNOWN value, would otherwise
  // reach the label lookup as 255.
  if (v < 0 || v > 9) return "?";
  return oskavel_compiler::axis_code_label(static_cast<std::uint8_t>(v));
}

const char* const kDataTypeNumpyDtypeWarning =
    "`DataType.numpy_dtype` is misleading (returns a scalar type object) and thus deprecated. Use "
    "`DataType.numpy` instead.";
py::object numpy_of(DataTypeValue v) {
  const auto n = numpy_type_number(v);
  // Becomes a Python ValueError, which both numpy properties of DataType can therefore raise.
  if (!n) throw py::value_error("This type has no Numpy equivalent");
  return py::dtype(*n);
}

// Equality: an integer (index protocol) first, then an object of the class.
template <typename T, typename V>
py::object equals(const T& self, py::handle other, bool sign_extend) {
  // Accepts anything with __index__, so Axis.HEIGHT == 1 holds. Axis and DataType define just
  // __int__ here, so comparing two members fails this step and goes on to the class test.
  PyObject* index = PyNumber_Index(other.ptr());
  if (index != nullptr) {
    int overflow = 0;
    const long long x = PyLong_AsLongLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    // -1 is both a legal value and the error return, so it counts as a failure only with a Python
    // error set. An integer too large for long long sets overflow instead and falls through to
    // NotImplemented.
    if (!(x == -1 && PyErr_Occurred()) && overflow == 0) {
      // Signed widening keeps Axis.UNKNOWN at -1, so it equals -1 and not 255; DataType codes are
      // widened as unsigned bytes.
      const long long mine = sign_extend
                                 ? static_cast<long long>(static_cast<V>(self.value))
                                 : static_cast<long long>(static_cast<std::uint8_t>(self.value));
      return py::bool_(x == mine);
    }
  }
  // Drops the TypeError left by PyNumber_Index. Returning a value with an error still set would
  // make Python raise SystemError.
  PyErr_Clear();
  if (py::isinstance<T>(other)) return py::bool_(other.cast<const T&>().value == self.value);
  return py::reinterpret_borrow<py::object>(Py_NotImplemented);
}

py::object not_of(py::object r) {
  // NotImplemented must pass through unchanged so that Python can try the other operand; negating
  // it as a bool would give a wrong answer.
  if (r.ptr() == Py_NotImplemented) return r;
  return py::bool_(!r.cast<bool>());
}

// Converts a DataType or a numpy.dtype instance. A scalar class such as numpy.float32 or a string
// such as "float32" is not a dtype instance and raises TypeError.
PyDataType data_type_from(py::handle v) {
  if (py::isinstance<PyDataType>(v)) return v.cast<PyDataType>();
  py::object dtype_class = numpy_module().attr("dtype");
  if (!py::isinstance(v, dtype_class)) {
    throw py::type_error(fmt::format(
        "argument 'v': '{}' object cannot be converted to a NumPy dtype descriptor", type_name(v)));
  }
  const std::string kind = py::str(v.attr("kind"));
  const auto itemsize = v.attr("itemsize").cast<std::int64_t>();
  // Stays empty for a pair with no entry below: float16 has kind "f" and itemsize 2, so it ends in
  // NotImplementedError.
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
  // Kind and size alone do not describe the layout. dtype(">f4") matches Float32 above, yet its
  // bytes are in big-endian order, so it is refused here.
  if (alignment != itemsize || byteorder == ">" || subarray) {
    PyErr_SetString(PyExc_NotImplementedError, unsupported);
    throw py::error_already_set();
  }
  return PyDataType{*r};
}

}  // namespace

// Codes above 9 collapse to -1, which prints as "?": 10 and 200 both become the value of
// Axis.UNKNOWN.
PyAxis axis_of_code(std::uint8_t code) {
  return PyAxis{code <= 9 ? static_cast<std::int8_t>(code) : std::int8_t{-1}};
}

py::object numpy_dtype_getter(DataTypeValue v) {
  // A warnings filter can turn the warning into an exception; the Python error is then already set
  // and is passed on.
  if (!warn_future_warning(kDataTypeNumpyDtypeWarning)) throw py::error_already_set();
  // Yields the scalar class, such as numpy.float32, where numpy_of yields the dtype instance.
  return numpy_of(v).attr("type");
}

py::object make_axis_class(py::module_& scope) {
  auto axis = py::class_<PyAxis>(scope, "Axis", "Axis of Tensor.", py::module_local());
  no_constructor(axis);
  axis.def("__int__", [](const PyAxis& a) { return static_cast<int>(a.value); })
      .def("__repr__", [](const PyAxis& a) { return std::string(axis_text(a.value)); })
      .def("__eq__",
           [](const PyAxis& a, py::handle o) { return equals<PyAxis, std::int8_t>(a, o, true); })
      .def("__ne__", [](const PyAxis& a, py::handle o) {
        return not_of(equals<PyAxis, std::int8_t>(a, o, true));
      });
  // The names can be passed as C strings because each view covers a whole string literal, which
  // ends in a null byte.
  for (std::size_t i = 0; i < kAxisNames.size(); ++i)
    axis.attr(kAxisNames[i].data()) = py::cast(PyAxis{static_cast<std::int8_t>(i)});
  axis.attr("UNKNOWN") = py::cast(PyAxis{-1});
  finish_class(axis, "oskavel.runtime");
  return axis;
}

py::object make_data_type_class(py::module_& scope) {
  auto dtype = py::class_<PyDataType>(scope, "DataType", "DataType(v)\n--\n\nTensor data type.",
                                      py::module_local());
  // The callable takes the class as its first argument, as __new__ does, ignores it and returns a
  // finished object.
  set_constructor(
      dtype, py::cpp_function([](py::handle, py::handle v) { return py::cast(data_type_from(v)); },
                              py::arg("cls"), py::arg("v")));
  dtype.def("__int__", [](const PyDataType& d) { return static_cast<int>(d.value); })
      .def("__repr__", [](const PyDataType& d) { return std::string(data_type_name(d.value)); })
      .def("__eq__", [](const PyDataType& d,
                        py::handle o) { return equals<PyDataType, std::uint8_t>(d, o, false); })
      .def("__ne__",
           [](const PyDataType& d, py::handle o) {
             return not_of(equals<PyDataType, std::uint8_t>(d, o, false));
           })
      .def_property_readonly(
          "numpy", [](const PyDataType& d) { return numpy_of(d.value); },
          "Return the numpy dtype corresponding to this DataType")
      .def_property_readonly("numpy_dtype",
                             [](const PyDataType& d) { return numpy_dtype_getter(d.value); });
  // Relies on the enumerators running without gaps from 0 up to Float64. A value added after
  // Float64 gets no class attribute until this bound moves.
  for (int i = 0; i <= static_cast<int>(DataTypeValue::Float64); ++i) {
    const auto v = static_cast<DataTypeValue>(i);
    dtype.attr(std::string(data_type_name(v)).c_str()) = py::cast(PyDataType{v});
  }
  finish_class(dtype, "oskavel.runtime");
  return dtype;
}

}  // namespace oskavel_rt_python

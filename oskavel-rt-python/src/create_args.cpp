// The arguments of create_runner and create_queue (module functions and
// Runtime methods) converted with the texts of their errors.
#include "oskavel-rt-python/src/create_args.h"

#include <fmt/format.h>

#include "oskavel-rt-python/src/py_objects.h"

namespace oskavel_rt_python {

// Turns the Python arguments of a create call into C++ values or raises a Python error. Counts,
// the device and the configuration use an empty optional for None, and the model becomes a
// ModelSource built from either a path or bytes. All of it calls the Python API, so the
// interpreter lock must be held. count_arg() reads the integer twice, signed for its sign and then
// unsigned for its value, because the signed form cannot hold counts from 2^63 up.
std::optional<std::uint64_t> count_arg(py::handle v, const char* name, PyObject* negative) {
  if (v.is_none()) return std::nullopt;
  PyObject* index = PyNumber_Index(v.ptr());
  if (index == nullptr) {
    PyErr_Clear();
    throw py::type_error(fmt::format(
        "argument '{}': '{}' object cannot be interpreted as an integer", name, type_name(v)));
  }
  int overflow = 0;
  const long long low = PyLong_AsLongLongAndOverflow(index, &overflow);
  const bool below_zero = overflow < 0 || (overflow == 0 && low < 0);
  // Examples: 2^63 overflows the signed read with overflow = 1 but fits here; 2^64 fails here with
  // a Python error; -5 skips the call and leaves n at 0.
  const unsigned long long n = below_zero ? 0 : PyLong_AsUnsignedLongLong(index);
  // 2^64 - 1 is a valid count with the same bits as the error result, so the pending error
  // decides.
  const bool too_big = !below_zero && n == static_cast<unsigned long long>(-1) && PyErr_Occurred();
  Py_DECREF(index);
  if (below_zero || too_big) {
    PyErr_Clear();
    const char* fault =
        below_zero ? "can't convert negative int to unsigned" : "int too big to convert";
    PyErr_SetString(below_zero ? negative : PyExc_OverflowError,
                    fmt::format("argument '{}': {}", name, fault).c_str());
    throw py::error_already_set();
  }
  return n;
}

std::optional<std::string> device_text(py::handle v) {
  if (v.is_none()) return std::nullopt;
  if (!PyUnicode_Check(v.ptr()))
    throw py::type_error(fmt::format(
        "argument 'device': '{}' object cannot be converted to 'PyString'", type_name(v)));
  return utf8_text(v, "argument 'device'");
}

void check_config_arg(py::handle v) {
  if (!v.is_none() && !PyDict_Check(v.ptr()))
    throw py::type_error(fmt::format(
        "argument 'compiler_config': '{}' object cannot be converted to 'PyDict'", type_name(v)));
}

namespace {

// A path text in the file system's encoding (a name that is no UTF-8 comes
// back as its own bytes); nullptr with the Python error set when it cannot.
PyObject* fs_encoded(PyObject* text) {
  return PyUnicode_Check(text) ? PyUnicode_EncodeFSDefault(text) : nullptr;
}

// Takes over the reference to `encoded` and releases it once the bytes are copied into the string.
oskavel_compiler::ModelSource path_source(PyObject* encoded) {
  std::string path(PyBytes_AS_STRING(encoded), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
  Py_DECREF(encoded);
  return oskavel_compiler::ModelSource::from_path(path);
}

}  // namespace

oskavel_compiler::ModelSource extract_model_source(py::handle model) {
  // str and bytes are sequences too, so both must be handled before the general sequence branch; a
  // str would otherwise be read item by item as numbers.
  if (PyUnicode_Check(model.ptr())) {
    if (PyObject* encoded = fs_encoded(model.ptr())) return path_source(encoded);
    PyErr_Clear();
    throw py::type_error("Can't extract `str` to `Vec`");
  }
  if (py::isinstance(model, pathlib_path())) {
    // Its text is read as a str path is: a Path of a name that is no UTF-8
    // names that file (reading the text as UTF-8 failed with a cast error).
    py::object text = model.attr("__str__")();
    if (PyObject* encoded = fs_encoded(text.ptr())) return path_source(encoded);
    // fs_encoded() returns null without an error when the text is not a str, which can happen
    // because __str__ is called directly and not through str().
    if (!PyErr_Occurred())
      throw py::type_error(fmt::format("__str__ returned non-string (type {})", type_name(text)));
    throw py::error_already_set();
  }
  if (PyBytes_Check(model.ptr())) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(model.ptr()));
    return oskavel_compiler::ModelSource::from_bytes(
        std::vector<std::uint8_t>(p, p + PyBytes_GET_SIZE(model.ptr())));
  }
  if (!PySequence_Check(model.ptr()))
    throw py::type_error(
        fmt::format("'{}' object cannot be converted to 'Sequence'", type_name(model)));
  const Py_ssize_t n = PySequence_Size(model.ptr());
  if (n < 0) throw py::error_already_set();
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    // Reading an item may run Python code, so a sequence that shrinks under the loop shows up as a
    // failed read here.
    auto item = py::reinterpret_steal<py::object>(PySequence_GetItem(model.ptr(), i));
    if (!item) throw py::error_already_set();
    const long v = PyLong_AsLong(item.ptr());
    // A real -1 has no error pending and goes on to the range check, where it raises OverflowError
    // just as 256 does.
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
    throw py::type_error(
        fmt::format("'{}' object cannot be converted to 'PyString'", type_name(text)));
  return text.cast<std::string>();
}

}  // namespace oskavel_rt_python

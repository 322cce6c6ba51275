// The legacy `tensor` submodule: the description classes, the type names,
// and numpy_dtype, rand and zeros.
#include <cstring>
#include <random>

#include <fmt/format.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "oskavel-rt-python/src/model.h"
#include "oskavel-rt-python/src/module.h"
#include "oskavel-rt-python/src/py_objects.h"

namespace oskavel_rt_python {
namespace {

// Serves Python the helpers that turn a tensor description into a NumPy array or dtype. rand and
// zeros take the same path: desc_arg checks the argument, new_array allocates, and the function
// then writes the elements in place. numpy_dtype stands apart and only reads an attribute of the
// object it is given. init_tensor publishes the functions beside the type names; between calls
// only the per-thread seeder of fresh_generator is kept.
const PyTensorDesc& desc_arg(py::handle value) {
  if (!py::isinstance<PyTensorDesc>(value))
    throw py::type_error(fmt::format(
        "argument 'value': '{}' object cannot be converted to 'TensorDesc'", type_name(value)));
  return value.cast<const PyTensorDesc&>();
}

// Uses only the element type and shape of the description, not its strides, and leaves the
// elements uninitialised, so callers must fill them. An element type without a NumPy number is a
// TypeError.
py::array new_array(const PyTensorDesc& d) {
  const auto n = numpy_type_number(d.rec.dtype());
  if (!n) throw py::type_error(fmt::format("bad array type: got {}", data_type_name(d.rec.dtype())));
  std::vector<py::ssize_t> shape(d.rec.shape.begin(), d.rec.shape.end());
  return py::array(py::dtype(*n), shape);
}

// A fast generator seeded afresh for each call from a per-thread one seeded
// by the operating system.
std::mt19937_64 fresh_generator() {
  // One seeder per thread needs no lock, and the operating system is asked only once per thread.
  thread_local std::mt19937_64 seeder{std::random_device{}()};
  return std::mt19937_64{seeder()};
}

py::object rand(py::handle value) {
  const auto& d = desc_arg(value);
  py::array a = new_array(d);
  auto rng = fresh_generator();
  const auto count = static_cast<std::size_t>(a.size());
  auto* bytes = static_cast<std::uint8_t*>(a.mutable_data());
  switch (d.rec.dtype()) {
    case DataTypeValue::Float32: {
      auto* p = reinterpret_cast<float*>(bytes);
      // The shift keeps 24 bits, as many as a float holds exactly, so nothing rounds up to 1: the
      // largest draw is 16777215 / 16777216.
      for (std::size_t i = 0; i < count; ++i)
        p[i] = static_cast<float>(rng() >> 40) * 0x1.0p-24f;
      break;
    }
    case DataTypeValue::Float64: {
      auto* p = reinterpret_cast<double*>(bytes);
      for (std::size_t i = 0; i < count; ++i) p[i] = static_cast<double>(rng() >> 11) * 0x1.0p-53;
      break;
    }
    default: {
      const auto size = static_cast<std::size_t>(a.itemsize()) * count;
      for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t word = rng();
        // The last word is cut to fit: for 10 bytes, i = 0 copies 8 and i = 8 copies 2.
        std::memcpy(bytes + i, &word, std::min<std::size_t>(8, size - i));
      }
    }
  }
  return a;
}

py::object zeros(py::handle value) {
  py::array a = new_array(desc_arg(value));
  std::memset(a.mutable_data(), 0, static_cast<std::size_t>(a.nbytes()));
  return a;
}

py::object numpy_dtype(py::handle value) {
  // The positions must agree with init_tensor, which publishes 1 as DataType and 2 as TensorDesc.
  const auto classes = model_classes();
  if (py::isinstance(value, classes[2])) return value.attr("numpy_dtype");
  if (py::isinstance(value, classes[1])) return value.attr("numpy_dtype");
  if (py::isinstance(value, embedded_tensor_types().tensor)) return value.attr("numpy_dtype");
  if (py::isinstance(value, numpy_array_types())) return value.attr("dtype");
  PyErr_SetNone(PyExc_TypeError);
  throw py::error_already_set();
}

}  // namespace

void init_tensor(py::module_& m) {
  const auto classes = model_classes();
  add_name(m, "Axis", classes[0]);
  add_name(m, "DataType", classes[1]);
  add_name(m, "TensorDesc", classes[2]);
  add_name(m, "Tensor", tensor_alias());
  add_name(m, "TensorArray", tensor_array_alias());
  add_name(m, "numpy_dtype", py::cpp_function(&numpy_dtype, py::name("numpy_dtype"),
                                              py::arg("value"), py::doc("numpy_dtype(value)\n--\n\n")));
  add_name(m, "rand", py::cpp_function(&rand, py::name("rand"), py::arg("value"),
                                       py::doc("rand(value)\n--\n\n")));
  add_name(m, "zeros", py::cpp_function(&zeros, py::name("zeros"), py::arg("value"),
                                        py::doc("zeros(value)\n--\n\n")));
}

}  // namespace oskavel_rt_python

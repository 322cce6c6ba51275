// Python objects the module fetches or builds once per process on first
// use and keeps: modules and their attributes, the type aliases, and the
// objects of the two embedded Python sources. A failed build raises and
// leaves the slot empty, so the next use tries again.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

namespace oskavel_rt_python {

namespace py = pybind11;

py::module_ numpy_module();
py::object numpy_ndarray();
py::object numpy_generic();
py::object numpy_asarray();
py::tuple numpy_array_types();  // (numpy.ndarray, numpy.generic)
py::object builtins_print();
py::object yaml_dump();
py::object pathlib_path();

// The name of o's type, as the error texts show it.
std::string type_name(py::handle o);

// The UTF-8 bytes of a str. A str that has none (a lone surrogate) raises
// ValueError "{what} is no valid text: " and the codec's reason.
std::string utf8_text(py::handle str, std::string_view what);

// A METH_FASTCALL function as the PyCFunction a PyMethodDef stores: Python
// calls it with its own signature, as the method's flags say. The cast goes
// through void(*)(), the type g++ takes as matching every function.
template <typename Function>
PyCFunction as_py_cfunction(Function* f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

py::object model_source_alias();
py::object tensor_alias();
py::object tensor_array_alias();

// The embedded tensor source: Tensor, TensorArray, wrap_deprecated_positional_args.
struct EmbeddedTensorTypes {
  py::object tensor;
  py::object tensor_array;
  py::object wrap_deprecated_positional_args;
};
const EmbeddedTensorTypes& embedded_tensor_types();

// The embedded async source: tuple, atuple, await_, aenter.
struct ContextfulTypes {
  py::object tuple;
  py::object atuple;
  py::object await_;
  py::object aenter;
};
const ContextfulTypes& contextful_types();

}  // namespace oskavel_rt_python

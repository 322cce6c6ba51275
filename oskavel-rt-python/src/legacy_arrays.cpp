// Building the legacy TensorArray results.
#include "oskavel-rt-python/src/legacy_arrays.h"

#include <fmt/format.h>

#include "oskavel-rt-python/src/errors.h"
#include "oskavel-rt-python/src/py_objects.h"

namespace oskavel_rt_python {

namespace {

// Replaces the failure being handled with one internal failure error that keeps `cause` as the
// tail of its message. Calls into Python, so the interpreter lock must be held.
[[noreturn]] void tensor_array_failed(const std::string& cause) {
  PyErr_SetString(
      internal_failure_error(),
      fmt::format("Failed to create a TensorArray from native buffers: {}", cause).c_str());
  throw py::error_already_set();
}

}  // namespace

NamedTensors pair_with_names(std::vector<py::object> tensors,
                             std::vector<std::optional<std::string>> names) {
  // build_tensor_array indexes `names` by the position of each tensor, so this check keeps that
  // loop in bounds. With 3 tensors and 2 names the cause reads "3 tensors for 2 names".
  if (tensors.size() != names.size())
    tensor_array_failed(fmt::format("{} tensors for {} names", tensors.size(), names.size()));
  return {std::move(tensors), std::move(names)};
}

py::object build_tensor_array(const NamedTensors& paired) {
  const auto& arrays = paired.tensors;
  const auto& names = paired.names;
  try {
    const auto& types = embedded_tensor_types();
    py::list views;
    for (std::size_t i = 0; i < arrays.size(); ++i) {
      py::object view = arrays[i].attr("view")(types.tensor);
      // An array without a name gets no attribute at all, not one set to None.
      if (names[i]) view.attr("_tensor_name") = py::str(*names[i]);
      views.append(view);
    }
    return types.tensor_array(views);
  } catch (py::error_already_set& e) {
    tensor_array_failed(e.what());
  } catch (py::builtin_exception& e) {
    // pybind11's own C++ exceptions have no Python error behind them yet, so they need this second
    // handler to end in the same failure.
    tensor_array_failed(e.what());
  }
}

py::object context_and_tensor_array(py::handle context, const NamedTensors& paired) {
  py::object array = build_tensor_array(paired);
  return py::make_tuple(py::reinterpret_borrow<py::object>(context), array);
}

}  // namespace oskavel_rt_python

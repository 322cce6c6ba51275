// Building the legacy TensorArray results.
#include "oskavel-rt-python/src/legacy_arrays.h"

#include <fmt/format.h>

#include "oskavel-rt-python/src/errors.h"
#include "oskavel-rt-python/src/py_objects.h"

namespace oskavel_rt_python {

py::object build_tensor_array(const std::vector<py::object>& arrays,
                              const std::vector<std::optional<std::string>>& names) {
  try {
    if (arrays.size() != names.size())
      throw py::value_error(fmt::format("{} tensors for {} names", arrays.size(), names.size()));
    const auto& types = embedded_tensor_types();
    py::list views;
    for (std::size_t i = 0; i < arrays.size(); ++i) {
      py::object view = arrays[i].attr("view")(types.tensor);
      if (names[i]) view.attr("_tensor_name") = py::str(*names[i]);
      views.append(view);
    }
    return types.tensor_array(views);
  } catch (py::error_already_set& e) {
    const std::string cause = e.what();
    PyErr_SetString(internal_failure_error(),
                    fmt::format("Failed to create a TensorArray from native buffers: {}", cause)
                        .c_str());
    throw py::error_already_set();
  } catch (py::builtin_exception& e) {
    PyErr_SetString(internal_failure_error(),
                    fmt::format("Failed to create a TensorArray from native buffers: {}", e.what())
                        .c_str());
    throw py::error_already_set();
  }
}

}  // namespace oskavel_rt_python

// The legacy result form: arrays viewed as the embedded Tensor class, each
// named one carrying `_tensor_name`, inside an embedded TensorArray.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

namespace oskavel_rt_python {

namespace py = pybind11;

// Internal failure "Failed to create a TensorArray from native buffers: ..."
// when it cannot be built.
py::object build_tensor_array(const std::vector<py::object>& arrays,
                              const std::vector<std::optional<std::string>>& names);

}  // namespace oskavel_rt_python

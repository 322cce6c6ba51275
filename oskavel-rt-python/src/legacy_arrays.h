// The legacy result form: arrays viewed as the embedded Tensor class, each
// named one carrying `_tensor_name`, inside an embedded TensorArray.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

namespace oskavel_rt_python {

namespace py = pybind11;

// Result tensors in order, each with the name it is shown under (none where
// its tensor has no name).
struct NamedTensors {
  std::vector<py::object> tensors;
  std::vector<std::optional<std::string>> names;
};

// Pairs `tensors` with `names`, one name a tensor (an internal failure, as
// build_tensor_array's, when the counts differ).
NamedTensors pair_with_names(std::vector<py::object> tensors,
                             std::vector<std::optional<std::string>> names);
// Internal failure "Failed to create a TensorArray from native buffers: ..."
// when it cannot be built.
py::object build_tensor_array(const NamedTensors& paired);
// The pair (context, TensorArray of `paired`) a legacy receive answers;
// the TensorArray's failure as build_tensor_array's.
py::object context_and_tensor_array(py::handle context, const NamedTensors& paired);

}  // namespace oskavel_rt_python

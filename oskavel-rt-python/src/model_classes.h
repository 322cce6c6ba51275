// The Python classes over a model's description, made in one scope
// ("oskavel.runtime"): Axis and DataType (with their own equality and no
// hash), TensorDesc and Model; and the pieces they share.
#pragma once

#include <cstdint>

#include <pybind11/pybind11.h>

#include "oskavel-rt-python/src/model.h"

namespace oskavel_rt_python {

namespace py = pybind11;

py::object make_axis_class(py::module_& scope);
py::object make_data_type_class(py::module_& scope);
py::object make_tensor_desc_class(py::module_& scope);
py::object make_model_class(py::module_& scope);

// The Axis of a metadata axis code (UNKNOWN past the known ones).
PyAxis axis_of_code(std::uint8_t code);
// A non-negative index argument named "idx" (TypeError for a non-integer,
// OverflowError for a negative one).
std::uint64_t index_arg(py::handle idx);
// The deprecated `numpy_dtype`: warns (FutureWarning), then the scalar type.
py::object numpy_dtype_getter(DataTypeValue v);

}  // namespace oskavel_rt_python

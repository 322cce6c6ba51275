// Building the module: names appended to `__all__` in the order they are
// added, submodules entered in sys.modules, and the init hooks of the parts
// that fill the module.
#pragma once

#include <pybind11/pybind11.h>

namespace oskavel_rt_python {

namespace py = pybind11;

// Appends `name` to the module's `__all__`, then sets the attribute.
void add_name(py::module_& module, const char* name, py::handle value);

// The four classes of the session-less types (exceptions, aliases, Axis,
// DataType, TensorDesc, Model), for the top module and for `sync`.
void add_module_types(py::module_& module);

// Init hooks of the parts (each adds its classes and functions).
void add_runtime_classes(py::module_& module, bool blocking);
void add_create_functions(py::module_& module, bool blocking);
void init_test_support(py::module_& module);
void init_envs(py::module_& module);
void init_errors(py::module_& module);
void init_session(py::module_& module);
void init_tensor(py::module_& module);
void init_profiler(py::module_& module);
void init_bench(py::module_& module);

}  // namespace oskavel_rt_python

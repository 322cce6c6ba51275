#include "oskavel-rt-python/src/module.h"
#include "oskavel-rt-python/src/test_support.h"
namespace oskavel_rt_python {
void init_session(py::module_&) {}
}
namespace oskavel_rt_python {
// Until the runtime core's sessions land: the runtime classes are not added.
void add_runtime_classes(py::module_&, bool) {}
void add_create_functions(py::module_&, bool) {}
void next_close_should_fail(py::handle) {
  PyErr_SetNone(PyExc_NotImplementedError);
  throw py::error_already_set();
}
}  // namespace oskavel_rt_python

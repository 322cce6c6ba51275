// The parts of `_test_support` that reach into the runtime classes and the
// NumPy conversion.
#pragma once

#include <optional>
#include <string>

#include <pybind11/pybind11.h>

#include "oskavel-rt-core/src/errors.h"

namespace oskavel_rt_python {

namespace py = pybind11;

// Sets the close-failure flag of a Runtime of either form; NotImplementedError
// for anything else.
void next_close_should_fail(py::handle runtime);
// from_pytensors, into_buffer and to_pytensors on the model's inputs.
py::object pass_through_inputs(py::handle model, py::handle values, py::handle compat);

// While tests asked for it (`_fail_next_registrations_without_device(n)`),
// the next registration attempts fail as if no device could be found,
// without reaching the runtime: RuntimeError(FailToFindDevice), one count
// per attempt. Otherwise nothing. Any thread.
std::optional<oskavel_rt_core::RuntimeErrorKind> planned_missing_device();

// Once tests planted a text (`_plan_compiler_config_text(text)`), the next
// registration parses it in place of its compiler configuration: the dict a
// caller gives is always dumped as valid YAML. Otherwise nothing. Any thread.
std::optional<std::string> planned_compiler_config_text();

// A Model over descriptions given as tuples, for tests.
py::object model_for_tests(py::handle inputs, py::handle outputs);

}  // namespace oskavel_rt_python

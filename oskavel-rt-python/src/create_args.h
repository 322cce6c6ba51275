// The arguments of create_runner and create_queue as the registration
// takes them: counts, the device text, the model source, the compiler
// configuration as YAML (each raising the call's TypeError/OverflowError).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <pybind11/pybind11.h>

#include "oskavel-compiler/src/model/model_source.h"

namespace oskavel_rt_python {

namespace py = pybind11;

// None, or a non-negative integer (index protocol). A negative one is no
// count: `negative` is raised (the legacy create keeps its OverflowError); a
// count beyond 64 bits raises OverflowError. Both texts name the argument.
std::optional<std::uint64_t> count_arg(py::handle v, const char* name,
                                       PyObject* negative = PyExc_TypeError);
// None, or a str.
std::optional<std::string> device_text(py::handle v);
// None or a dict.
void check_config_arg(py::handle v);
// A str or pathlib.Path (a file), bytes or a sequence of byte values.
oskavel_compiler::ModelSource extract_model_source(py::handle model);
// The configuration through yaml.dump; nothing for None.
std::optional<std::string> compiler_config_to_yaml(py::handle config);

// The counts and device of one call (the model and configuration go apart).
struct CreateArgs {
  std::optional<std::string> device;
  std::optional<std::uint64_t> worker_num;
  std::optional<std::uint64_t> batch_size;
  std::optional<std::uint64_t> input_queue_size;
  std::optional<std::uint64_t> output_queue_size;
};

}  // namespace oskavel_rt_python

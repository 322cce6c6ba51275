// `_test_support.pass_through_inputs` and the private model of the
// conversion tests.
#include <fmt/format.h>
#include <pybind11/stl.h>

#include "oskavel-rt-python/src/legacy_arrays.h"
#include "oskavel-rt-python/src/model.h"
#include "oskavel-rt-python/src/py_objects.h"
#include "oskavel-rt-python/src/pytensor.h"
#include "oskavel-rt-python/src/test_support.h"

namespace oskavel_rt_python {
namespace {

// Converts Python values to host buffers and back by a model's input descriptions, without running
// the model. model_for_tests builds such a model from plain tuples, which record_from reads by
// position, leaving the name unset for None. pass_through_inputs then takes the values through
// from_pytensors, into_buffer and pair_outputs, and `compat` picks the form of the result.
DescRecord record_from(py::handle spec) {
  // (name or None, shape, strides, element code, size, axes)
  auto t = spec.cast<py::tuple>();
  DescRecord r;
  if (!t[0].is_none()) r.name = t[0].cast<std::string>();
  r.shape = t[1].cast<std::vector<std::uint64_t>>();
  r.strides = t[2].cast<std::vector<std::uint64_t>>();
  r.element_code = t[3].cast<std::uint8_t>();
  r.size = t[4].cast<std::uint64_t>();
  r.axes = t[5].cast<std::vector<std::uint8_t>>();
  return r;
}

}  // namespace

py::object pass_through_inputs(py::handle model, py::handle values, py::handle compat) {
  if (!py::isinstance<PyModel>(model))
    throw py::type_error(fmt::format("argument 'model': '{}' object cannot be converted to 'Model'",
                                     type_name(model)));
  if (!PyBool_Check(compat.ptr()))
    throw py::type_error(fmt::format(
        "argument 'compat': '{}' object cannot be converted to 'PyBool'", type_name(compat)));
  const auto& description = *model.cast<const PyModel&>().description;
  // One list serves both directions, so the buffers are paired with the same descriptions they
  // were made from.
  HostTensorDescs descs;
  for (const auto& d : description.inputs) descs.push_back(HostTensorDesc::from_desc(d));
  auto pending = from_pytensors(values, descs);
  std::vector<HostBuffer> buffers;
  for (auto& p : pending) buffers.push_back(std::move(p).into_buffer());
  auto triples = pair_outputs(std::move(buffers), descs);
  if (!triples) {
    // The error travels as a value until here; error_already_set needs it pending in Python.
    triples.error().restore();
    throw py::error_already_set();
  }
  // Comparing identity is enough: the check above admits only bool objects, and True is a single
  // object.
  if (compat.ptr() != Py_True) return to_pytensors(std::move(*triples));
  std::vector<py::object> arrays;
  std::vector<std::optional<std::string>> names;
  for (auto& t : *triples) {
    // The name is copied first, because the next line moves the whole triple away.
    names.push_back(t.desc.name);
    arrays.push_back(array_from_output(std::move(t)));
  }
  return build_tensor_array(pair_with_names(std::move(arrays), std::move(names)));
}

// A Model over descriptions given as tuples (name, shape, strides,
// element code, size, axes), for the conversion tests.
py::object model_for_tests(py::handle inputs, py::handle outputs) {
  // No layout check is made here, so tuples can describe a layout that _registration_check then
  // refuses.
  auto d = std::make_shared<ModelDescription>();
  for (auto s : inputs) d->inputs.push_back(record_from(s));
  for (auto s : outputs) d->outputs.push_back(record_from(s));
  return py::cast(PyModel{d});
}

}  // namespace oskavel_rt_python

// Axis, DataType, TensorDesc and Model: the Python view of a registered
// model's description, and the per-tensor records the NumPy conversion
// works from.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pybind11/pybind11.h>

#include "oskavel-compiler/src/metadata/model_metadata.h"

namespace oskavel_rt_python {

namespace py = pybind11;

// DataType values, in the order of the element types.
enum class DataTypeValue : std::uint8_t {
  Float32 = 0,
  Uint8 = 1,
  Int8 = 2,
  Int32 = 3,
  Int64 = 4,
  Bfloat16 = 5,
  Bool = 6,
  Int4 = 7,
  Int4Decoded = 8,
  Float8e4m3 = 9,
  Float8e5m2 = 10,
  DoubleInt4 = 11,
  Int16 = 12,
  Float16 = 13,
  Float64 = 14,
};
std::string_view data_type_name(DataTypeValue v);
// The DataType of a metadata element code (codes 3 to 7 are in another order).
DataTypeValue data_type_of_element_code(std::uint8_t code);

struct PyAxis {
  std::int8_t value = -1;
};
struct PyDataType {
  DataTypeValue value = DataTypeValue::Float32;
};

// One tensor of a model as the metadata describes it.
struct DescRecord {
  std::optional<std::string> name;
  std::uint64_t size = 0;
  std::vector<std::uint8_t> axes;
  std::vector<std::uint64_t> shape;
  std::vector<std::uint64_t> strides;
  std::uint8_t element_code = 0;

  static DescRecord from(const oskavel_compiler::TensorDesc& desc);
  std::uint64_t length() const;
  std::string format() const;
  DataTypeValue dtype() const { return data_type_of_element_code(element_code); }
};

// A registered model's inputs and outputs, shared read-only.
struct ModelDescription {
  std::vector<DescRecord> inputs;
  std::vector<DescRecord> outputs;

  static std::shared_ptr<const ModelDescription> from(const oskavel_compiler::ModelMetadata& m);
};

// What the NumPy conversion knows of one input or output.
struct HostTensorDesc {
  std::uint64_t size = 0;
  std::optional<std::string> name;
  std::vector<std::uint64_t> shape;
  std::vector<std::uint64_t> strides;
  DataTypeValue dtype = DataTypeValue::Float32;

  static HostTensorDesc from_desc(const DescRecord& d);
};
// The layout's check: one stride per dimension and every reachable element
// inside `size` bytes; the error's text otherwise.
std::optional<std::string> check_host_layout(const HostTensorDesc& d);
// Every input and output of a registered model through that check: what
// registration refuses ("invalid tensor description: ..."), or nothing.
std::optional<std::string> check_model_layouts(const ModelDescription& m);

struct PyTensorDesc {
  DescRecord rec;
};
struct PyModel {
  std::shared_ptr<const ModelDescription> description;
};

// "TensorDesc(name=..., shape=(...), dtype=..., format=..., size=..., len=...)".
std::string tensor_desc_text(const DescRecord& d);
std::string model_summary_text(const ModelDescription& m);
// Python's tuple form: "()", "(5,)", "(1, 3)".
std::string tuple_text(const std::vector<std::uint64_t>& v);

// Registers the four classes (once per process) and returns them in the
// order Axis, DataType, TensorDesc, Model.
std::vector<py::object> model_classes();

// The NumPy dtype of a DataType (nullopt when it has none).
std::optional<int> numpy_type_number(DataTypeValue v);

}  // namespace oskavel_rt_python

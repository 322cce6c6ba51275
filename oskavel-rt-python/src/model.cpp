// The records of a registered model's tensors (as Python shows them and as
// the NumPy conversion uses them), their text forms and the layout check.
#include "oskavel-rt-python/src/model.h"

#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace oskavel_rt_python {
namespace {

// Reaches are summed in 128 bits, so that a 64-bit overflow shows. The type
// is a compiler extension, marked as one for -Wpedantic.
__extension__ typedef unsigned __int128 WideUint;

// Indexed by the DataTypeValue number, so the order must follow the enum and not the metadata's
// element codes: entry 7 is "INT4", as Int4 = 7.
constexpr std::array<std::string_view, 15> kDataTypeNames = {
    "FLOAT32",    "UINT8",       "INT8",  "INT32",        "INT64",
    "BFLOAT16",   "BOOL",        "INT4",  "INT4_DECODED", "FLOAT8E4M3",
    "FLOAT8E5M2", "DOUBLE_INT4", "INT16", "FLOAT16",      "FLOAT64"};

}  // namespace

std::string_view data_type_name(DataTypeValue v) {
  // There is no range check: `v` must be one of the enumerators.
  return kDataTypeNames[static_cast<std::size_t>(v)];
}

DataTypeValue data_type_of_element_code(std::uint8_t code) {
  // Indexed by element code. Code 3 gives Int4, whose enum value is 7, and code 4 gives Int32,
  // whose enum value is 3, so a plain cast from code to enum would mislabel tensors.
  static constexpr std::array<DataTypeValue, 15> table = {
      DataTypeValue::Float32,    DataTypeValue::Uint8,      DataTypeValue::Int8,
      DataTypeValue::Int4,       DataTypeValue::Int32,      DataTypeValue::Int64,
      DataTypeValue::Bfloat16,   DataTypeValue::Bool,       DataTypeValue::Int4Decoded,
      DataTypeValue::Float8e4m3, DataTypeValue::Float8e5m2, DataTypeValue::DoubleInt4,
      DataTypeValue::Int16,      DataTypeValue::Float16,    DataTypeValue::Float64};
  // A code of 15 or more is shown as Float32 instead of failing.
  return code < table.size() ? table[code] : DataTypeValue::Float32;
}

// The results are NumPy's own type numbers, unrelated to the enum's values: Int32 is 3 in the enum
// and 5 here. Types that reach the default, such as Float16, Bfloat16 and Bool, have no number.
std::optional<int> numpy_type_number(DataTypeValue v) {
  switch (v) {
    case DataTypeValue::Float32:
      return 11;
    case DataTypeValue::Uint8:
      return 2;
    case DataTypeValue::Int8:
      return 1;
    case DataTypeValue::Int32:
      return 5;
    case DataTypeValue::Int64:
      return 7;
    case DataTypeValue::Int16:
      return 3;
    case DataTypeValue::Float64:
      return 12;
    default:
      return std::nullopt;
  }
}

DescRecord DescRecord::from(const oskavel_compiler::TensorDesc& desc) {
  DescRecord r;
  r.name = desc.name();
  r.size = desc.size();
  r.axes.assign(desc.axes().begin(), desc.axes().end());
  r.shape.assign(desc.shape().begin(), desc.shape().end());
  r.strides.assign(desc.strides().begin(), desc.strides().end());
  // The code is kept raw; `dtype()` translates it each time it is asked.
  r.element_code = desc.dtype();
  return r;
}

std::uint64_t DescRecord::length() const {
  return oskavel_compiler::TensorDesc::length(shape);
}

std::string DescRecord::format() const {
  return oskavel_compiler::TensorDesc::format(axes);
}

std::shared_ptr<const ModelDescription> ModelDescription::from(
    const oskavel_compiler::ModelMetadata& m) {
  auto d = std::make_shared<ModelDescription>();
  // The metadata's order is kept, since Python callers address tensors by their position in these
  // lists.
  for (const auto* t : m.inputs()) d->inputs.push_back(DescRecord::from(*t));
  for (const auto* t : m.outputs()) d->outputs.push_back(DescRecord::from(*t));
  return d;
}

HostTensorDesc HostTensorDesc::from_desc(const DescRecord& d) {
  // Filled by position, so the order here must follow the fields of HostTensorDesc. The axes are
  // left out.
  return HostTensorDesc{d.size, d.name, d.shape, d.strides, d.dtype()};
}

std::optional<std::string> check_host_layout(const HostTensorDesc& d) {
  const std::string what = d.name ? fmt::format("tensor {}", *d.name) : std::string("a tensor");
  if (d.strides.size() != d.shape.size())
    return fmt::format("{} has {} strides for {} dimensions", what, d.strides.size(),
                       d.shape.size());
  // Bytes per element. Strides count elements, not bytes, so this factor is applied once, to the
  // final reach.
  std::uint64_t element = 0;
  switch (d.dtype) {
    case DataTypeValue::Float32:
    case DataTypeValue::Int32:
      element = 4;
      break;
    case DataTypeValue::Int64:
    case DataTypeValue::Float64:
      element = 8;
      break;
    case DataTypeValue::Int16:
    case DataTypeValue::Float16:
    case DataTypeValue::Bfloat16:
      element = 2;
      break;
    // The stride count has been checked by now; only the reach check is skipped.
    case DataTypeValue::Int4:
      return std::nullopt;  // packed: not addressed element by element here
    default:
      element = 1;
  }
  // Index of the furthest element. For shape (2, 3) and strides (3, 1) it is 1*3 + 2*1 = 5, so
  // Float32 needs (5 + 1) * 4 = 24 bytes: a size of 24 passes and 23 is refused. With no
  // dimensions it stays 0, which still asks for one element.
  WideUint last = 0;
  for (std::size_t i = 0; i < d.shape.size(); ++i) {
    // Must come before the subtraction below, which would wrap around for a zero dimension.
    if (d.shape[i] == 0) return std::nullopt;  // no element at all
    // The cast widens the product itself: a dimension of 2^32 + 1 with stride 2^32 gives 2^64,
    // which 64 bits would turn into 0.
    last += static_cast<WideUint>(d.shape[i] - 1) * d.strides[i];
  }
  if ((last + 1) * element > d.size)
    return fmt::format("{} of shape {} and strides {} reaches past its {} bytes", what,
                       tuple_text(d.shape), tuple_text(d.strides), d.size);
  return std::nullopt;
}

std::optional<std::string> check_model_layouts(const ModelDescription& m) {
  // Inputs are checked before outputs, and the first bad tensor ends the search.
  for (const auto* list : {&m.inputs, &m.outputs})
    for (const auto& d : *list)
      if (auto bad = check_host_layout(HostTensorDesc::from_desc(d)))
        return fmt::format("invalid tensor description: {}", *bad);
  return std::nullopt;
}

std::string tuple_text(const std::vector<std::uint64_t>& v) {
  if (v.empty()) return "()";
  // A single value keeps its trailing comma, as Python needs it to tell a tuple from a bracketed
  // number.
  if (v.size() == 1) return fmt::format("({},)", v[0]);
  return fmt::format("({})", fmt::join(v, ", "));
}

std::string tensor_desc_text(const DescRecord& d) {
  std::string s = "TensorDesc(";
  // An unnamed tensor leaves the whole name part out.
  if (d.name) s += fmt::format("name={}, ", *d.name);
  s += fmt::format("shape={}, dtype={}, format={}, size={}, len={})", tuple_text(d.shape),
                   data_type_name(d.dtype()), d.format(), d.size, d.length());
  return s;
}

std::string model_summary_text(const ModelDescription& m) {
  // Numbers the tensors from 0, as in "{0: TensorDesc(...), 1: TensorDesc(...)}"; an empty list
  // gives "{}".
  auto list = [](const std::vector<DescRecord>& v) {
    std::string s = "{";
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i > 0) s += ", ";
      s += fmt::format("{}: {}", i, tensor_desc_text(v[i]));
    }
    return s + "}";
  };
  return "Inputs:\n" + list(m.inputs) + "\nOutputs:\n" + list(m.outputs);
}

}  // namespace oskavel_rt_python

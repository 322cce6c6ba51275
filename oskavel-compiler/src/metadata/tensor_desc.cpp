// Axis and data-type codes, and descriptors built from tensor shapes.
#include "oskavel-compiler/src/metadata/tensor_desc.h"

#include <array>
#include <variant>

#include "npu-utils/src/invariant.h"
#include "oskavel-compiler/src/metadata/compiled_program.h"

namespace oskavel_compiler {

namespace {

using npu_ir_common::Axis;
using npu_ir_common::ElementKind;

// Turns axes and element kinds into small numeric codes and builds tensor descriptors from them.
// The constructor asks `axis_label` for the code of each dimension; that goes either straight
// through `descriptor_axis_code` or, for shapes with tagged entries, by way of the tag's label
// text. `format` maps the codes back to text through this table, which is indexed by code: its
// order must match `descriptor_axis_code`, and its last slot must stay at `kUnknownAxisCode`.
constexpr std::array<std::string_view, 11> kAxisLabels = {"W",  "H",  "C", "N",  "Wo", "Ho",
                                                          "Co", "No", "G", "Go", "?"};

// The code of the axis a tag label names, or the unknown code.
std::uint8_t label_code(std::string_view label) {
  // A label that does not parse as an axis is no error: the dimension gets code 10 and prints as
  // "?".
  auto axis = npu_ir_common::parse_axis(label);
  return axis ? descriptor_axis_code(*axis) : kUnknownAxisCode;
}

// A template because the shape classes handled by `axis_label` each bring their own entry list; it
// needs only `size`, indexing and a tag with label text.
template <typename Entries>
std::uint8_t entry_code(const Entries& entries, std::size_t index) {
  if (index >= entries.size()) npu_utils::invariant_failed("axis index out of bound");
  return label_code(entries[index].tag.label_text());
}

}  // namespace

// There is no default case, so compiler warnings can point out an enumerator that was added but
// not handled. A value outside the cases falls through to the unknown code.
std::uint8_t descriptor_axis_code(Axis axis) {
  switch (axis) {
    case Axis::Width:
      return 0;
    case Axis::Height:
      return 1;
    case Axis::Channel:
      return 2;
    case Axis::Batch:
      return 3;
    case Axis::WidthOuter:
      return 4;
    case Axis::HeightOuter:
      return 5;
    case Axis::ChannelOuter:
      return 6;
    case Axis::BatchOuter:
      return 7;
    case Axis::Group:
      return 8;
    case Axis::GroupOuter:
      return 9;
  }
  return kUnknownAxisCode;
}

std::string_view axis_code_label(std::uint8_t code) {
  // Codes past the table share the label of the unknown code, so 10 and 200 both give "?".
  return code < kAxisLabels.size() ? kAxisLabels[code] : kAxisLabels[kUnknownAxisCode];
}

// Unlike the axis codes there is no code for an unknown kind, so a value outside the cases stops.
std::uint8_t data_type_code(ElementKind kind) {
  switch (kind) {
    case ElementKind::Float32:
      return 0;
    case ElementKind::Uint8:
      return 1;
    case ElementKind::Int8:
      return 2;
    case ElementKind::Int4:
      return 3;
    case ElementKind::Int32:
      return 4;
    case ElementKind::Int64:
      return 5;
    case ElementKind::Bfloat16:
      return 6;
    case ElementKind::Bool:
      return 7;
    case ElementKind::Int4Decoded:
      return 8;
    case ElementKind::Float8e4m3:
      return 9;
    case ElementKind::Float8e5m2:
      return 10;
    case ElementKind::DoubleInt4:
      return 11;
    case ElementKind::Int16:
      return 12;
    case ElementKind::Float16:
      return 13;
    case ElementKind::Float64:
      return 14;
  }
  npu_utils::invariant_failed("unknown element kind");
}

std::uint8_t axis_label(const npu_ir_common::TensorShape& shape, std::size_t index) {
  using npu_ir_common::ShapeKind;
  // Shapes that know their axes directly are asked for them, and those with tagged entries go
  // through `entry_code`, which stops on an index past the end. Unlabeled and dynamic shapes give
  // the unknown code without looking at the index.
  switch (shape.kind()) {
    case ShapeKind::Labeled:
    case ShapeKind::LoweredActivation:
    case ShapeKind::LoweredFilter:
    case ShapeKind::LoweredBias:
    case ShapeKind::LoweredTable:
      return descriptor_axis_code(shape.axis_at(index));
    case ShapeKind::Unlabeled:
    case ShapeKind::Dynamic:
      return kUnknownAxisCode;
    case ShapeKind::Projection:
      return entry_code(std::get<npu_ir_common::ProjectionShape>(shape.inner()).axes(), index);
    case ShapeKind::Buffer:
      return entry_code(std::get<npu_ir_common::BufferShape>(shape.inner()).axes(), index);
    case ShapeKind::Tagged:
      return entry_code(std::get<npu_ir_common::TaggedShape>(shape.inner()).axes(), index);
    case ShapeKind::Strided:
      return entry_code(std::get<npu_ir_common::StridedShape>(shape.inner()).axes(), index);
  }
  npu_utils::invariant_failed("unknown shape kind");
}

TensorDesc::TensorDesc(const TensorInfo& info, std::optional<std::string> name)
    : name_(std::move(name)),
      shape_(info.shape.unaligned_sizes()),
      strides_(info.shape.strides()),
      dtype_(data_type_code(info.element_type.kind())),
      size_(info.shape.size_in_bytes(info.element_type)),
      quantization_info_(info.element_type.quantization_info()) {
  // The codes are appended in dimension order, which lets `stride_of_axis` use one position for
  // both the axis and its stride.
  const std::size_t n = info.shape.ndim();
  axes_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) axes_.push_back(axis_label(info.shape, i));
}

std::uint64_t TensorDesc::length(std::span<const std::uint64_t> shape) {
  std::uint64_t n = 1;
  // Sizes 1, 3, 224, 224 give 150528; a single dimension of 0 makes the whole count 0.
  for (std::uint64_t d : shape) n *= d;
  return n;
}

std::optional<std::uint64_t> TensorDesc::stride_of_axis(std::span<const std::uint8_t> axes,
                                                        std::span<const std::uint64_t> strides,
                                                        std::uint8_t code) {
  // With axes 3, 2, 1, 0 and strides 150528, 50176, 224, 1, code 1 matches at position 2 and gives
  // 224. The search ends at the first match even when `strides` is too short there; a later
  // dimension with the same code is not tried.
  for (std::size_t i = 0; i < axes.size(); ++i) {
    if (axes[i] == code) {
      if (i < strides.size()) return strides[i];
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string TensorDesc::format(std::span<const std::uint8_t> axes) {
  std::string out;
  // Labels are joined without a separator and some have two letters: codes 3, 2, 1, 0 give "NCHW",
  // codes 6, 2 give "CoC".
  for (std::uint8_t code : axes) out += axis_code_label(code);
  return out;
}

}  // namespace oskavel_compiler

// What the Python layer learns about one tensor of a compiled model: name,
// sizes, axis codes, strides, data-type code, byte size and quantisation.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "npu-ir-common/src/axis/axis.h"
#include "npu-ir-common/src/element_type.h"
#include "npu-ir-common/src/quantization.h"

// Taken by reference only: the program's records (compiled_program.h, with
// the IR they hold) stay out of the many files that read descriptors.
namespace npu_ir_common {
class TensorShape;
}  // namespace npu_ir_common

namespace oskavel_compiler {

struct TensorInfo;

// Axis codes in the order of the Python `Axis` members; 10 is no axis.
inline constexpr std::uint8_t kUnknownAxisCode = 10;
std::uint8_t descriptor_axis_code(npu_ir_common::Axis axis);
// "W", "H", "C", "N", "Wo", "Ho", "Co", "No", "G", "Go", "?".
std::string_view axis_code_label(std::uint8_t code);

// Data-type codes in the order of the Python `DataType` (Int4 is 3).
std::uint8_t data_type_code(npu_ir_common::ElementKind kind);

// The axis code of dimension `index` of a shape (stops past the last axis).
std::uint8_t axis_label(const npu_ir_common::TensorShape& shape, std::size_t index);

class TensorDesc {
 public:
  TensorDesc(const TensorInfo& info, std::optional<std::string> name);

  const std::optional<std::string>& name() const { return name_; }
  std::uint64_t size() const { return size_; }
  std::size_t ndim() const { return shape_.size(); }
  std::span<const std::uint64_t> shape() const { return shape_; }
  // The element count (1 for no dimensions; not checked for overflow). The
  // static forms of this, `format` and `stride_of_axis` read copies of the
  // lists (the Python description keeps them).
  std::uint64_t length() const { return length(shape_); }
  static std::uint64_t length(std::span<const std::uint64_t> shape);
  std::span<const std::uint8_t> axes() const { return axes_; }
  std::span<const std::uint64_t> strides() const { return strides_; }
  // The stride of the first dimension with this axis code; nothing when no
  // dimension has it or `strides` has no entry there.
  std::optional<std::uint64_t> stride_of_axis(std::uint8_t code) const {
    return stride_of_axis(axes_, strides_, code);
  }
  static std::optional<std::uint64_t> stride_of_axis(std::span<const std::uint8_t> axes,
                                                     std::span<const std::uint64_t> strides,
                                                     std::uint8_t code);
  std::uint8_t dtype() const { return dtype_; }
  // The axis labels joined, e.g. "NCHW".
  std::string format() const { return format(axes_); }
  static std::string format(std::span<const std::uint8_t> axes);
  const std::optional<npu_ir_common::QuantizationInfo>& quantization_info() const {
    return quantization_info_;
  }

 private:
  std::optional<std::string> name_;
  std::vector<std::uint64_t> shape_;
  std::vector<std::uint8_t> axes_;
  std::vector<std::uint64_t> strides_;
  std::uint8_t dtype_ = 0;
  std::uint64_t size_ = 0;
  std::optional<npu_ir_common::QuantizationInfo> quantization_info_;
};

}  // namespace oskavel_compiler

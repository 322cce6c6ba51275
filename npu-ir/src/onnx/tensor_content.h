// Values of ONNX tensors: the packed little-endian `raw_data` of the integer,
// boolean and float element types, the data-type codes with their printed
// names, and the quantisation parameters of a 32-bit bias.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "npu-utils/src/error.h"

namespace npu_ir {

// ONNX element type codes the readers accept.
enum OnnxDataType : std::int32_t {
  kOnnxFloat = 1,
  kOnnxUint8 = 2,
  kOnnxInt8 = 3,
  kOnnxUint16 = 4,
  kOnnxInt16 = 5,
  kOnnxInt32 = 6,
  kOnnxInt64 = 7,
  kOnnxBool = 9,
};

// "Undefined", "Float", ..., "Float8e5m2fnuz" for the codes 0 to 20.
std::optional<std::string_view> onnx_data_type_name(std::int32_t code);
// As messages show a code: "Some(Int64)", or "None" for an unknown code.
std::string onnx_data_type_debug(std::int32_t code);

// One quantisation step: the scale (the model's 32-bit value, widened
// exactly) and the zero point.
struct ScaleZeroPoint {
  double scale = 0;
  std::int32_t zero_point = 0;
  friend bool operator==(const ScaleZeroPoint&, const ScaleZeroPoint&) = default;
};

// The elements of `raw_data` as 32-bit integers for the codes 2 (Uint8), 3
// (Int8), 4 (Uint16), 5 (Int16), 6 (Int32) and 9 (Bool); a trailing partial
// element is ignored. A Bool byte other than 0 or 1 fails with that byte in
// brackets ("[7]"); any other code fails as unsupported.
[[nodiscard]] npu_utils::Result<std::vector<std::int32_t>> raw_data_to_i32(
    std::int32_t data_type, std::span<const std::uint8_t> raw_data);
// The elements of a Float tensor's `raw_data`; a trailing partial element is ignored.
std::vector<float> raw_data_to_f32(std::span<const std::uint8_t> raw_data);

// The parameters of a QLinearConv bias: (each scale times `scale`, 0).
std::vector<ScaleZeroPoint> bias_quantization_parameters(std::span<const ScaleZeroPoint> params,
                                                         double scale);

}  // namespace npu_ir

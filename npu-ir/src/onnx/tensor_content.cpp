// Decoding of tensor bytes and the data-type names.
#include "npu-ir/src/onnx/tensor_content.h"

#include <array>
#include <bit>

#include <fmt/format.h>

namespace npu_ir {

namespace {

// Turns the raw bytes of a tensor into 32-bit integers or floats, one whole element at a time, and
// finds the printed name of a data-type code by its position in a table. Both numeric readers
// assemble elements from single bytes, so the result does not depend on the host's byte order. The
// integer reader picks the element width and sign from the code and uses the name lookup only to
// word its refusal.
constexpr std::array<std::string_view, 21> kDataTypeNames = {
    "Undefined",      "Float",      "Uint8",         "Int8",       "Uint16",   "Int16",
    "Int32",          "Int64",      "String",        "Bool",       "Float16",  "Double",
    "Uint32",         "Uint64",     "Complex64",     "Complex128", "Bfloat16", "Float8e4m3fn",
    "Float8e4m3fnuz", "Float8e5m2", "Float8e5m2fnuz"};

template <typename T>
T little_endian(std::span<const std::uint8_t> bytes) {
  std::make_unsigned_t<T> v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    // Each byte is widened to the unsigned type before the shift, so a high top byte of a 32-bit
    // element does not shift into the sign of an int. For Int16 the bytes FE FF give 0x00FE |
    // 0xFF00 = 0xFFFE, which the final cast turns into -2.
    v |= static_cast<std::make_unsigned_t<T>>(std::make_unsigned_t<T>(bytes[i]) << (8 * i));
  }
  return static_cast<T>(v);
}

// Every whole element of width sizeof(T), widened to 32 bits.
template <typename T>
std::vector<std::int32_t> elements(std::span<const std::uint8_t> raw) {
  // The division rounds down, which keeps every subspan below in range: 7 bytes of Int16 give 3
  // elements.
  const std::size_t n = raw.size() / sizeof(T);
  std::vector<std::int32_t> out(n);
  for (std::size_t k = 0; k < n; ++k) {
    out[k] = static_cast<std::int32_t>(little_endian<T>(raw.subspan(k * sizeof(T), sizeof(T))));
  }
  return out;
}

}  // namespace

std::optional<std::string_view> onnx_data_type_name(std::int32_t code) {
  if (code < 0 || static_cast<std::size_t>(code) >= kDataTypeNames.size()) return std::nullopt;
  return kDataTypeNames[static_cast<std::size_t>(code)];
}

std::string onnx_data_type_debug(std::int32_t code) {
  const auto name = onnx_data_type_name(code);
  return name ? fmt::format("Some({})", *name) : std::string("None");
}

npu_utils::Result<std::vector<std::int32_t>> raw_data_to_i32(std::int32_t data_type,
                                                             std::span<const std::uint8_t> raw) {
  switch (data_type) {
    case kOnnxUint8:
      return elements<std::uint8_t>(raw);
    case kOnnxInt8:
      return elements<std::int8_t>(raw);
    case kOnnxUint16:
      return elements<std::uint16_t>(raw);
    case kOnnxInt16:
      return elements<std::int16_t>(raw);
    case kOnnxInt32:
      return elements<std::int32_t>(raw);
    case kOnnxBool: {
      std::vector<std::int32_t> out;
      for (std::uint8_t b : raw) {
        if (b > 1) return npu_utils::fail("[{}]", b);
        out.push_back(b);
      }
      return out;
    }
    default:
      // Float and Int64 end here although they have names: code 7 reads "Some(Int64)" in the
      // message, code 99 reads "None".
      return npu_utils::fail("the data type ({}) has no 32-bit integer values",
                             onnx_data_type_debug(data_type));
  }
}

std::vector<float> raw_data_to_f32(std::span<const std::uint8_t> raw) {
  const std::size_t n = raw.size() / 4;
  std::vector<float> out(n);
  for (std::size_t k = 0; k < n; ++k) {
    // The bit pattern is reinterpreted, not converted: 00 00 80 3F becomes 0x3F800000, which is
    // 1.0.
    out[k] = std::bit_cast<float>(little_endian<std::uint32_t>(raw.subspan(k * 4, 4)));
  }
  return out;
}

std::vector<ScaleZeroPoint> bias_quantization_parameters(std::span<const ScaleZeroPoint> params,
                                                         double scale) {
  std::vector<ScaleZeroPoint> out;
  out.reserve(params.size());
  // The zero point of the input is dropped: {0.5, 3} with a scale of 0.25 gives {0.125, 0}.
  for (const ScaleZeroPoint& p : params) out.push_back({p.scale * scale, 0});
  return out;
}

}  // namespace npu_ir

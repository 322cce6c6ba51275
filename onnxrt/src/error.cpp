// Construction and printed forms of the binding's error value and of the C
// interface's enumerations.
#include "onnxrt/src/error.h"

#include <array>

#include <fmt/format.h>

namespace onnxrt {

// Equality compares every field, so two errors with the same code but different messages are not
// equal.
Error Error::ort(std::int32_t code, std::string message) {
  Error e(Kind::OrtError, std::move(message));
  e.code_ = code;
  return e;
}

// The whole text is kept, NUL included, since std::string stores its length. For the bytes a, b,
// NUL, c the position is 2 and the payload has four bytes.
Error Error::nul(std::size_t position, std::string bytes) {
  Error e(Kind::NulError, std::move(bytes));
  e.nul_position_ = position;
  return e;
}

Error Error::utf8(std::string description) {
  return Error(Kind::Utf8Error, std::move(description));
}
Error Error::io(std::string message) {
  return Error(Kind::IoError, std::move(message));
}
Error Error::try_from_int(std::string message) {
  return Error(Kind::TryFromIntError, std::move(message));
}

std::string Error::to_string() const {
  // The payload of this kind contains the raw NUL, which would cut the text short in a C string,
  // so the position is printed instead.
  if (kind_ == Kind::NulError) {
    return fmt::format("nul byte found in provided data at position: {}", nul_position_);
  }
  return payload_;
}

namespace {

// N is deduced from the table passed in, so the bound below follows the number of strings.
template <std::size_t N>
std::string name_in(const std::array<const char*, N>& names, std::int32_t value,
                    std::string_view family) {
  // With 12 names, 11 returns the last one, while 12 and -1 both fall through to the numbered
  // form.
  if (value >= 0 && static_cast<std::size_t>(value) < N) return names[value];
  return fmt::format("{}({})", family, value);
}

}  // namespace

std::string error_code_name(std::int32_t code) {
  // The position in the list is the code, so the order must match OrtErrorCode: index 7 gives
  // "ORT_INVALID_PROTOBUF".
  static constexpr std::array names{"ORT_OK",
                                    "ORT_FAIL",
                                    "ORT_INVALID_ARGUMENT",
                                    "ORT_NO_SUCHFILE",
                                    "ORT_NO_MODEL",
                                    "ORT_ENGINE_ERROR",
                                    "ORT_RUNTIME_EXCEPTION",
                                    "ORT_INVALID_PROTOBUF",
                                    "ORT_MODEL_LOADED",
                                    "ORT_NOT_IMPLEMENTED",
                                    "ORT_INVALID_GRAPH",
                                    "ORT_EP_FAIL"};
  return name_in(names, code, "ORT_ERROR_CODE");
}

std::string element_type_name(std::int32_t type) {
  // Seventeen names cover 0 to 16, read row by row: 1 is FLOAT, 2 is UINT8, 16 is BFLOAT16. The
  // element type is a plain int in the C declarations, so 17 can arrive and prints as
  // "ONNX_TENSOR_ELEMENT_DATA_TYPE(17)".
  static constexpr std::array names{
      "ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED", "ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT",
      "ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8",     "ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8",
      "ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16",    "ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16",
      "ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32",     "ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64",
      "ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING",    "ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL",
      "ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16",   "ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE",
      "ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32",    "ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64",
      "ONNX_TENSOR_ELEMENT_DATA_TYPE_COMPLEX64", "ONNX_TENSOR_ELEMENT_DATA_TYPE_COMPLEX128",
      "ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16"};
  return name_in(names, type, "ONNX_TENSOR_ELEMENT_DATA_TYPE");
}

std::string onnx_type_name(std::int32_t type) {
  // Covers 0 to 6, again read across each row: 1 is TENSOR and 4 is OPAQUE.
  static constexpr std::array names{
      "ONNX_TYPE_UNKNOWN", "ONNX_TYPE_TENSOR",       "ONNX_TYPE_SEQUENCE", "ONNX_TYPE_MAP",
      "ONNX_TYPE_OPAQUE",  "ONNX_TYPE_SPARSETENSOR", "ONNX_TYPE_OPTIONAL"};
  return name_in(names, type, "ONNX_TYPE");
}

}  // namespace onnxrt

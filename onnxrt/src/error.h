// The binding's error value: what ONNX Runtime reported (code and its own
// message), a text that could not cross the C boundary, or the library that
// could not be loaded; plus the printed names of the C interface's codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace onnxrt {

class [[nodiscard]] Error {
 public:
  enum class Kind : std::uint8_t {
    FromVecWithNulError,
    IntoStringError,
    IoError,
    NulError,
    OrtError,
    TryFromIntError,
    Utf8Error,
  };

  // A failure reported by ONNX Runtime: its code and a copy of its message.
  static Error ort(std::int32_t code, std::string message);
  // A text holding a NUL byte at `position` that was to become a C string.
  static Error nul(std::size_t position, std::string bytes);
  // Bytes from ONNX Runtime that are not UTF-8; `description` says where.
  static Error utf8(std::string description);
  // An input/output failure, such as the library that cannot be loaded.
  static Error io(std::string message);
  static Error try_from_int(std::string message);

  Kind kind() const { return kind_; }
  // ONNX Runtime's code for `OrtError`, else 0.
  std::int32_t code() const { return code_; }
  // The NUL byte's position for `NulError`, else 0.
  std::size_t nul_position() const { return nul_position_; }
  // The bytes or message the error carries.
  const std::string& payload() const { return payload_; }

  // `OrtError` shows ONNX Runtime's message alone; the others their carried text.
  std::string to_string() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Error(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}
  Kind kind_;
  std::int32_t code_ = 0;
  std::size_t nul_position_ = 0;
  std::string payload_;
};

template <typename T>
using Result = std::expected<T, Error>;

// "ORT_INVALID_PROTOBUF" and the like; numbers outside the published range
// print as "ORT_ERROR_CODE(42)".
std::string error_code_name(std::int32_t code);
// "ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT" and the like, or "ONNX_TENSOR_ELEMENT_DATA_TYPE(42)".
std::string element_type_name(std::int32_t type);
// "ONNX_TYPE_TENSOR" and the like, or "ONNX_TYPE(42)".
std::string onnx_type_name(std::int32_t type);

}  // namespace onnxrt

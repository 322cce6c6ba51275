// Tensor values and what describes them: CPU memory descriptions, values over
// the caller's memory (nothing copied), a value's elements in place, type
// information and tensor type-and-shape records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "npu-utils/src/error.h"
#include "onnxrt/src/handle.h"

namespace onnxrt {

// ONNX element type codes of the host types a value can be made from.
template <typename T>
struct ElementCode;
template <>
struct ElementCode<float> {
  static constexpr std::int32_t value = 1;
};
template <>
struct ElementCode<std::uint8_t> {
  static constexpr std::int32_t value = 2;
};
template <>
struct ElementCode<std::int8_t> {
  static constexpr std::int32_t value = 3;
};
template <>
struct ElementCode<std::int32_t> {
  static constexpr std::int32_t value = 6;
};
template <>
struct ElementCode<std::int64_t> {
  static constexpr std::int32_t value = 7;
};
template <>
struct ElementCode<bool> {
  static constexpr std::int32_t value = 9;
};

class OrtMemoryInfo {
 public:
  // Memory of the CPU arena allocator, default memory type.
  static OrtMemoryInfo cpu();
  const c::OrtMemoryInfo* get() const { return handle_.get(); }

 private:
  Owned<c::OrtMemoryInfo, c::ReleaseMemoryInfo> handle_;
};

// A tensor's element type and dimensions: owned (read from a value) or
// borrowed from the type information it was cast from.
class OrtTensorTypeAndShapeInfo {
 public:
  static OrtTensorTypeAndShapeInfo borrowed(const c::OrtTensorTypeAndShapeInfo* info);
  static OrtTensorTypeAndShapeInfo owned(c::OrtTensorTypeAndShapeInfo* info);

  std::int32_t element_type() const;
  // Dynamic dimensions read -1.
  std::vector<std::int64_t> dimensions() const;
  // The same into `out` (of rank() entries), for callers that keep the
  // list on their stack.
  std::size_t rank() const;
  void dimensions_into(std::span<std::int64_t> out) const;
  Result<std::size_t> element_count() const;

 private:
  const c::OrtTensorTypeAndShapeInfo* info_ = nullptr;
  Owned<c::OrtTensorTypeAndShapeInfo, c::ReleaseTensorTypeAndShapeInfo> owner_;
};

class OrtTypeInfo {
 public:
  explicit OrtTypeInfo(c::OrtTypeInfo* handle) : handle_(handle) {}
  // The tensor part, borrowed (valid while this lives); none for a non-tensor.
  std::optional<OrtTensorTypeAndShapeInfo> tensor_info() const;
  // The value kind (ONNX_TYPE_*).
  std::int32_t onnx_type() const;

 private:
  Owned<c::OrtTypeInfo, c::ReleaseTypeInfo> handle_;
};

class OrtValue {
 public:
  OrtValue() = default;  // an empty output slot, filled by a run
  explicit OrtValue(c::OrtValue* handle) : handle_(handle) {}

  // A tensor over `length` bytes at `data` (the caller keeps them alive and
  // unchanged while the value lives); ONNX Runtime checks the length
  // against the dimensions and element type.
  static Result<OrtValue> over_bytes(const OrtMemoryInfo& memory, void* data, std::size_t length,
                                     std::span<const std::int64_t> dims, std::int32_t element_type);
  template <typename T, std::size_t E>
  static Result<OrtValue> over(const OrtMemoryInfo& memory, std::span<T, E> data,
                               std::span<const std::int64_t> dims) {
    return over_bytes(memory, data.data(), data.size_bytes(), dims, ElementCode<T>::value);
  }

  // The elements in place (valid while the value lives): an empty span
  // for no elements. The caller names the element type; it is not checked.
  template <typename T>
  Result<std::span<T>> tensor_data() const {
    return tensor_data<T>(TRY(type_and_shape()));
  }
  // The same for a caller that has read the value's type and shape already.
  template <typename T>
  Result<std::span<T>> tensor_data(const OrtTensorTypeAndShapeInfo& info) const {
    void* data = TRY(mutable_data());
    const std::size_t count = TRY(info.element_count());
    if (data == nullptr || count == 0) return std::span<T>();
    return std::span<T>(static_cast<T*>(data), count);
  }
  Result<OrtTensorTypeAndShapeInfo> type_and_shape() const;
  // The first element (null for none).
  Result<void*> mutable_data() const;

  c::OrtValue* get() const { return handle_.get(); }
  c::OrtValue** out() { return handle_.out(); }
  explicit operator bool() const { return static_cast<bool>(handle_); }

 private:
  Owned<c::OrtValue, c::ReleaseValue> handle_;
};

}  // namespace onnxrt

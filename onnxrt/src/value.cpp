// Tensor values, type information and memory descriptions over the table.
#include "onnxrt/src/value.h"

#include "npu-utils/src/error.h"
#include "npu-utils/src/invariant.h"

namespace onnxrt {

MemoryInfo MemoryInfo::cpu() {
  MemoryInfo m;
  must_succeed(
      fn<c::CreateCpuMemoryInfo>()(c::OrtArenaAllocator, c::OrtMemTypeDefault, m.handle_.out()),
      "CreateCpuMemoryInfo");
  return m;
}

TensorInfo TensorInfo::borrowed(const c::OrtTensorTypeAndShapeInfo* info) {
  TensorInfo t;
  t.info_ = info;
  return t;
}

TensorInfo TensorInfo::owned(c::OrtTensorTypeAndShapeInfo* info) {
  TensorInfo t;
  t.owner_ = decltype(t.owner_)(info);
  t.info_ = info;
  return t;
}

std::int32_t TensorInfo::element_type() const {
  c::ONNXTensorElementDataType type = 0;
  must_succeed(fn<c::GetTensorElementType>()(info_, &type), "GetTensorElementType");
  return type;
}

std::vector<std::int64_t> TensorInfo::dimensions() const {
  std::vector<std::int64_t> dims(rank(), 0);
  dimensions_into(dims);
  return dims;
}

std::size_t TensorInfo::rank() const {
  std::size_t rank = 0;
  must_succeed(fn<c::GetDimensionsCount>()(info_, &rank), "GetDimensionsCount");
  return rank;
}

void TensorInfo::dimensions_into(std::span<std::int64_t> out) const {
  must_succeed(fn<c::GetDimensions>()(info_, out.data(), out.size()), "GetDimensions");
}

Result<std::size_t> TensorInfo::element_count() const {
  std::size_t count = 0;
  TRY(check_status(fn<c::GetTensorShapeElementCount>()(info_, &count)));
  return count;
}

std::optional<TensorInfo> TypeInfo::tensor_info() const {
  const c::OrtTensorTypeAndShapeInfo* info = nullptr;
  must_succeed(fn<c::CastTypeInfoToTensorInfo>()(handle_.get(), &info), "CastTypeInfoToTensorInfo");
  if (info == nullptr) return std::nullopt;
  return TensorInfo::borrowed(info);
}

std::int32_t TypeInfo::onnx_type() const {
  c::ONNXType type = 0;
  must_succeed(fn<c::GetOnnxTypeFromTypeInfo>()(handle_.get(), &type), "GetOnnxTypeFromTypeInfo");
  return type;
}

Result<Value> Value::over_bytes(const MemoryInfo& memory, void* data, std::size_t length,
                                std::span<const std::int64_t> dims, std::int32_t element_type) {
  Value v;
  TRY(check_status(fn<c::CreateTensorWithDataAsOrtValue>()(memory.get(), data, length, dims.data(),
                                                           dims.size(), element_type, v.out())));
  if (!v) npu_utils::invariant_failed("CreateTensorWithDataAsOrtValue returned no value");
  return v;
}

Result<TensorInfo> Value::type_and_shape() const {
  c::OrtTensorTypeAndShapeInfo* info = nullptr;
  TRY(check_status(fn<c::GetTensorTypeAndShape>()(handle_.get(), &info)));
  if (info == nullptr) npu_utils::invariant_failed("GetTensorTypeAndShape returned no record");
  return TensorInfo::owned(info);
}

Result<void*> Value::mutable_data() const {
  void* data = nullptr;
  TRY(check_status(fn<c::GetTensorMutableData>()(handle_.get(), &data)));
  return data;
}

Result<std::pair<void*, std::size_t>> Value::raw_data() const {
  void* data = TRY(mutable_data());
  const TensorInfo info = TRY(type_and_shape());
  std::size_t count = TRY(info.element_count());
  if (data == nullptr) count = 0;
  return std::pair{data, count};
}

}  // namespace onnxrt

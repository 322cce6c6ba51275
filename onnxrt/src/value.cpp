// Tensor values, type information and memory descriptions over the table.
#include "onnxrt/src/value.h"

#include "npu-utils/src/error.h"
#include "npu-utils/src/invariant.h"

namespace onnxrt {

OrtMemoryInfo OrtMemoryInfo::cpu() {
  OrtMemoryInfo m;
  // The signature has no Result to carry a failure, so a bad status goes to must_succeed instead
  // of to the caller.
  must_succeed(
      fn<c::CreateCpuMemoryInfo>()(c::OrtArenaAllocator, c::OrtMemTypeDefault, m.handle_.out()),
      "CreateCpuMemoryInfo");
  return m;
}

OrtTensorTypeAndShapeInfo OrtTensorTypeAndShapeInfo::borrowed(
    const c::OrtTensorTypeAndShapeInfo* info) {
  // owner_ stays empty, so nothing is released here; the record's real owner must outlive the
  // returned object.
  OrtTensorTypeAndShapeInfo t;
  t.info_ = info;
  return t;
}

OrtTensorTypeAndShapeInfo OrtTensorTypeAndShapeInfo::owned(c::OrtTensorTypeAndShapeInfo* info) {
  OrtTensorTypeAndShapeInfo t;
  // Both members hold the same pointer: owner_ releases the record, while the getters read info_
  // and so need not know whether it is owned or borrowed.
  t.owner_ = decltype(t.owner_)(info);
  t.info_ = info;
  return t;
}

std::int32_t OrtTensorTypeAndShapeInfo::element_type() const {
  c::ONNXTensorElementDataType type = 0;
  must_succeed(fn<c::GetTensorElementType>()(info_, &type), "GetTensorElementType");
  return type;
}

std::vector<std::int64_t> OrtTensorTypeAndShapeInfo::dimensions() const {
  // The rank is asked for first because GetDimensions fills exactly as many entries as it is
  // given. A scalar has rank 0 and gives an empty list.
  std::vector<std::int64_t> dims(rank(), 0);
  dimensions_into(dims);
  return dims;
}

std::size_t OrtTensorTypeAndShapeInfo::rank() const {
  std::size_t rank = 0;
  must_succeed(fn<c::GetDimensionsCount>()(info_, &rank), "GetDimensionsCount");
  return rank;
}

void OrtTensorTypeAndShapeInfo::dimensions_into(std::span<std::int64_t> out) const {
  must_succeed(fn<c::GetDimensions>()(info_, out.data(), out.size()), "GetDimensions");
}

Result<std::size_t> OrtTensorTypeAndShapeInfo::element_count() const {
  std::size_t count = 0;
  // The status is returned, unlike in the getters above. No dimensions count as one element, the
  // empty product.
  TRY(check_status(fn<c::GetTensorShapeElementCount>()(info_, &count)));
  return count;
}

std::optional<OrtTensorTypeAndShapeInfo> OrtTypeInfo::tensor_info() const {
  const c::OrtTensorTypeAndShapeInfo* info = nullptr;
  must_succeed(fn<c::CastTypeInfoToTensorInfo>()(handle_.get(), &info), "CastTypeInfoToTensorInfo");
  // For a non-tensor the cast succeeds and leaves the pointer null, so this is an ordinary answer
  // and not an error.
  if (info == nullptr) return std::nullopt;
  // The record is part of the type information in handle_; owning it here would release it twice.
  return OrtTensorTypeAndShapeInfo::borrowed(info);
}

std::int32_t OrtTypeInfo::onnx_type() const {
  c::ONNXType type = 0;
  must_succeed(fn<c::GetOnnxTypeFromTypeInfo>()(handle_.get(), &type), "GetOnnxTypeFromTypeInfo");
  return type;
}

Result<OrtValue> OrtValue::over_bytes(const OrtMemoryInfo& memory, void* data, std::size_t length,
                                      std::span<const std::int64_t> dims,
                                      std::int32_t element_type) {
  OrtValue v;
  TRY(check_status(fn<c::CreateTensorWithDataAsOrtValue>()(memory.get(), data, length, dims.data(),
                                                           dims.size(), element_type, v.out())));
  // A good status with no value would break the library's contract, so it is an invariant failure
  // and not an Error for the caller.
  if (!v) npu_utils::invariant_failed("CreateTensorWithDataAsOrtValue returned no value");
  return v;
}

Result<OrtTensorTypeAndShapeInfo> OrtValue::type_and_shape() const {
  c::OrtTensorTypeAndShapeInfo* info = nullptr;
  TRY(check_status(fn<c::GetTensorTypeAndShape>()(handle_.get(), &info)));
  if (info == nullptr) npu_utils::invariant_failed("GetTensorTypeAndShape returned no record");
  return OrtTensorTypeAndShapeInfo::owned(info);
}

Result<void*> OrtValue::mutable_data() const {
  void* data = nullptr;
  TRY(check_status(fn<c::GetTensorMutableData>()(handle_.get(), &data)));
  return data;
}

}  // namespace onnxrt

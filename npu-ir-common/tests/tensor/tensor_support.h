// Builders shared by the tensor operation tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "npu-ir-common/src/tensor.h"

namespace npu_ir_common::testing {

inline TensorShape unlabeled(std::vector<std::uint64_t> sizes) {
  return UnlabeledShape{std::move(sizes)};
}

// Copies the raw storage byte by byte. std::byte has no implicit conversion to an integer, so each
// one is cast. Packed types come out packed: three 4-bit elements give two bytes.
inline std::vector<std::uint8_t> bytes_of(const Tensor& t) {
  std::vector<std::uint8_t> out;
  for (std::byte b : t.buffer().as_slice()) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// A tensor over the given elements, laid out as they are in memory.
template <typename T>
Tensor tensor_of(TensorShape shape, ElementType type, const std::vector<T>& values) {
  // The buffer is assigned through buffer_mut(), so no length check reports back here. The caller
  // has to make shape, type and values agree, for instance six floats for 2x3 of f32.
  Tensor t = Tensor::without_buffer(std::move(shape), std::move(type));
  t.buffer_mut() = Buffer::from_slice(std::span<const T>(values));
  return t;
}

// Batch 1, HeightOuter 1, ChannelOuter 1, Height 2, Channel 8, Width w, the
// last axis aligned to 8.
inline TensorShape lowered(std::uint64_t w) {
  return LoweredActivationShape::from_fields(AxisSizeMap::from_pairs({{Axis::Batch, 1},
                                                                      {Axis::HeightOuter, 1},
                                                                      {Axis::ChannelOuter, 1},
                                                                      {Axis::Height, 2},
                                                                      {Axis::Channel, 8},
                                                                      {Axis::Width, w}}),
                                             3, 8);
}

inline Tensor bytes_tensor(TensorShape shape, ElementType type, std::vector<std::uint8_t> bytes) {
  return tensor_of<std::uint8_t>(std::move(shape), std::move(type), bytes);
}

inline ElementType quantized(ElementKind kind, std::vector<QuantizationParameter> params,
                             std::vector<std::uint8_t> axes = {}) {
  // Empty axes make the parameters per-tensor, and validation then wants exactly one of them.
  // Nothing is checked at this point, so a test can also build a type that is refused later.
  return ElementType(kind, QuantizationInfo{std::move(params), std::move(axes)});
}

// Per-tensor quantisation over (-1, 1).
inline ElementType unit_range(ElementKind kind) {
  return quantized(kind, {QuantizationParameter{-1.0, 1.0}});
}

// Flattens the array in its iteration order. The shape is lost, so compare it separately with
// dims().
template <typename T>
std::vector<T> values_of(const npu_utils::nd::Array<T>& a) {
  return {a.begin(), a.end()};
}

inline std::vector<float> floats(const Tensor& t) {
  // A failed conversion to float is not handled here: value() is called on the result directly.
  return values_of(t.to_array<float>().value());
}

// Widens every 4-bit element to int, so that expected values can be written as plain integers.
inline std::vector<int> ints(const npu_utils::nd::Array<i4>& a) {
  std::vector<int> out;
  for (i4 v : a) out.push_back(v.to_i32());
  return out;
}

template <typename T>
std::vector<std::size_t> dims(const T& a) {
  return {a.shape().begin(), a.shape().end()};
}

}  // namespace npu_ir_common::testing

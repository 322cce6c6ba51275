// Tensors for operator tests, from host values: element types with their
// quantisation, shapes of every kind, tensors whose storage holds given
// values (or lowered from dense values), declared outputs, and the bytes
// and values of a result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "npu-ir-common/src/tensor.h"
#include "npu-ir-common/src/tensor_map.h"

namespace npu_executor::testing {

using npu_ir_common::Buffer;
using npu_ir_common::ElementType;
using npu_ir_common::Tensor;
using npu_ir_common::TensorIndex;
using npu_ir_common::TensorMap;
using npu_ir_common::TensorShape;

// Quantised element types (a failing construction stops the test binary:
// these are the test's own constants).
ElementType qi8(std::int32_t zero_point, double scale);
ElementType qu8(std::int32_t zero_point, double scale);
ElementType qi32(double scale);

// Shapes. `axes` spells the labels one letter each ("NHWC", "NCHW", "HW").
TensorShape labeled(std::string_view axes, std::initializer_list<std::uint64_t> sizes);
TensorShape nhwc(std::uint64_t n, std::uint64_t h, std::uint64_t w, std::uint64_t c);
TensorShape unlabeled(std::initializer_list<std::uint64_t> sizes);
// A lowered activation in the N, Ho, Co, H, C, W order under the process's
// chip configuration (N x Ho x Co must be its slice count).
TensorShape lowered_nhocohcw(std::uint64_t n, std::uint64_t ho, std::uint64_t co, std::uint64_t h,
                             std::uint64_t c, std::uint64_t w);
// The projection that lays the lowered activation out from `plain`.
TensorShape projection_of(const TensorShape& lowered, const TensorShape& plain);

// A tensor whose storage holds `values` (host type T of the element type,
// one per storage slot, alignment slots included): checked like a decoded
// tensor.
template <typename T>
Tensor tensor_of(TensorShape shape, ElementType type, std::vector<T> values);
// A declared tensor without data (an operator's output).
Tensor declared(TensorShape shape, ElementType type);
// A tensor holding the type's zero in every slot (an input whose values do
// not matter, such as one a refusal never reads).
Tensor zeros_of(TensorShape shape, ElementType type);
// A tensor whose storage holds a byte pattern that differs between
// neighbouring elements of every width (moves that misplace an element
// show). In elements wider than a byte, bit 6 of the top byte is clear, so
// no float element is a NaN, which an oracle need not carry bit for bit.
Tensor patterned(TensorShape shape, ElementType type, std::uint8_t seed = 1);
// The dense tensor `plain` laid out in the lowered activation `lowered`.
Tensor lowered_from(const Tensor& plain, const TensorShape& lowered);
// A 256-entry table (u8, i8, i32 or f32) lowered over the chip's table
// ports, as a compiled program carries it.
Tensor lowered_table_of(const Tensor& plain);
// The lowered filter layout of one group of n filters of c x h x w: the
// weights one run dealt in fetch rows over two HeightOuter rows.
npu_ir_common::LoweredFilterShape one_group_filter_shape(std::uint64_t n, std::uint64_t c,
                                                         std::uint64_t h, std::uint64_t w);
// A four-axis N, H, W, C filter in that layout, and a
// one-axis bias in a one-group lowered bias layout.
Tensor lowered_filter_of(const Tensor& plain);
Tensor lowered_bias_of(const Tensor& plain);

// `count` floats drawn uniformly from [lo, hi) by a generator seeded with
// `seed` (the same values on every run).
std::vector<float> uniform_floats(std::size_t count, std::uint32_t seed, float lo = -3,
                                  float hi = 3);

// The values 0, 1, 2, ... (wrapping in T) for `count` slots.
template <typename T>
std::vector<T> iota_values(std::uint64_t count, T first = T{0});

// A map of the tensors at indexes 0, 1, ... in order.
TensorMap map_of(std::vector<Tensor> tensors);

inline TensorIndex ix(std::uint64_t i) {
  return TensorIndex{i};
}

template <typename T>
std::vector<T> values_of(const Buffer& b) {
  std::vector<T> v(b.len() / sizeof(T));
  if (!v.empty()) std::memcpy(v.data(), b.data(), v.size() * sizeof(T));
  return v;
}
std::vector<std::byte> bytes_of(const Buffer& b);
template <typename T>
std::vector<std::byte> bytes_of_values(const std::vector<T>& values) {
  std::vector<std::byte> out(values.size() * sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), values.data(), out.size());
  return out;
}

}  // namespace npu_executor::testing

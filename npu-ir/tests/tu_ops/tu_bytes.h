// Test helpers of the tensor-unit records: a little-endian byte builder that
// writes expected encodings independently of the codec, the encodings of a
// few canonical field values, and the values themselves.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "npu-ir-common/src/element_type.h"
#include "npu-ir-common/src/shape/buffer_shape.h"
#include "npu-ir/src/codec/codec.h"
#include "npu-ir/src/tu_ops/shared_records.h"

namespace npu_ir::tu_ops::testing {

class Bytes {
 public:
  Bytes& u8(std::uint8_t x) {
    v_.push_back(x);
    return *this;
  }
  Bytes& u16(std::uint16_t x) { return le(x, 2); }
  Bytes& u32(std::uint32_t x) { return le(x, 4); }
  Bytes& u64(std::uint64_t x) { return le(x, 8); }
  Bytes& i8(std::int8_t x) { return u8(static_cast<std::uint8_t>(x)); }
  Bytes& i32(std::int32_t x) { return le(static_cast<std::uint32_t>(x), 4); }
  Bytes& f64(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, 8);
    return u64(bits);
  }
  Bytes& boolean(bool b) { return u8(b ? 1 : 0); }
  Bytes& str(std::string_view s) {
    u64(s.size());
    for (char c : s) u8(static_cast<std::uint8_t>(c));
    return *this;
  }
  Bytes& append(const std::vector<std::uint8_t>& other) {
    v_.insert(v_.end(), other.begin(), other.end());
    return *this;
  }
  Bytes& append(const Bytes& other) { return append(other.v_); }

  // The canonical encodings of the helpers below.
  // A buffer shape with no axes and the given alignment: 32 bytes.
  Bytes& empty_shape(std::uint64_t alignment) { return u64(0).u64(0).u64(0).u64(alignment); }
  // One partitioning axis labelled `label` of size `size`, no other axes.
  Bytes& one_axis_shape(std::string_view label, std::uint64_t size, std::uint64_t alignment) {
    u64(1).u32(1).str(label).u64(size);
    return u64(0).u64(0).u64(alignment);
  }
  // An element type without parameters: its 4-byte index.
  Bytes& plain_type(std::uint32_t index) { return u32(index); }
  // A per-tensor Int8 with one parameter.
  Bytes& int8_type(double min, double max) { return u32(2).u64(1).f64(min).f64(max).u64(0); }
  // An empty projection with the given base: 16 bytes.
  Bytes& empty_projection(std::uint64_t base) { return u64(0).u64(base); }
  // The canonical sequencer (below): 61 bytes.
  Bytes& sequencer(std::uint64_t alignment, bool flag) {
    empty_shape(0).plain_type(0).empty_projection(0);
    return u64(alignment).boolean(flag);
  }

  const std::vector<std::uint8_t>& vec() const { return v_; }
  std::size_t size() const { return v_.size(); }

 private:
  Bytes& le(std::uint64_t x, int n) {
    for (int i = 0; i < n; ++i) v_.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
    return *this;
  }
  std::vector<std::uint8_t> v_;
};

inline npu_ir_common::BufferShape empty_shape(std::uint64_t alignment) {
  return npu_ir_common::BufferShape({}, {}, {}, alignment);
}
inline npu_ir_common::BufferShape one_axis_shape(std::string label, std::uint64_t size,
                                                 std::uint64_t alignment) {
  return npu_ir_common::BufferShape(
      {npu_ir_common::AxisTagSize{npu_ir_common::AxisTag::label_owned(std::move(label)), size}}, {},
      {}, alignment);
}
inline npu_ir_common::ElementType plain_type(npu_ir_common::ElementKind kind) {
  return npu_ir_common::ElementType(kind);
}
inline npu_ir_common::ElementType int8_type(double min, double max) {
  npu_ir_common::QuantizationInfo info;
  info.quantization_parameters.push_back(npu_ir_common::QuantizationParameter{min, max});
  return npu_ir_common::ElementType(npu_ir_common::ElementKind::Int8, std::move(info));
}
inline Sequencer sequencer(std::uint64_t alignment, bool flag) {
  Sequencer s;
  s.source_shape = empty_shape(0);
  s.target_tail_shape_alignment = alignment;
  s.contiguous_tail = flag;
  return s;
}

// Decodes `bytes` as T, expects every byte consumed, re-encodes to the same
// bytes, and returns the value.
template <typename T>
T decode_exact(const std::vector<std::uint8_t>& bytes) {
  codec::Reader r(bytes);
  auto v = codec::read<T>(r);
  EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().message());
  if (!v) return T{};
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_EQ(codec::encode(*v), bytes);
  return std::move(*v);
}

// The message of decoding `bytes` as T, which must fail.
template <typename T>
std::string decode_error(const std::vector<std::uint8_t>& bytes) {
  auto v = codec::decode<T>(bytes);
  EXPECT_FALSE(v.has_value());
  return v ? std::string() : v.error().message();
}

inline std::string invalid_index(std::uint32_t index, std::size_t variants) {
  return "invalid value: integer `" + std::to_string(index) +
         "`, expected variant index 0 <= i < " + std::to_string(variants);
}

}  // namespace npu_ir::tu_ops::testing

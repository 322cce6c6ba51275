// Byte builders for hand-written operator encodings: the shared builders, the
// kind number and tensor lists, written out independently of the codec.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "npu-ir-common/src/tensor_map.h"
#include "npu-ir/tests/codec/wire_bytes.h"

namespace npu_ir::op_testing {

using ::npu_ir::codec::testing::Bytes;
using ::npu_ir::codec::testing::cat;
using ::npu_ir::codec::testing::f32;
using ::npu_ir::codec::testing::f64;
using ::npu_ir::codec::testing::i64;
using ::npu_ir::codec::testing::le;
using ::npu_ir::codec::testing::str;
using ::npu_ir::codec::testing::u32;
using ::npu_ir::codec::testing::u64;
using ::npu_ir::codec::testing::u8;

// The kind number in front of an operator's fields.
inline Bytes kind(std::uint32_t k) {
  return u32(k);
}

// A list of tensor indexes: its length, then each index.
inline Bytes tensors(std::initializer_list<std::uint64_t> ids) {
  Bytes out = u64(ids.size());
  for (auto id : ids) out = cat({out, u64(id)});
  return out;
}

// The number a decoded tensor index holds, to compare with the one written.
inline std::uint64_t idx(const npu_ir_common::TensorIndex& t) {
  return t.value;
}

}  // namespace npu_ir::op_testing

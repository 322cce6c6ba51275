// Byte builders for hand-written operator encodings: the shared builders and
// the kind number, written out independently of the codec.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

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

}  // namespace npu_ir::op_testing

// Byte builders for the wire tests: the shared builders and the axis tag
// forms, written independently of the codec's writer.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "npu-ir/tests/codec/wire_bytes.h"

namespace npu_ir::codec::wire_test {

using ::npu_ir::codec::testing::Bytes;
using ::npu_ir::codec::testing::cat;
using ::npu_ir::codec::testing::i64;
using ::npu_ir::codec::testing::le;
using ::npu_ir::codec::testing::str;
using ::npu_ir::codec::testing::u32;
using ::npu_ir::codec::testing::u64;
using ::npu_ir::codec::testing::u8;

// AxisTag forms.
inline Bytes tag_none() {
  return u32(0);
}
inline Bytes tag_label(std::string_view s) {
  return cat(u32(1), str(s));
}
inline Bytes tag_label_stride(std::string_view s, std::uint64_t stride) {
  return cat(u32(2), str(s), u64(stride));
}

}  // namespace npu_ir::codec::wire_test

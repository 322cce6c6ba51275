// Little builders of expected encodings for the pass record tests: fixed
// width values and the shape records the passes carry, spelled out byte by
// byte so that the expectations do not come from the codec under test.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "npu-ir/tests/codec/wire_bytes.h"

namespace npu_ir::vector_ops::testing {

using ::npu_ir::codec::testing::Bytes;
using ::npu_ir::codec::testing::cat;
using ::npu_ir::codec::testing::le;
using ::npu_ir::codec::testing::u32;
using ::npu_ir::codec::testing::u64;
using ::npu_ir::codec::testing::u8;

// AxisTag::Label with a text: index 1, then the string.
inline Bytes label_tag(std::string_view text) {
  return cat({u32(1), ::npu_ir::codec::testing::str(text)});
}
// A buffer shape with one tail axis: empty partitioning and in-slice lists.
inline Bytes tail_only_shape(std::string_view label, std::uint64_t size, std::uint64_t alignment) {
  return cat({u64(0), u64(0), u64(1), label_tag(label), u64(size), u64(alignment)});
}

}  // namespace npu_ir::vector_ops::testing

// Damaged pass encodings: every single-byte change of a valid pass or pass
// program either fails with a decoding error or decodes to a value that
// encodes and decodes again to itself; nothing stops or crashes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "npu-ir/src/tu_ops/corvanta/ve_pass.h"
#include "npu-ir/src/vector_ops/pass_ops.h"
#include "npu-ir/tests/codec/testing.h"
#include "npu-ir/tests/vector_ops/wire_bytes.h"

namespace npu_ir::tu_ops::corvanta::ve_pass {
namespace {

using vector_ops::testing::Bytes;
using vector_ops::testing::cat;
using vector_ops::testing::label_tag;
using vector_ops::testing::tail_only_shape;
using vector_ops::testing::u32;
using vector_ops::testing::u64;
using vector_ops::testing::u8;

template <typename T>
void expect_mutations_are_handled(const Bytes& valid) {
  ASSERT_TRUE(codec::decode<T>(valid).has_value());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    for (std::uint8_t b : {0x00, 0x01, 0x02, 0x0c, 0x7f, 0x80, 0xff}) {
      Bytes bytes = valid;
      bytes[i] = b;
      auto decoded = codec::decode<T>(bytes);
      if (!decoded) continue;
      auto again = codec::decode<T>(codec::encode(*decoded));
      ASSERT_TRUE(again.has_value()) << "byte " << i << " = " << int(b);
      EXPECT_TRUE(codec::equal(*again, *decoded)) << "byte " << i << " = " << int(b);
    }
  }
}

TEST(PassRobustness, DamagedPassesFailCleanly) {
  const Bytes pass = cat({
      u32(0),         tail_only_shape("H", 4, 8),
      u32(2),  // SramLhs, quantised Int8 follows
      u64(1),         u64(0),
      u64(0),         u64(0),  // one (0, 0) range, no axes
      u8(1),          tail_only_shape("W", 2, 16),
      u8(0),          u8(0),
      u8(1),          u64(3),
      u8(0),          u8(0),
      u64(1),         u8(1),
      u64(2),         u32(6),
      u8(1),          u8(1),
      label_tag("C"),  // Filter node
      u64(1),         u8(1),
      u32(2),         u32(2),
      u64(5),         u8(0),
      u64(1),         u8(0),
      u32(0),         u64(4),
      u64(0),         u8(1),
      u64(8),         u8(0),
      u32(1),         u64(9),
      u32(2),         u64(1),
      u64(0),         u64(1),
      u32(5),                  // WithBranchDecls [0: true]
      u32(1),         u64(4),  // WithCount 4
      u8(0),          u8(0),
      u64(1),         u64(1),
  });
  expect_mutations_are_handled<VePass>(pass);
}

TEST(PassRobustness, DamagedProgramsFailCleanly) {
  const Bytes program = cat({
      u64(1), u64(0), u32(2),  u32(0), u32(7),  // branches: 0: >= 7i
      u64(1), u32(1), u64(1),  u32(0), u64(0),  // Float32, Auto, no shapes
      u64(1),                                   // one pass
      u64(1), u8(0),  u32(10), u64(1), u32(3), u64(2), u64(1),          u8(0),  u32(1),
      u64(1), u64(0), u8(1),   u32(3), u32(0), u64(0), u32(0),          u64(1), u64(2),
      u64(3), u64(0), u8(0),   u32(2), u8(3),  u32(2), u64(0),          u32(1), u64(4),
      u32(1), u32(1), u64(5),  u64(6), u8(1),  u32(1), u64(2),          u8(0),  u64(1),
      u64(1), u8(0),  u8(1),   u64(1), u64(1), u32(1), u32(0x3f800000),
  });
  expect_mutations_are_handled<vector_ops::PassOps>(program);
}

}  // namespace
}  // namespace npu_ir::tu_ops::corvanta::ve_pass

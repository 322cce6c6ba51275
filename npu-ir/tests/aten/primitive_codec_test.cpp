// The binary form of primitive operators checked against spelled-out bytes.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "npu-ir/src/codec/codec.h"
#include "npu-ir/src/common/aten/aten_codecs.h"
#include "npu-ir/tests/codec/testing.h"

namespace npu_ir::codec {
namespace {

using npu_ir_common::PrimitiveOperator;
using npu_ir_common::PrimitiveReduceKind;
namespace primitive = npu_ir_common::primitive;
using testing::hex;
using testing::to_hex;

TEST(PrimitiveOperatorEncoding, ValuesMatchSpelledOutBytes) {
  const std::vector<std::pair<PrimitiveOperator, std::vector<std::uint8_t>>> cases = {
      {primitive::Noop{}, hex("00 00 00 00")},
      {primitive::Broadcast{.axes = {1}},
       hex("02 00 00 00  01 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00")},
      {primitive::Pad{}, hex("08 00 00 00")},
      {primitive::Permute{.permutation = {1, 0}},
       hex("09 00 00 00  02 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 "
           "00 00 00 00 00 00 00 00")},
      {primitive::Reduce{.axes = {0, 3}, .op_kind = PrimitiveReduceKind::Min},
       hex("0c 00 00 00  02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
           "03 00 00 00 00 00 00 00  05 00 00 00")},
      {primitive::Sub{}, hex("10 00 00 00")},
  };
  for (const auto& [op, bytes] : cases) {
    SCOPED_TRACE(op.name());
    EXPECT_EQ(to_hex(encode(op)), to_hex(bytes));
    auto back = decode<PrimitiveOperator>(bytes);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, op);
    EXPECT_EQ(debug_string(*back), npu_utils::debug(op));
    testing::expect_prefixes_fail<PrimitiveOperator>(bytes);
  }
}

TEST(PrimitiveOperatorEncoding, FieldLessVariantsAreTheIndexAlone) {
  for (std::uint32_t i : {0u, 1u, 3u, 4u, 5u, 6u, 7u, 8u, 10u, 11u, 13u, 14u, 15u, 16u}) {
    const std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(i), 0, 0, 0, 0xee};
    Reader r(bytes);
    auto op = read<PrimitiveOperator>(r);
    ASSERT_TRUE(op.has_value()) << i;
    EXPECT_EQ(op->index(), i);
    EXPECT_EQ(r.position(), 4u);
  }
}

TEST(PrimitiveOperatorEncoding, RefusesOutOfRangeIndices) {
  auto op = decode<PrimitiveOperator>(hex("11 00 00 00"));
  ASSERT_FALSE(op.has_value());
  EXPECT_EQ(op.error().message(),
            "invalid value: integer `17`, expected variant index 0 <= i < 17");
  auto kind = decode<PrimitiveOperator>(hex("0c 00 00 00  00 00 00 00 00 00 00 00  06 00 00 00"));
  ASSERT_FALSE(kind.has_value());
  EXPECT_EQ(kind.error().message(),
            "invalid value: integer `6`, expected variant index 0 <= i < 6");
}

}  // namespace
}  // namespace npu_ir::codec

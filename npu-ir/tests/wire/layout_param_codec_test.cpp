// Window-operator parameters and axis re-layout steps on the wire.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/tests/codec/testing.h"

namespace npu_ir::codec {
namespace {

using namespace npu_ir_common;
using testing::error_of;
using testing::expect_prefixes_fail;
using testing::hex;
using testing::to_hex;

// Compares the encodings of paddings, sizes, clipping bounds, pad values and axis steps with
// literal hex strings, then decodes them back. The literals fix field order, integer width and
// variant numbering independently of the encoder, so a change made to both encoder and decoder
// still fails here. Cut encodings must fail to decode, and printed forms must match
// npu_utils::debug.
TEST(LayoutParamWire, PaddingIsTopLeftBottomRight) {
  const Padding p{1, 2, 3, 4};
  const auto bytes = hex("0100000000000000 0200000000000000 0300000000000000 0400000000000000");
  EXPECT_EQ(encode(p), bytes);
  EXPECT_EQ(decode<Padding>(bytes), p);
  EXPECT_EQ(debug_string(p), npu_utils::debug(p));
  expect_prefixes_fail<Padding>(bytes);
}

TEST(LayoutParamWire, HeightWidthAndClipping) {
  const HeightWidth hw{3, 5};
  EXPECT_EQ(encode(hw), hex("0300000000000000 0500000000000000"));
  EXPECT_EQ(decode<HeightWidth>(encode(hw)), hw);
  expect_prefixes_fail<HeightWidth>(encode(hw));

  // Unbounded is stored as the two infinities, minus infinity first, with no separate marker. The
  // decoded value must therefore still be recognised from its bounds.
  const Clipping c = Clipping::unbounded();
  const auto bytes = hex("000000000000f0ff 000000000000f07f");
  EXPECT_EQ(encode(c), bytes);
  EXPECT_TRUE(decode<Clipping>(bytes)->is_unbounded());
  const Clipping d{-1.5, 6.0};
  // Doubles are little-endian: -1.5 is 0xbff8000000000000, so its sign and exponent bytes f8 bf
  // come last.
  EXPECT_EQ(encode(d), hex("000000000000f8bf 0000000000001840"));
  EXPECT_EQ(decode<Clipping>(encode(d)), d);
  expect_prefixes_fail<Clipping>(bytes);
}

TEST(LayoutParamWire, PadValue) {
  EXPECT_EQ(encode(PadValue::Min), hex("01000000"));
  EXPECT_EQ(decode<PadValue>(hex("00000000")), PadValue::Zero);
  EXPECT_EQ(debug_string(PadValue::Min), npu_utils::debug(PadValue::Min));
  // Zero is 0 and Min is 1, so 2 is the first index refused.
  EXPECT_EQ(error_of<PadValue>(hex("02000000")),
            "invalid value: integer `2`, expected variant index 0 <= i < 2");
}

TEST(LayoutParamWire, AxisOperationsInVariantOrder) {
  using Op = AxisOperation;
  struct Case {
    Op op;
    std::string bytes;
  };
  // Row order follows the variant index in the first four bytes, 0 to 6. The two numbers of a step
  // differ so that a swap of its fields is caught. Permute holds a list instead, so a count of 3
  // precedes its entries.
  const std::vector<Case> cases = {
      {Op{Op::Pad{3, 4}}, "00000000 0300000000000000 0400000000000000"},
      {Op{Op::Split{1, 8}}, "01000000 0100000000000000 0800000000000000"},
      {Op{Op::Permute{{0, 2, 1}}},
       "02000000 0300000000000000 0000000000000000 0200000000000000 0100000000000000"},
      {Op{Op::Slice{5, 6}}, "03000000 0500000000000000 0600000000000000"},
      {Op{Op::Merge{7, 9}}, "04000000 0700000000000000 0900000000000000"},
      {Op{Op::Tile{10, 11}}, "05000000 0a00000000000000 0b00000000000000"},
      {Op{Op::Untile{12, 13}}, "06000000 0c00000000000000 0d00000000000000"},
  };
  for (const auto& c : cases) {
    const auto bytes = hex(c.bytes);
    EXPECT_EQ(to_hex(encode(c.op)), to_hex(bytes)) << c.bytes;
    EXPECT_EQ(decode<Op>(bytes), c.op) << c.bytes;
    EXPECT_EQ(debug_string(c.op), npu_utils::debug(c.op));
    expect_prefixes_fail<Op>(bytes);
  }
  // This check and the list below pick rows 0 and 2 by position, so Pad and Permute must stay
  // there if rows are added.
  EXPECT_EQ(debug_string(cases[0].op), "Pad { axis: 3, padding: 4 }");
  EXPECT_EQ(error_of<Op>(hex("07000000")),
            "invalid value: integer `7`, expected variant index 0 <= i < 7");

  // A list of steps is a sequence of them, nothing around it.
  AxisOperations ops{{cases[0].op, cases[2].op}};
  // An 8-byte count, then 20 bytes of Pad and 36 bytes of Permute: 64 bytes with no padding
  // between the steps.
  const auto list =
      testing::concat({hex("0200000000000000"), hex(cases[0].bytes), hex(cases[2].bytes)});
  EXPECT_EQ(encode(ops), list);
  EXPECT_EQ(decode<AxisOperations>(list), ops);
  EXPECT_EQ(debug_string(ops),
            "AxisOperations { inner: [Pad { axis: 3, padding: 4 }, Permute { permutation: [0, 2, "
            "1] }] }");
}

}  // namespace
}  // namespace npu_ir::codec

// Axis labels, axis positions, axis tags, tagged entries, axis-size maps and
// commit axis descriptions on the wire, against hand-written byte strings.
#include <cstdint>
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

// The code from `axis_code` goes into the lowest byte and the other three are zero, because the
// index is a little-endian u32.
TEST(AxisWire, EveryAxisIsItsFourByteIndex) {
  for (Axis a : kAllAxes) {
    const std::vector<std::uint8_t> bytes = {axis_code(a), 0, 0, 0};
    EXPECT_EQ(encode(a), bytes);
    EXPECT_EQ(decode<Axis>(bytes), a);
  }
  EXPECT_EQ(debug_string(Axis::HeightOuter), "HeightOuter");
  EXPECT_EQ(error_of<Axis>(hex("0a 00 00 00")),
            "invalid value: integer `10`, expected variant index 0 <= i < 10");
  // The bad byte is the highest one: 01 in the fourth place is 2^24 = 16777216. A reader that
  // looked at the first byte alone would take this for index 0 and accept it.
  EXPECT_EQ(error_of<Axis>(hex("00 00 00 01")),
            "invalid value: integer `16777216`, expected variant index 0 <= i < 10");
}

// This is a plain number and not a variant index, so there is no upper limit to check and ff
// decodes to 255.
TEST(AxisWire, AxisIndexIsOneByteAndTakesEveryValue) {
  EXPECT_EQ(encode(AxisIndex(7)), hex("07"));
  EXPECT_EQ(decode<AxisIndex>(hex("ff")), AxisIndex(255));
  EXPECT_EQ(debug_string(AxisIndex(3)), "AxisIndex(3)");
}

TEST(AxisWire, TagForms) {
  struct Case {
    AxisTag tag;
    std::string bytes;
    std::string debug;
  };
  // The tag index decides what follows: nothing, a text with an 8-byte length, or such a text and
  // an 8-byte stride. The stride 0x0102030405060708 has eight different bytes, so a mistake in the
  // byte order cannot go unnoticed.
  const std::vector<Case> cases = {
      {AxisTag::none(), "00000000", "None"},
      {AxisTag::label("N"), "01000000 0100000000000000 4e",
       "Label { inner: AxisTagLabel { inner: \"N\" } }"},
      {AxisTag::label_owned("H/o"), "01000000 0300000000000000 482f6f",
       "Label { inner: AxisTagLabel { inner: \"H/o\" } }"},
      {AxisTag::label_stride(AxisTagLabel::fixed("N"), 0x0102030405060708),
       "02000000 0100000000000000 4e 0807060504030201",
       "LabelStride { label: AxisTagLabel { inner: \"N\" }, stride: 72623859790382856 }"},
      {AxisTag::label_owned(""), "01000000 0000000000000000",
       "Label { inner: AxisTagLabel { inner: \"\" } }"},
  };
  for (const auto& c : cases) {
    const auto bytes = hex(c.bytes);
    // The table groups its bytes by field. Passing them through `hex` and `to_hex` gives both
    // sides the same spacing, and a mismatch can be read as text.
    EXPECT_EQ(to_hex(encode(c.tag)), to_hex(bytes)) << c.debug;
    auto decoded = decode<AxisTag>(bytes);
    ASSERT_TRUE(decoded.has_value()) << c.debug;
    EXPECT_EQ(*decoded, c.tag);
    EXPECT_EQ(debug_string(*decoded), c.debug);
    expect_prefixes_fail<AxisTag>(bytes);
  }
  EXPECT_EQ(error_of<AxisTag>(hex("03000000")),
            "invalid value: integer `3`, expected variant index 0 <= i < 3");
  // The length of 1 is satisfied, so the input does not run out. The error comes from the text
  // check, as ff cannot occur in UTF-8.
  EXPECT_EQ(error_of<AxisTag>(hex("01000000 0100000000000000 ff")),
            "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0");
}

// All three tags carry the label N. The first pair differs in the variant alone and the second in
// the stride alone, so equality has to look at both besides the label.
TEST(AxisWire, DecodedTagsCompareByVariantLabelAndStride) {
  const auto label_n = *decode<AxisTag>(hex("01000000 0100000000000000 4e"));
  const auto stride_n1 = *decode<AxisTag>(hex("02000000 0100000000000000 4e 0100000000000000"));
  const auto stride_n2 = *decode<AxisTag>(hex("02000000 0100000000000000 4e 0200000000000000"));
  EXPECT_NE(label_n, stride_n1);
  EXPECT_NE(stride_n1, stride_n2);
  EXPECT_EQ(label_n, AxisTag::label("N"));
  EXPECT_EQ(stride_n1, AxisTag::label_stride(AxisTagLabel::fixed("N"), 1));
  EXPECT_EQ(*decode<AxisTag>(hex("00000000")), AxisTag::none());
}

TEST(AxisWire, TagSizeAndTagSizeStride) {
  const AxisTagSize ts{AxisTag::label("C"), 0x1122};
  const auto ts_bytes = hex("01000000 0100000000000000 43 2211000000000000");
  EXPECT_EQ(encode(ts), ts_bytes);
  EXPECT_EQ(decode<AxisTagSize>(ts_bytes), ts);
  expect_prefixes_fail<AxisTagSize>(ts_bytes);

  // The stride's eight bytes are its two's complement.
  const AxisTagSizeStride tss{AxisTag::none(), 14, -2};
  const auto tss_bytes = hex("00000000 0e00000000000000 feffffffffffffff");
  EXPECT_EQ(encode(tss), tss_bytes);
  EXPECT_EQ(decode<AxisTagSizeStride>(tss_bytes), tss);
  // The codec's debug printer and the one in `npu_utils` have to agree on this record.
  EXPECT_EQ(debug_string(tss), npu_utils::debug(tss));
  expect_prefixes_fail<AxisTagSizeStride>(tss_bytes);
}

// Entries are inserted as they are read, so the second Height replaces the size 3 with 7 but stays
// in position 0. Three stored entries (44 bytes) become two (32 bytes), and re-encoding does not
// give the input back.
TEST(AxisWire, AxisSizeMapKeepsFirstPositionAndLastSize) {
  // Height 3, Width 5, Height 7.
  const auto bytes =
      hex("0300000000000000"
          "01000000 0300000000000000"
          "00000000 0500000000000000"
          "01000000 0700000000000000");
  auto m = decode<AxisSizeMap>(bytes);
  ASSERT_TRUE(m.has_value());
  ASSERT_EQ(m->len(), 2u);
  EXPECT_EQ(m->axis_at(0), Axis::Height);
  EXPECT_EQ(m->axis_at(1), Axis::Width);
  EXPECT_EQ((*m)[Axis::Height], 7u);
  EXPECT_EQ((*m)[Axis::Width], 5u);
  EXPECT_EQ(debug_string(*m), "AxisSizeMap { inner: {Height: 7, Width: 5} }");
  // Twelve bytes per entry after the count.
  EXPECT_EQ(encode(*m),
            hex("0200000000000000 01000000 0700000000000000 00000000 0500000000000000"));
  // The prefixes are cut from the input with the repeated axis. A cut after two whole entries
  // fails too, because the count still promises three.
  expect_prefixes_fail<AxisSizeMap>(bytes);

  EXPECT_EQ(encode(AxisSizeMap()), hex("0000000000000000"));
  EXPECT_EQ(error_of<AxisSizeMap>(hex("0100000000000000 0a000000 0100000000000000")),
            "invalid value: integer `10`, expected variant index 0 <= i < 10");
  // A huge count runs out of input instead of allocating.
  EXPECT_EQ(error_of<AxisSizeMap>(hex("0000000000010000 00000000 0100000000000000")),
            "io error: unexpected end of file");
}

// The fields around the shared tag and size differ: a leaf stores its origin after them, a merged
// axis stores outer and inner before them. With these values that makes 33 bytes for the leaf and
// 32 for the merged one.
TEST(AxisWire, AxisInfoCarriesItsTagSizeFirstInALeafAndLastWhenMerged) {
  const AxisInfo leaf = AxisInfo::Leaf{{AxisTag::label("W"), 8}, 3};
  const auto leaf_bytes =
      hex("00000000 01000000 0100000000000000 57 0800000000000000 0300000000000000");
  EXPECT_EQ(encode(leaf), leaf_bytes);
  EXPECT_EQ(decode<AxisInfo>(leaf_bytes), leaf);
  expect_prefixes_fail<AxisInfo>(leaf_bytes);

  const AxisInfo merged = AxisInfo::Merged{1, 2, {AxisTag::none(), 6}};
  const auto merged_bytes =
      hex("01000000 0100000000000000 0200000000000000 00000000 0600000000000000");
  EXPECT_EQ(encode(merged), merged_bytes);
  EXPECT_EQ(decode<AxisInfo>(merged_bytes), merged);
  expect_prefixes_fail<AxisInfo>(merged_bytes);

  // The nested part of the expected text comes from `npu_utils::debug`, so this comparison checks
  // the variant name, the field names and their order around it.
  EXPECT_EQ(debug_string(leaf),
            "Leaf { axis_tag_size: " + npu_utils::debug(std::get<0>(leaf).axis_tag_size) +
                ", origin: 3 }");
  EXPECT_EQ(debug_string(merged), "Merged { outer: 1, inner: 2, axis_tag_size: " +
                                      npu_utils::debug(std::get<1>(merged).axis_tag_size) + " }");
  EXPECT_EQ(npu_utils::debug(merged), debug_string(merged));
  EXPECT_EQ(error_of<AxisInfo>(hex("02000000")),
            "invalid value: integer `2`, expected variant index 0 <= i < 2");
}

}  // namespace
}  // namespace npu_ir::codec

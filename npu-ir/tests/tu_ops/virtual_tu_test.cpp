// The virtual tensor unit against hand-written encodings: its standard
// one-byte optional stages beside the generation records' 4-byte options.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/tu_ops/virtual_tu/virtual_tensor_unit.h"
#include "npu-ir/tests/codec/testing.h"
#include "npu-ir/tests/tu_ops/tu_bytes.h"

namespace npu_ir::tu_ops::virtual_tu {
namespace {

using codec::debug_string;
using codec::testing::expect_prefixes_fail;
using testing::Bytes;
using testing::decode_error;
using testing::decode_exact;
using testing::invalid_index;

// Builds the expected value, while shape_bytes writes the same single axis as wire bytes, so the
// two must change together. The label is passed as an owned string because it arrives as a runtime
// std::string.
TaggedShape shape_of(std::string label, std::uint64_t size) {
  return TaggedShape({npu_ir_common::AxisTagSize{AxisTag::label_owned(std::move(label)), size}});
}
// A tagged shape of one labelled axis.
Bytes& shape_bytes(Bytes& b, std::string_view label, std::uint64_t size) {
  // The order is axis count (u64), tag variant 1 for a label (u32), label text, then size (u64).
  // Returning the same Bytes lets callers chain the fields that follow a shape.
  return b.u64(1).u32(1).str(label).u64(size);
}

// The three shapes differ in label and size, so a decoder that swaps the input, read and write
// fields cannot pass.
TEST(VirtualTensorUnitCodec, AbsentStagesTakeOneZeroByteEach) {
  VirtualTensorUnit v;
  v.input_shape = shape_of("N", 1);
  v.read.input_shape = shape_of("C", 2);
  v.write.input_shape = shape_of("W", 3);
  Bytes b;
  shape_bytes(b, "N", 1);
  // The four u64 zeros are the lengths of the empty paddings, strides, slides and tiles lists,
  // which belong to read.
  shape_bytes(b, "C", 2).u64(0).u64(0).u64(0).u64(0);
  // One byte for dpe and one for ve. An absent stage has no payload, so the write shape starts
  // right after them.
  b.u8(0).u8(0);
  shape_bytes(b, "W", 3);
  EXPECT_EQ(decode_exact<VirtualTensorUnit>(b.vec()), v);
  expect_prefixes_fail<VirtualTensorUnit>(b.vec());
}

TEST(VirtualTensorUnitCodec, EveryStagePresent) {
  VirtualTensorUnit v;
  v.input_shape = shape_of("N", 1);
  // Sizes run from 1 to 11 across the whole value without a repeat, so any misplaced field shows
  // up in the comparison.
  v.read = Read{shape_of("C", 2),
                {Padding{AxisTag::label("H"), 3}},
                {Stride{AxisTag::label("W"), 4}},
                {Slide{AxisTag::label("H"), 5}},
                {Tile{AxisTag::label("C"), 6}}};
  DotProductEngine dpe;
  dpe.input_shape = shape_of("K", 7);
  // Only the shape of rhs is set. Its four lists stay empty and appear in the bytes as four zero
  // lengths.
  dpe.rhs.input_shape = shape_of("K", 8);
  dpe.reduce = Reduce{shape_of("K", 9), {AxisTag::label("K")}, ReduceMode::Mul};
  v.dpe = dpe;
  v.ve = VectorEngine{shape_of("V", 10)};
  v.write.input_shape = shape_of("W", 11);
  Bytes b;
  shape_bytes(b, "N", 1);
  shape_bytes(b, "C", 2);
  b.u64(1).u32(1).str("H").u64(3);
  b.u64(1).u32(1).str("W").u64(4);
  b.u64(1).u32(1).str("H").u64(5);
  b.u64(1).u32(1).str("C").u64(6);
  // Presence byte of dpe. Its own input shape, the rhs and the reduce follow directly, with no
  // length before them.
  b.u8(1);
  shape_bytes(b, "K", 7);
  shape_bytes(b, "K", 8).u64(0).u64(0).u64(0).u64(0);
  // After the shape come one reduce axis, the label K, and the mode as a u32, where 2 is Mul.
  shape_bytes(b, "K", 9).u64(1).u32(1).str("K").u32(2);
  b.u8(1);
  shape_bytes(b, "V", 10);
  shape_bytes(b, "W", 11);
  EXPECT_EQ(decode_exact<VirtualTensorUnit>(b.vec()), v);
  expect_prefixes_fail<VirtualTensorUnit>(b.vec());
  EXPECT_EQ(decode_error<ReduceMode>(Bytes().u32(3).vec()), invalid_index(3, 3));
  EXPECT_EQ(debug_string(ReduceMode::Max), "Max");
}

TEST(VirtualTensorUnitCodec, PrintedFormListsTheFiveFieldsInOrder) {
  VirtualTensorUnit v;
  v.input_shape = shape_of("N", 1);
  v.read.input_shape = shape_of("C", 2);
  v.write.input_shape = shape_of("W", 3);
  // Doubled braces are fmt escapes and print as single ones, so only the label and the size are
  // substituted.
  auto shape = [](const char* label, int size) {
    return fmt::format(
        "TaggedShape([AxisTagSize {{ tag: Label {{ inner: AxisTagLabel {{ inner: \"{}\" }} }}, "
        "size: {} }}])",
        label, size);
  };
  const std::string read = "Read { input_shape: " + shape("C", 2) +
                           ", paddings: [], strides: [], slides: [], tiles: [] }";
  // Absent stages print as None.
  EXPECT_EQ(debug_string(v), "VirtualTensorUnit { input_shape: " + shape("N", 1) +
                                 ", read: " + read + ", dpe: None, ve: None, write: Write { " +
                                 "input_shape: " + shape("W", 3) + " } }");
  // A present one as Some and its own form in parentheses.
  v.ve = VectorEngine{shape_of("V", 4)};
  // Only ve was set since the first check, so dpe must still print as None: the two stages are
  // independent.
  EXPECT_EQ(debug_string(v),
            "VirtualTensorUnit { input_shape: " + shape("N", 1) + ", read: " + read +
                ", dpe: None, ve: Some(VectorEngine { input_shape: " + shape("V", 4) +
                " }), write: Write { input_shape: " + shape("W", 3) + " } }");
}

// The 2 stands where the presence byte of dpe is read. Nothing is written for ve or write, yet the
// error is about the tag and not about short input, so the tag is judged as soon as it is read.
TEST(VirtualTensorUnitCodec, OptionalTagAboveOneIsRefused) {
  Bytes b;
  shape_bytes(b, "N", 1);
  shape_bytes(b, "C", 2).u64(0).u64(0).u64(0).u64(0);
  b.u8(2);
  EXPECT_EQ(decode_error<VirtualTensorUnit>(b.vec()), "tag for enum is not valid, found 2");
}

}  // namespace
}  // namespace npu_ir::tu_ops::virtual_tu

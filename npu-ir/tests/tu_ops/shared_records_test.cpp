// The records both generations share, against hand-written encodings:
// execution contexts, context ids, the sequencer, register-file writes,
// feed-buffer operations, the optional buffer and padding sizes.
#include <gtest/gtest.h>

#include "npu-config/src/global_config.h"
#include "npu-config/src/presets.h"
#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/tu_ops/shared_records.h"
#include "npu-ir/tests/codec/testing.h"
#include "npu-ir/tests/tu_ops/tu_bytes.h"

namespace npu_ir::tu_ops {
namespace {

using codec::debug_string;
using codec::testing::expect_prefixes_fail;
using npu_ir_common::ElementKind;
using testing::Bytes;
using testing::decode_error;
using testing::decode_exact;
using testing::invalid_index;

// Decodes byte strings written out by hand and compares them with records built in code, so a
// change of field order, width or variant index shows up as a mismatch. Valid encodings are joined
// by bad variant indexes, bad bool bytes and cut-off input. From two_slice_chip on the bytes no
// longer matter: the tests take copies of periodic_write, derive the output shape for a chip
// config and check worked flit counts or errors. The printing test installs that config globally,
// because debug_string takes no chip argument.
TEST(ExecutionContextCodec, MainCarriesOneBoolSubNothing) {
  EXPECT_EQ(decode_exact<ExecutionContext>(Bytes().u32(0).u8(1).vec()),
            ExecutionContext::main(true));
  EXPECT_EQ(decode_exact<ExecutionContext>(Bytes().u32(1).vec()), ExecutionContext::sub());
  EXPECT_EQ(debug_string(ExecutionContext::main(false)), "Main { dual_channel: false }");
  EXPECT_EQ(debug_string(ExecutionContext::sub()), "Sub");
}

TEST(ExecutionContextCodec, Errors) {
  // The variant index 0 is valid, so the failure comes from the payload: a bool byte of 2 is
  // refused rather than read as true.
  EXPECT_EQ(decode_error<ExecutionContext>(Bytes().u32(0).u8(2).vec()),
            "invalid u8 while decoding bool, expected 0 or 1, found 2");
  // Two variants take the indexes 0 and 1, which makes 2 the smallest bad one.
  EXPECT_EQ(decode_error<ExecutionContext>(Bytes().u32(2).vec()), invalid_index(2, 2));
  expect_prefixes_fail<ExecutionContext>(Bytes().u32(0).u8(0).vec());
}

TEST(ContextIdCodec, RandomHasNoPayload) {
  // The next field follows directly after the 4-byte index.
  const auto bytes = Bytes().u32(0).u32(7).vec();
  // A plain reader is used because bytes are meant to be left over: of the eight, the id takes
  // four and the 7 stays for the next field.
  codec::Reader r(bytes);
  auto id = codec::read<ContextId>(r);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, ContextId::random());
  EXPECT_EQ(r.position(), 4u);

  // All eight bytes of the value differ, so a wrong byte order cannot pass.
  EXPECT_EQ(decode_exact<ContextId>(Bytes().u32(1).u64(0x1122334455667788).vec()),
            ContextId::id(0x1122334455667788));
  EXPECT_EQ(debug_string(ContextId::id(3)), "Id { inner: 3 }");
  EXPECT_EQ(debug_string(ContextId::random()), "Random");
  EXPECT_EQ(decode_error<ContextId>(Bytes().u32(2).vec()), invalid_index(2, 2));
}

TEST(SequencerCodec, FieldsInOrder) {
  const auto bytes = Bytes().sequencer(16, true).vec();
  // The other fields take 60 bytes and the flag one.
  EXPECT_EQ(bytes.size(), 61u);
  EXPECT_EQ(decode_exact<Sequencer>(bytes), testing::sequencer(16, true));
  expect_prefixes_fail<Sequencer>(bytes);
  // The flag is the last byte.
  auto bad = bytes;
  bad.back() = 3;
  EXPECT_EQ(decode_error<Sequencer>(bad),
            "invalid u8 while decoding bool, expected 0 or 1, found 3");
}

TEST(WriteToRegisterFileCodec, EveryFieldDiffers) {
  // The numbers 11 to 16 all differ, so two swapped u64 fields would be noticed, and the register
  // file type is not the one a fresh record has.
  WriteToRegisterFile w;
  w.register_file_type = RegisterFileType::VectorRegisterFile;
  w.input_shape = testing::empty_shape(7);
  w.element_type = testing::plain_type(ElementKind::Bfloat16);
  w.data_offset = 11;
  w.rf_offset = 12;
  w.rf_size = 13;
  w.write_flits_per_period = 14;
  w.write_valid_flits_per_period = 15;
  w.write_flit_size = 16;
  const auto bytes =
      Bytes().u32(1).empty_shape(7).plain_type(5).u64(11).u64(12).u64(13).u64(14).u64(15).u64(16);
  // The register file type takes 4 bytes, the empty shape 32, the element type 4 and the six u64
  // fields 48, so 88 in all. The output shape is derived from the record and has no bytes here.
  EXPECT_EQ(bytes.size(), 4u + 32 + 4 + 48);
  // Encoding is compared with the same bytes as decoding, so a mistake made alike in both
  // directions cannot hide.
  EXPECT_EQ(codec::encode(w), bytes.vec());
  EXPECT_EQ(decode_exact<WriteToRegisterFile>(bytes.vec()), w);
  expect_prefixes_fail<WriteToRegisterFile>(bytes.vec());
  EXPECT_EQ(decode_error<WriteToRegisterFile>(Bytes().u32(2).vec()), invalid_index(2, 2));
  EXPECT_EQ(debug_string(RegisterFileType::TensorRegisterFile), "TensorRegisterFile");
  EXPECT_EQ(debug_string(RegisterFileType::VectorRegisterFile), "VectorRegisterFile");
}

TEST(SlidingCodec, WindowFramesStep) {
  Sliding s{3, {4, 5}, 6};
  // The list brings its own u64 count: 3, then the count 2 with 4 and 5, then 6. Without it a
  // reader could not tell the last frame size from the step.
  const auto bytes = Bytes().u64(3).u64(2).u64(4).u64(5).u64(6).vec();
  EXPECT_EQ(decode_exact<Sliding>(bytes), s);
  EXPECT_EQ(debug_string(s), "Sliding { window_size: 3, frame_sizes: [4, 5], step: 6 }");
  expect_prefixes_fail<Sliding>(bytes);
}

TEST(SmallRecordCodec, PairsOfWords) {
  EXPECT_EQ(decode_exact<PaddingInfo>(Bytes().u64(1).u64(2).vec()), (PaddingInfo{1, 2}));
  EXPECT_EQ(decode_exact<TileAxisSize>(Bytes().u64(3).u64(4).vec()), (TileAxisSize{3, 4}));
  EXPECT_EQ(debug_string(PaddingInfo{1, 2}), "PaddingInfo { left: 1, right: 2 }");
  EXPECT_EQ(debug_string(TileAxisSize{3, 4}), "TileAxisSize { index: 3, size: 4 }");
}

TEST(FeedBufferOperationCodec, Variants) {
  // Both variants carry a single u64, so the index alone tells a pad from a slice.
  EXPECT_EQ(decode_exact<FeedBufferOperation>(Bytes().u32(0).u64(5).vec()),
            FeedBufferOperation(FeedBufferOperation::ZeroPadLeft{5}));
  EXPECT_EQ(decode_exact<FeedBufferOperation>(Bytes().u32(1).u64(6).vec()),
            FeedBufferOperation(FeedBufferOperation::Slice{6}));
  EXPECT_EQ(debug_string(FeedBufferOperation(FeedBufferOperation::ZeroPadLeft{5})),
            "ZeroPadLeft { amount: 5 }");
  EXPECT_EQ(decode_error<FeedBufferOperation>(Bytes().u32(2).vec()), invalid_index(2, 2));
}

TEST(OptionBufferCodec, EmptySomeDiffersFromNone) {
  // None is the bare index 0; a present buffer is index 1, a u64 length and that many bytes. A
  // length of 0 is therefore still a present buffer.
  const auto none = decode_exact<OptionBuffer>(Bytes().u32(0).vec());
  const auto empty = decode_exact<OptionBuffer>(Bytes().u32(1).u64(0).vec());
  EXPECT_TRUE(none.is_none());
  ASSERT_TRUE(empty.is_some());
  EXPECT_TRUE(empty.some()->buffer.is_empty());
  // The operator and codec::equal are checked separately, and both must keep the two apart.
  EXPECT_NE(none, empty);
  EXPECT_FALSE(codec::equal(none, empty));

  const auto three = decode_exact<OptionBuffer>(Bytes().u32(1).u64(3).u8(1).u8(2).u8(255).vec());
  ASSERT_TRUE(three.is_some());
  EXPECT_EQ(three.some()->buffer.len(), 3u);
  EXPECT_EQ(three.some()->buffer.storage_len(), 3u);
  EXPECT_TRUE(three.some()->buffer.is_unique());
  EXPECT_EQ(three, OptionBuffer::of_bytes({1, 2, 255}));
  EXPECT_NE(three, OptionBuffer::of_bytes({1, 2, 254}));
  EXPECT_EQ(debug_string(none), "None");

  EXPECT_EQ(decode_error<OptionBuffer>(Bytes().u32(2).vec()), invalid_index(2, 2));
  // A cut inside the payload leaves a length of 2 with fewer bytes behind it, which must fail too.
  expect_prefixes_fail<OptionBuffer>(Bytes().u32(1).u64(2).u8(9).u8(8).vec());
}

TEST(PaddingSizeCodec, Variants) {
  // A default PaddingSize is the variant with index 0, which has no payload.
  EXPECT_EQ(decode_exact<PaddingSize>(Bytes().u32(0).vec()), PaddingSize());
  EXPECT_EQ(decode_exact<PaddingSize>(Bytes().u32(1).u64(9).vec()),
            PaddingSize(PaddingSize::Padding{9}));
  EXPECT_EQ(debug_string(PaddingSize(PaddingSize::Padding{9})), "Padding { pad_count: 9 }");
  EXPECT_EQ(decode_error<PaddingSize>(Bytes().u32(2).vec()), invalid_index(2, 2));
}

// A chip of two slices whose aligned fetch-network width is 32 bytes.
npu_config::Config two_slice_chip() {
  npu_config::Config c = npu_config::tamrel_preset();
  c.num_slices = 2;
  // 35 rounded down to a multiple of the access width 8 gives 32, the flit size periodic_write
  // uses.
  c.fetch_network_width = 35;
  c.sram_access_width = 8;
  return c;
}

WriteToRegisterFile periodic_write() {
  // Fields not set here keep their defaults: the tensor register file and offsets of 0. N = 2 has
  // to match the chip's slice count, or output_shape fails.
  WriteToRegisterFile w;
  w.input_shape = npu_ir_common::BufferShape({{npu_ir_common::AxisTag::label("N"), 2}},
                                             {{npu_ir_common::AxisTag::label("C"), 3}}, {}, 1);
  w.element_type = testing::int8_type(-1.0, 1.0);
  w.rf_size = 10 * 32 + 5;  // ten whole flits and a part
  w.write_flits_per_period = 4;
  w.write_valid_flits_per_period = 3;
  w.write_flit_size = 32;
  return w;
}

TEST(WriteToRegisterFileLayout, ValidFlitsOfWholePeriodsAndTheRest) {
  // Two whole periods give 6 valid flits, the 2 remaining flits 2 more.
  const auto out = periodic_write().output_shape(two_slice_chip());
  ASSERT_TRUE(out.has_value()) << out.error().message();
  // 325 bytes hold ten flits of 32; 10 / 4 is two periods with two flits over, so 2 * 3 + min(2,
  // 3) = 8 valid flits, or 256 one-byte elements. The partitioning stays, while C gives way to one
  // untagged tail axis.
  EXPECT_EQ(*out, npu_ir_common::BufferShape({{npu_ir_common::AxisTag::label("N"), 2}}, {},
                                             {{npu_ir_common::AxisTag(), 8 * 32}}, 32));
  auto wide = periodic_write();
  wide.element_type = testing::plain_type(ElementKind::Bfloat16);
  wide.write_valid_flits_per_period = 4;
  const auto all = wide.output_shape(two_slice_chip());
  ASSERT_TRUE(all.has_value()) << all.error().message();
  // With 4 of 4 flits valid all ten count: 320 bytes are 160 two-byte elements, and the alignment
  // of 32 bytes becomes 16 elements.
  EXPECT_EQ(all->tail_shape().at(0).size, 10u * 32 / 2);
  EXPECT_EQ(all->tail_shape_alignment(), 16u);
}

TEST(WriteToRegisterFileLayout, BrokenRecordsAreErrors) {
  auto no_period = periodic_write();
  // The flit count is divided by the period, so 0 has to be caught first.
  no_period.write_flits_per_period = 0;
  EXPECT_FALSE(no_period.output_shape(two_slice_chip()).has_value());
  auto chip = two_slice_chip();
  chip.sram_access_width = 0;
  EXPECT_FALSE(periodic_write().output_shape(chip).has_value());
  chip = two_slice_chip();
  // The access width is lowered along with it, since 6 rounded down to a multiple of 8 would be 0
  // and no longer test the element size.
  chip.fetch_network_width = 6;
  chip.sram_access_width = 2;  // 6 bytes hold no whole f32
  auto f32 = periodic_write();
  f32.element_type = testing::plain_type(ElementKind::Float32);
  EXPECT_FALSE(f32.output_shape(chip).has_value());
  chip = two_slice_chip();
  // Four slices do not match the partitioning volume of 2.
  chip.num_slices = 4;
  const auto volume = periodic_write().output_shape(chip);
  ASSERT_FALSE(volume.has_value());
  EXPECT_EQ(volume.error().message(), "invalid partitioning shape volume");
  auto huge = periodic_write();
  // A period of 1 makes ten periods, and ten times 2^64 - 1 does not fit in 64 bits; the result
  // must be an error, not a wrapped count.
  huge.write_flits_per_period = 1;
  huge.write_valid_flits_per_period = ~std::uint64_t{0};
  EXPECT_FALSE(huge.output_shape(two_slice_chip()).has_value());
}

TEST(WriteToRegisterFilePrinted, OutputShapeAfterInputShapeAndNoFlitSize) {
  // The printed output shape depends on the installed chip, so this object has to live as long as
  // the printing below.
  const npu_config::ScopedGlobalConfig chip(two_slice_chip());
  const auto w = periodic_write();
  const std::string printed = debug_string(w);
  const std::string expected =
      "WriteToRegisterFile { register_file_type: TensorRegisterFile, input_shape: " +
      debug_string(w.input_shape) + ", output_shape: " + debug_string(w.output_shape().value()) +
      ", element_type: " + debug_string(w.element_type) +
      ", data_offset: 0, rf_offset: 0, rf_size: 325, write_flits_per_period: 4, "
      "write_valid_flits_per_period: 3 }";
  EXPECT_EQ(printed, expected);

  // A shape that cannot be derived does not stop the printing: the error text takes its place.
  auto broken = w;
  broken.write_flits_per_period = 0;
  EXPECT_NE(debug_string(broken).find(", output_shape: Err(\""), std::string::npos)
      << debug_string(broken);
}

}  // namespace
}  // namespace npu_ir::tu_ops

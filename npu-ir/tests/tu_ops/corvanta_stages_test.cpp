// Second-generation stage records against hand-written encodings: the
// fetch enumerations and records, operation-unit and adder-tree records,
// register-file records and the vector-side stages.
#include <gtest/gtest.h>

#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/tu_ops/corvanta/fetch.h"
#include "npu-ir/src/tu_ops/corvanta/operation_stages.h"
#include "npu-ir/src/tu_ops/corvanta/register_files.h"
#include "npu-ir/src/tu_ops/corvanta/vector_stages.h"
#include "npu-ir/tests/codec/testing.h"
#include "npu-ir/tests/tu_ops/tu_bytes.h"

namespace npu_ir::tu_ops::corvanta {
namespace {

using codec::debug_string;
using codec::testing::expect_prefixes_fail;
using npu_ir_common::AxisTag;
using npu_ir_common::ElementKind;
using testing::Bytes;
using testing::decode_error;
using testing::decode_exact;
using testing::invalid_index;

// Bytes consumed by reading one T from the start of `bytes`.
template <typename T>
std::size_t consumed(const std::vector<std::uint8_t>& bytes) {
  // EXPECT_TRUE records a failed read without stopping the test, so the position is still returned
  // and the caller's byte count is compared as well.
  codec::Reader r(bytes);
  auto v = codec::read<T>(r);
  EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().message());
  return r.position();
}

// A kind is a four-byte index followed by its counts, with no length in front, so a reader must
// know each variant's payload size. Index 3 has two counts and takes 4 + 16 = 20 bytes; index 0
// has none and takes 4.
TEST(BroadcastKindCodec, PayloadWidthsPerVariant) {
  // Each case: index, the number of 64-bit counts its payload carries.
  const std::vector<std::pair<std::uint32_t, int>> cases = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 3},
                                                            {5, 2}, {6, 3}, {7, 1}, {8, 2}};
  for (auto [index, words] : cases) {
    Bytes b;
    b.u32(index);
    for (int i = 0; i < words; ++i) b.u64(10 + i);
    // The trailing word makes an over-long read succeed instead of hitting the end of the input,
    // so the mistake shows up in the consumed count.
    b.u64(0xdead);  // what follows must not be read
    EXPECT_EQ(consumed<FetchBroadcastKind>(b.vec()), 4u + 8u * words) << index;
  }
  // Nine variants use indices 0 to 8, which makes 9 the smallest index that has to be refused.
  EXPECT_EQ(decode_error<FetchBroadcastKind>(Bytes().u32(9).vec()), invalid_index(9, 9));
  // Three different counts show that the payload fills the members in declaration order; equal
  // values would hide a swap.
  const auto dim0 = decode_exact<FetchBroadcastKind>(Bytes().u32(4).u64(1).u64(2).u64(3).vec());
  EXPECT_EQ(dim0, FetchBroadcastKind(broadcast_kind::Dim0Broadcast{1, 2, 3}));
  EXPECT_EQ(debug_string(dim0),
            "Dim0Broadcast { num_dim0_axes: 1, num_dim1_axes: 2, num_dim0_chunk_axes: 3 }");
  EXPECT_EQ(debug_string(FetchBroadcastKind()), "Direct");
}

TEST(FetchModeCodec, IndirectIndicesAreTwoBytesEach) {
  // In order: variant index 1 for the loop, tag index 1 for a labelled axis, the label, a 64-bit
  // element count of 3, then the three indices.
  const auto bytes = Bytes().u32(1).u32(1).str("W").u64(3).u16(1).u16(0xfffe).u16(3).vec();
  // The 9 is the label: an eight-byte length plus the one character of "W". The final 6 is three
  // indices at two bytes each, for 31 bytes in total.
  EXPECT_EQ(bytes.size(), 4u + 4 + 9 + 8 + 6);
  const auto mode = decode_exact<FetchMode>(bytes);
  const auto* loop = std::get_if<FetchMode::IndirectLoop>(&mode);
  ASSERT_NE(loop, nullptr);
  EXPECT_EQ(loop->indirect_axis, AxisTag::label("W"));
  // 0xfffe needs both bytes and has its top bit set, so a one-byte read or a signed element type
  // would not give this value back.
  EXPECT_EQ(loop->indirect_indices, (std::vector<std::uint16_t>{1, 0xfffe, 3}));
  expect_prefixes_fail<FetchMode>(bytes);
}

TEST(FetchModeCodec, TableLookUpAndErrors) {
  // The table is a 64-bit count followed by raw bytes, here 2, then 7 and 8. Type index 13 is
  // Float16, and the duplicate count closes the record.
  const auto bytes = Bytes().u32(2).u64(2).u8(7).u8(8).plain_type(13).u64(4).vec();
  const auto mode = decode_exact<FetchMode>(bytes);
  const auto* table = std::get_if<FetchMode::TableLookUp>(&mode);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->table, (std::vector<std::uint8_t>{7, 8}));
  EXPECT_EQ(table->value_type, testing::plain_type(ElementKind::Float16));
  EXPECT_EQ(table->table_dup_count, 4u);
  // A default FetchMode is variant 0 and has no payload, so four zero bytes are its whole
  // encoding.
  EXPECT_EQ(decode_exact<FetchMode>(Bytes().u32(0).vec()), FetchMode());
  EXPECT_EQ(decode_error<FetchMode>(Bytes().u32(3).vec()), invalid_index(3, 3));
}

TEST(FetchPaddingCodec, PadValueIsFourSignedBytes) {
  // After variant index 1 come the pad value -2, axis "C", left padding (index 1, size 3) and
  // right padding. The right side has index 2, a one-element list holding 5, and then its own axis
  // "H".
  const auto bytes =
      Bytes().u32(1).i32(-2).u32(1).str("C").u32(1).u64(3).u32(2).u64(1).u64(5).u32(1).str("H");
  const auto padding = decode_exact<FetchPadding>(bytes.vec());
  const auto* pad = std::get_if<FetchPadding::LastAxisPad>(&padding);
  ASSERT_NE(pad, nullptr);
  // A negative value is used because an unsigned field of the same width would read these four
  // bytes as a large positive number.
  EXPECT_EQ(pad->pad_value, -2);
  EXPECT_EQ(pad->last_axis, AxisTag::label("C"));
  EXPECT_EQ(pad->left_padding, PaddingSize(PaddingSize::Padding{3}));
  EXPECT_EQ(pad->right_padding,
            RightPadding(RightPadding::ValidCountPerAxis{{5}, AxisTag::label("H")}));
  expect_prefixes_fail<FetchPadding>(bytes.vec());
  // RightPadding accepts three indices and FetchPadding two, so each limit is checked against its
  // own type.
  EXPECT_EQ(decode_error<RightPadding>(Bytes().u32(3).vec()), invalid_index(3, 3));
  EXPECT_EQ(decode_error<FetchPadding>(Bytes().u32(2).vec()), invalid_index(2, 2));
}

TEST(FetchConversionCodec, Variants) {
  // Per-tensor conversion carries just the element type, while the per-axis form below adds an
  // axis tag after it. Type index 5 is Bfloat16.
  EXPECT_EQ(decode_exact<FetchConversion>(Bytes().u32(1).plain_type(5).vec()),
            FetchConversion(
                FetchConversion::DequantizePerTensor{testing::plain_type(ElementKind::Bfloat16)}));
  const auto per_axis =
      decode_exact<FetchConversion>(Bytes().u32(2).int8_type(-1.0, 1.0).u32(1).str("C").vec());
  EXPECT_EQ(per_axis, FetchConversion(FetchConversion::DequantizePerAxis{
                          testing::int8_type(-1.0, 1.0), AxisTag::label("C")}));
  EXPECT_EQ(decode_error<FetchConversion>(Bytes().u32(3).vec()), invalid_index(3, 3));
}

// This value and sample_fetch_sequencer_bytes() describe the same record, one as members and one
// as bytes. A change to either must be matched in the other, since several tests build on the
// pair.
FetchSequencer sample_fetch_sequencer() {
  FetchSequencer s;
  s.sequencer = testing::sequencer(8, false);
  s.buffer = OptionBuffer::of_bytes({9});
  s.fetch_mode = FetchMode();
  s.padding = FetchPadding();
  s.conversion = FetchConversion();
  s.interleaving = true;
  s.interleave_axis = AxisTag::label("W");
  return s;
}
// After the sequencer come a present buffer (tag 1, length 1, byte 9), then three zero indices for
// the default mode, padding and conversion. The interleaving flag and the optional axis follow;
// that option's tag is a single byte, whereas the buffer's takes four.
Bytes sample_fetch_sequencer_bytes() {
  return Bytes()
      .sequencer(8, false)
      .u32(1)
      .u64(1)
      .u8(9)
      .u32(0)
      .u32(0)
      .u32(0)
      .boolean(true)
      .u8(1)
      .u32(1)
      .str("W");
}

TEST(FetchSequencerCodec, FieldsInOrderAndStateFlagCleared) {
  const auto bytes = sample_fetch_sequencer_bytes().vec();
  // The terms follow the record: sequencer 61, buffer 4 + 8 + 1 = 13, three default indices 12,
  // flag 1, option tag 1, axis index 4, label 9. The sum is 101.
  EXPECT_EQ(bytes.size(), 61u + 13 + 12 + 1 + 1 + 4 + 9);
  auto decoded = decode_exact<FetchSequencer>(bytes);
  EXPECT_EQ(decoded, sample_fetch_sequencer());
  // The 101 bytes are fully used by the other fields, so this flag has no place in the encoding
  // and a decoded value must come back with it false.
  EXPECT_FALSE(decoded.unverified);
  expect_prefixes_fail<FetchSequencer>(bytes);
  // The fetch axis is a one-byte optional: tag 2 is refused.
  auto bad = bytes;
  // The tag is followed by the four-byte axis index and the nine-byte label, 13 bytes in all,
  // which puts it 14 from the end. A field added after the axis would move this offset.
  bad[bytes.size() - 14] = 2;
  EXPECT_EQ(decode_error<FetchSequencer>(bad), "tag for enum is not valid, found 2");
}

// The scalar fields hold different numbers, so two swapped fields of equal width cannot go
// unnoticed. It pairs with sample_fetch_network_bytes(), where type index 6 is Bool and broadcast
// index 7 is followed by its one count, 4.
FetchNetwork sample_fetch_network() {
  FetchNetwork n;
  n.input_shape = testing::one_axis_shape("N", 2, 32);
  n.element_type = testing::plain_type(ElementKind::Bool);
  n.words_per_packet = 3;
  n.broadcast_kind = broadcast_kind::TransposedDim1Broadcast{4};
  n.flit_size = 5;
  n.feed_to_dpe = true;
  return n;
}
Bytes sample_fetch_network_bytes() {
  return Bytes().one_axis_shape("N", 2, 32).plain_type(6).u64(3).u32(7).u64(4).u64(5).boolean(true);
}

TEST(FetchNetworkCodec, EveryFieldDiffers) {
  const auto bytes = sample_fetch_network_bytes().vec();
  EXPECT_EQ(decode_exact<FetchNetwork>(bytes), sample_fetch_network());
  expect_prefixes_fail<FetchNetwork>(bytes);
  // The unit is its sequencer followed directly by its network, with no tag or length between
  // them.
  FetchUnit unit{sample_fetch_sequencer(), sample_fetch_network()};
  EXPECT_EQ(
      codec::encode(unit),
      Bytes().append(sample_fetch_sequencer_bytes()).append(sample_fetch_network_bytes()).vec());
}

TEST(FeedBufferCodec, EmptyListsAndShiftOption) {
  FeedBuffer f;
  f.input_shape = testing::empty_shape(1);
  // Written as a list count of 1, the operation index 1 for Slice, and its argument 2.
  f.operations = {FeedBufferOperation::Slice{2}};
  // The empty frame list still takes eight bytes for its zero count, which sits between window
  // size 3 and step 4. The tilings list, left empty, adds another zero count right after the step.
  f.sliding = Sliding{3, {}, 4};
  f.num_channels = 5;
  f.input_transpose = true;
  f.initial_shift_dim = OptionInitialShiftDim(OptionInitialShiftDimSome{6});
  // The element type is not set above, so plain_type(0) here is the default one and decoding must
  // give the same default back.
  const auto bytes = Bytes()
                         .empty_shape(1)
                         .plain_type(0)
                         .u64(1)
                         .u32(1)
                         .u64(2)
                         .u64(3)
                         .u64(0)
                         .u64(4)
                         .u64(0)
                         .u64(5)
                         .boolean(true)
                         .u32(1)
                         .u64(6)
                         .vec();
  EXPECT_EQ(decode_exact<FeedBuffer>(bytes), f);
  expect_prefixes_fail<FeedBuffer>(bytes);
  EXPECT_EQ(debug_string(f.initial_shift_dim), "Some { initial_shift_dim: 6 }");
  EXPECT_EQ(debug_string(OptionInitialShiftDim()), "None");
  // Only the middle of the printed form is matched, which fixes the field names and their order
  // from sliding to input_transpose and leaves the shape's text out of this test.
  const std::string printed = debug_string(f);
  EXPECT_NE(printed.find("sliding: Sliding { window_size: 3, frame_sizes: [], step: 4 }, "
                         "tilings: [], num_channels: 5, input_transpose: true"),
            std::string::npos)
      << printed;
}

TEST(TensorRegisterFileSequencerCodec, ModeIsAFourByteIndex) {
  // The mode is an enumerator in memory but four bytes when encoded, between the 64-bit 8 and the
  // one-byte flag.
  TensorRegisterFileSequencer s{testing::sequencer(4, true), 8, SequencerMode::Mode2, true};
  const auto bytes = Bytes().sequencer(4, true).u64(8).u32(2).boolean(true).vec();
  EXPECT_EQ(decode_exact<TensorRegisterFileSequencer>(bytes), s);
  // Aggregate initialization goes by position, so this ties the last initializer to the member it
  // is meant for.
  EXPECT_TRUE(s.widen_int4);
  auto bad = bytes;
  // The sequencer takes 61 bytes and the 64-bit field 8, so byte 69 is the lowest byte of the
  // little-endian mode. Changing it from 2 to 3 gives the first index out of range.
  bad[61 + 8] = 3;
  EXPECT_EQ(decode_error<TensorRegisterFileSequencer>(bad), invalid_index(3, 3));
}

TEST(DotProductEngineCodec, ContractionModes) {
  DotProductEngine d;
  d.input_shape = testing::empty_shape(2);
  d.input_element_type = testing::plain_type(ElementKind::Bfloat16);
  d.filter_element_type = testing::int8_type(-2.0, 2.0);
  // Adding carries a list of axes, encoded as index 1, count 2, then 1 and 2. The tail mode on the
  // next line instead holds a single number: index 2, then 3 with no count.
  d.head_contraction_mode = HeadContractionMode::by_add({1, 2});
  d.tail_contraction_mode = TailContractionMode::ContractionByMax{3};
  d.mac_rows = 4;
  d.acc_major_mode = AccMajorMode::ColMajor;
  const auto bytes = Bytes()
                         .empty_shape(2)
                         .plain_type(5)
                         .int8_type(-2.0, 2.0)
                         .u32(1)
                         .u64(2)
                         .u64(1)
                         .u64(2)
                         .u32(2)
                         .u64(3)
                         .u64(4)
                         .u32(1)
                         .vec();
  EXPECT_EQ(decode_exact<DotProductEngine>(bytes), d);
  expect_prefixes_fail<DotProductEngine>(bytes);
  // A variant without payload prints as its bare name, while one with members prints them in
  // braces.
  EXPECT_EQ(debug_string(HeadContractionMode::by_max()), "ContractionByMax");
  EXPECT_EQ(debug_string(HeadContractionMode::by_add({1})), "ContractionByAdd { axes: [1] }");
  EXPECT_EQ(decode_error<HeadContractionMode>(Bytes().u32(3).vec()), invalid_index(3, 3));
  EXPECT_EQ(decode_error<AccMajorMode>(Bytes().u32(2).vec()), invalid_index(2, 2));
}

TEST(GlobalAdderTreeCodec, EveryFieldDiffers) {
  // Members get rising values where their type allows, so a field read out of order produces a
  // visible mismatch.
  GlobalAdderTree g;
  g.input_shape = testing::empty_shape(3);
  g.element_type = testing::plain_type(ElementKind::Int64);
  g.contraction_mode = GatContractionMode::GatAddSat;
  g.num_contraction_axes = 5;
  g.promoted_axes = {6};
  // Encoded as index 1, a count of 2, then 7 and 8. The promoted axes before it are also a counted
  // list, but without a variant index.
  g.promotion_info = PromotionInfo::PartialBroadcast{{7, 8}};
  // Index 1 selects the shape form. The shape itself is an axis count of 1, then the tag index,
  // label "C" and size 9.
  g.valid_count = ValidCount::OriginalShape{
      npu_ir_common::TaggedShape({npu_ir_common::AxisTagSize{AxisTag::label("C"), 9}})};
  // The sub context is index 1 with nothing after it, so the next four bytes already belong to the
  // context id: index 1, then the 64-bit 10.
  g.context = ExecutionContext::sub();
  g.context_id = ContextId::id(10);
  const auto bytes = Bytes()
                         .empty_shape(3)
                         .plain_type(4)
                         .u32(4)
                         .u64(5)
                         .u64(1)
                         .u64(6)
                         .u32(1)
                         .u64(2)
                         .u64(7)
                         .u64(8)
                         .u32(1)
                         .u64(1)
                         .u32(1)
                         .str("C")
                         .u64(9)
                         .u32(1)
                         .u32(1)
                         .u64(10)
                         .vec();
  EXPECT_EQ(decode_exact<GlobalAdderTree>(bytes), g);
  expect_prefixes_fail<GlobalAdderTree>(bytes);
  EXPECT_EQ(decode_error<GatContractionMode>(Bytes().u32(5).vec()), invalid_index(5, 5));
  EXPECT_EQ(debug_string(GatContractionMode::GatMul), "GatMul");
}

TEST(RegisterFileCodec, VectorRegisterFileSequencerPrintedForm) {
  VectorRegisterFileSequencer empty;
  EXPECT_EQ(debug_string(empty),
            "VectorRegisterFileSequencer { read_indexer: [], write_indexer: None }");
  // Twelve zero bytes make up the empty record: an eight-byte list count and a four-byte tag for
  // the absent write indexer.
  EXPECT_EQ(decode_exact<VectorRegisterFileSequencer>(Bytes().u64(0).u32(0).vec()), empty);

  VectorRegisterFileIndexer indexer{testing::sequencer(1, false),
                                    CorvantaAlu::FpExp,
                                    ReadMode::BroadcastRead,
                                    {TileAxisSize{2, 3}}};
  VectorRegisterFileSequencer s;
  // An absent entry placed before a present one shows that each list element has its own tag. The
  // bytes are count 2, tag 0, then tag 1 followed by the indexer.
  s.read_indexer = {OptionVectorRegisterFileIndexer(),
                    OptionVectorRegisterFileIndexerSome{indexer}};
  s.write_indexer = OptionVectorRegisterFileIndexerSome{indexer};
  // FpExp is index 12 and BroadcastRead index 1. The tile list then has count 1 and one pair, 2
  // and 3.
  const auto indexer_bytes = Bytes().sequencer(1, false).u32(12).u32(1).u64(1).u64(2).u64(3);
  const auto bytes =
      Bytes().u64(2).u32(0).u32(1).append(indexer_bytes).u32(1).append(indexer_bytes).vec();
  EXPECT_EQ(decode_exact<VectorRegisterFileSequencer>(bytes), s);
  expect_prefixes_fail<VectorRegisterFileSequencer>(bytes);
  EXPECT_EQ(decode_error<ReadMode>(Bytes().u32(2).vec()), invalid_index(2, 2));
}

TEST(RegisterFileCodec, LoadsAndWrites) {
  LoadRegisterFile load{sample_fetch_network(), WriteToRegisterFile{}, OptionBuffer()};
  // The offset is the one member changed from its default, so 77 can be located among the zeros.
  // rf_offset() on the outer record must report this nested value.
  load.write_to_rf.rf_offset = 77;
  EXPECT_EQ(load.rf_offset(), 77u);
  // The network comes first, then the nested write record with 77 in its second 64-bit slot, and
  // last a zero tag for the absent buffer.
  const auto load_bytes = Bytes()
                              .append(sample_fetch_network_bytes())
                              .u32(0)
                              .empty_shape(0)
                              .plain_type(0)
                              .u64(0)
                              .u64(77)
                              .u64(0)
                              .u64(0)
                              .u64(0)
                              .u64(0)
                              .u32(0);
  EXPECT_EQ(decode_exact<LoadRegisterFile>(load_bytes.vec()), load);
  // The tensor form appends its own fields after the complete load record: 5 as 64 bits, then the
  // main context as index 0 and a one-byte flag.
  LoadTensorRegisterFile trf{load, 5, ExecutionContext::main(true)};
  const auto trf_bytes = Bytes().append(load_bytes).u64(5).u32(0).u8(1).vec();
  EXPECT_EQ(decode_exact<LoadTensorRegisterFile>(trf_bytes), trf);
  expect_prefixes_fail<LoadTensorRegisterFile>(trf_bytes);
  // The vector form adds no bytes of its own, so it must encode exactly like the load it wraps.
  EXPECT_EQ(codec::encode(LoadVectorRegisterFile{load}), load_bytes.vec());
  WriteToTensorRegisterFile write{load.write_to_rf, 6};
  EXPECT_EQ(codec::encode(write), Bytes().append(codec::encode(load.write_to_rf)).u64(6).vec());
}

TEST(AluModuleCodec, NamesAndRange) {
  // The first word marks the option as present and the second is the unit index. ClipMax, at 18,
  // is the highest one accepted.
  EXPECT_EQ(decode_exact<OptionVeAluModule>(Bytes().u32(1).u32(18).vec()),
            OptionVeAluModule(OptionVeAluModuleSome{CorvantaAlu::ClipMax}));
  EXPECT_EQ(debug_string(OptionVeAluModule(OptionVeAluModuleSome{CorvantaAlu::ClipMax})),
            "Some { corvanta_alu: ClipMax }");
  // The option tag is valid here, so the failure comes from the nested index and must be reported
  // the same way as when the enum is decoded alone.
  EXPECT_EQ(decode_error<OptionVeAluModule>(Bytes().u32(1).u32(19).vec()), invalid_index(19, 19));
  EXPECT_EQ(decode_error<CorvantaAlu>(Bytes().u32(19).vec()), invalid_index(19, 19));
  const std::vector<std::pair<CorvantaAlu, std::string>> names = {
      {CorvantaAlu::Tamrel, "Tamrel"},
      {CorvantaAlu::LogicRshift, "LogicRshift"},
      {CorvantaAlu::FxpAdd, "FxpAdd"},
      {CorvantaAlu::FpMul1, "FpMul1"},
      {CorvantaAlu::ClipAdd, "ClipAdd"}};
  for (const auto& [alu, name] : names) {
    EXPECT_EQ(debug_string(alu), name);
    // An enumerator's numeric value is its encoded index, so the order of declaration is part of
    // the format. Literal indices are checked in other tests, such as 18 for ClipMax and 12 for
    // FpExp.
    EXPECT_EQ(codec::encode(alu), Bytes().u32(static_cast<std::uint32_t>(alu)).vec());
  }
}

TEST(VectorEngineCodec, ClipBytesAreSigned) {
  // 0xff is -1 when read as a signed byte and would be 255 unsigned. 0x7f is 127 either way, the
  // top of the signed range.
  const auto clip = decode_exact<OptionClip>(Bytes().u32(1).u8(0xff).u8(0x7f).vec());
  ASSERT_TRUE(clip.is_some());
  EXPECT_EQ(clip.some()->clip_min, -1);
  EXPECT_EQ(clip.some()->clip_max, 127);
  EXPECT_EQ(debug_string(clip), "Some { clip_min: -1, clip_max: 127 }");
  expect_prefixes_fail<OptionClip>(Bytes().u32(1).u8(0xff).u8(0x7f).vec());
}

TEST(VectorEngineCodec, EveryFieldDiffers) {
  VectorEngine v;
  v.input_shape = testing::empty_shape(4);
  v.element_type = testing::plain_type(ElementKind::Float64);
  // A present register file is tag 1 followed by a second shape and element type. Its shape
  // differs from the input shape, so the two cannot be confused.
  v.register_file =
      OptionRegisterFileSome{testing::empty_shape(5), testing::plain_type(ElementKind::Float8e4m3)};
  v.operation = VeOperation::CacheTest;
  v.clip = OptionClipSome{-3, 4};
  // The absent option still writes a four-byte zero tag between the clip bytes and the unit
  // option.
  v.quantization_parameters = OptionQuantizationParameters();
  v.corvanta_alu = OptionVeAluModuleSome{CorvantaAlu::FpDiv};
  v.group_size = 6;
  // The main context writes its flag byte even when false, so it takes five bytes where the sub
  // context takes four.
  v.context = ExecutionContext::main(false);
  v.context_id = ContextId::id(7);
  const auto bytes = Bytes()
                         .empty_shape(4)
                         .plain_type(14)
                         .u32(1)
                         .empty_shape(5)
                         .plain_type(9)
                         .u32(8)
                         .u32(1)
                         .i8(-3)
                         .i8(4)
                         .u32(0)
                         .u32(1)
                         .u32(15)
                         .u64(6)
                         .u32(0)
                         .u8(0)
                         .u32(1)
                         .u64(7)
                         .vec();
  EXPECT_EQ(decode_exact<VectorEngine>(bytes), v);
  expect_prefixes_fail<VectorEngine>(bytes);
  // CacheTest, used above as index 8, is the last valid operation, so 9 is refused.
  EXPECT_EQ(decode_error<VeOperation>(Bytes().u32(9).vec()), invalid_index(9, 9));
  EXPECT_EQ(debug_string(VeOperation::TuRequantize), "TuRequantize");
}

TEST(ReduceTreeCodec, LocalReduceModes) {
  LocalVectorReduceTree t;
  t.input_shape = testing::empty_shape(1);
  // This shape is a plain member, so its bytes start directly with the axis count and not with a
  // variant index, as the adder tree's valid count does. It comes before the element type.
  t.original_shape =
      npu_ir_common::TaggedShape({npu_ir_common::AxisTagSize{AxisTag::label("W"), 2}});
  t.element_type = testing::plain_type(ElementKind::Float16);
  t.contraction_mode = LvContractionMode::LvMin;
  t.context = ExecutionContext::sub();
  // A random id is index 0 with no number after it, so the encoding ends with those four bytes.
  t.context_id = ContextId::random();
  const auto bytes = Bytes()
                         .empty_shape(1)
                         .u64(1)
                         .u32(1)
                         .str("W")
                         .u64(2)
                         .plain_type(13)
                         .u32(3)
                         .u32(1)
                         .u32(0)
                         .vec();
  EXPECT_EQ(decode_exact<LocalVectorReduceTree>(bytes), t);
  expect_prefixes_fail<LocalVectorReduceTree>(bytes);
  EXPECT_EQ(decode_error<LvContractionMode>(Bytes().u32(4).vec()), invalid_index(4, 4));
}

TEST(CastAndTransposeCodec, TransposeStartsWithFourByteIndex) {
  // The bytes after the type are 3 as 64 bits, index 1 for the sub context, then index 1 and 4 for
  // the id.
  CastCompaction c{testing::empty_shape(1), testing::plain_type(ElementKind::Bfloat16), 3,
                   ExecutionContext::sub(), ContextId::id(4)};
  EXPECT_EQ(codec::encode(c),
            Bytes().empty_shape(1).plain_type(5).u64(3).u32(1).u32(1).u64(4).vec());
  // The option leads the record as index 2, ahead of both shapes. Input and output use different
  // shape arguments so that exchanging them would be caught.
  TransposeEngine t{TransposeOption::SwapFragmentedLastAxes,
                    testing::empty_shape(1),
                    testing::empty_shape(2),
                    testing::plain_type(ElementKind::Int64),
                    ExecutionContext::main(true),
                    ContextId::random()};
  const auto bytes =
      Bytes().u32(2).empty_shape(1).empty_shape(2).plain_type(4).u32(0).u8(1).u32(0).vec();
  EXPECT_EQ(decode_exact<TransposeEngine>(bytes), t);
  EXPECT_EQ(decode_error<TransposeOption>(Bytes().u32(3).vec()), invalid_index(3, 3));
}

TEST(CommitUnitCodec, EveryFieldDiffers) {
  CommitUnit c;
  c.input_shape = testing::empty_shape(1);
  c.input_element_type = testing::plain_type(ElementKind::Float32);
  c.conversion = CommitConversion::CommitF32ToBf16Relu;
  c.valid_count = 2;
  c.num_in_slice_axes = 3;
  // Encoded as a count of 2 and then 4 and 5. That count equals valid_count, but the value 3
  // between them keeps the positions apart.
  c.axis_order = {4, 5};
  // Despite the name, the bytes hold no keys: a count of 1, then the entry's two numbers. The axis
  // map below has the same form, with a variant index at the start of its entry.
  c.padding_info_map = {PaddingInfo{6, 7}};
  // The merged form is index 1, the numbers 8 and 9, then a tagged size: tag index 1, label "H"
  // and 10.
  c.axis_info_map = {npu_ir::AxisInfo::Merged{8, 9, {AxisTag::label("H"), 10}}};
  c.output_tail_shape_alignment = 11;
  c.execution_context = ExecutionContext::sub();
  const auto bytes = Bytes()
                         .empty_shape(1)
                         .plain_type(0)
                         .u32(2)
                         .u64(2)
                         .u64(3)
                         .u64(2)
                         .u64(4)
                         .u64(5)
                         .u64(1)
                         .u64(6)
                         .u64(7)
                         .u64(1)
                         .u32(1)
                         .u64(8)
                         .u64(9)
                         .u32(1)
                         .str("H")
                         .u64(10)
                         .u64(11)
                         .u32(1)
                         .vec();
  EXPECT_EQ(decode_exact<CommitUnit>(bytes), c);
  expect_prefixes_fail<CommitUnit>(bytes);
  // Index 2, the Relu conversion used above, is the last valid one, so 3 is refused.
  EXPECT_EQ(decode_error<CommitConversion>(Bytes().u32(3).vec()), invalid_index(3, 3));
}

}  // namespace
}  // namespace npu_ir::tu_ops::corvanta

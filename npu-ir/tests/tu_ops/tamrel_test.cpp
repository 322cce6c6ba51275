// First-generation records and commands against hand-written encodings: the
// stores that differ only in their index, the always-present adder tree and
// operation unit, the transpose engine's leading flag and the printed names.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/tu_ops/tamrel/command.h"
#include "npu-ir/tests/codec/testing.h"
#include "npu-ir/tests/tu_ops/tu_bytes.h"

namespace npu_ir::tu_ops::tamrel {
namespace {

using codec::debug_string;
using codec::testing::expect_prefixes_fail;
using npu_ir_common::AxisTag;
using npu_ir_common::ElementKind;
using testing::Bytes;
using testing::decode_error;
using testing::decode_exact;
using testing::invalid_index;

// The set fields hold the numbers 1 to 7, none used twice, so a decoder that swaps two of them
// gives a record that compares unequal. Fields not set here keep their defaults and must show up
// as zeros in sample_load_bytes, which has to be edited together with this function.
LoadRegisterFile sample_load() {
  LoadRegisterFile l;
  l.fetch_network.input_shape = testing::empty_shape(1);
  l.fetch_network.broadcast_kind = broadcast_kind::Transpose{2};
  l.fetch_network.flit_size = 3;
  l.write_to_rf.input_shape = testing::empty_shape(4);
  l.write_to_rf.rf_size = 5;
  l.buffer = OptionBuffer::of_bytes({6, 7});
  return l;
}
// The same record as sample_load, written out by hand in wire order. The broadcast kind is its
// index 3 followed by the payload 2, and the flit size 3 comes after that. The buffer closes the
// record as u32 1 for present, the u64 length 2, then the bytes 6 and 7.
Bytes sample_load_bytes() {
  return Bytes()
      .empty_shape(1)
      .plain_type(0)
      .u64(0)
      .u32(3)
      .u64(2)
      .u64(3)
      .u8(0)
      .u32(0)
      .empty_shape(4)
      .plain_type(0)
      .u64(0)
      .u64(0)
      .u64(5)
      .u64(0)
      .u64(0)
      .u64(0)
      .u32(1)
      .u64(2)
      .u8(6)
      .u8(7);
}

TEST(TamrelCommandCodec, StoresDifferOnlyInTheIndex) {
  // One payload serves both commands, so the leading u32 is the only thing that can make the
  // decoded results differ.
  const auto payload = sample_load_bytes();
  const auto trf = decode_exact<Command>(Bytes().u32(1).append(payload).vec());
  const auto vrf = decode_exact<Command>(Bytes().u32(2).append(payload).vec());
  // The two expected commands wrap the same sample in different register-file types, so equality
  // also proves which alternative the index selected.
  EXPECT_EQ(trf, Command(Command::StoTrf{CommandStoTrf{LoadTensorRegisterFile{sample_load()}}}));
  EXPECT_EQ(vrf, Command(Command::StoVrf{CommandStoVrf{LoadVectorRegisterFile{sample_load()}}}));
  EXPECT_EQ(trf.name(), "StoTrf");
  EXPECT_EQ(fmt::format("{}", vrf), "StoVrf");
  expect_prefixes_fail<Command>(Bytes().u32(2).append(payload).vec());
  // Indices 0, 1 and 2 belong to TuExec, StoTrf and StoVrf, which makes 3 the first one out of
  // range. The input ends right after the index, so the index has to be refused before any payload
  // is read.
  EXPECT_EQ(decode_error<Command>(Bytes().u32(3).vec()), invalid_index(3, 3));
}

// The broadcast kind keeps its default here, which is written as index 0 with nothing behind it. A
// decoder that expected a payload, as Transpose has, would swallow the u64 2 that belongs to the
// flit size.
TEST(TamrelFetchNetworkCodec, DirectIsFollowedAtOnceByTheFlitSize) {
  FetchNetwork n;
  n.input_shape = testing::empty_shape(0);
  n.words_per_packet = 1;
  n.flit_size = 2;
  n.feed_to_dpe = true;
  const auto bytes = Bytes().empty_shape(0).plain_type(0).u64(1).u32(0).u64(2).u8(1).vec();
  EXPECT_EQ(decode_exact<FetchNetwork>(bytes), n);
  // Transpose, at index 3, is the last broadcast kind, so 4 is the smallest index to refuse.
  EXPECT_EQ(decode_error<BroadcastKind>(Bytes().u32(4).vec()), invalid_index(4, 4));
  EXPECT_EQ(debug_string(BroadcastKind(broadcast_kind::Transpose{2})),
            "Transpose { num_inner_axes: 2 }");
}

// The padding carries an axis tag and two sizes. Left and right get different counts, 1 and 2, so
// that exchanged sides would be noticed.
TEST(TamrelFetchSequencerCodec, PaddingHasThreeFields) {
  FetchSequencer s;
  s.sequencer = testing::sequencer(3, false);
  s.padding = FetchPadding::LastAxisPad{AxisTag::label("W"), PaddingSize::Padding{1},
                                        PaddingSize::Padding{2}};
  // Behind the axis name, each padding size is its index 1 as a u32 and then its count as a u64:
  // 1, 1 for the left side and 1, 2 for the right.
  const auto bytes =
      Bytes().sequencer(3, false).u32(0).u32(1).u32(1).str("W").u32(1).u64(1).u32(1).u64(2).vec();
  EXPECT_EQ(decode_exact<FetchSequencer>(bytes), s);
  expect_prefixes_fail<FetchSequencer>(bytes);
  // The axis tag's own text is taken from debug_string, so this pins the field names and their
  // order but not how a tag prints.
  EXPECT_EQ(debug_string(s.padding),
            "LastAxisPad { last_axis: " + debug_string(AxisTag::label("W")) +
                ", left_padding: Padding { pad_count: 1 }, right_padding: Padding { pad_count: 2 } "
                "}");
}

TEST(TamrelTransposeEngineCodec, StartsWithItsFlag) {
  // Braces fill the members in declaration order: flag, input shape, output shape, element type.
  // The shapes differ (1 and 2) so that swapping them breaks the comparison.
  TransposeEngine t{true, testing::empty_shape(1), testing::empty_shape(2),
                    testing::plain_type(ElementKind::Bfloat16)};
  const auto bytes = Bytes().u8(1).empty_shape(1).empty_shape(2).plain_type(5).vec();
  EXPECT_EQ(decode_exact<TransposeEngine>(bytes), t);
  auto bad = bytes;
  // The flag is the first byte of the encoding. The rest stays well formed, so the error can only
  // come from the flag, which accepts 0 and 1 alone.
  bad[0] = 2;
  EXPECT_EQ(decode_error<TransposeEngine>(bad),
            "invalid u8 while decoding bool, expected 0 or 1, found 2");
}

TEST(TamrelCommitUnitCodec, AxisInfoLeafHasNoPayload) {
  CommitUnit c;
  c.input_shape = testing::empty_shape(1);
  c.element_type = testing::plain_type(ElementKind::Bool);
  c.output_tail_shape_alignment = 2;
  c.axis_order = {3};
  c.padding_info_map = {PaddingInfo{4, 5}};
  // A default AxisInfo is a leaf, written as index 0 with no data. Putting it ahead of a merged
  // entry checks that the decoder goes straight on to the next index, since any extra read would
  // eat into the Merged record.
  c.axis_info_map = {AxisInfo(), AxisInfo::Merged{6, 7}};
  // Each list is a u64 count followed by its elements: 1 then 3 for the axis order, 1 then 4 and 5
  // for the padding, 2 then the two axis entries.
  const auto bytes = Bytes()
                         .empty_shape(1)
                         .plain_type(6)
                         .u64(2)
                         .u64(1)
                         .u64(3)
                         .u64(1)
                         .u64(4)
                         .u64(5)
                         .u64(2)
                         .u32(0)
                         .u32(1)
                         .u64(6)
                         .u64(7)
                         .vec();
  EXPECT_EQ(decode_exact<CommitUnit>(bytes), c);
  expect_prefixes_fail<CommitUnit>(bytes);
  EXPECT_EQ(debug_string(c.axis_info_map), "[Leaf, Merged { outer: 6, inner: 7 }]");
  EXPECT_EQ(decode_error<AxisInfo>(Bytes().u32(2).vec()), invalid_index(2, 2));
}

// The numbers set below mark fields that sit among many zeros, so a field read from the wrong
// place shows up in the comparison.
TEST(TamrelCommandCodec, TuExecAlwaysHoldsAdderTreeAndOperationUnit) {
  CommandTuExec c;
  c.fetch_unit.fetch_sequencer.sequencer = testing::sequencer(1, false);
  c.fetch_unit.fetch_network.input_shape = testing::empty_shape(0);
  c.global_adder_tree.input_shape = testing::empty_shape(2);
  c.global_adder_tree.contraction_mode = GatContractionMode::Max;
  c.global_adder_tree.num_contraction_axes = 3;
  c.operation_unit.feed_buffer.input_shape = testing::empty_shape(0);
  // The sequencer is followed by the value 5 as a u64, and the dot-product engine's shape comes
  // right after it.
  c.operation_unit.tensor_register_file_sequencer =
      TensorRegisterFileSequencer{testing::sequencer(4, true), 5};
  c.operation_unit.dot_product_engine.input_shape = testing::empty_shape(0);
  // Max is written as the bare index 2, whereas the tail's Add is index 1 with its axis count 6
  // behind it.
  c.operation_unit.dot_product_engine.head_contraction_mode = HeadContractionMode::max();
  c.operation_unit.dot_product_engine.tail_contraction_mode = TailContractionMode::Add{6};
  c.operation_unit.dot_product_engine.mac_rows = 7;
  c.commit_unit.input_shape = testing::empty_shape(0);
  c.output_shape = testing::empty_shape(8);
  c.output_element_type = testing::int8_type(-1.0, 1.0);
  // The adder tree and the operation unit start directly with their shapes, with no index to say
  // whether they are present. The transpose engine is optional, and its absence is the single u32
  // 0 before the commit unit.
  const auto bytes = Bytes()
                         .u32(0)
                         // fetch unit
                         .sequencer(1, false)
                         .u32(0)
                         .u32(0)
                         .empty_shape(0)
                         .plain_type(0)
                         .u64(0)
                         .u32(0)
                         .u64(0)
                         .u8(0)
                         // global adder tree
                         .empty_shape(2)
                         .plain_type(0)
                         .u32(1)
                         .u64(3)
                         .u64(0)
                         // operation unit: feed buffer
                         .empty_shape(0)
                         .plain_type(0)
                         .u64(0)
                         .u64(0)
                         .u64(0)
                         .u64(0)
                         .u64(0)
                         // register-file sequencer
                         .sequencer(4, true)
                         .u64(5)
                         // dot-product engine
                         .empty_shape(0)
                         .plain_type(0)
                         .plain_type(0)
                         .u32(2)
                         .u32(1)
                         .u64(6)
                         .u64(7)
                         // transpose engine, commit unit, output
                         .u32(0)
                         .empty_shape(0)
                         .plain_type(0)
                         .u64(0)
                         .u64(0)
                         .u64(0)
                         .u64(0)
                         .empty_shape(8)
                         .int8_type(-1.0, 1.0)
                         .vec();
  const auto command = decode_exact<Command>(bytes);
  EXPECT_EQ(command, Command(Command::TuExec{c}));
  EXPECT_EQ(command.name(), "TuExec");
  expect_prefixes_fail<Command>(bytes);
  EXPECT_EQ(debug_string(HeadContractionMode::max()), "Max");
  EXPECT_EQ(debug_string(HeadContractionMode::add({1})), "Add { axes: [1] }");
  // The alternative is wrapped in TailContractionMode first, so it is the printing of the variant
  // that is tested.
  EXPECT_EQ(debug_string(TailContractionMode(TailContractionMode::Add{6})), "Add { num_axes: 6 }");
  EXPECT_EQ(debug_string(GatContractionMode::Max), "Max");
  EXPECT_EQ(decode_error<GatContractionMode>(Bytes().u32(2).vec()), invalid_index(2, 2));
  // The optional engine knows index 0 for absent and one more for present, so 2 is refused.
  EXPECT_EQ(decode_error<OptionTransposeEngine>(Bytes().u32(2).vec()), invalid_index(2, 2));
}

}  // namespace
}  // namespace npu_ir::tu_ops::tamrel

// Second-generation commands and the tensor-unit stage configuration: the
// five command kinds, option enumerations with a 4-byte index, where a pass
// commits, printed and display forms, and the nesting bound of the reader.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/tu_ops/corvanta/command.h"
#include "npu-ir/src/tu_ops/corvanta/tensor_unit.h"
#include "npu-ir/tests/codec/testing.h"
#include "npu-ir/tests/tu_ops/tu_bytes.h"

namespace npu_ir::tu_ops::corvanta {
namespace {

using codec::debug_string;
using codec::testing::expect_prefixes_fail;
using npu_ir_common::ElementKind;
using testing::Bytes;
using testing::decode_error;
using testing::decode_exact;
using testing::invalid_index;

// Sets a few fields and leaves the rest at their defaults. small_fetch_unit_bytes spells out the
// same value by hand, so the two have to change together.
FetchUnit small_fetch_unit() {
  FetchUnit u;
  u.fetch_sequencer.sequencer = testing::sequencer(2, false);
  u.fetch_network.input_shape = testing::empty_shape(3);
  u.fetch_network.words_per_packet = 4;
  return u;
}
// sequencer, buffer None, TensorLoop, padding None, conversion None,
// interleaving false, interleave_axis absent; then the network.
Bytes small_fetch_unit_bytes() {
  // The 4 after the element type is words_per_packet. Option and enumeration indices take four
  // bytes and flags one, so a field of the wrong width would shift everything behind it.
  return Bytes()
      .sequencer(2, false)
      .u32(0)
      .u32(0)
      .u32(0)
      .u32(0)
      .u8(0)
      .u8(0)
      .empty_shape(3)
      .plain_type(0)
      .u64(4)
      .u32(0)
      .u64(0)
      .u8(0);
}

// Only the offset varies, so each test can pick a number that is easy to find in the bytes.
WriteToRegisterFile small_write(std::uint64_t rf_offset) {
  WriteToRegisterFile w;
  w.input_shape = testing::empty_shape(1);
  w.rf_offset = rf_offset;
  return w;
}
// rf_offset is the second of six consecutive u64 fields. As the others are zero, a reader that
// swapped it with a neighbour would produce an unequal value.
Bytes small_write_bytes(std::uint64_t rf_offset) {
  return Bytes().u32(0).empty_shape(1).plain_type(0).u64(0).u64(rf_offset).u64(0).u64(0).u64(0).u64(
      0);
}

// The numbers 5, 6, 7 and 8 rise in field order: register file offset, MAC rows, shape alignment,
// context id. Being distinct, they show which field took which bytes if two were exchanged.
CommandTuExec small_tu_exec() {
  CommandTuExec c;
  c.fetch_unit = small_fetch_unit();
  // The commit target carries a payload of its own, a register file write followed by the MAC row
  // count, so this command also covers an enumeration with nested content.
  c.commit_to = CommitTo::Trf{WriteToTensorRegisterFile{small_write(5), 6}};
  c.output_shape = testing::empty_shape(7);
  c.context = ExecutionContext::main(true);
  c.context_id = ContextId::id(8);
  return c;
}
// After the five absent stages and the commit target come the shape, the context (index 0 for main
// and one byte for its flag) and the context id (index 1, then the u64).
Bytes small_tu_exec_bytes() {
  return Bytes()
      .append(small_fetch_unit_bytes())
      .u32(0)  // operation_unit
      .u32(0)  // global_adder_tree
      .u32(0)  // pass_op
      .u32(0)  // cast_compaction
      .u32(0)  // transpose_engine
      .u32(1)  // commit_to: Trf
      .append(small_write_bytes(5))
      .u64(6)
      .empty_shape(7)
      .u32(0)
      .u8(1)
      .u32(1)
      .u64(8);
}

TEST(CorvantaCommandCodec, TuExecFieldsInOrder) {
  // The leading zero is the index of the command kind; the fields follow directly, with no length
  // in between.
  const auto bytes = Bytes().u32(0).append(small_tu_exec_bytes()).vec();
  const auto command = decode_exact<Command>(bytes);
  EXPECT_EQ(command, Command(Command::TuExec{small_tu_exec()}));
  EXPECT_EQ(command.name(), "TuExec");
  expect_prefixes_fail<Command>(bytes);
}

TEST(CorvantaCommandCodec, StoTrfReadsOneLoadTensorRegisterFile) {
  LoadTensorRegisterFile load;
  // The fetch network stays at its default, and the comparison at the end expects that default to
  // equal the zero fields in the payload.
  load.load_register_file.write_to_rf = small_write(9);
  load.mac_rows = 10;
  // Sub is index 1 with nothing after it, unlike main, which is followed by a flag byte.
  load.execution_context = ExecutionContext::sub();
  const auto payload = Bytes()
                           .empty_shape(0)
                           .plain_type(0)
                           .u64(0)
                           .u32(0)
                           .u64(0)
                           .u8(0)
                           .append(small_write_bytes(9))
                           .u32(0)
                           .u64(10)
                           .u32(1);
  // A spare word follows the command, so the test reads through a Reader and does not ask for the
  // input to be used up. Had the codec read a second load or one field too many, fewer than four
  // bytes would remain.
  auto bytes = Bytes().u32(1).append(payload).u32(0xabcdef).vec();
  codec::Reader r(bytes);
  auto command = codec::read<Command>(r);
  ASSERT_TRUE(command.has_value()) << command.error().message();
  EXPECT_EQ(r.remaining(), 4u);  // the trailing word is not read
  EXPECT_EQ(*command, Command(Command::StoTrf{CommandStoTrf{load}}));
}

TEST(CorvantaCommandCodec, OtherKinds) {
  // StoVrf is a fetch network followed by a plain write. No MAC row count or context comes after
  // it, which is where it differs from StoTrf.
  CommandStoVrf vrf{FetchNetwork{}, small_write(3)};
  vrf.fetch_network.input_shape = testing::empty_shape(0);
  const auto vrf_bytes = Bytes()
                             .u32(2)
                             .empty_shape(0)
                             .plain_type(0)
                             .u64(0)
                             .u32(0)
                             .u64(0)
                             .u8(0)
                             .append(small_write_bytes(3))
                             .vec();
  EXPECT_EQ(decode_exact<Command>(vrf_bytes), Command(Command::StoVrf{vrf}));

  // StoTab has the longest layout of the three kinds tested by hand here: sequencer, network,
  // commit unit and the duplication count. The alignments 0 and 2 tell the two shapes apart, and
  // the final 11 is reached only if all the zero fields before it have the right widths.
  CommandStoTab tab;
  tab.fetch_sequencer.sequencer = testing::sequencer(1, true);
  tab.fetch_network.input_shape = testing::empty_shape(0);
  tab.commit_unit.input_shape = testing::empty_shape(2);
  tab.table_dup_count = 11;
  const auto tab_bytes = Bytes()
                             .u32(3)
                             .sequencer(1, true)
                             .u32(0)
                             .u32(0)
                             .u32(0)
                             .u32(0)
                             .u8(0)
                             .u8(0)
                             .empty_shape(0)
                             .plain_type(0)
                             .u64(0)
                             .u32(0)
                             .u64(0)
                             .u8(0)
                             .empty_shape(2)
                             .plain_type(0)
                             .u32(0)
                             .u64(0)
                             .u64(0)
                             .u64(0)
                             .u64(0)
                             .u64(0)
                             .u64(0)
                             .u32(0)
                             .u8(0)
                             .u64(11)
                             .vec();
  EXPECT_EQ(decode_exact<Command>(tab_bytes), Command(Command::StoTab{tab}));
  expect_prefixes_fail<Command>(tab_bytes);
  // Indices 0 to 4 name the five kinds, so 5 is the first value that must be refused.
  EXPECT_EQ(decode_error<Command>(Bytes().u32(5).vec()), invalid_index(5, 5));
}

TEST(CorvantaCommandCodec, VoidEveryFieldDiffers) {
  CommandVoid v;
  // Eight different bytes, so a wrong byte order or a shortened read changes the value. In decimal
  // it is 72623859790382856, the number the printed form must show below.
  v.num_cycle = 0x0102030405060708;
  v.output_shape.set_tail_shape_alignment(9);
  v.output_buffer_type = npu_ir_common::BufferType::Vrf;
  v.output_element_type = testing::plain_type(ElementKind::Int64);
  v.execution_context = ExecutionContext::sub();
  // The shape is written as three empty projections and then its alignment, 9. Vrf is index 4,
  // Int64 is kind 4 and Sub is index 1.
  const auto bytes = Bytes()
                         .u32(4)
                         .u64(0x0102030405060708)
                         .empty_projection(0)
                         .empty_projection(0)
                         .empty_projection(0)
                         .u64(9)
                         .u32(4)
                         .plain_type(4)
                         .u32(1)
                         .vec();
  // Command index 4, cycle count 8, shape 56, then 4 each for buffer type, element type and
  // context: 80 bytes. The shape's 56 are three projections of 16 and the 8-byte alignment.
  EXPECT_EQ(bytes.size(), 4u + 8 + 56 + 4 + 4 + 4);
  const Command command(Command::Void{v});
  EXPECT_EQ(decode_exact<Command>(bytes), command);
  EXPECT_EQ(fmt::format("{}", command), "Void");
  // rfind with position 0 can match only at the start, so this checks a prefix. The text of the
  // shape in the middle is left open, and the next check covers the fields behind it.
  EXPECT_EQ(debug_string(command).rfind("Void { inner: CommandVoid { num_cycle: 72623859790382856, "
                                        "output_shape: ",
                                        0),
            0u)
      << debug_string(command);
  EXPECT_NE(debug_string(command).find("output_buffer_type: Vrf, output_element_type: Int64, "
                                       "execution_context: Sub } }"),
            std::string::npos)
      << debug_string(command);
  // CommandVoid is decoded directly here, so there is no command index in front. The input ends at
  // the bad buffer type because decoding has to stop there, before the element type is needed.
  EXPECT_EQ(decode_error<CommandVoid>(Bytes()
                                          .u64(0)
                                          .empty_projection(0)
                                          .empty_projection(0)
                                          .empty_projection(0)
                                          .u64(0)
                                          .u32(7)
                                          .vec()),
            invalid_index(7, 7));
}

TEST(CorvantaCommandCodec, DisplayFormIsTheVariantName) {
  std::vector<Command> commands;
  // Built by position, not by type, which ties each index to its name: reordering the alternatives
  // would break this test, and with it the indices used in the byte tests.
  commands.emplace_back(std::in_place_index<0>);
  commands.emplace_back(std::in_place_index<1>);
  commands.emplace_back(std::in_place_index<2>);
  commands.emplace_back(std::in_place_index<3>);
  commands.emplace_back(std::in_place_index<4>);
  const std::vector<std::string> names = {"TuExec", "StoTrf", "StoVrf", "StoTab", "Void"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(fmt::format("{}", commands[i]), names[i]);
  }
}

TEST(OptionEnumCodec, NoneTakesItsIndexOnlyAndTwoIsRefused) {
  // The extra byte after the index must stay unread: None has no payload, so the position ends at
  // 4.
  const auto bytes = Bytes().u32(0).u8(0xee).vec();
  codec::Reader reader(bytes);
  auto none = codec::read<OptionOperationUnit>(reader);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->is_none());
  EXPECT_EQ(reader.position(), 4u);
  // Each option type is tried separately, since 0 and 1 are the only valid indices for every one
  // of them.
  EXPECT_EQ(decode_error<OptionOperationUnit>(Bytes().u32(2).vec()), invalid_index(2, 2));
  EXPECT_EQ(decode_error<OptionGlobalAdderTree>(Bytes().u32(2).vec()), invalid_index(2, 2));
  EXPECT_EQ(decode_error<OptionVectorRegisterFileUnit>(Bytes().u32(2).vec()), invalid_index(2, 2));
  EXPECT_EQ(decode_error<OptionWriteToTensorRegisterFile>(Bytes().u32(2).vec()),
            invalid_index(2, 2));
  EXPECT_EQ(decode_error<CommitTo>(Bytes().u32(2).vec()), invalid_index(2, 2));
  // A one-byte tag of 1 is not an option enumeration.
  EXPECT_FALSE(codec::decode<OptionCastCompaction>(Bytes().u8(1).vec()).has_value());
}

TEST(OptionEnumCodec, SomePrintsNamedFields) {
  // The offset 1 and the MAC rows 2 differ, so exchanged fields would show in the bytes and in the
  // printed text. This test also checks the encoding direction.
  OptionWriteToTensorRegisterFile w = OptionWriteToTensorRegisterFileSome{small_write(1), 2};
  EXPECT_EQ(codec::encode(w), Bytes().u32(1).append(small_write_bytes(1)).u64(2).vec());
  const std::string printed = debug_string(w);
  EXPECT_EQ(printed.rfind("Some { write_to_register_file: WriteToRegisterFile { ", 0), 0u)
      << printed;
  EXPECT_NE(printed.find("mac_rows: 2 }"), std::string::npos) << printed;
}

// The sequencer and network are taken from the small fetch unit, although this type holds them as
// two separate fields. Only the flag, context, id and shapes are set besides, so every optional
// stage stays None.
TensorUnit all_none_unit() {
  TensorUnit t;
  t.fetch_sequencer = small_fetch_unit().fetch_sequencer;
  t.fetch_network = small_fetch_unit().fetch_network;
  t.commit_unit.input_shape = testing::empty_shape(0);
  t.output_shape = testing::empty_shape(5);
  t.gat_after_ve = true;
  t.context = ExecutionContext::sub();
  t.context_id = ContextId::id(6);
  return t;
}
Bytes all_none_unit_bytes() {
  Bytes b;
  // The fetch unit adds no bytes of its own around its two members, so its encoding also serves
  // for the two separate fields.
  b.append(small_fetch_unit_bytes());
  // Eight absent stages, from load_tensor_register_file to transpose_engine, in the order the
  // printed form lists them.
  for (int i = 0; i < 8; ++i) b.u32(0);
  b.empty_shape(0).plain_type(0).u32(0).u64(0).u64(0).u64(0).u64(0).u64(0).u64(0).u32(0).u8(0);
  // Output shape, flag, Sub, context id 6 and finally the absent register file write. The last
  // four items take 4 + 4 + 8 + 4 = 20 bytes, a length the flag test below depends on.
  return b.empty_shape(5).boolean(true).u32(1).u32(1).u64(6).u32(0);
}

TEST(TensorUnitCodec, AllOptionalStagesNone) {
  const auto bytes = all_none_unit_bytes().vec();
  const auto unit = decode_exact<TensorUnit>(bytes);
  EXPECT_EQ(unit, all_none_unit());
  expect_prefixes_fail<TensorUnit>(bytes);
  const std::string printed = debug_string(unit);
  // The two fragments pin the order of the optional stages and of the closing fields, without
  // fixing the text of the shapes and the commit unit.
  for (const char* text :
       {"load_tensor_register_file: None, operation_unit: None, global_adder_tree: None, "
        "vector_register_file_unit: None, vector_engine: None, local_vector_reduce_tree: None, "
        "cast_compaction: None, transpose_engine: None, commit_unit: CommitUnit {",
        "gat_after_ve: true, context: Sub, context_id: Id { inner: 6 }, "
        "write_to_tensor_register_file: None }"}) {
    EXPECT_NE(printed.find(text), std::string::npos) << printed;
  }
  // The flag between the output shape and the context.
  auto bad = bytes;
  // 20 bytes follow the flag, so it sits 21 from the end. Adding a field behind it would move this
  // offset. Any value other than 0 or 1 must be refused.
  bad[bytes.size() - 21] = 2;
  EXPECT_EQ(decode_error<TensorUnit>(bad),
            "invalid u8 while decoding bool, expected 0 or 1, found 2");
}

TEST(CommandNesting, TheReaderBoundsTheDepth) {
  // The same valid bytes are read twice, so only the depth limit can explain the different
  // outcomes.
  const auto bytes = Bytes().u32(0).append(small_tu_exec_bytes()).vec();
  // The second argument is the limit. A TuExec command nests deeper than four levels, so reading
  // ends with an error and no partial command.
  codec::Reader shallow(bytes, 4);
  auto refused = codec::read<Command>(shallow);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "nesting deeper than 4 levels");
  // With the default limit the command is accepted, which shows that the bound leaves room for
  // ordinary nesting.
  codec::Reader deep(bytes);
  EXPECT_TRUE(codec::read<Command>(deep).has_value());
}

}  // namespace
}  // namespace npu_ir::tu_ops::corvanta

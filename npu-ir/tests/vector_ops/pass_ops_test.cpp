// The `pass_ops` program records: byte-exact encodings against spelled-out
// oracles, the two stored forms of a cached operand, errors inside passes,
// cut encodings and the text forms.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "npu-ir-common/src/axis/axis_tag_size.h"
#include "npu-ir/src/vector_ops/pass_list_print.h"
#include "npu-ir/src/vector_ops/pass_ops.h"
#include "npu-ir/tests/codec/testing.h"
#include "npu-ir/tests/vector_ops/wire_bytes.h"

namespace npu_ir::vector_ops {
namespace {

using codec::debug_string;
using codec::decode;
using codec::encode;
using codec::testing::expect_prefixes_fail;
using codec::testing::hex;
using codec::testing::to_hex;
using namespace testing;

// Builds the in-memory twin of `tail_only_shape` from wire_bytes.h: the first two axis lists stay
// empty and the third holds one labelled entry. Calls to the two helpers must pass the same label,
// size and alignment, or the byte comparison of the program fails.
npu_ir_common::BufferShape tail_shape(std::string label, std::uint64_t size,
                                      std::uint64_t alignment) {
  return npu_ir_common::BufferShape(
      {}, {}, {npu_ir_common::AxisTagSize{npu_ir_common::AxisTag::label_owned(label), size}},
      alignment);
}

// The 33 bytes are a 4-byte step index (1), a 4-byte operation index (0x0E for AddF), an 8-byte
// count of 2, two 8-byte positions and one boolean byte: 4 + 4 + 8 + 16 + 1.
TEST(PassOpsEncoding, BinaryStepMatchesTheWorkedExample) {
  const PassOp op = PassOp::Binary{BinaryOp::AddF, {0, 1}, false};
  const auto bytes =
      hex("01 00 00 00 0E 00 00 00 02 00 00 00 00 00 00 00"
          "00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00");
  // Checks the hand-typed literal itself, so that a miscounted zero stops the test here and is not
  // mistaken for an encoder fault.
  ASSERT_EQ(bytes.size(), 33u);
  EXPECT_EQ(to_hex(encode(op)), to_hex(bytes));
  EXPECT_EQ(*decode<PassOp>(bytes), op);
  EXPECT_EQ(debug_string(op), "Binary { op: AddF, position: [0, 1], acc_proceed_always: false }");
}

// The leading u32 of a row is the step's variant index. Index 1 is covered by the test above, so
// the rows run 0, 2, 3 and on to 11. Changing the order of the variants changes these numbers and
// with them the meaning of stored programs.
TEST(PassOpsEncoding, EveryStepKindHasItsFieldsInOrder) {
  const struct {
    PassOp op;
    Bytes bytes;
  } cases[] = {
      {PassOp::Ternary{TernaryOp::FmaF, {2}}, cat({u32(0), u32(0), u64(1), u64(2)})},
      {PassOp::Unary{UnaryOp::Sqrt}, cat({u32(2), u32(2)})},
      {PassOp::WriteCache{RhsAllocType::Custom{5}}, cat({u32(3), u32(1), u64(5)})},
      {PassOp::FxpToFp{7}, cat({u32(4), u32(7)})},
      {PassOp::FpToFxp{9, npu_ir_common::ElementType::float16()}, cat({u32(5), u32(9), u32(13)})},
      {PassOp::Filter{true, npu_ir_common::AxisTag::label("C")},
       cat({u32(6), u8(1), u8(1), label_tag("C")})},
      {PassOp::Filter{false, std::nullopt}, cat({u32(6), u8(0), u8(0)})},
      {PassOp::WriteVrf{}, cat({u32(7)})},
      {PassOp::Split{ConcatMode::Buffering}, cat({u32(8), u32(1)})},
      {PassOp::Concat{ConcatMode::Bypass}, cat({u32(9), u32(0)})},
      {PassOp::LocalReduce{{LocalReduceOp::LocalReduceMaxF, LocalReduceOp::LocalReduceMinI},
                           3,
                           4,
                           true,
                           StoreMode::Snoop},
       cat({u32(10), u64(2), u32(3), u32(4), u64(3), u64(4), u8(1), u32(1)})},
      {PassOp::GlobalReduce{GlobalReduceOp::GlobalReduceAddF, 6, true},
       cat({u32(11), u32(3), u64(6), u8(1)})},
  };
  // Each row is checked in both directions against the same hand-written bytes, so a mistake made
  // alike in writer and reader cannot cancel out. The streamed debug text names the row that
  // failed.
  for (const auto& c : cases) {
    EXPECT_EQ(to_hex(encode(c.op)), to_hex(c.bytes)) << debug_string(c.op);
    auto back = decode<PassOp>(c.bytes);
    // Stops the test before the next line dereferences a result that holds an error.
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, c.op);
    expect_prefixes_fail<PassOp>(c.bytes);
  }
  // The alternative is wrapped in `PassOp` so that the printer for the whole variant is used. A
  // step without fields prints its bare name, with no braces.
  EXPECT_EQ(debug_string(PassOp(PassOp::WriteVrf{})), "WriteVrf");
  EXPECT_EQ(debug_string(PassOp(PassOp::Filter{false, std::nullopt})),
            "Filter { reduce: false, in_slice_reduce_axis_tag: None }");
}

// Two indices lead to one in-memory value, so re-encoding bytes that were read need not reproduce
// them: the 5-byte form of an absent branch comes back out as 4 bytes. Index 1 must stay readable
// and must not look for an option tag.
TEST(PassOpsEncoding, CachedOperandHasTwoStoredForms) {
  const RhsValue cached = RhsValue::Cached{};
  // Index 1 alone: 4 bytes.
  {
    // The trailing ff is not part of the value. A reader that looked for a branch tag after index
    // 1 would run into it, and the position check below would no longer give 4.
    const auto bytes = hex("01 00 00 00 ff");
    codec::Reader r(bytes);
    auto v = codec::read<RhsValue>(r);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, cached);
    EXPECT_EQ(r.position(), 4u);
  }
  // Index 2 with an absent branch: the same value in 5 bytes.
  {
    // The fifth byte is the option tag 0 for the missing branch, so the position ends at 4 + 1 = 5
    // and the ff stays unread.
    const auto bytes = hex("02 00 00 00 00 ff");
    codec::Reader r(bytes);
    auto v = codec::read<RhsValue>(r);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, cached);
    EXPECT_EQ(r.position(), 5u);
  }
  // The writer uses the short form; a present branch needs index 2.
  EXPECT_EQ(to_hex(encode(cached)), "01 00 00 00");
  // A present branch takes ten bytes: index 2, option tag 1, the rule's own index 2 for a bitmap,
  // then the single bitmap byte 07.
  const RhsValue with_branch = RhsValue::Cached{ValidBranchIds::ValidBitmap{7}};
  EXPECT_EQ(to_hex(encode(with_branch)), "02 00 00 00 01 02 00 00 00 07");
  EXPECT_EQ(*decode<RhsValue>(encode(with_branch)), with_branch);
  EXPECT_EQ(debug_string(cached), "Cached { branch: None }");
  EXPECT_EQ(debug_string(with_branch), "Cached { branch: Some(ValidBitmap { bitmap: 7 }) }");

  // Two indices of zero stand in a row here: the first selects the constant operand, the second
  // the integer kind of its value. The last four bytes are -1 in two's complement.
  const RhsValue constant = RhsValue::Const{PassValue::from_i32(-1)};
  EXPECT_EQ(to_hex(encode(constant)), "00 00 00 00 00 00 00 00 ff ff ff ff");
  // The limit is 4 although there are three kinds of operand, because the cached one takes up two
  // indices: constant 0, cached 1 and 2, load 3.
  EXPECT_EQ(decode<RhsValue>(hex("04 00 00 00")).error().message(),
            "invalid value: integer `4`, expected variant index 0 <= i < 4");
}

// A program in which neighbouring fields of the same width hold different
// values, spelled out field by field.
PassOps sample_program() {
  PassOps ops;
  ops.branches = BranchDecls{{BranchDecl{BranchId{1}, InputCmp::True{}}}};
  // Float32 (index 1) comes before Int32 (index 0), so the expected bytes also show that the list
  // keeps its order and is not sorted.
  ops.input_types = {PassValueType::Float32, PassValueType::Int32};
  ops.input_alloc_types = {RhsAllocType::Custom{0x40}};
  ops.input_shapes = {tail_shape("H", 4, 8)};
  Branch branch;
  branch.valid_ids = {BranchId{3}};
  // A load holds its first tile directly and any further tiles in a list. In the bytes, 7, 8 and 9
  // therefore follow the source with no count, while 10, 11 and 12 come after a count of 1.
  branch.operand =
      RhsValue::Load{RhsId::VAcc{PassId{5}, RowId{6}}, Tile{7, 8, 9}, {Tile{10, 11, 12}}};
  branch.operand2 = PassValue::from_f32(2.0f);
  branch.valid_branch_ids = ValidBranchIds::ValidGroup{GroupId{13}};
  Pass pass;
  pass.nodes = {PassNode{AluId{10}, PassOp::Binary{BinaryOp::SubF, {0, 1}, true}, {branch}}};
  pass.branch_fetch_info = BranchFetchInfo::WithLog{BranchLogger::Ready{14, 15}};
  pass.branch_by_position = BranchByPosition::WithCustomWrite{16};
  // The write log has an option type of its own because its presence is stored as a 4-byte index.
  // `custom_input` on the next line uses a one-byte tag, so the two cannot share an encoding.
  pass.write_log = OptionBranchLogger::Some{BranchLogger::NotReady{}};
  pass.custom_input = RhsId::Interleaved{InputId{17}, InputId{18}, 19};
  pass.vacc_input_info = VAccInputInfo{20, 21, 22, true};
  pass.segments = 23;
  pass.num_branch_ids = 24;
  ops.passes = {pass};
  // The two flags get opposite values, so that swapping them in the writer or the reader changes
  // the result.
  ops.output_initial_zero = true;
  ops.aux_flag = false;
  // The empty second vector puts a bare count of zero at the very end of the encoding. A cut
  // inside those last eight bytes must still be reported as an error.
  ops.const_vectors = {{PassValue::from_i32(25)}, {}};
  return ops;
}

// The layout follows the field order of `sample_program`, and the two must be edited together.
// List counts are u64, variant indices u32, booleans and ordinary option tags one byte; a nested
// record adds no bytes of its own. Three tests below use this as their oracle.
Bytes sample_program_bytes() {
  return cat({
      // branches: one declaration, id 1, True
      u64(1),
      u64(1),
      u32(5),
      // input_types: Float32, Int32
      u64(2),
      u32(1),
      u32(0),
      // input_alloc_types: Custom { base: 0x40 }
      u64(1),
      u32(1),
      u64(0x40),
      // input_shapes
      u64(1),
      tail_only_shape("H", 4, 8),
      // passes: one
      u64(1),
      //   nodes: one, alu Some(10), Binary { SubF, [0, 1], true }
      u64(1),
      u8(1),
      u64(10),
      u32(1),
      u32(15),
      u64(2),
      u64(0),
      u64(1),
      u8(1),
      //   branches: one
      u64(1),
      //     valid_ids [3]
      u64(1),
      u64(3),
      //     operand Some(Load { VAcc { 5, 6 }, Tile(7, 8, 9), [Tile(10, 11, 12)] })
      u8(1),
      u32(3),
      u32(2),
      u64(5),
      u64(6),
      u64(7),
      u64(8),
      u64(9),
      u64(1),
      u64(10),
      u64(11),
      u64(12),
      //     operand2 Some(PoF32 2.0)
      u8(1),
      u32(1),
      u32(0x40000000),
      //     valid_branch_ids ValidGroup { 13 }
      u32(1),
      u64(13),
      //   branch_fetch_info WithLog { Ready { 14, 15 } }
      u32(1),
      u32(1),
      u64(14),
      u64(15),
      //   branch_by_position WithCustomWrite { 16 }
      u32(3),
      u64(16),
      //   write_log Some { NotReady }: 4-byte option index
      u32(1),
      u32(0),
      //   custom_input Some(Interleaved { 17, 18, 19 }): one-byte tag
      u8(1),
      u32(4),
      u64(17),
      u64(18),
      u64(19),
      //   vacc_input_info Some { 20, 21, 22, true }
      u8(1),
      u64(20),
      u64(21),
      u64(22),
      u8(1),
      //   segments, num_branch_ids
      u64(23),
      u64(24),
      // output_initial_zero, aux_flag
      u8(1),
      u8(0),
      // const_vectors [[25i], []]
      u64(2),
      u64(1),
      u32(0),
      u32(25),
      u64(0),
  });
}

TEST(PassOpsEncoding, ProgramMatchesSpelledOutBytes) {
  const auto bytes = sample_program_bytes();
  EXPECT_EQ(to_hex(encode(sample_program())), to_hex(bytes));
  auto back = decode<PassOps>(bytes);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, sample_program());
  // `codec::equal` is checked beside `operator==`, since both have to accept a program that went
  // through the decoder.
  EXPECT_TRUE(codec::equal(*back, sample_program()));
}

// A program can be followed by other data, so `read_pass_ops` has to stop exactly after the last
// vector count. The size is taken before the extra 0xee byte is appended, which makes the final
// position check meaningful.
TEST(PassOpsEncoding, ProgramReaderConsumesExactlyTheProgram) {
  auto bytes = sample_program_bytes();
  const std::size_t size = bytes.size();
  bytes.push_back(0xee);
  codec::Reader r(bytes);
  auto ops = read_pass_ops(r);
  ASSERT_TRUE(ops.has_value()) << ops.error().message();
  EXPECT_EQ(*ops, sample_program());
  EXPECT_EQ(r.position(), size);
}

TEST(PassOpsEncoding, EveryStrictPrefixOfAProgramFails) {
  expect_prefixes_fail<PassOps>(sample_program_bytes());
}

// `aux_flag` does not appear in the text form of a program, so two programs that differ in it
// print alike. Both comparisons have to notice the difference.
TEST(PassOpsEncoding, EqualityLooksAtTheFlags) {
  PassOps other = sample_program();
  other.aux_flag = true;
  EXPECT_NE(other, sample_program());
  EXPECT_FALSE(codec::equal(other, sample_program()));
}

// A pass with no nodes, index 0 for the fetch and position choices, no VAcc input, 1 segment and 2
// branch ids. The two parameters are spliced in at their wire positions, so a caller can damage
// one field and leave the rest valid.
Bytes empty_pass_bytes(Bytes write_log, Bytes custom_input) {
  return cat({u64(0), u32(0), u32(0), write_log, custom_input, u8(0), u64(1), u64(2)});
}

TEST(PassOpsEncoding, ErrorsInsideAPass) {
  // The undamaged pass must decode first. Without this baseline, the rows built with
  // `empty_pass_bytes` could fail for a reason other than the field they replace.
  ASSERT_TRUE(decode<Pass>(empty_pass_bytes(u32(0), u8(0))).has_value());
  const struct {
    Bytes bytes;
    const char* message;
  } cases[] = {
      {empty_pass_bytes(u32(2), u8(0)),
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {empty_pass_bytes(u32(0), u8(2)), "tag for enum is not valid, found 2"},
      {cat({u64(0), u32(3)}), "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {cat({u64(0), u32(0), u32(4)}),
       "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {cat({u64(0), u32(1), u32(2)}),
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {empty_pass_bytes(u32(0), cat({u8(1), u32(5)})),
       "invalid value: integer `5`, expected variant index 0 <= i < 5"},
      // A node whose step index is 12, then one whose binary op is 26.
      {cat({u64(1), u8(0), u32(12)}),
       "invalid value: integer `12`, expected variant index 0 <= i < 12"},
      {cat({u64(1), u8(0), u32(1), u32(26)}),
       "invalid value: integer `26`, expected variant index 0 <= i < 26"},
      // A boolean byte of 2 (acc_proceed_always).
      {cat({u64(1), u8(0), u32(1), u32(0), u64(0), u8(2)}),
       "invalid u8 while decoding bool, expected 0 or 1, found 2"},
  };
  // Several rows end right after the bad value, yet they expect the index or boolean message and
  // not an end-of-input one. The decoder therefore has to reject a value as soon as it is read,
  // before it asks for the bytes that would follow.
  for (const auto& c : cases) {
    auto r = decode<Pass>(c.bytes);
    ASSERT_FALSE(r.has_value()) << to_hex(c.bytes);
    EXPECT_EQ(r.error().message(), c.message) << to_hex(c.bytes);
  }
}

TEST(PassOpsText, OperandSourcesAndValues) {
  const struct {
    RhsId id;
    const char* text;
  } ids[] = {
      {RhsId::Input{InputId{0}, RhsAllocType::Auto{}}, "InputId 0 base Auto"},
      {RhsId::Input{InputId{1}, RhsAllocType::Custom{4096}},
       "InputId 1 base Custom { base: 4096 }"},
      {RhsId::Pass{PassId{3}}, "PassId 3 Out"},
      {RhsId::VAcc{PassId{2}, RowId{1}}, "PassId 2 VAcc[R1]"},
      {RhsId::ConstVector{ConstVectorId{4}}, "ConstVectorId 4"},
      {RhsId::Interleaved{InputId{0}, InputId{1}, 8},
       "Interleave(InputId 0, InputId 1, chunk_size=8)"},
  };
  for (const auto& c : ids) EXPECT_EQ(to_string(c.id), c.text);
  EXPECT_EQ(to_string(RowId{4}), "R4");
  EXPECT_EQ(to_string(PassId{0}), "PassId 0");

  // The text order differs from the field order: the second field is printed first as the repeat,
  // so {16, 4, 32} gives 4x, then 16, then the stride.
  EXPECT_EQ(to_string(Tile{16, 4, 32}), "tile(4x, 16, stride=32)");
  EXPECT_EQ(to_string(RhsValue(RhsValue::Const{PassValue::from_i32(3)})), "3i");
  // The text form drops the branch rule of a cached operand; the debug form checked earlier keeps
  // it.
  EXPECT_EQ(to_string(RhsValue(RhsValue::Cached{ValidBranchIds::ValidBitmap{1}})), "Cached");
  // The middle tile has a repeat of 1 and vanishes together with its separator, which leaves two
  // tiles joined by one comma. `write_tiles`, tested below, treats such a tile differently.
  EXPECT_EQ(to_string(RhsValue(RhsValue::Load{RhsId::Input{InputId{0}, RhsAllocType::Auto{}},
                                              Tile{16, 4, 32},
                                              {Tile{1, 1, 1}, Tile{8, 2, 64}}})),
            "InputId 0 base Auto tile(4x, 16, stride=32), tile(2x, 8, stride=64)");
  // Single tiles only: the id and a trailing space.
  EXPECT_EQ(to_string(RhsValue(RhsValue::Load{RhsId::Pass{PassId{1}}, Tile{4, 1, 0}, {}})),
            "PassId 1 Out ");
  EXPECT_EQ(debug_string(RhsId(RhsId::VAcc{PassId{2}, RowId{1}})),
            "VAcc { inner: PassId(2), row_id: RowId(1) }");
}

TEST(PassOpsText, ListPrinters) {
  std::string out;
  // Here a tile that repeats once becomes empty text but keeps its separators, hence the doubled
  // comma. Positions in the output thus still match positions in the list.
  write_tiles(out, std::vector<Tile>{{16, 4, 32}, {1, 1, 1}, {8, 2, 64}}, ", ");
  EXPECT_EQ(out, "tile(4x, 16, stride=32), , tile(2x, 8, stride=64)");
  out.clear();
  // The repeats are 1, 0 and 1, so a repeat of zero is left blank just like one. Three blank tiles
  // leave the two separators between them.
  write_tiles(out, std::vector<Tile>{{1, 1, 1}, {2, 0, 1}, {3, 1, 1}}, "; ");
  EXPECT_EQ(out, "; ; ");
  out.clear();
  write_value_types(out, std::vector{PassValueType::Int32, PassValueType::Float32}, " | ");
  EXPECT_EQ(out, "Int32 | Float32");
  out.clear();
  write_keyed(out, std::vector<std::pair<std::uint64_t, std::string>>{{0, "a"}, {5, "b"}}, "\n");
  EXPECT_EQ(out, "0: a\n5: b");
  out.clear();
  // The expected text is built from the shapes' own `to_string`, so this checks the joining alone:
  // one separator between entries and none after the last.
  const std::vector shapes = {tail_shape("H", 4, 8), tail_shape("W", 2, 4)};
  write_buffer_shapes(out, shapes, "\n");
  EXPECT_EQ(out, npu_ir_common::to_string(shapes[0]) + "\n" + npu_ir_common::to_string(shapes[1]));
}

// The text form covers four fields. Passes, allocation types, constant vectors and `aux_flag` are
// left out, so equal texts do not mean equal programs.
TEST(PassOpsText, ProgramDebugFormIsItsTextForm) {
  const PassOps ops = sample_program();
  const std::string shape = npu_ir_common::to_string(ops.input_shapes[0]);
  const std::string text = "branches: 1: true\ninput_types: Float32, Int32\ninput_shapes:\n" +
                           shape + "\noutput_initial_zero: true\n";
  EXPECT_EQ(to_string(ops), text);
  EXPECT_EQ(debug_string(ops), text);
  // With empty lists the labels remain, along with the space after the colon. The shapes part ends
  // in two newlines: one after its label and one after the empty list.
  EXPECT_EQ(debug_string(PassOps{}),
            "branches: \ninput_types: \ninput_shapes:\n\noutput_initial_zero: false\n");
  // The alternate form shows branches, input types, input shapes and passes.
  const std::string alt = debug_string(PassOps{}, true);
  EXPECT_EQ(alt,
            "PassOps {\n    branches: BranchDecls {\n        decls: [],\n    },\n"
            "    input_types: [],\n    input_shapes: [],\n    passes: [],\n}");
}

// The id wrapper stays visible in the output as AluId(3), inside Some because the field is
// optional. Missing operands print None, and an empty rule still shows its `ids` list.
TEST(PassOpsText, NodeDebugForm) {
  const PassNode node{AluId{3},
                      PassOp::Unary{UnaryOp::Exp},
                      {Branch{{}, std::nullopt, std::nullopt, ValidBranchIds::ValidBranch{}}}};
  EXPECT_EQ(debug_string(node),
            "PassNode { alu_id: Some(AluId(3)), pass_op: Unary { op: Exp }, branches: [Branch { "
            "valid_ids: [], operand: None, operand2: None, valid_branch_ids: ValidBranch { ids: [] "
            "} }] }");
}

}  // namespace
}  // namespace npu_ir::vector_ops

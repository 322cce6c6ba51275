// The second-generation pass records (`VePass` and its parts), the command
// stage `OptionVePass` and `OptionQuantizationParameters`: byte-exact
// encodings against spelled-out oracles, enumeration limits, cut encodings
// and debug forms.
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <string>
#include <vector>

#include "npu-ir-common/src/axis/axis_tag_size.h"
#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/tu_ops/corvanta/ve_pass.h"
#include "npu-ir/src/tu_ops/corvanta/ve_pass_quantization.h"
#include "npu-ir/tests/codec/testing.h"
#include "npu-ir/tests/vector_ops/wire_bytes.h"
#include "npu-utils/src/printed.h"

namespace npu_ir::tu_ops::corvanta::ve_pass {
namespace {

using codec::debug_string;
using codec::decode;
using codec::encode;
using codec::testing::expect_prefixes_fail;
using codec::testing::hex;
using codec::testing::to_hex;
using npu_ir_common::AxisTag;
using npu_ir_common::ElementType;
using namespace vector_ops::testing;

// The first two axis groups stay empty, so the single labelled axis lies wholly in the tail. The
// byte oracle uses the matching helper tail_only_shape with the same label, size and alignment, so
// the arguments of the two must change together.
npu_ir_common::BufferShape tail_shape(std::string label, std::uint64_t size,
                                      std::uint64_t alignment) {
  return npu_ir_common::BufferShape(
      {}, {}, {npu_ir_common::AxisTagSize{AxisTag::label_owned(label), size}}, alignment);
}

// A pass in which neighbouring fields of the same width hold different values.
VePass sample_pass() {
  // The ids, counts and sizes run upwards from 30 to 42 in order of use, so two u64 fields read in
  // the wrong order give a visibly different pass. sample_pass_bytes spells out the same numbers
  // by hand; a change here needs the same change there.
  VePass p;
  p.input_shape = VeLhsInput::VaccLhs{true, tail_shape("H", 4, 8)};
  p.input_element_type = ElementType::int64();
  p.branch_log = tail_shape("W", 2, 16);
  // An absent optional between two present ones gives the tag bytes 1, 0, 1, so a codec that swaps
  // cache_shape with a neighbour cannot match the oracle.
  p.cache_shape = std::nullopt;
  p.cache_element_type = ElementType::bfloat16();
  p.cache_size_in_8way = 30;
  p.output_shape = std::nullopt;
  p.output_element_type = ElementType::float64();

  VePassBranch load;
  // Each part that can be empty or absent is filled here: a shape, one tile, one slice and the
  // stride 36. The tile's second tag is none, which is still written as a tag index and differs
  // from the tile's optional first tag.
  load.operand = VeRhs::Load{VeLoadId::Vacc{VaccId{31}, RowId{32}},
                             tail_shape("C", 8, 8),
                             {Tile{AxisTag::label("H"), AxisTag::none(), 33}},
                             {Slice{AxisTag::label("W"), 34, 35}},
                             36};
  // Bitmap 0x81 has bits 0 and 7 set and takes a single byte in the encoding, unlike the id list
  // of the second branch, which takes a u64 count and a u64 per id.
  load.valid_branch_ids = ValidBranchIds::ValidBitmap{0x81};
  VePassBranch cached;
  cached.operand = VeRhs::Cached{GroupId{37}};
  // A negative value checks the two's complement form: -5 is written as the word 0xfffffffb.
  cached.operand2 = PassValue::from_i32(-5);
  cached.valid_branch_ids = ValidBranchIds::ValidBranch{{BranchId{38}}};
  // The node has no ALU id, so its option byte is 0 and nothing follows for it. The two branches
  // keep their order in the encoding, which is therefore part of what the oracle fixes.
  p.nodes = {VePassNode{std::nullopt,
                        VePassOp::LocalReduce{{LocalReduceOp::LocalReduceAddF},
                                              {AxisTag::label("C"), AxisTag::none()},
                                              true,
                                              StoreMode::Snoop},
                        {load, cached}}};
  // Both generation settings use a variant that carries data, so their payloads are covered as
  // well as their indices. The forms without data appear in the debug test's default pass.
  p.gen_branch = GenBranch::WithLog{BrLogId{39}};
  p.aug_branch = AugBranch::WithValid{
      tail_shape("N", 2, 4),
      npu_ir_common::TaggedShape({npu_ir_common::AxisTagSize{AxisTag::label("N"), 2}})};
  p.write_branch = BrLogId{40};
  p.is_split_concat_noop = true;
  p.segments = 41;
  p.num_branch_ids = 42;
  return p;
}

// The expected encoding is written without calling the codec, so an error shared by the writer and
// the reader still shows. Variant indices take four bytes, optional tags and booleans one byte,
// and counts, ids and sizes eight bytes. There is no padding between fields.
Bytes sample_pass_bytes() {
  // Nested choices are written outermost first. The first branch's operand, for example, starts
  // with u8(1) for present, u32(2) for Load and u32(1) for Vacc, and then gives the ids 31 and 32.
  // Lists put their count before their items, so the two branches follow a u64(2).
  return cat({
      // input_shape: VaccLhs { multi_row: true, shape }
      u32(1),
      u8(1),
      tail_only_shape("H", 4, 8),
      // input_element_type: Int64
      u32(4),
      // branch_log Some, cache_shape None, cache_element_type Some(Bfloat16)
      u8(1),
      tail_only_shape("W", 2, 16),
      u8(0),
      u8(1),
      u32(5),
      // cache_size_in_8way Some(30), output_shape None, output_element_type Some(Float64)
      u8(1),
      u64(30),
      u8(0),
      u8(1),
      u32(14),
      // nodes: one, no ALU, LocalReduce { [AddF], [C, None], true, Snoop }
      u64(1),
      u8(0),
      u32(10),
      u64(1),
      u32(1),
      u64(2),
      label_tag("C"),
      u32(0),
      u8(1),
      u32(1),
      //   branches: two
      u64(2),
      //   Load { Vacc { 31, 32 }, Some(shape), [Tile], [Slice], Some(36) }
      u8(1),
      u32(2),
      u32(1),
      u64(31),
      u64(32),
      u8(1),
      tail_only_shape("C", 8, 8),
      u64(1),
      u8(1),
      label_tag("H"),
      u32(0),
      u64(33),
      u64(1),
      label_tag("W"),
      u64(34),
      u64(35),
      u8(1),
      u64(36),
      //   operand2 None, ValidBitmap 0x81
      u8(0),
      u32(2),
      u8(0x81),
      //   Cached { Some(37) }, operand2 Some(-5i), ValidBranch [38]
      u8(1),
      u32(1),
      u8(1),
      u64(37),
      u8(1),
      u32(0),
      u32(0xfffffffb),
      u32(0),
      u64(1),
      u64(38),
      // gen_branch WithLog { 39 }
      u32(1),
      u64(39),
      // aug_branch WithValid { shape, [N=2] }
      u32(2),
      tail_only_shape("N", 2, 4),
      u64(1),
      label_tag("N"),
      u64(2),
      // write_branch Some(40), is_split_concat_noop, segments, num_branch_ids
      u8(1),
      u64(40),
      u8(1),
      u64(41),
      u64(42),
  });
}

// Encoding and decoding are each checked against the oracle and not just against each other, since
// a round trip alone would accept a layout that is wrong the same way in both directions.
TEST(VePassEncoding, PassMatchesSpelledOutBytes) {
  const auto bytes = sample_pass_bytes();
  // Comparing hex text makes a mismatch readable as bytes in the failure message.
  EXPECT_EQ(to_hex(encode(sample_pass())), to_hex(bytes));
  auto back = decode<VePass>(bytes);
  // The assertion must stop the test on failure, because the lines below dereference the result.
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, sample_pass());
  // codec::equal is a comparison of its own beside operator==, so both are asked about the same
  // pair.
  EXPECT_TRUE(codec::equal(*back, sample_pass()));
}

// A reader used inside a larger encoding has to leave the bytes after its value for the next one.
// An extra 0xee stands behind each value to show where reading stopped.
TEST(VePassEncoding, ReadersConsumeExactlyTheirValue) {
  auto bytes = sample_pass_bytes();
  // The size is taken before the extra byte is appended; taken afterwards, it would expect the
  // reader to swallow that byte.
  const std::size_t size = bytes.size();
  bytes.push_back(0xee);
  codec::Reader r(bytes);
  auto pass = read_ve_pass(r);
  ASSERT_TRUE(pass.has_value()) << pass.error().message();
  EXPECT_EQ(r.position(), size);

  // Four u32 words make 16 bytes: index 1, Float32 as 0, no filter types as 0, and Float16 as 13.
  // The trailing byte is the seventeenth, so the position must stop at 16.
  const auto q = cat({u32(1), u32(0), u32(0), u32(13), u8(0xee)});
  codec::Reader rq(q);
  ASSERT_TRUE(read_option_quantization_parameters(rq).has_value());
  EXPECT_EQ(rq.position(), 16u);
}

TEST(VePassEncoding, EveryStrictPrefixFails) {
  // Cutting the encoding at any point must give an error and not a pass with defaults in the
  // missing fields. The sample reaches lists, optionals and nested variants, so the cuts fall
  // inside each of these.
  expect_prefixes_fail<VePass>(sample_pass_bytes());
}

// Options inside the pass use a one-byte tag, but this stage option is a variant with a four-byte
// index. Mixing the two would shift everything after it by three bytes.
TEST(VePassEncoding, StageOptionHasAFourByteIndex) {
  EXPECT_EQ(to_hex(encode(OptionVePass(OptionVePass::None{}))), "00 00 00 00");
  const OptionVePass some = OptionVePass::Some{sample_pass()};
  // The index 1 is followed directly by the plain encoding of the pass, with no length in between.
  const auto bytes = cat({u32(1), sample_pass_bytes()});
  EXPECT_EQ(to_hex(encode(some)), to_hex(bytes));
  auto back = decode<OptionVePass>(bytes);
  ASSERT_TRUE(back.has_value());
  // get() returns a pointer that is null for None, so it is checked before the comparison
  // dereferences it.
  ASSERT_NE(back->get(), nullptr);
  EXPECT_EQ(*back->get(), sample_pass());
  EXPECT_EQ(OptionVePass(OptionVePass::None{}).get(), nullptr);
  // Index 2 is the first one past None and Some, and it is refused by range without any payload
  // being present.
  EXPECT_EQ(decode<OptionVePass>(hex("02 00 00 00")).error().message(),
            "invalid value: integer `2`, expected variant index 0 <= i < 2");
  expect_prefixes_fail<OptionVePass>(bytes);
}

// The fields are read one by one; nothing relates them to each other.
TEST(VePassEncoding, UnrelatedFieldsDecode) {
  // A cache shape without a cache element type decodes here, although VePassCalculator::create
  // refuses that pair. A check of this kind in the decoder would make this test fail; it belongs
  // to the set-up of a run.
  VePass p;
  p.cache_shape = tail_shape("H", 2, 2);
  p.gen_branch = GenBranch::WithLog{BrLogId{1}};
  auto back = decode<VePass>(encode(p));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, p);
}

TEST(VePassEncoding, StepsDifferFromPassOpsOnlyInTheLocalReduction) {
  // Each row pairs an operation with its hand-written bytes. Ternary is given two positions here,
  // although the calculator demands three, because the codec writes whatever list it gets. The
  // Binary row is 33 bytes: two u32 indices, a u64 count of 2, the u64 positions 0 and 1, and one
  // boolean byte.
  const struct {
    VePassOp op;
    Bytes bytes;
  } cases[] = {
      {VePassOp::Ternary{TernaryOp::FmaF, {1, 2}}, cat({u32(0), u32(0), u64(2), u64(1), u64(2)})},
      {VePassOp::Binary{BinaryOp::AddF, {0, 1}, false},
       hex("01 00 00 00 0E 00 00 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 "
           "00 00 00 00 00")},
      {VePassOp::FxpToFp{16}, cat({u32(4), u32(16)})},
      {VePassOp::FpToFxp{8, ElementType::boolean()}, cat({u32(5), u32(8), u32(6)})},
      {VePassOp::WriteVrf{}, cat({u32(7)})},
      {VePassOp::LocalReduce{{}, {AxisTag::label("W")}, false, StoreMode::Blocking},
       cat({u32(10), u64(0), u64(1), label_tag("W"), u8(0), u32(0)})},
      {VePassOp::GlobalReduce{GlobalReduceOp::GlobalReduceMaxI, 4, false},
       cat({u32(11), u32(4), u64(4), u8(0)})},
  };
  for (const auto& c : cases) {
    // The debug form names the failing row, since the rows have no label of their own.
    EXPECT_EQ(to_hex(encode(c.op)), to_hex(c.bytes)) << debug_string(c.op);
    auto back = decode<VePassOp>(c.bytes);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, c.op);
  }
}

// The variants have different types, so each gets a type-erased decoder that yields just the
// message. This lets one table and one loop cover them.
TEST(VePassEncoding, IndicesPastTheVariantsFail) {
  using Decoder = std::function<std::string(const Bytes&)>;
  auto msg = []<typename T>(std::type_identity<T>) -> Decoder {
    return [](const Bytes& bytes) {
      auto r = decode<T>(bytes);
      // A decode that wrongly succeeds returns the text "decoded", which then fails the comparison
      // and never asks a successful result for its error.
      return r ? std::string("decoded") : r.error().message();
    };
  };
  // The index is the first invalid one, equal to the count, except in the last row. That row uses
  // the largest u32, which must be reported as 4294967295 and not as a negative number.
  const struct {
    Decoder decode;
    std::uint32_t index;
    std::uint32_t count;
  } cases[] = {
      {msg(std::type_identity<VeLhsInput>{}), 2, 2},
      {msg(std::type_identity<GenBranch>{}), 3, 3},
      {msg(std::type_identity<AugBranch>{}), 3, 3},
      {msg(std::type_identity<VePassOp>{}), 12, 12},
      {msg(std::type_identity<VeLoadId>{}), 3, 3},
      {msg(std::type_identity<VeRhs>{}), 3, 3},
      {msg(std::type_identity<OptionQuantizationParameters>{}), 2, 2},
      {msg(std::type_identity<OptionElementTypes>{}), 2, 2},
      {msg(std::type_identity<VeRhs>{}), 0xffffffff, 3},
  };
  for (const auto& c : cases) {
    // Sixteen zero bytes follow the index, so a decoder that accepted it would have data to go on
    // with, and the expected error can come from the index alone.
    EXPECT_EQ(c.decode(cat({u32(c.index), u64(0), u64(0)})),
              fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}",
                          c.index, c.count));
  }
}

TEST(VePassPrinted, DebugForms) {
  // The texts of the shape and the element type are asked from their own debug functions, so this
  // test fixes the pass's form and does not break when those types print differently.
  const std::string shape = npu_utils::debug(npu_ir_common::BufferShape());
  const std::string f32 = npu_utils::debug(ElementType::float32());
  // This also pins the defaults of a fresh pass: the operand side is SramLhs, the element type is
  // Float32, both generation settings are WithNone and the counts are zero.
  EXPECT_EQ(debug_string(VePass{}),
            "VePass { input_shape: SramLhs { shape: " + shape + " }, input_element_type: " + f32 +
                ", branch_log: None, cache_shape: None, cache_element_type: None, "
                "cache_size_in_8way: None, output_shape: None, output_element_type: None, "
                "nodes: [], gen_branch: WithNone, aug_branch: WithNone, write_branch: None, "
                "is_split_concat_noop: false, segments: 0, num_branch_ids: 0 }");
  // Variants without data print as a bare name, such as WriteVrf, and variants with data print
  // their named fields. Id types keep their wrapper, so row 32 appears as RowId(32), and a present
  // optional adds Some around it.
  const struct {
    std::string debug;
    const char* text;
  } cases[] = {
      {debug_string(VePassOp(VePassOp::Filter{false, std::nullopt})),
       "Filter { reduce: false, in_slice_reduce_axis_tag: None }"},
      {debug_string(VePassOp(VePassOp::WriteVrf{})), "WriteVrf"},
      {debug_string(VePassOp(VePassOp::WriteCache{CacheAllocType::Auto{}})),
       "WriteCache { cache_alloc_type: Auto }"},
      {debug_string(VePassOp(VePassOp::Split{ConcatMode::Buffering})), "Split { mode: Buffering }"},
      {debug_string(InputCmp(InputCmp::True{})), "True"},
      {debug_string(VeLoadId(VeLoadId::Vacc{VaccId{31}, RowId{32}})),
       "Vacc { id: VaccId(31), row_id: RowId(32) }"},
      {debug_string(VeLoadId(VeLoadId::Vrf{VrfId{2}})), "Vrf { id: VrfId(2) }"},
      {debug_string(VeRhs(VeRhs::Cached{GroupId{37}})),
       "Cached { write_cache_filter: Some(GroupId(37)) }"},
      {debug_string(VeRhs(VeRhs::Const{PassValue::from_f32(0.5f)})),
       "Const { v: PoF32 { v: 0.5 } }"},
      {debug_string(GenBranch(GenBranch::WithLog{BrLogId{39}})),
       "WithLog { read_branch: BrLogId(39) }"},
      {debug_string(AugBranch(AugBranch::WithCount{4})), "WithCount { group_size: 4 }"},
      {debug_string(VePassNode{AluId{7}, VePassOp::Unary{UnaryOp::Tanh}, {}}),
       "VePassNode { alu_id: Some(AluId(7)), pass_op: Unary { op: Tanh }, branches: [] }"},
      {debug_string(
           VePassBranch{std::nullopt, PassValue::from_i32(1), ValidBranchIds::ValidGroup{}}),
       "VePassBranch { operand: None, operand2: Some(PoI32 { v: 1 }), valid_branch_ids: "
       "ValidGroup { id: GroupId(0) } }"},
      {debug_string(OptionVePass(OptionVePass::None{})), "None"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.debug, c.text);
  // Some with no argument holds a default pass, so its text must be the default text inside one
  // field.
  const std::string some = debug_string(OptionVePass(OptionVePass::Some{}));
  EXPECT_EQ(some, "Some { ve_pass: " + debug_string(VePass{}) + " }");
}

TEST(QuantizationParameters, SizesAndFieldOrder) {
  using Q = OptionQuantizationParameters;
  // None is the index alone: four zero bytes and no payload.
  EXPECT_EQ(to_hex(encode(Q(Q::None{}))), "00 00 00 00");

  // Index 1 with no filter types: 4 + the two element types + 4 bytes.
  const Q plain =
      Q::Some{ElementType::float32(), OptionElementTypes::None{}, ElementType::float16()};
  // The middle word is the index of the filter option's None, not an element type, which is why
  // two zeros stand next to each other.
  EXPECT_EQ(to_hex(encode(plain)), to_hex(cat({u32(1), u32(0), u32(0), u32(13)})));

  // A quantized type is longer than its index: the kind is followed by two counted lists. Here the
  // first holds one pair of doubles and the second is empty.
  const ElementType int8(npu_ir_common::ElementKind::Int8,
                         npu_ir_common::QuantizationInfo{{{-1.0, 1.0}}, {}});
  const Q full =
      Q::Some{int8, OptionElementTypes::Some{{ElementType::float32(), ElementType::boolean()}},
              ElementType::int64()};
  // The encoding is 64 bytes: 4 for the index, 36 for Int8 with its pair and the empty list, 16
  // for the filter option with two types, and 4 for the output type, with 4 more for the filter
  // option's own index. The doubles are written by bit pattern.
  const auto bytes =
      cat({u32(1), u32(2), u64(1), u64(std::bit_cast<std::uint64_t>(-1.0)),
           u64(std::bit_cast<std::uint64_t>(1.0)), u64(0), u32(1), u64(2), u32(0), u32(6), u32(4)});
  EXPECT_EQ(to_hex(encode(full)), to_hex(bytes));
  auto back = decode<Q>(bytes);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, full);
  // The pointer is checked first because the next line reads the output type through it.
  ASSERT_NE(back->get(), nullptr);
  EXPECT_EQ(back->get()->output_element_type, ElementType::int64());
  expect_prefixes_fail<Q>(bytes);

  // The filter option's index is checked like the outer one.
  EXPECT_EQ(decode<Q>(cat({u32(1), u32(0), u32(2)})).error().message(),
            "invalid value: integer `2`, expected variant index 0 <= i < 2");
  EXPECT_EQ(debug_string(Q(Q::None{})), "None");
  EXPECT_EQ(debug_string(plain),
            "Some { input_element_type: " + npu_utils::debug(ElementType::float32()) +
                ", filter_element_type: None, output_element_type: " +
                npu_utils::debug(ElementType::float16()) + " }");
}

}  // namespace
}  // namespace npu_ir::tu_ops::corvanta::ve_pass

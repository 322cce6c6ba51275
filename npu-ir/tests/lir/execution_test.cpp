// Execution steps and executions: the step variants byte for byte, their
// bounds, and the order of an execution's maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "npu-ir/src/common/operator/operator_kinds.h"
#include "npu-ir/src/lir/low_level_ir.h"
#include "npu-ir/tests/codec/testing.h"
#include "npu-ir/tests/program/sample_program.h"

namespace npu_ir {
namespace {

using codec::decode;
using codec::encode;
using codec::testing::hex;
using codec::testing::to_hex;

TEST(ExecutionStep, VariantsByteForByte) {
  struct Case {
    ExecutionStep step;
    std::string_view bytes;
    std::string_view debug;
  };
  const Case cases[] = {
      {ExecutionStep::barrier(), "03 00 00 00", "Barrier"},
      {ExecutionStep(Load{{0x0102}, 0x0304}),
       "01 00 00 00 02 01 00 00 00 00 00 00 04 03 00 00 00 00 00 00",
       "Load { tensor: TensorIndex(258), argument: 772 }"},
      {ExecutionStep(Store{0x0304, {0x0102}}),
       "02 00 00 00 04 03 00 00 00 00 00 00 02 01 00 00 00 00 00 00",
       "Store { argument: 772, tensor: TensorIndex(258) }"},
  };
  for (const auto& c : cases) {
    const auto bytes = hex(c.bytes);
    EXPECT_EQ(to_hex(encode(c.step)), to_hex(bytes));
    auto back = decode<ExecutionStep>(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.step);
    EXPECT_EQ(codec::debug_string(*back), c.debug);
    codec::testing::expect_prefixes_fail<ExecutionStep>(bytes);
  }
}

TEST(ExecutionStep, BarrierConsumesOnlyItsIndex) {
  const auto bytes = hex("03 00 00 00 03 00 00 00");
  codec::Reader r(bytes);
  auto step = codec::read<ExecutionStep>(r);
  ASSERT_TRUE(step.has_value());
  EXPECT_TRUE(step->is_barrier());
  EXPECT_EQ(r.position(), 4u);
}

TEST(ExecutionStep, OperatorWithEmptyName) {
  testing::ByteBuilder b;
  b.u32(0);
  testing::put_add(b, "", 5, 6, 7);
  auto step = decode<ExecutionStep>(b.bytes());
  ASSERT_TRUE(step.has_value()) << step.error().message();
  ASSERT_NE(step->as_operator(), nullptr);
  EXPECT_EQ(step->as_operator()->name, "");
  EXPECT_EQ(*step, ExecutionStep(testing::add_operator("", 5, 6, 7)));
  codec::testing::expect_prefixes_fail<ExecutionStep>(b.bytes());
}

TEST(ExecutionStep, IndexPastTheVariantsFails) {
  EXPECT_EQ(decode<ExecutionStep>(hex("04 00 00 00")).error().message(),
            "invalid value: integer `4`, expected variant index 0 <= i < 4");
  EXPECT_EQ(decode<ExecutionStepFlag>(hex("03 00 00 00")).error().message(),
            "invalid value: integer `3`, expected variant index 0 <= i < 3");
  // Load cut inside its second value.
  EXPECT_EQ(decode<ExecutionStep>(hex("01 00 00 00 00 00 00 00 00 00 00 00 00")).error().message(),
            "io error: unexpected end of file");
}

TEST(Execution, MapsInDeclarationOrder) {
  Execution e;
  e.steps = {ExecutionStep::barrier()};
  e.value_map_0 = {{1, 0x10}};
  e.flag_map = {{2, ExecutionStepFlag::Flag1}};
  e.value_map_1 = {{3, 0x30}};
  e.value_map_2 = {{4, 0x40}};
  e.value_map_3 = {{5, 0x50}};
  testing::ByteBuilder b;
  b.u64(1).u32(3);
  b.u64(1).u64(1).u32(0x10);
  b.u64(1).u64(2).u32(1);
  b.u64(1).u64(3).u32(0x30);
  b.u64(1).u64(4).u32(0x40);
  b.u64(1).u64(5).u32(0x50);
  EXPECT_EQ(to_hex(encode(e)), to_hex(b.bytes()));
  auto back = decode<Execution>(b.bytes());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, e);

  const PeExecution pe{{e, Execution{}}, {{9, 0x90}}};
  testing::ByteBuilder p;
  p.u64(2).raw(b.bytes()).u64(0).u64(0).u64(0).u64(0).u64(0).u64(0);
  p.u64(1).u64(9).u32(0x90);
  EXPECT_EQ(to_hex(encode(pe)), to_hex(p.bytes()));
  codec::testing::expect_prefixes_fail<PeExecution>(p.bytes());
}

// An execution's steps decode as the step codec reads each one, in place in
// the list: every variant, the levels they take, the errors of a bad or cut
// step, and a count no input could hold.
TEST(Execution, StepsReadAsEachStepReads) {
  Execution e;
  e.steps = {ExecutionStep(testing::add_operator("block/add", 1, 2, 3)),
             ExecutionStep(Load{{4}, 5}), ExecutionStep(Store{6, {7}}), ExecutionStep::barrier(),
             ExecutionStep(testing::add_operator("", 8, 9, 10))};
  testing::ByteBuilder b;
  b.u64(5);
  b.u32(0);
  testing::put_add(b, "block/add", 1, 2, 3);
  b.u32(1).u64(4).u64(5);
  b.u32(2).u64(6).u64(7);
  b.u32(3);
  b.u32(0);
  testing::put_add(b, "", 8, 9, 10);
  const std::vector<std::uint8_t> steps = b.bytes();
  testing::ByteBuilder no_maps;
  no_maps.u64(0).u64(0).u64(0).u64(0).u64(0);
  const auto bytes = codec::testing::concat({steps, no_maps.bytes()});
  auto back = decode<Execution>(bytes);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, e);
  EXPECT_EQ(back->steps[0].as_operator()->option.as<op::Add>().output.value, 3u);
  EXPECT_EQ(to_hex(encode(e)), to_hex(bytes));
  codec::testing::expect_prefixes_fail<Execution>(bytes);

  // The execution, a step, its operator, the option, the Add record and its
  // indices take a level each: six read it, five stop at the indices.
  for (const auto& [max_depth, fits] : {std::pair{6u, true}, std::pair{5u, false}}) {
    codec::Reader r(std::span<const std::uint8_t>(bytes), max_depth);
    auto read = codec::read<Execution>(r);
    EXPECT_EQ(read.has_value(), fits) << max_depth;
    if (!fits) {
      EXPECT_EQ(read.error().message(), "nesting deeper than 5 levels");
    }
    EXPECT_EQ(r.depth(), 0u);
  }

  struct Case {
    std::string_view what;
    std::vector<std::uint8_t> bytes;
    std::string_view error;
  };
  testing::ByteBuilder bad_index, cut_load, huge;
  bad_index.u64(2).u32(3).u32(4);
  cut_load.u64(1).u32(1).u64(4).u32(5);
  huge.u64(std::uint64_t{1} << 60).u32(3).u32(3);
  const Case cases[] = {
      {"index past the variants", bad_index.bytes(),
       "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"load cut inside its argument", cut_load.bytes(), "io error: unexpected end of file"},
      {"count past the input", huge.bytes(), "io error: unexpected end of file"},
  };
  for (const auto& c : cases) {
    auto r = decode<Execution>(c.bytes);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().message(), c.error) << c.what;
  }
}

// A decoded execution's instruction words share a few allocations; each one
// kept (alone, or in a copy of its record) keeps its bytes after the
// execution and the other words are gone, and a decode that fails midway
// frees the words it made (the memory checkers see the rest).
TEST(Execution, InstructionWordsOutliveTheirExecution) {
  Execution e;
  for (std::size_t k = 0; k < 300; ++k) {
    op::IsaInstruction isa;
    isa.inputs = {TensorIndex{k}};
    isa.output = TensorIndex{k + 1};
    // Mostly a few dozen bytes, now and then more than a chunk takes.
    std::vector<std::uint8_t> words(k % 50 == 7 ? 5000 + k : 8 + k % 120);
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint8_t>(k + i);
    isa.instructions.buffer = npu_ir_common::Buffer::from_vec(std::move(words));
    e.steps.emplace_back(Operator{"isa", std::move(isa)});
  }
  const auto bytes = encode(e);
  std::vector<std::pair<std::size_t, npu_ir_common::Buffer>> words;
  std::optional<op::IsaInstruction> record;
  {
    auto back = decode<Execution>(bytes);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, e);
    for (std::size_t k = 0; k < back->steps.size(); k += 7)
      words.emplace_back(
          k, back->steps[k].as_operator()->option.as<op::IsaInstruction>().instructions.buffer);
    record = back->steps[12].as_operator()->option.as<op::IsaInstruction>();
  }
  for (const auto& [k, buffer] : words) {
    const auto& original = e.steps[k].as_operator()->option.as<op::IsaInstruction>();
    EXPECT_TRUE(std::ranges::equal(buffer.as_slice(), original.instructions.buffer.as_slice()))
        << k;
  }
  EXPECT_TRUE(record->instructions.buffer.is_unique());
  EXPECT_TRUE(codec::equal(*record, e.steps[12].as_operator()->option.as<op::IsaInstruction>()));

  const std::span<const std::uint8_t> cut(bytes.data(), bytes.size() / 2);
  EXPECT_FALSE(decode<Execution>(cut).has_value());
}

TEST(Execution, RepeatedKeyReplacesTheValue) {
  testing::ByteBuilder b;
  b.u64(0);
  b.u64(2).u64(7).u32(1).u64(7).u32(2);
  b.u64(0).u64(0).u64(0).u64(0);
  auto e = decode<Execution>(b.bytes());
  ASSERT_TRUE(e.has_value());
  ASSERT_EQ(e->value_map_0.size(), 1u);
  EXPECT_EQ(e->value_map_0.at(7), 2u);
}

TEST(LowLevelIr, EmptyAddressMapIsItsCountAlone) {
  const auto bytes = encode(LowLevelIr{});
  // Tensor map, three index lists, address map, two more lists: seven counts.
  EXPECT_EQ(to_hex(bytes), to_hex(std::vector<std::uint8_t>(7 * 8, 0)));
  EXPECT_EQ(*LowLevelIr::from_bytes(bytes), LowLevelIr{});
}

TEST(LowLevelIr, ListOfPeExecutionsCutShort) {
  testing::ByteBuilder b;
  b.u64(0).u64(0).u64(0).u64(0).u64(0);
  b.u64(3);  // three PE executions announced, none follow
  auto l = LowLevelIr::from_bytes(b.bytes());
  ASSERT_FALSE(l.has_value());
  EXPECT_EQ(l.error().to_string(), "io error: unexpected end of file");
}

TEST(LowLevelIr, ExecutionLookupIsBounded) {
  const LowLevelIr l = testing::sample_executable().low_level_ir;
  EXPECT_NE(l.execution(0, 0), nullptr);
  EXPECT_NE(l.execution(0, 1), nullptr);
  EXPECT_EQ(l.execution(0, 2), nullptr);
  EXPECT_EQ(l.execution(1, 0), nullptr);
}

}  // namespace
}  // namespace npu_ir

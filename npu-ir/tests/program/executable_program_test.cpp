// A whole executable program (operators, loads, stores, barriers, a full
// description) decodes from its container and encodes back to the same
// bytes; the bytes match an encoding written out by hand.
#include <gtest/gtest.h>

#include "npu-ir/src/oskavel_ir/oskavel_ir.h"
#include "npu-ir/tests/codec/testing.h"
#include "npu-ir/tests/program/sample_program.h"

namespace npu_ir {
namespace {

using codec::testing::to_hex;
using testing::sample_executable;
using testing::sample_executable_bytes;

// Takes the sample executable through both directions of the codec and checks it against bytes
// written out separately. The payload is tested alone through Executable::deserialize and inside a
// container through OskavelIr::from_bytes, after which try_from yields the executable. Further
// cases cover independent copies, cut and lengthened payloads, and the lookup from a description
// entry to the name of its step.
TEST(ExecutableProgram, EncodingMatchesHandWrittenBytes) {
  const auto bytes = codec::encode(sample_executable());
  EXPECT_EQ(to_hex(bytes), to_hex(sample_executable_bytes()));
  // Decoding starts from the hand-written bytes and not from the encoder's output, so a mistake
  // shared by encoder and decoder cannot cancel out.
  auto back = Executable::deserialize(sample_executable_bytes());
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, sample_executable());
}

TEST(ExecutableProgram, ContainerDecodesWholeAndEncodesBack) {
  const auto payload = sample_executable_bytes();
  const auto container = codec::encode_program(codec::ProgramLevel::Enf, payload);
  auto ir = OskavelIr::from_bytes(container);
  ASSERT_TRUE(ir.has_value()) << ir.error().to_string();
  EXPECT_EQ(ir->kind(), OskavelIr::Kind::Enf);
  EXPECT_EQ(ir->kind_name(), "Enf");
  EXPECT_EQ(to_hex(ir->to_bytes()), to_hex(container));

  auto executable = Executable::try_from(*ir);
  ASSERT_TRUE(executable.has_value());
  EXPECT_EQ(*executable, sample_executable());
  // serialize() gives the payload alone, while to_bytes() above includes the container header.
  EXPECT_EQ(to_hex(executable->serialize()), to_hex(payload));

  const LowLevelIr& l = executable->low_level_ir;
  ASSERT_EQ(l.pe_executions.size(), 1u);
  const auto& steps = l.pe_executions[0].executions[0].steps;
  // The count and the null checks are assertions that end the test, because the lines after them
  // index and dereference.
  ASSERT_EQ(steps.size(), 4u);
  ASSERT_NE(steps[0].as_load(), nullptr);
  EXPECT_EQ(steps[0].as_load()->tensor.value, 1u);
  ASSERT_NE(steps[1].as_operator(), nullptr);
  EXPECT_EQ(steps[1].as_operator()->name, "net/add");
  // option.name() is the name of the operator's kind, "Add", and differs from the operator's own
  // name, "net/add".
  EXPECT_EQ(steps[1].as_operator()->option.name(), "Add");
  EXPECT_TRUE(steps[2].is_barrier());
  ASSERT_NE(steps[3].as_store(), nullptr);
  EXPECT_EQ(steps[3].as_store()->tensor.value, 3u);
}

TEST(ExecutableProgram, TryFromCopiesAndLeavesTheProgramIntact) {
  const auto container = codec::encode_program(codec::ProgramLevel::Enf, sample_executable_bytes());
  const OskavelIr ir = *OskavelIr::from_bytes(container);
  auto first = Executable::try_from(ir);
  auto second = ir.to_executable();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*first, *second);
  // One change at the top level and one deep in the nested lists, so a copy that shared either
  // part would alter second or ir as well.
  first->program_binary[0] = 0;
  first->low_level_ir.pe_executions[0].executions.clear();
  EXPECT_NE(*first, *second);
  EXPECT_EQ(*ir.as_executable(), sample_executable());
}

TEST(ExecutableProgram, EveryCutOfThePayloadFailsCleanly) {
  codec::testing::expect_prefixes_fail<Executable>(sample_executable_bytes());
}

TEST(ExecutableProgram, TrailingBytesAreIgnored) {
  auto bytes = sample_executable_bytes();
  // Without a container there is no checksum over the extra bytes, and decoding stops after the
  // last field.
  bytes.insert(bytes.end(), {1, 2, 3});
  auto e = Executable::deserialize(bytes);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(*e, sample_executable());
  EXPECT_EQ(Executable::deserialize({}).error().message(), "io error: unexpected end of file");
}

TEST(ExecutableProgram, DescriptionEntriesNameTheirSteps) {
  const Executable e = sample_executable();
  // The kind is the same in every case, so the result depends on the position and the value
  // variant alone. A 64-bit number converts to variant 0, the step position.
  auto entry = [](std::uint64_t pe, std::uint64_t exec, DescriptionEntryValue v) {
    return DescriptionEntry{pe, exec, DescriptionEntryKind::Kind1, std::move(v)};
  };
  struct Case {
    DescriptionEntry entry;
    std::optional<std::string_view> name;
  };
  // The sample has one PE with two executions, the first with four steps and the second with one.
  // Step 4, execution 2 and PE 1 are thus each the first position past the end, and ~0ull is the
  // largest index that can be asked for.
  const Case cases[] = {
      {entry(0, 0, std::uint64_t{0}), "Load"},
      {entry(0, 0, std::uint64_t{1}), "Add"},
      {entry(0, 0, std::uint64_t{2}), "Barrier"},
      {entry(0, 0, std::uint64_t{3}), "Store"},
      {entry(0, 1, std::uint64_t{0}), "Sigmoid"},
      // Positions outside the program name nothing.
      {entry(0, 0, std::uint64_t{4}), std::nullopt},
      {entry(0, 2, std::uint64_t{0}), std::nullopt},
      {entry(1, 0, std::uint64_t{0}), std::nullopt},
      {entry(~0ull, 0, std::uint64_t{0}), std::nullopt},
      // Only variant 0 holds a step position.
      {entry(0, 0, DescriptionEntryValue(std::in_place_index<3>, std::uint8_t{0})), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(e.entry_step_name(c.entry), c.name) << codec::debug_string(c.entry);
  }
}

}  // namespace
}  // namespace npu_ir

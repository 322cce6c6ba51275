// The printed forms of Operator and the tensor lists the graph tables take
// from it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "npu-ir-common/src/tensor_map.h"
#include "npu-ir/src/common/operator/operator_inputs.h"
#include "npu-ir/src/common/operator/operator_kinds.h"
#include "npu-ir/src/common/operator/operator_option.h"
#include "npu-ir/src/common/operator/operator_print.h"
#include "npu-ir/src/dfg/operator.h"
#include "npu-ir/src/lir/execution.h"
#include "npu-ir/tests/codec/testing.h"
#include "npu-ir/tests/operator/wire_bytes.h"
#include "npu-ir/tests/program/sample_program.h"

namespace npu_ir {
namespace {

TEST(OperatorPrint, DisplayIsSummaryThenNameSegments) {
  struct Case {
    Operator op;
    std::string_view text;
  };
  const Case cases[] = {
      {testing::add_operator("block/add", 1, 2, 3), "Add\nname: block\n  /add\n"},
      {testing::add_operator("", 1, 2, 3), "Add\nname: \n"},
      {testing::sigmoid_operator("a/b/c", 1, 2), "Sigmoid\nname: a\n  /b\n  /c\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt::format("{}", c.op), c.text);
}

TEST(OperatorPrint, DebugIsNameThenOption) {
  const Operator op = testing::add_operator("x", 1, 2, 3);
  EXPECT_EQ(npu_utils::debug(op),
            "Operator { name: \"x\", option: " + npu_utils::debug(op.option) + " }");
}

TEST(OperatorTensors, SpecHoldingAnotherKindNeverStops) {
  op::CorvantaCommandSpec spec;
  *spec.inner = OperatorOption(op::Add{{1}, {2}, {3}});
  const OperatorOption option(std::move(spec));
  std::vector<TensorIndex> in;
  std::vector<TensorIndex> out;
  EXPECT_NO_THROW(in = option.input_tensors());
  EXPECT_NO_THROW(out = option.output_tensors());
  EXPECT_EQ(in, (std::vector<TensorIndex>{{1}, {2}}));
  EXPECT_EQ(out, (std::vector<TensorIndex>{{3}}));

  op::CorvantaCommand command;
  command.sram_inputs = {{4}};
  command.outputs = {{5}};
  op::CorvantaCommandSpec good;
  *good.inner = OperatorOption(std::move(command));
  const OperatorOption wrapped(std::move(good));
  EXPECT_EQ(wrapped.input_tensors(), (std::vector<TensorIndex>{{4}}));
  EXPECT_EQ(wrapped.output_tensors(), (std::vector<TensorIndex>{{5}}));
}

// The graph feeds an Einsum's task its bias, which the operator's own input
// list leaves out: without it the task would compute without the bias.
TEST(OperatorTensors, EinsumReadsItsBias) {
  op::Einsum einsum{{{1}, {2}}, {3}, {"ij", "jk"}, "ik", std::nullopt, ""};
  EXPECT_EQ(OperatorOption(einsum).input_tensors(), (std::vector<TensorIndex>{{1}, {2}}));
  einsum.bias_opt = TensorIndex{4};
  EXPECT_EQ(OperatorOption(einsum).input_tensors(), (std::vector<TensorIndex>{{1}, {2}, {4}}));
  EXPECT_EQ(inputs(einsum).value(), (std::vector<TensorIndex>{{1}, {2}}));
  EXPECT_EQ(OperatorOption(einsum).output_tensors(), (std::vector<TensorIndex>{{3}}));
}

}  // namespace
}  // namespace npu_ir

namespace npu_ir {
namespace {

TEST(OperatorPrint, NestedOperatorsReadTheSame) {
  const Operator op = testing::sigmoid_operator("s", 1, 2);
  EXPECT_EQ(codec::debug_string(op), npu_utils::debug(op));
  EXPECT_EQ(codec::debug_string(ExecutionStep(op)), "Operator(" + npu_utils::debug(op) + ")");
}

// An operator is one record on the wire: its name, then its option (a kind
// number and the kind's fields), read within one level of nesting.
TEST(OperatorCodec, ReadsNameThenOptionWithinOneLevel) {
  using namespace op_testing;
  const Bytes bytes = cat({str("block_3/layer_12/reshape"), kind(6), u64(4), u64(9)});
  auto decoded = codec::decode<Operator>(bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(decoded->name, "block_3/layer_12/reshape");
  const auto& reshape = decoded->option.as<op::Reshape>();
  EXPECT_EQ(idx(reshape.input), 4u);
  EXPECT_EQ(idx(reshape.output), 9u);
  EXPECT_EQ(codec::encode(*decoded), bytes);
  codec::testing::expect_prefixes_fail<Operator>(bytes);

  // The operator, its option, the kind's record and each tensor index take
  // a level each: four levels read it, three stop at the indices.
  for (const auto& [max_depth, fits] : {std::pair{4u, true}, std::pair{3u, false}}) {
    codec::Reader r(std::span<const std::uint8_t>(bytes), max_depth);
    auto op = codec::read<Operator>(r);
    EXPECT_EQ(op.has_value(), fits) << max_depth;
    if (!fits) {
      EXPECT_EQ(op.error().kind(), codec::DecodeErrorKind::DepthLimit);
    }
  }

  // A name that is not UTF-8 fails before the option is looked at (kind 999
  // would be an invalid index).
  auto bad_name = codec::decode<Operator>(cat({u64(2), u8(0xc3), u8(0x28), kind(999)}));
  ASSERT_FALSE(bad_name.has_value());
  EXPECT_EQ(bad_name.error().kind(), codec::DecodeErrorKind::InvalidUtf8);
  auto bad_kind = codec::decode<Operator>(cat({str("x"), kind(999)}));
  ASSERT_FALSE(bad_kind.has_value());
  EXPECT_EQ(bad_kind.error().kind(), codec::DecodeErrorKind::InvalidValue);
}

// Instruction words are held in storage of their own: the input may go
// away or change after decoding.
TEST(OperatorCodec, InstructionWordsOutliveTheirInput) {
  using namespace op_testing;
  Bytes bytes = cat(
      {str("isa"), kind(53), tensors({1, 2}), u64(3), u64(5), u8(1), u8(2), u8(3), u8(4), u8(5)});
  auto decoded = codec::decode<Operator>(bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  std::fill(bytes.begin(), bytes.end(), std::uint8_t{0xff});
  const auto words = decoded->option.as<op::IsaInstruction>().instructions.buffer.as_slice();
  ASSERT_EQ(words.size(), 5u);
  for (std::size_t i = 0; i < words.size(); ++i)
    EXPECT_EQ(std::to_integer<int>(words[i]), static_cast<int>(i + 1));

  // No words: an empty buffer.
  auto none = codec::decode<Operator>(cat({str("isa"), kind(53), tensors({}), u64(3), u64(0)}));
  ASSERT_TRUE(none.has_value()) << none.error().message();
  EXPECT_TRUE(none->option.as<op::IsaInstruction>().instructions.buffer.is_empty());
}

}  // namespace
}  // namespace npu_ir

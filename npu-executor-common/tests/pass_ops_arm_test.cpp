// LowLevelPassOps through the execution entry, from the record and decoded:
// input tensors to pass values, the program, and the results' bytes in the
// output's element type, with the conversion's edge table and refusals.
#include <gtest/gtest.h>

#include <bit>
#include <limits>

#include "npu-alu/tests/chip_kinds.h"
#include "npu-executor-common/src/operator/calculate/device_command/device_command_arms.h"
#include "npu-executor-common/tests/support/operator_runner.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir/src/common/operator/kinds/device_command.h"
#include "npu-ir/src/vector_ops/pass_ops.h"

namespace npu_executor::testing::pass_ops_arm {
namespace {

namespace vo = npu_ir::vector_ops;
using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagSize;
using npu_ir_common::BufferShape;
using npu_ir_common::ElementKind;
using vo::PassValue;

// A labelled tail axis gives the tensor a buffer layout, which pass inputs must have; the
// unlabeled input further down is refused for lacking one.
TensorShape tail_of(std::uint64_t n) {
  return BufferShape({}, {}, {AxisTagSize{AxisTag::label("x"), n}}, n);
}

// One pass of one binary node over every element, or no pass at all.
vo::PassOps program(std::optional<std::pair<vo::BinaryOp, PassValue>> step) {
  vo::PassOps ops;
  ops.branches.decls.push_back(vo::BranchDecl{vo::BranchId{0}, vo::InputCmp::True{}});
  ops.input_alloc_types.push_back(vo::RhsAllocType::Auto{});
  // Without a step the program has no passes, so the results are the input values themselves and a
  // test sees just the conversions in and out.
  if (step) {
    // Branch 0 is the one declared above with a condition that is true for every element, so the
    // node applies to all of them.
    vo::Branch b;
    b.valid_ids.push_back(vo::BranchId{0});
    b.operand = vo::RhsValue::Const{step->second};
    vo::PassNode node;
    node.pass_op = vo::PassOp::Binary{step->first, {0, 1}, false};
    node.branches.push_back(std::move(b));
    vo::Pass pass;
    pass.nodes.push_back(std::move(node));
    ops.passes.push_back(std::move(pass));
  }
  return ops;
}

// The indices follow the order in which the tests pass tensors to map_of: the input first, then
// the declared output.
npu_ir::OperatorOption pass_ops(vo::PassOps ops) {
  npu_ir::op::LowLevelPassOps op;
  op.inputs = {ix(0)};
  op.output = ix(1);
  op.ops = npu_ir::Box<vo::PassOps>(std::move(ops));
  return op;
}

TEST(LowLevelPassOps, RunsTheProgramFromTensorsToOutputBytes) {
  const auto scaled = run_operator(
      pass_ops(program({{vo::BinaryOp::MulF, PassValue::from_f32(2.0f)}})),
      map_of({tensor_of(tail_of(4), ElementType::float32(), std::vector<float>{1, -2, 3.5f, 0}),
              declared(tail_of(4), ElementType::float32())}));
  ASSERT_TRUE(scaled) << scaled.error().to_string();
  EXPECT_EQ(values_of<float>(*scaled), (std::vector<float>{2, -4, 7, 0}));

  // 8-bit bytes enter as signed integers; results leave as signed bytes.
  const auto bytes = run_operator(
      pass_ops(program({{vo::BinaryOp::AddFxp, PassValue::from_i32(1)}})),
      map_of({tensor_of(tail_of(4), qu8(0, 1.0), std::vector<std::uint8_t>{0xFF, 0x7E, 0x80, 5}),
              declared(tail_of(4), qu8(0, 1.0))}));
  ASSERT_TRUE(bytes) << bytes.error().to_string();
  // 0xFF enters as -1 and becomes 0, although the type is unsigned. 0x7E is 126 and becomes 127,
  // and 0x80 is -128 and becomes -127, stored as 0x81.
  EXPECT_EQ(values_of<std::uint8_t>(*bytes), (std::vector<std::uint8_t>{0x00, 0x7F, 0x81, 6}));
  const auto over =
      run_operator(pass_ops(program({{vo::BinaryOp::AddFxp, PassValue::from_i32(1)}})),
                   map_of({tensor_of(tail_of(2), qi8(0, 1.0), std::vector<std::int8_t>{127, 0}),
                           declared(tail_of(2), qi8(0, 1.0))}));
  // 127 + 1 = 128 does not fit a signed byte, and the result is an error, not a wrapped or clamped
  // value.
  EXPECT_EQ(error_text(over), "out of range integral type conversion attempted");

  // Bfloat16 inputs widen to floats; an i32 result cannot be a float.
  const auto kinds =
      run_operator(pass_ops(program({})),
                   map_of({tensor_of(tail_of(2), qi32(1.0), std::vector<std::int32_t>{1, 2}),
                           declared(tail_of(2), ElementType::float32())}));
  // The empty program hands the integers straight to the output conversion, which does not turn
  // them into floats by itself.
  EXPECT_EQ(error_text(kinds), "cannot convert PoI32 to f32");
  const auto halves =
      run_operator(pass_ops(program({{vo::BinaryOp::AddF, PassValue::from_f32(0.5f)}})),
                   map_of({tensor_of(tail_of(2), ElementType(ElementKind::Bfloat16),
                                     std::vector<std::uint16_t>{0x3F80, 0xC000}),
                           declared(tail_of(2), ElementType(ElementKind::Bfloat16))}));
  ASSERT_TRUE(halves) << halves.error().to_string();
  // 0x3F80 is 1.0 and becomes 1.5, and 0xC000 is -2.0 and becomes -1.5. Both are exact in
  // bfloat16, so rounding plays no part here.
  EXPECT_EQ(values_of<std::uint16_t>(*halves), (std::vector<std::uint16_t>{0x3FC0, 0xBFC0}));

  // Evaluation errors pass up unchanged.
  vo::PassOps unknown = program({});
  // The added pass is the program's only one, so its reference to pass 9 cannot be resolved.
  unknown.passes.emplace_back().custom_input = vo::RhsId::Pass{vo::PassId{9}};
  const auto missing =
      run_operator(pass_ops(unknown),
                   map_of({tensor_of(tail_of(1), ElementType::float32(), std::vector<float>{1}),
                           declared(tail_of(1), ElementType::float32())}));
  EXPECT_EQ(
      error_text(missing),
      "custom input(" + vo::to_string(vo::RhsId{vo::RhsId::Pass{vo::PassId{9}}}) + ") not found");
}

// Inputs enter as they are stored: f32 bit for bit (subnormals and NaN
// payloads too), a bfloat16 NaN widened quiet (then canonical where the
// chip asks for it); an input without a buffer layout is refused.
TEST(LowLevelPassOps, InputsEnterAsStoredOrAreRefused) {
  const ElementType f32 = ElementType::float32();
  const ElementType bf16(ElementKind::Bfloat16);
  // In order: the smallest positive subnormal, its negative, a quiet NaN with a payload and
  // negative infinity.
  const std::vector<std::uint32_t> f32_bits = {0x00000001u, 0x80000001u, 0x7FC00123u, 0xFF800000u};
  std::vector<float> floats;
  for (const std::uint32_t b : f32_bits) floats.push_back(std::bit_cast<float>(b));
  const auto same =
      run_operator(pass_ops(program({})),
                   map_of({tensor_of(tail_of(4), f32, floats), declared(tail_of(4), f32)}));
  ASSERT_TRUE(same) << same.error().to_string();
  // Compared as integers, because a NaN is unequal to itself as a float and a changed payload
  // would not show.
  EXPECT_EQ(values_of<std::uint32_t>(*same), f32_bits);

  // The widened signalling NaN 0x7FC10000 is made the canonical NaN where
  // the chip asks for it.
  for (const auto kind : npu_alu::testing::kAllKinds) {
    // Set inside the loop so that each run sees the configuration of its own chip kind.
    npu_config::ScopedGlobalConfig chip(npu_alu::testing::config_of_kind(kind));
    const auto nan = run_operator(
        pass_ops(program({})),
        map_of({tensor_of(tail_of(2), bf16, std::vector<std::uint16_t>{0x7F81, 0xFF80}),
                declared(tail_of(2), bf16)}));
    ASSERT_TRUE(nan) << nan.error().to_string();
    // Widening sets the quiet bit and keeps the payload, so 0x7F81 comes back as 0x7FC1. The kind
    // that canonicalises drops the payload too, giving 0x7FC0. The second input, negative
    // infinity, is the same on every kind.
    const std::uint16_t widened = kind == npu_config::ArchitectureKind::Corvanta ? 0x7FC0 : 0x7FC1;
    EXPECT_EQ(values_of<std::uint16_t>(*nan), (std::vector<std::uint16_t>{widened, 0xFF80}))
        << static_cast<int>(kind);
  }

  const auto plain = run_operator(pass_ops(program({})),
                                  map_of({tensor_of(unlabeled({2}), f32, std::vector<float>{1, 2}),
                                          declared(tail_of(2), f32)}));
  EXPECT_EQ(error_text(plain), "pass input 0 has no buffer layout");
}

TEST(LowLevelPassOps, ResultConversionEdgeTable) {
  auto f = [](float v) { return PassValue::from_f32(v); };
  auto i = [](std::int32_t v) { return PassValue::from_i32(v); };
  const ElementType bf16(ElementKind::Bfloat16);
  // A failed conversion becomes an empty vector, so the comparison fails without reading a missing
  // buffer.
  auto bits_of = [](const npu_utils::Result<Buffer>& b) {
    return b ? values_of<std::uint16_t>(*b) : std::vector<std::uint16_t>{};
  };
  // The first two lie halfway between neighbouring bfloat16 values and go to the even one: 1 +
  // 1/256 down to 0x3F80, 1 + 3/256 up to 0x3F82. The third is a signalling NaN whose payload sits
  // in the low bits; cutting those off would leave infinity, so it must become the quiet NaN
  // 0x7FC0.
  EXPECT_EQ(bits_of(pass_values_to_buffer(
                {f(1.00390625f), f(1.01171875f), f(std::bit_cast<float>(0x7F800001u))}, bf16)),
            (std::vector<std::uint16_t>{0x3F80, 0x3F82, 0x7FC0}));
  // Even for an unsigned type the accepted range is that of a signed byte, -128 to 127: -56 is
  // stored as 0xC8, which reads as 200, while the value 200 itself is refused below.
  const auto bytes = pass_values_to_buffer({i(127), i(-1), i(-56), i(-128)}, qu8(0, 1.0));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(values_of<std::uint8_t>(*bytes), (std::vector<std::uint8_t>{0x7F, 0xFF, 0xC8, 0x80}));
  EXPECT_EQ(error_text(pass_values_to_buffer({i(200)}, qu8(0, 1.0))),
            "out of range integral type conversion attempted");
  // The first value converts and the second does not: one value of the wrong kind fails the whole
  // buffer. The next check is the same the other way round.
  EXPECT_EQ(error_text(pass_values_to_buffer({f(1.5f), i(2)}, ElementType::float32())),
            "cannot convert PoI32 to f32");
  EXPECT_EQ(error_text(pass_values_to_buffer({i(5), f(1.0f)}, qi32(1.0))),
            "cannot convert PoF32 to i32");
  EXPECT_EQ(error_text(pass_values_to_buffer({i(5)}, ElementType(ElementKind::Float16))),
            "pass program results cannot be stored as " +
                std::string(npu_ir_common::element_kind_name(ElementKind::Float16)));
  // With no values there is nothing to refuse, so each storable type gives an empty buffer and not
  // an error.
  for (const ElementType& t : {ElementType::float32(), qi32(1.0), bf16, qi8(0, 1.0), qu8(0, 1.0)}) {
    const auto empty = pass_values_to_buffer({}, t);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->len(), 0u);
  }
}

}  // namespace
}  // namespace npu_executor::testing::pass_ops_arm

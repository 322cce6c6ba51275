// The softmax arms through the execution entry: the table-driven quantised
// softmax against the real softmax, and the three-stage bf16 softmax on
// projections (maxima with NaN, reduced partitions, groups of four,
// division, padding) with its refusals.
#include <gtest/gtest.h>

#include <cmath>

#include "npu-alu/src/quantization/softmax.h"
#include "npu-executor-common/tests/support/operator_runner.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir-common/src/shape/projection_shape.h"
#include "npu-ir/src/common/operator/kinds/reduction.h"
#include "npu-utils/src/numbers/bf16.h"

namespace npu_executor::testing {
namespace {

using npu_utils::bf16;
namespace op = npu_ir::op;
namespace ir = npu_ir_common;

Tensor exp_table(double scale) {
  const std::vector<std::int32_t> table = npu_alu::softmax_exponent_table(scale, 1.0f);
  return tensor_of(unlabeled({table.size()}), qi32(1.0), table);
}

npu_utils::Result<Buffer> run_table_softmax(const Tensor& x, const Tensor& table,
                                            const Tensor& out) {
  return run_operator(op::QuantizedSoftmax{ix(0), ix(1), ix(2)}, map_of({x, table, out}));
}

TEST(SoftmaxQuantized, RowsOfTheTableSoftmax) {
  // Four equal values share the row: 1/4 at scale 2^-8 is 64 (-64 for i8).
  const auto u8 = run_table_softmax(
      tensor_of(nhwc(1, 1, 1, 4), qu8(0, 1.0), std::vector<std::uint8_t>{5, 5, 5, 5}),
      exp_table(1.0), declared(nhwc(1, 1, 1, 4), qu8(0, 1.0)));
  ASSERT_TRUE(u8.has_value()) << error_text(u8);
  EXPECT_EQ(values_of<std::uint8_t>(*u8), (std::vector<std::uint8_t>{64, 64, 64, 64}));
  const auto i8 = run_table_softmax(
      tensor_of(nhwc(1, 1, 1, 4), qi8(0, 1.0), std::vector<std::int8_t>{-7, -7, -7, -7}),
      exp_table(1.0), declared(nhwc(1, 1, 1, 4), qi8(0, 1.0)));
  ASSERT_TRUE(i8.has_value()) << error_text(i8);
  EXPECT_EQ(values_of<std::int8_t>(*i8), (std::vector<std::int8_t>{-64, -64, -64, -64}));
  // Distinct values within one step of the real softmax x 256.
  const std::vector<std::uint8_t> x{0, 1, 2, 3, 10, 10, 9, 0};
  const auto rows = run_table_softmax(tensor_of(nhwc(1, 1, 2, 4), qu8(0, 1.0), x), exp_table(1.0),
                                      declared(nhwc(1, 1, 2, 4), qu8(0, 1.0)));
  ASSERT_TRUE(rows.has_value()) << error_text(rows);
  const auto got = values_of<std::uint8_t>(*rows);
  for (std::size_t r = 0; r < 2; ++r) {
    double sum = 0;
    for (std::size_t k = 0; k < 4; ++k) sum += std::exp(static_cast<double>(x[r * 4 + k]));
    for (std::size_t k = 0; k < 4; ++k)
      EXPECT_LE(std::abs(got[r * 4 + k] - std::exp(static_cast<double>(x[r * 4 + k])) / sum * 256),
                1.0)
          << r << " " << k;
  }
}

TEST(SoftmaxQuantized, Refusals) {
  const Tensor table = exp_table(1.0);
  EXPECT_EQ(error_text(run_table_softmax(
                tensor_of(unlabeled({2, 4}), qu8(0, 1.0), std::vector<std::uint8_t>(8)), table,
                declared(unlabeled({2, 4}), qu8(0, 1.0)))),
            "QuantizedSoftmax reads its row length from axis 3, but the input has 2 axes");
  EXPECT_EQ(error_text(run_table_softmax(zeros_of(nhwc(1, 1, 1, 4), ElementType::bfloat16()), table,
                                         declared(nhwc(1, 1, 1, 4), ElementType::bfloat16()))),
            "not implemented: QuantizedSoftmax");
  const Tensor square = tensor_of(unlabeled({16, 16}), qi32(1.0), std::vector<std::int32_t>(256));
  EXPECT_EQ(error_text(run_table_softmax(
                tensor_of(nhwc(1, 1, 1, 4), qu8(0, 1.0), std::vector<std::uint8_t>(4)), square,
                declared(nhwc(1, 1, 1, 4), qu8(0, 1.0)))),
            "ShapeError/IncompatibleShape: incompatible shapes");
}

// A projection: one partitioning axis, one in-slice axis and one tail axis
// (or the given tail sizes), with a tail alignment.
TensorShape projection(std::uint64_t partitions, std::uint64_t rows,
                       std::vector<std::uint64_t> tail, std::uint64_t alignment) {
  const auto axis = [](const char* tag, std::uint64_t size) {
    return ir::AxisTagSizeStride{ir::AxisTag::label(tag), size, 0};
  };
  std::vector<ir::AxisTagSizeStride> tails;
  const char* names[] = {"t0", "t1"};
  for (std::size_t k = 0; k < tail.size(); ++k) tails.push_back(axis(names[k], tail[k]));
  return ir::ProjectionShape(ir::StridedShape({axis("p", partitions)}),
                             ir::StridedShape({axis("r", rows)}), ir::StridedShape(tails),
                             alignment);
}

std::vector<bf16> bf16s(std::initializer_list<float> v) {
  std::vector<bf16> out;
  for (float x : v) out.push_back(bf16::from_f32(x));
  return out;
}

const float kNaN = std::nanf("");

TEST(SoftmaxSplit, LowLevelMaxSkipsLaterNaNAndRepeatsOverReducedPartitions) {
  const ElementType b16 = ElementType::bfloat16(), f32 = ElementType::float32();
  const Tensor x = tensor_of(projection(2, 1, {4}, 4), b16, bf16s({1, 5, kNaN, 3, kNaN, 2, 7, 7}));
  const Tensor out = declared(projection(2, 1, {1}, 4), f32);
  // Along the tail: a NaN after the first element is skipped, a NaN first
  // element stays; the one-element tail is padded to the alignment.
  const auto tail = run_operator(op::LowLevelMax{ix(0), ix(1), {2}}, map_of({x, out}));
  ASSERT_TRUE(tail.has_value()) << error_text(tail);
  const auto t = values_of<float>(*tail);
  ASSERT_EQ(t.size(), 8u);
  EXPECT_EQ(t[0], 5.0f);
  EXPECT_TRUE(std::isnan(t[4]));
  for (std::size_t k : {1, 2, 3, 5, 6, 7}) EXPECT_EQ(t[k], 0.0f);
  // Over the partitions too: one maximum, repeated for every partition.
  const auto both = run_operator(op::LowLevelMax{ix(0), ix(1), {0, 2}}, map_of({x, out}));
  ASSERT_TRUE(both.has_value()) << error_text(both);
  EXPECT_EQ(values_of<float>(*both), (std::vector<float>{7, 0, 0, 0, 7, 0, 0, 0}));
}

TEST(SoftmaxSplit, SumOfExpsAndNormalization) {
  const ElementType b16 = ElementType::bfloat16(), f32 = ElementType::float32();
  // Every element equals the row maximum: each term is hw_exp(0) = 1, a
  // group of four adds to 4, two groups to 8.
  const Tensor x = tensor_of(projection(2, 1, {8}, 8), b16,
                             bf16s({2, 2, 2, 2, 2, 2, 2, 2, -1, -1, -1, -1, -1, -1, -1, -1}));
  const Tensor max = tensor_of(unlabeled({2, 1, 1}), f32, std::vector<float>{2, -1});
  const Tensor sum_out = declared(projection(2, 1, {1}, 4), f32);
  const auto sums =
      run_operator(op::GetSumOfExps{ix(0), ix(1), ix(2), 1.0f, {2}}, map_of({x, max, sum_out}));
  ASSERT_TRUE(sums.has_value()) << error_text(sums);
  EXPECT_EQ(values_of<float>(*sums), (std::vector<float>{8, 0, 0, 0, 8, 0, 0, 0}));
  // Each exponential over the sum: 1/8, rounded to bf16; the output entry is
  // not looked up and the input's own alignment pads.
  const Tensor s = tensor_of(unlabeled({2, 1, 1}), f32, std::vector<float>{8, 8});
  const auto norm =
      run_operator(op::NormalizeExps{ix(0), ix(1), ix(2), ix(7), 1.0f, {2}}, map_of({x, max, s}));
  ASSERT_TRUE(norm.has_value()) << error_text(norm);
  const auto n = values_of<bf16>(*norm);
  ASSERT_EQ(n.size(), 16u);
  for (const bf16 v : n) EXPECT_EQ(v.to_f32(), 0.125f);
  // A reduced extent that is not a multiple of four cannot form groups.
  const Tensor six = tensor_of(projection(2, 1, {6}, 8), b16, std::vector<bf16>(16));
  EXPECT_EQ(error_text(run_operator(op::GetSumOfExps{ix(0), ix(1), ix(2), 1.0f, {2}},
                                    map_of({six, max, sum_out}))),
            "ShapeError/IncompatibleShape: incompatible shapes");
}

TEST(SoftmaxSplit, Refusals) {
  const ElementType b16 = ElementType::bfloat16(), f32 = ElementType::float32();
  const Tensor plain = tensor_of(unlabeled({2, 4}), b16, std::vector<bf16>(8));
  const Tensor out = declared(projection(2, 1, {1}, 4), f32);
  const auto not_projection =
      run_operator(op::LowLevelMax{ix(0), ix(1), {1}}, map_of({plain, out}));
  EXPECT_EQ(error_text(not_projection), "invalid input tensor shape for LowLevelMax");
  const Tensor two_tails = tensor_of(projection(2, 1, {2, 2}, 4), b16, std::vector<bf16>(8));
  EXPECT_EQ(error_text(run_operator(op::LowLevelMax{ix(0), ix(1), {2}}, map_of({two_tails, out}))),
            "only tail shape with one axis supported");
  const Tensor x = tensor_of(projection(2, 1, {4}, 4), b16, std::vector<bf16>(8));
  EXPECT_EQ(error_text(run_operator(op::LowLevelMax{ix(0), ix(1), {5}}, map_of({x, out}))),
            "LowLevelMax reduces axis 5 of an input with 3 axes (listed twice or beyond)");
  EXPECT_EQ(error_text(run_operator(op::LowLevelMax{ix(0), ix(1), {0}}, map_of({x, out}))),
            "LowLevelMax reduces exactly one in-slice or tail axis, got 0");
  const Tensor f = tensor_of(projection(2, 1, {4}, 4), f32, std::vector<float>(8));
  EXPECT_TRUE(error_text(run_operator(op::LowLevelMax{ix(0), ix(1), {2}}, map_of({f, out})))
                  .starts_with("Invalid type reference"));
}

// A shape that is no projection is named by its operator and tensor, the
// input's before the output's when both are wrong.
TEST(SoftmaxSplit, ShapeFailuresNameTheirTensor) {
  const ElementType b16 = ElementType::bfloat16(), f32 = ElementType::float32();
  const Tensor x = tensor_of(projection(2, 1, {4}, 4), b16, std::vector<bf16>(8));
  const Tensor plain_x = tensor_of(unlabeled({2, 4}), b16, std::vector<bf16>(8));
  const Tensor out = declared(projection(2, 1, {1}, 4), f32);
  const Tensor plain_out = declared(unlabeled({2, 1}), f32);
  const Tensor max = tensor_of(unlabeled({2, 1, 1}), f32, std::vector<float>{2, -1});
  const struct {
    npu_utils::Result<npu_ir_common::Buffer> run;
    std::string text;
  } cases[] = {
      {run_operator(op::LowLevelMax{ix(0), ix(1), {2}}, map_of({plain_x, plain_out})),
       "invalid input tensor shape for LowLevelMax"},
      {run_operator(op::LowLevelMax{ix(0), ix(1), {2}}, map_of({x, plain_out})),
       "invalid output tensor shape for LowLevelMax"},
      {run_operator(op::GetSumOfExps{ix(0), ix(1), ix(2), 1.0f, {2}},
                    map_of({plain_x, max, plain_out})),
       "invalid input tensor shape for GetSumOfExps"},
      {run_operator(op::GetSumOfExps{ix(0), ix(1), ix(2), 1.0f, {2}}, map_of({x, max, plain_out})),
       "invalid output tensor shape for GetSumOfExps"},
      {run_operator(op::NormalizeExps{ix(0), ix(1), ix(2), ix(7), 1.0f, {2}},
                    map_of({plain_x, max, max})),
       "invalid input tensor shape for NormalizeExps"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.run.has_value()) << c.text;
    EXPECT_EQ(c.run.error().to_string(), c.text);
    // The conversion's own message is the cause.
    EXPECT_TRUE(c.run.error().one_line().ends_with("should be a projection.")) << c.text;
  }
}

}  // namespace
}  // namespace npu_executor::testing

// The reduction arms through the execution entry: Sum against ONNX Runtime,
// its integer path and its refusals.
#include <gtest/gtest.h>

#include "npu-executor-common/tests/support/onnx_oracle.h"
#include "npu-executor-common/tests/support/operator_runner.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir/src/common/operator/kinds/reduction.h"

namespace npu_executor::testing {
namespace {

namespace op = npu_ir::op;

// Sum over the tensors at 0 .. n-1 into the one at n.
npu_utils::Result<Buffer> run_sum(std::vector<Tensor> inputs, const Tensor& output) {
  std::vector<TensorIndex> indexes;
  for (std::size_t i = 0; i < inputs.size(); ++i) indexes.push_back(ix(i));
  const TensorIndex out = ix(inputs.size());
  inputs.push_back(output);
  return run_operator(op::Sum{indexes, out}, map_of(std::move(inputs)));
}

TEST(ReductionSum, MatchesOnnxRuntimeWithBroadcasting) {
  const ElementType f32 = ElementType::float32();
  const Tensor a = tensor_of(unlabeled({2, 3}), f32, std::vector<float>{1, -2, 3, 4, 5, -6});
  const Tensor b = tensor_of(unlabeled({3}), f32, std::vector<float>{0.5f, 0.25f, -1});
  const Tensor c = tensor_of(unlabeled({2, 1}), f32, std::vector<float>{10, 20});
  // A single value is added to every element.
  const Tensor d = tensor_of(unlabeled({}), f32, std::vector<float>{0.125f});
  const auto ours = run_sum({a, b, c, d}, declared(unlabeled({2, 3}), f32));
  ASSERT_TRUE(ours.has_value()) << error_text(ours);
  const auto theirs = run_onnx_node({"Sum", {{"a", a}, {"b", b}, {"c", c}, {"d", d}}});
  ASSERT_TRUE(theirs.has_value()) << theirs.error().message();
  EXPECT_EQ(bytes_of(*ours), *theirs);
  // One input is a pure broadcast to the output's sizes.
  const auto one = run_sum({b}, declared(unlabeled({2, 3}), f32));
  ASSERT_TRUE(one.has_value()) << error_text(one);
  EXPECT_EQ(values_of<float>(*one), (std::vector<float>{0.5f, 0.25f, -1, 0.5f, 0.25f, -1}));
}

TEST(ReductionSum, IntegerPathUsesTheFirstScaleAndSaturates) {
  // 10 + 20 at the first scale 0.5 (the second's 4.0 plays no part) over
  // output scale 0.25: 60; 1000 + 20 gives 2040, saturated to 127.
  const auto got =
      run_sum({tensor_of(unlabeled({2}), qi32(0.5), std::vector<std::int32_t>{10, 1000}),
               tensor_of(unlabeled({1}), qi32(4.0), std::vector<std::int32_t>{20})},
              declared(unlabeled({2}), qi8(0, 0.25)));
  ASSERT_TRUE(got.has_value()) << error_text(got);
  EXPECT_EQ(values_of<std::int8_t>(*got), (std::vector<std::int8_t>{60, 127}));
  // A single value adds with wrap-around: the largest i32 plus 1 is the
  // smallest, which rescales and narrows to -128.
  const auto wrapped =
      run_sum({tensor_of(unlabeled({2}), qi32(0.5), std::vector<std::int32_t>{2147483647, 3}),
               tensor_of(unlabeled({}), qi32(4.0), std::vector<std::int32_t>{1})},
              declared(unlabeled({2}), qi8(0, 0.25)));
  ASSERT_TRUE(wrapped.has_value()) << error_text(wrapped);
  EXPECT_EQ(values_of<std::int8_t>(*wrapped), (std::vector<std::int8_t>{-128, 8}));
  // Quantised 8-bit inputs go through real values.
  const auto real =
      run_sum({tensor_of(unlabeled({2}), qu8(10, 0.5), std::vector<std::uint8_t>{12, 20}),
               tensor_of(unlabeled({2}), qi8(0, 0.25), std::vector<std::int8_t>{4, -8})},
              declared(unlabeled({2}), qu8(0, 1.0)));
  ASSERT_TRUE(real.has_value()) << error_text(real);
  EXPECT_EQ(values_of<std::uint8_t>(*real), (std::vector<std::uint8_t>{2, 3}));
}

TEST(ReductionSum, RefusesAnEmptyListAndInputsThatDoNotBroadcast) {
  const ElementType f32 = ElementType::float32();
  EXPECT_EQ(error_text(run_sum({}, declared(unlabeled({2}), f32))), "Sum needs at least one input");
  const auto apart = run_sum({tensor_of(unlabeled({4}), f32, std::vector<float>(4))},
                             declared(unlabeled({2, 3}), f32));
  EXPECT_EQ(error_text(apart), "cannot broadcast an array of shape [4] to shape [2, 3]");
}

}  // namespace
}  // namespace npu_executor::testing

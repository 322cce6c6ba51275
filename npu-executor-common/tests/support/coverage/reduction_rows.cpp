// Rows of the axis reductions: the norms and ReduceSum in f32 and 8 bits,
// ArgMax, and TopOne's direct path over a lowered activation.
#include "npu-executor-common/tests/support/coverage_rows.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir-common/src/shape/lowered_activation.h"
#include "npu-ir/src/common/operator/kinds/reduction.h"

namespace npu_executor::testing {

// Each row pairs input tensors that carry data with an output that has only a shape and type, a
// function that makes the operator once the indexes are known, and the output's bytes worked out
// by hand. A norm leaves its reduced axis at size 1, while TopOne's output keeps just the batch
// axis.
void add_reduction_rows(std::vector<CoverageRow>& rows) {
  using F32 = std::vector<float>;
  using Index = npu_ir_common::AxisIndex;
  const ElementType f32 = ElementType::float32();
  rows.push_back({"ReduceL1 of (-1, 2) keeps its axis",
                  {tensor_of(unlabeled({1, 2}), f32, F32{-1, 2})},
                  declared(unlabeled({1, 1}), f32),
                  [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                    // |-1| + |2| = 3, where a signed sum would give 1, so the negative element is
                    // what tells this norm from ReduceSum.
                    return npu_ir::op::ReduceL1{in[0], out, {Index(1)}};
                  },
                  bytes_of_values(F32{3})});
  rows.push_back({"ReduceL2 of (3, 4)",
                  {tensor_of(unlabeled({2, 1}), f32, F32{3, 4})},
                  declared(unlabeled({1, 1}), f32),
                  [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                    // sqrt(9 + 16) = 5 is exact in f32, so the bytes can be compared without a
                    // tolerance.
                    return npu_ir::op::ReduceL2{in[0], out, {Index(0)}};
                  },
                  bytes_of_values(F32{5})});
  // 10 + 20 + 30 + 40 less four zero points 10.
  rows.push_back(
      {"ReduceSum of Uint8 codes about their zero point",
       {tensor_of(unlabeled({4}), qu8(10, 0.5), std::vector<std::uint8_t>{10, 20, 30, 40})},
       declared(unlabeled({1}), qu8(0, 0.5)),
       [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
         // Input and output share the scale 0.5, so the sum needs no rescaling: the real values 0,
         // 5, 10 and 15 add up to 30, which is code 60 about the output's zero point 0.
         return npu_ir::op::ReduceSum{in[0], out, {Index(0)}};
       },
       bytes_of_values(std::vector<std::uint8_t>{60})});
  rows.push_back({"ArgMax takes the first of equal maxima",
                  {tensor_of(unlabeled({4}), f32, F32{1, 3, 3, 2})},
                  declared(unlabeled({1}), ElementType::int64()),
                  [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                    // The value 3 stands at positions 1 and 2. A scan that replaced its best on
                    // equality would answer 2.
                    return npu_ir::op::ArgMax{in[0], out, 0, false};
                  },
                  bytes_of_values(std::vector<std::int64_t>{1})});
  // Two batches of three channels over 64 slices of one channel each; the
  // alignment channels hold the zero point 127 and never win.
  const Tensor scores =
      tensor_of(nhwc(2, 1, 1, 3), qi8(127, 1.0), std::vector<std::int8_t>{1, 5, 2, -7, -8, -7});
  // Batch 0 holds 1, 5, 2 and gives 1; batch 1 holds -7, -8, -7 and gives 0, the first of its tie.
  // The padding code 127 is above every score, so a scan that took in alignment channels would
  // pick one of them.
  rows.push_back({"TopOne reads the lowered channel scores",
                  {lowered_from(scores, lowered_nhocohcw(2, 1, 32, 1, 1, 1))},
                  declared(unlabeled({2}), ElementType::int64()),
                  [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                    // The lowered shape has 32 channel slots for each batch, so the record also
                    // carries the unlowered shape, which tells the three real channels from the 29
                    // alignment ones.
                    return npu_ir::op::TopOne{
                        in[0], out, npu_ir_common::LabeledShape::from_nhwc_array({2, 1, 1, 3}), 3,
                        false};
                  },
                  bytes_of_values(std::vector<std::int64_t>{1, 0})});
}

}  // namespace npu_executor::testing

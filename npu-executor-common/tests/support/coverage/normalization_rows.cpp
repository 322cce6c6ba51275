// Rows of the normalisation family, their expected values exact in f32.
#include "npu-executor-common/tests/support/coverage_rows.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir-common/src/shape/lowered_activation.h"
#include "npu-ir-common/src/shape/projection_shape.h"
#include "npu-ir-common/src/shape/tagged_shape.h"
#include "npu-ir/src/common/operator/kinds/reduction.h"

namespace npu_executor::testing {

// Each builder passes its operands in the order of the row's input list, so reordering the tensors
// means changing the indices too.
void add_normalization_rows(std::vector<CoverageRow>& rows) {
  using F32 = std::vector<float>;
  const ElementType f32 = ElementType::float32();
  rows.push_back({"L2Normalization of the row (3, 4)",
                  {tensor_of(unlabeled({1, 2}), f32, F32{3, 4})},
                  declared(unlabeled({1, 2}), f32),
                  [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                    // Axis 1 runs along the row, whose norm is the root of 9 + 16, 5. Along axis 0
                    // each element would be alone and come out as 1.
                    return npu_ir::op::L2Normalization{in[0], out, 1};
                  },
                  bytes_of_values(F32{0.6f, 0.8f})});
  rows.push_back({"L1Normalization along the first axis",
                  {tensor_of(unlabeled({2, 1}), f32, F32{-1, 3})},
                  declared(unlabeled({2, 1}), f32),
                  [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                    // Divides by the sum of magnitudes, 1 + 3 = 4, and keeps the sign of the first
                    // element. Axis 0 is the one with two elements; along axis 1 the result would
                    // be -1 and 1.
                    return npu_ir::op::L1Normalization{in[0], out, 0};
                  },
                  bytes_of_values(F32{-0.25f, 0.75f})});
  // Mean 2, variance 1: (-1, 1) x 2 + 1.
  rows.push_back({"LayerNormalization of one group",
                  {tensor_of(unlabeled({1, 2}), f32, F32{1, 3}),
                   tensor_of(unlabeled({1}), f32, F32{2}), tensor_of(unlabeled({1}), f32, F32{1})},
                  declared(unlabeled({1, 2}), f32),
                  [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                    // The variance divides by the count of 2, not by 1, which would give 2. The
                    // last argument of 0 adds nothing to it, so the deviation is exactly 1.
                    return npu_ir::op::LayerNormalization{in[0], in[1], in[2], out, 1, 0.0f};
                  },
                  bytes_of_values(F32{-1, 3})});
  // One channel: (x - 1) / 2 x 3 + 1.
  rows.push_back({"BatchNormalization of a one-axis input",
                  {tensor_of(unlabeled({2}), f32, F32{1, 5}),
                   tensor_of(unlabeled({1}), f32, F32{3}), tensor_of(unlabeled({1}), f32, F32{1}),
                   tensor_of(unlabeled({1}), f32, F32{1}), tensor_of(unlabeled({1}), f32, F32{4})},
                  declared(unlabeled({2}), f32),
                  [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                    // The two elements are two samples of a single channel, hence parameters of
                    // length 1. They follow the data as scale 3, bias 1, mean 1 and variance 4,
                    // whose root is the divisor 2: 1 gives 0 x 3 + 1 = 1 and 5 gives 2 x 3 + 1 =
                    // 7.
                    return npu_ir::op::BatchNormalization{in[0], in[1], in[2], in[3],
                                                          in[4], out,   0.0f};
                  },
                  bytes_of_values(F32{1, 7})});
  // 64 slices (height outer 8 by channel outer 8) of one channel each: at
  // every position the channel-outer block 0 holds one step above the zero
  // point and the rest the zero point, so it normalises to 127 (128 clamped).
  const TensorShape lowered =
      *npu_ir_common::LoweredActivationShape::new_n_ho_co_h_w_c(1, 8, 8, 1, 1, 1);
  // At scale 1 and zero point 0, a raw 1 is the real 1 and the untouched slots are real zeros.
  const ElementType i8 = qi8(0, 1.0);
  // Counts the alignment slots as well. Elements take one byte, so the byte count is also the
  // length of the value lists, and slots / 64 is the distance between slices.
  const std::size_t slots = lowered.size_in_bytes(i8);
  std::vector<std::int8_t> in(slots, 0), out(slots, 0);
  // Slice numbers are ho x 8 + co, so ho x 8 is channel-outer block 0 of each height-outer
  // partition. The norm over the eight blocks is then the root of 1 + 7 x 0, which is 1 and never
  // zero.
  for (std::size_t ho = 0; ho < 8; ++ho) {
    in[ho * 8 * (slots / 64)] = 1;
    out[ho * 8 * (slots / 64)] = 127;
  }
  rows.push_back(
      {"LowLevelL2Normalization over the channel-outer blocks",
       {tensor_of(lowered, i8, in)},
       declared(lowered, qi8(0, 1.0 / 128)),
       [](std::span<const TensorIndex> input, TensorIndex output) -> npu_ir::OperatorOption {
         // The row has one tensor, so its index fills all four input operands.
         return npu_ir::op::LowLevelL2Normalization{input[0], input[0], input[0],
                                                    input[0], output,   {}};
       },
       bytes_of_values(out)});
  // Over the two partitions of a projection (no tail axis contracted, so no
  // group sums): (-1, 1) has mean 0 and variance 1; two equal values have
  // the softmax 1/2 each.
  namespace ir = npu_ir_common;
  // The value lists below hold eight floats for this shape: four slots per partition, the value in
  // the first and zeros in the other three.
  const TensorShape pairs(ir::ProjectionShape(ir::StridedShape({{ir::AxisTag::label("p"), 2, 0}}),
                                              ir::StridedShape({{ir::AxisTag::label("r"), 1, 0}}),
                                              ir::StridedShape({{ir::AxisTag::label("t"), 1, 0}}),
                                              4));
  // Names the axis to normalise over by the same label and size as in the projection above. The
  // builders capture it by copy because they stay in rows after this function returns.
  const ir::TaggedShape partitions({ir::AxisTagSize{ir::AxisTag::label("p"), 2}});
  rows.push_back(
      {"LowLevelLayerNormalization across partitions",
       {tensor_of(pairs, f32, F32{-1, 0, 0, 0, 1, 0, 0, 0})},
       declared(pairs, f32),
       [partitions](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
         // The mean of squares is (1 + 1) / 2 = 1 and nothing is added to it, so the expected
         // values repeat the input.
         return npu_ir::op::LowLevelLayerNormalization{in[0],      in[0], in[0], out,
                                                       partitions, 0,     0.0f};
       },
       bytes_of_values(F32{-1, 0, 0, 0, 1, 0, 0, 0})});
  rows.push_back(
      {"LowLevelSoftmax2 across partitions",
       {tensor_of(pairs, f32, F32{3, 0, 0, 0, 3, 0, 0, 0})},
       declared(pairs, f32),
       [partitions](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
         // Equal inputs give e^3 / (2 e^3), exactly one half whatever their value, so the result
         // does not hang on how the exponential rounds. Taken within one partition, the single
         // value would give 1 instead.
         return npu_ir::op::LowLevelSoftmax2{in[0], out, partitions, 0, 1.0f};
       },
       bytes_of_values(F32{0.5f, 0, 0, 0, 0.5f, 0, 0, 0})});
}

}  // namespace npu_executor::testing

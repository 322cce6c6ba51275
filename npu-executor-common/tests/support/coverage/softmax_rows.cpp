// Rows of the softmax family: the table softmax of a row of equal values and
// the three bf16 stages on a small projection.
#include "npu-alu/src/quantization/softmax.h"
#include "npu-executor-common/tests/support/coverage_rows.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir-common/src/shape/lowered_activation.h"
#include "npu-ir-common/src/shape/projection_shape.h"
#include "npu-ir/src/common/operator/kinds/reduction.h"
#include "npu-utils/src/numbers/bf16.h"

namespace npu_executor::testing {

namespace {

// Two partitions of one row each, a tail of `tail` aligned to `alignment`.
TensorShape two_partition_projection(std::uint64_t tail, std::uint64_t alignment) {
  namespace ir = npu_ir_common;
  // The alignment pads each row's storage, not its logical size. With a tail of 1 and an alignment
  // of 4 a partition still takes four slots, which is why the one-value outputs below are written
  // as eight values, each result followed by three zeros.
  return ir::ProjectionShape(ir::StridedShape({{ir::AxisTag::label("p"), 2, 0}}),
                             ir::StridedShape({{ir::AxisTag::label("r"), 1, 0}}),
                             ir::StridedShape({{ir::AxisTag::label("t"), tail, 0}}), alignment);
}

// The values passed in this file (small integers, 0.25 and 0.5) are exact in bf16, so the
// conversion loses nothing and the expected bytes need no rounding.
std::vector<npu_utils::bf16> bf16_row(std::initializer_list<float> values) {
  std::vector<npu_utils::bf16> out;
  for (const float v : values) out.push_back(npu_utils::bf16::from_f32(v));
  return out;
}

}  // namespace

// The three bf16 stages work as a chain: take each row's maximum, sum the exponentials of the
// differences from it, then divide each exponential by that sum. Each stage has its own row with
// its maxima and sums given by hand instead of taken from the stage before, so a wrong result
// points at one stage.
void add_softmax_rows(std::vector<CoverageRow>& rows) {
  using F32 = std::vector<float>;
  const ElementType f32 = ElementType::float32();
  const ElementType b16 = ElementType::bfloat16();
  // The first argument equals the scale of the quantised input that the table serves: 1.0 here,
  // 0.1 in the LowLevelSoftmax row. Change the two together. The table must have 256 entries to
  // fill the tensor declared for it.
  const std::vector<std::int32_t> table = npu_alu::softmax_exponent_table(1.0, 1.0f);
  // Equal inputs share the total evenly whatever their code is, so each gets 1/4, which is code 64
  // in steps of 1/256. The expected bytes count in those steps and not in the declared output
  // scale of 1.0.
  rows.push_back({"QuantizedSoftmax of four equal values",
                  {tensor_of(nhwc(1, 1, 1, 4), qu8(0, 1.0), std::vector<std::uint8_t>{9, 9, 9, 9}),
                   tensor_of(unlabeled({256}), qi32(1.0), table)},
                  declared(nhwc(1, 1, 1, 4), qu8(0, 1.0)),
                  [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                    return npu_ir::op::QuantizedSoftmax{in[0], in[1], out};
                  },
                  bytes_of_values(std::vector<std::uint8_t>{64, 64, 64, 64})});
  // The first row mixes values and the second is constant. LowLevelMax and GetSumOfExps both read
  // this tensor, so a change here alters the expected bytes of both.
  const Tensor x =
      tensor_of(two_partition_projection(4, 4), b16, bf16_row({1, 3, 3, 3, 2, 2, 2, 2}));
  // The maxima are 3 and 2, one for each partition, and the slots after them are expected to hold
  // 0.
  rows.push_back({"LowLevelMax along the tail",
                  {x},
                  declared(two_partition_projection(1, 4), f32),
                  [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                    // Axis 2 is the tail, counting the projection's p, r and t axes from 0.
                    return npu_ir::op::LowLevelMax{in[0], out, {2}};
                  },
                  bytes_of_values(F32{3, 0, 0, 0, 2, 0, 0, 0})});
  // Every term of the second row is hw_exp(0) = 1.
  rows.push_back({"GetSumOfExps of a group of four",
                  {x, tensor_of(unlabeled({2, 1, 1}), f32, F32{100, 2})},
                  declared(two_partition_projection(1, 4), f32),
                  [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                    // The first row is given the maximum 100, so its exponents are -99 and -97.
                    // Those exponentials are below 1e-41, and the row expects their sum to be
                    // exactly 0. In the second row 2 - 2 = 0 four times, which gives 4.
                    return npu_ir::op::GetSumOfExps{in[0], in[1], out, 1.0f, {2}};
                  },
                  bytes_of_values(F32{0, 0, 0, 0, 4, 0, 0, 0})});
  // Each value equals its row's maximum, so each numerator is 1 and the results are 1/4 and 1/2.
  // The second sum is given as 2 although four such terms add up to 4, which shows that the stage
  // divides by the sum it is handed and does not compute its own.
  rows.push_back(
      {"NormalizeExps divides by the sum",
       {tensor_of(two_partition_projection(4, 4), b16, bf16_row({2, 2, 2, 2, 5, 5, 5, 5})),
        tensor_of(unlabeled({2, 1, 1}), f32, F32{2, 5}),
        tensor_of(unlabeled({2, 1, 1}), f32, F32{4, 2})},
       declared(two_partition_projection(4, 4), b16),
       [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
         return npu_ir::op::NormalizeExps{in[0], in[1], in[2], out, 1.0f, {2}};
       },
       bytes_of_values(bf16_row({0.25f, 0.25f, 0.25f, 0.25f, 0.5f, 0.5f, 0.5f, 0.5f}))});
  // Every channel of every pixel at the zero point, the type's minimum: the
  // two real channels and the 30 padding channels all come out at 1/2 (code
  // 0 at scale 2^-8), and the alignment slots stay 0.
  const TensorShape lowered =
      *npu_ir_common::LoweredActivationShape::new_n_ho_co_h_w_c(1, 2, 32, 1, 1, 1);
  const ElementType i8 = qi8(-128, 0.1);
  const Tensor plain = tensor_of(nhwc(1, 2, 1, 2), i8, std::vector<std::int8_t>(4, -128));
  // On a scale of 2^-8 with zero point -128, one half is 128 steps up, which is code 0. Results
  // and alignment slots thus have the same byte, and a zero-filled buffer of the lowered size is
  // the whole expectation.
  rows.push_back(
      {"LowLevelSoftmax of equal channels",
       {lowered_from(plain, lowered),
        lowered_table_of(tensor_of(npu_ir_common::LabeledShape::new_1d(256), qi32(1.0),
                                   npu_alu::softmax_exponent_table(0.1, 1.0f)))},
       declared(lowered, i8),
       [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
         // One table tensor fills all five table operands of the record, so the row needs just two
         // inputs.
         return npu_ir::op::LowLevelSoftmax{
             in[0], in[1], in[1], in[1],
             in[1], in[1], out,   npu_ir_common::LabeledShape::from_nhwc_array({1, 2, 1, 2})};
       },
       std::vector<std::byte>(lowered.size_in_bytes(i8))});
  rows.push_back({"Softmax of two equal values",
                  {tensor_of(unlabeled({1, 2}), ElementType::float32(), std::vector<float>{3, 3})},
                  declared(unlabeled({1, 2}), ElementType::float32()),
                  [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                    // The normalised axis is the one of size 2. Over the axis of size 1 each value
                    // would stand alone and come out as 1.
                    return npu_ir::op::Softmax{in[0], out, 1.0f, 1};
                  },
                  bytes_of_values(std::vector<float>{0.5f, 0.5f})});
}

}  // namespace npu_executor::testing

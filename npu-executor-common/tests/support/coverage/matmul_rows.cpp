// Rows of the matrix-product family, their expected values worked out by
// hand.
#include "npu-executor-common/tests/support/coverage_rows.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir-common/src/shape/projection_shape.h"
#include "npu-ir/src/common/operator/kinds/convolution.h"
#include "npu-ir/src/common/operator/kinds/device_command.h"
#include "npu-ir/src/tu_ops/tu_contraction.h"

namespace npu_executor::testing {

namespace {

// A dense projection of one axis per (label, size), stride 1 tags.
TensorShape projection(std::vector<std::pair<const char*, std::uint64_t>> axes) {
  // Holds the entries in the order the caller gave the axes, although the loop below visits them
  // backwards.
  std::vector<npu_ir_common::AxisTagSizeStride> entries;
  std::int64_t stride = 1;
  // Runs from the last axis to the first, since an axis's stride is the product of the sizes after
  // it. For M 2 and K 4, K gets stride 1 and M stride 4, so element (m, k) sits at m x 4 + k, the
  // order in which the row's values are listed.
  for (auto it = axes.rbegin(); it != axes.rend(); ++it) {
    // Inserting at the front undoes the reversed walk. The 1 inside the tag is part of the axis's
    // name and is the same for each axis; the memory stride is the separate last field.
    entries.insert(entries.begin(), {npu_ir_common::AxisTag::label_stride(
                                         npu_ir_common::AxisTagLabel::owned(it->first), 1),
                                     it->second, stride});
    // Grows only after the entry has taken its stride, so the last axis keeps 1.
    stride *= static_cast<std::int64_t>(it->second);
  }
  // All axes go into the third list and the first two stay empty.
  return npu_ir_common::ProjectionShape(npu_ir_common::StridedShape(),
                                        npu_ir_common::StridedShape(),
                                        npu_ir_common::StridedShape(std::move(entries)), 1);
}

// Shared by the three MatMul rows, which differ only in shapes and element types; these alone lead
// to one route or the other. The left matrix must come first in a row's input list.
MakeOperator matmul() {
  return [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
    return npu_ir::op::MatMul{in[0], in[1], out};
  };
}

}  // namespace

// Appends to what the caller's list already holds. In each row, the indices a builder reads from
// in follow the order of that row's input tensors.
void add_matmul_rows(std::vector<CoverageRow>& rows) {
  // The float rows use small integers and halves, so their products and sums are exact and the
  // expected bytes need no tolerance.
  const ElementType f32 = ElementType::float32();
  // [[1, 2, 3], [4, 5, 6]] x [[1, 0], [0, 1], [1, 1]]; two rows, a power of
  // two: the convolution route.
  rows.push_back({"MatMul f32 as a convolution",
                  {tensor_of(unlabeled({2, 3}), f32, std::vector<float>{1, 2, 3, 4, 5, 6}),
                   tensor_of(unlabeled({3, 2}), f32, std::vector<float>{1, 0, 0, 1, 1, 1})},
                  declared(unlabeled({2, 2}), f32),
                  matmul(),
                  bytes_of_values(std::vector<float>{4, 5, 10, 11})});

  // Three rows: the batched route.
  rows.push_back({"MatMul f32 batched",
                  {tensor_of(unlabeled({3, 2}), f32, std::vector<float>{1, 2, 3, 4, 5, 6}),
                   tensor_of(unlabeled({2, 2}), f32, std::vector<float>{1, 1, 0, 1})},
                  declared(unlabeled({3, 2}), f32),
                  matmul(),
                  bytes_of_values(std::vector<float>{1, 3, 3, 7, 5, 11})});

  // 1 x 3 + 2 x 4 at scales 1 and zero points 0.
  rows.push_back({"MatMul u8 as a convolution",
                  {tensor_of(unlabeled({1, 2}), qu8(0, 1.0), std::vector<std::uint8_t>{1, 2}),
                   tensor_of(unlabeled({2, 1}), qu8(0, 1.0), std::vector<std::uint8_t>{3, 4})},
                  declared(unlabeled({1, 1}), qu8(0, 1.0)),
                  matmul(),
                  bytes_of_values(std::vector<std::uint8_t>{11})});

  // 2 x A x I + 0.5 x [1, 2] on every row.
  rows.push_back({"Gemm f32 alpha 2 beta 0.5",
                  {tensor_of(unlabeled({2, 2}), f32, std::vector<float>{1, 2, 3, 4}),
                   tensor_of(unlabeled({2, 2}), f32, std::vector<float>{1, 0, 0, 1}),
                   tensor_of(unlabeled({2}), f32, std::vector<float>{1, 2})},
                  declared(unlabeled({2, 2}), f32),
                  [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                    // The first output row, 2.5 and 5, would come out the same with the two
                    // factors exchanged (0.5 + 2 and 1 + 4). The second tells them apart: 2 x 3 +
                    // 0.5 x 1 = 6.5 and 2 x 4 + 0.5 x 2 = 9, against 3.5 and 6.
                    return npu_ir::op::Gemm{in[0], in[1], in[2], out, 2.0f, 0.5f, false, false};
                  },
                  bytes_of_values(std::vector<float>{2.5f, 5, 6.5f, 9})});

  // Filters [1, 1, 1] and [1, 0, -1] over [1, 2, 3], biases 0.5 and 0.
  rows.push_back({"FullyConnected f32",
                  {tensor_of(unlabeled({1, 3}), f32, std::vector<float>{1, 2, 3}),
                   tensor_of(unlabeled({2, 3}), f32, std::vector<float>{1, 1, 1, 1, 0, -1}),
                   tensor_of(unlabeled({2}), f32, std::vector<float>{0.5f, 0})},
                  declared(unlabeled({1, 2}), f32),
                  [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                    // Each row of the second input is one filter, so its first axis gives the
                    // output width of 2: 1 + 2 + 3 + 0.5 = 6.5 and 1 - 3 + 0 = -2.
                    return npu_ir::op::FullyConnected{in[0], in[1], in[2], out, {}};
                  },
                  bytes_of_values(std::vector<float>{6.5f, -2})});

  // Two rows of four: [1, 2, 3, 4] and [4, 3, 2, 1] (zero point 1: one
  // less each) against [1, 1, 2, 2], summed over K into Int32 at scale 1.
  rows.push_back(
      {"LowLevelTuContraction i8 into Int32",
       {tensor_of(projection({{"M", 2}, {"K", 4}}), qi8(1, 1.0),
                  std::vector<std::int8_t>{2, 3, 4, 5, 5, 4, 3, 2}),
        tensor_of(projection({{"K", 4}}), qi8(0, 1.0), std::vector<std::int8_t>{1, 1, 2, 2})},
       declared(projection({{"M", 2}}), qi32(1.0)),
       [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
         // Builds tags the same way as projection(), label and stride 1, so that M and K here name
         // the axes of the tensors' shapes.
         const auto tag = [](const char* label) {
           return npu_ir_common::AxisTag::label_stride(npu_ir_common::AxisTagLabel::owned(label),
                                                       1);
         };
         npu_ir::tu_ops::TuContraction inner;
         // M is in the input and the output but not in the filter: both rows meet the same four
         // filter values.
         inner.slice = {{tag("M"), 2, false, true, false}};
         // K is in both inputs and not in the output, so its four products are summed. Sizes here
         // must agree with the projections above. The first row's raw 2, 3, 4, 5 become 1, 2, 3, 4
         // and give 17; with the zero point left in, the sum would be 23.
         inner.acc = {{tag("K"), 4, false, false, true}};
         npu_ir::op::LowLevelTuContraction op;
         op.input = in[0];
         op.filter = in[1];
         op.output = out;
         // The last use of inner, which is local to the builder, so each call makes a fresh one.
         op.inner = std::move(inner);
         return op;
       },
       bytes_of_values(std::vector<std::int32_t>{1 + 2 + 6 + 8, 4 + 3 + 4 + 2})});
}

}  // namespace npu_executor::testing

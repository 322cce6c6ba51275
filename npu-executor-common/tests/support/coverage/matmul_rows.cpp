// Rows of the matrix-product family, their expected values worked out by
// hand.
#include "npu-executor-common/tests/support/coverage_rows.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir/src/common/operator/kinds/convolution.h"

namespace npu_executor::testing {

namespace {

MakeOperator matmul() {
  return [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
    return npu_ir::op::MatMul{in[0], in[1], out};
  };
}

}  // namespace

void add_matmul_rows(std::vector<CoverageRow>& rows) {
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
                    return npu_ir::op::FullyConnected{in[0], in[1], in[2], out, {}};
                  },
                  bytes_of_values(std::vector<float>{6.5f, -2})});
}

}  // namespace npu_executor::testing

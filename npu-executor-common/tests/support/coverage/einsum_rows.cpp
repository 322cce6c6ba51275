// Rows of the einsum family: Einsum's batched product and its Int8 path,
// and LowLevelEinsum's letters from labels.
#include "npu-executor-common/tests/support/coverage_rows.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir/src/common/operator/kinds/convolution.h"

namespace npu_executor::testing {

void add_einsum_rows(std::vector<CoverageRow>& rows) {
  using F32 = std::vector<float>;
  using I8 = std::vector<std::int8_t>;
  const ElementType f32 = ElementType::float32();
  // (1 2 3; 4 5 6) x (1 0; 0 1; 1 1).
  rows.push_back(
      {"Einsum bij,bjk->bik",
       {tensor_of(unlabeled({1, 2, 3}), f32, F32{1, 2, 3, 4, 5, 6}),
        tensor_of(unlabeled({1, 3, 2}), f32, F32{1, 0, 0, 1, 1, 1})},
       declared(unlabeled({1, 2, 2}), f32),
       [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
         return npu_ir::op::Einsum{{in[0], in[1]}, out, {"bij", "bjk"}, "bik", std::nullopt, ""};
       },
       bytes_of_values(F32{4, 5, 10, 11})});
  // The same with a bias along k, which the operator's input list leaves
  // out: the runtime's task must still be fed it.
  rows.push_back(
      {"Einsum bij,bjk->bik with a bias",
       {tensor_of(unlabeled({1, 2, 3}), f32, F32{1, 2, 3, 4, 5, 6}),
        tensor_of(unlabeled({1, 3, 2}), f32, F32{1, 0, 0, 1, 1, 1}),
        tensor_of(unlabeled({2}), f32, F32{10, 20})},
       declared(unlabeled({1, 2, 2}), f32),
       [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
         return npu_ir::op::Einsum{{in[0], in[1]}, out, {"bij", "bjk"}, "bik", in[2], "k"};
       },
       bytes_of_values(F32{14, 25, 20, 31})});
  // Sums 1 x 3 + 2 x 4 = 11 and 1 x (-1) + 2 x 5 = 9 at ratio 0.5 x 0.25 / 0.125 = 1.
  rows.push_back(
      {"Einsum Int8 ij,jk->ik",
       {tensor_of(unlabeled({1, 2}), qi8(0, 0.5), I8{1, 2}),
        tensor_of(unlabeled({2, 2}), qi8(0, 0.25), I8{3, -1, 4, 5})},
       declared(unlabeled({1, 2}), qi8(0, 0.125)),
       [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
         return npu_ir::op::Einsum{{in[0], in[1]}, out, {"ij", "jk"}, "ik", std::nullopt, ""};
       },
       bytes_of_values(I8{11, 9})});
  // Labels N, C; C, K; K, N: "ab,bc->ca", the product transposed.
  rows.push_back({"LowLevelEinsum by axis labels",
                  {tensor_of(unlabeled({2, 2}), f32, F32{1, 2, 3, 4}),
                   tensor_of(unlabeled({2, 2}), f32, F32{5, 6, 7, 8})},
                  declared(unlabeled({2, 2}), f32),
                  [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                    return npu_ir::op::LowLevelEinsum{
                        in[0], in[1], out, {"N", "C"}, {"C", "K"}, {"K", "N"}, {}, {}, {}};
                  },
                  bytes_of_values(F32{19, 43, 22, 50})});
}

}  // namespace npu_executor::testing

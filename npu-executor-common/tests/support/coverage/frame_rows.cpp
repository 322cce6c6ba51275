// Rows of the identity kinds: the output takes the input's bytes as they are,
// whatever new shape or element type it declares.
#include "npu-executor-common/tests/support/coverage_rows.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir/src/common/operator/kinds/data_movement.h"
#include "npu-ir/src/common/operator/kinds/table_and_cast.h"
#include "npu-ir/src/common/operator/kinds/tensor_layout.h"

namespace npu_executor::testing {

namespace {}  // namespace

void add_frame_rows(std::vector<CoverageRow>& rows) {
  const std::vector<float> four = {1.5f, -2.0f, 3.25f, 4.0f};
  const Tensor f32_4 = tensor_of(unlabeled({4}), ElementType::float32(), four);
  const Tensor i8_4 =
      tensor_of(unlabeled({4}), qi8(-3, 0.5), std::vector<std::int8_t>{-128, -1, 0, 127});
  const auto f32_bytes = bytes_of(f32_4.buffer());
  const auto i8_bytes = bytes_of(i8_4.buffer());
  rows.push_back({"Reshape [4] to [2, 2]",
                  {f32_4},
                  declared(nhwc(1, 2, 2, 1), ElementType::float32()),
                  unary_operator<npu_ir::op::Reshape>(),
                  f32_bytes});
  rows.push_back({"Retype i8 to u8",
                  {i8_4},
                  declared(unlabeled({4}), qu8(125, 0.5)),
                  unary_operator<npu_ir::op::Retype>(),
                  i8_bytes});
  rows.push_back({"LowLevelRetype i8 scale",
                  {i8_4},
                  declared(unlabeled({4}), qi8(0, 0.25)),
                  unary_operator<npu_ir::op::LowLevelRetype>(),
                  i8_bytes});
  rows.push_back({"Move",
                  {f32_4},
                  declared(unlabeled({4}), ElementType::float32()),
                  unary_operator<npu_ir::op::Move>(),
                  f32_bytes});
  rows.push_back({"Bridge",
                  {f32_4},
                  declared(unlabeled({4}), ElementType::float32()),
                  unary_operator<npu_ir::op::Bridge>(),
                  f32_bytes});
  rows.push_back({"Noop",
                  {f32_4},
                  declared(unlabeled({4}), ElementType::float32()),
                  unary_operator<npu_ir::op::Noop>(),
                  f32_bytes});
  rows.push_back({"TensorDmaIdentityUsingSramAndScratchPad",
                  {i8_4},
                  declared(unlabeled({4}), qi8(-3, 0.5)),
                  unary_operator<npu_ir::op::TensorDmaIdentityUsingSramAndScratchPad>(),
                  i8_bytes});
}

}  // namespace npu_executor::testing

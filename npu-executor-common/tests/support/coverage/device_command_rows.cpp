// Rows of the device-command family.
#include "npu-executor-common/tests/support/coverage_rows.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir/src/common/operator/kinds/device_command.h"
#include "npu-ir/src/vector_ops/pass_ops.h"

namespace npu_executor::testing {

void add_device_command_rows(std::vector<CoverageRow>& rows) {
  // 5 + (0 + 1 + 2 + 3), then zeros.
  rows.push_back({"TestDynamicCode degree 4",
                  {tensor_of(unlabeled({3}), qi32(1.0), std::vector<std::int32_t>{5, 7, 9})},
                  declared(unlabeled({3}), qi32(1.0)),
                  [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                    npu_ir::op::TestDynamicCode op;
                    op.input = in[0];
                    op.degree = 4;
                    op.output = out;
                    return op;
                  },
                  bytes_of_values(std::vector<std::int32_t>{11, 0, 0})});

  // A pass program of one node: every element times 2.
  const TensorShape row = npu_ir_common::BufferShape(
      {}, {}, {npu_ir_common::AxisTagSize{npu_ir_common::AxisTag::label("x"), 4}}, 4);
  rows.push_back(
      {"LowLevelPassOps doubling",
       {tensor_of(row, ElementType::float32(), std::vector<float>{1, -2, 3.5f, 0})},
       declared(row, ElementType::float32()),
       [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
         namespace vo = npu_ir::vector_ops;
         vo::Branch all;
         all.valid_ids.push_back(vo::BranchId{0});
         all.operand = vo::RhsValue::Const{vo::PassValue::f32(2.0f)};
         vo::PassNode twice;
         twice.pass_op = vo::PassOp::Binary{vo::BinaryOp::MulF, {0, 1}, false};
         twice.branches.push_back(std::move(all));
         vo::PassOps ops;
         ops.branches.decls.push_back(vo::BranchDecl{vo::BranchId{0}, vo::InputCmp::True{}});
         ops.input_alloc_types.push_back(vo::RhsAllocType::Auto{});
         ops.passes.emplace_back().nodes.push_back(std::move(twice));
         npu_ir::op::LowLevelPassOps op;
         op.inputs = {in[0]};
         op.output = out;
         op.ops = npu_ir::Box<vo::PassOps>(std::move(ops));
         return op;
       },
       bytes_of_values(std::vector<float>{2, -4, 7, 0})});
}

}  // namespace npu_executor::testing

// Rows of the device-command family.
#include "npu-executor-common/tests/support/coverage_rows.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir/src/common/operator/kinds/device_command.h"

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
}

}  // namespace npu_executor::testing

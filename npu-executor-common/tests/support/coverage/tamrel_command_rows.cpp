// Rows of the first-generation command: the small convolution as one TuExec
// over its input and register-file image.
#include "npu-executor-common/tests/support/coverage_rows.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-executor-common/tests/support/tamrel_conv.h"
#include "npu-ir/src/common/operator/kinds/device_command.h"

namespace npu_executor::testing {

// The convolution case supplies the tensors, the command and the expected values together, so they
// stay consistent with each other; this function only binds them into one row.
void add_tamrel_command_rows(std::vector<CoverageRow>& rows) {
  TamrelConvCase conv = tamrel_conv_case();
  rows.push_back({"TamrelCommand i8 convolution, stride 2, two MAC rows",
                  {conv.input, conv.register_file},
                  conv.output,
                  [command = conv.command](std::span<const TensorIndex> in,
                                           TensorIndex out) -> npu_ir::OperatorOption {
                    // The operator takes its own copy of the command. The row outlives the local
                    // case, and its function may be called more than once, so the captured command
                    // must stay intact.
                    npu_ir::op::TamrelCommand op;
                    op.inputs = {in[0]};
                    // The register-file image has a field of its own and is not listed among the
                    // inputs. Its index follows the order of the row's input tensors.
                    op.trf = in[1];
                    op.output = out;
                    op.inner = command;
                    return op;
                  },
                  bytes_of_values(conv.expected)});
}

}  // namespace npu_executor::testing

// TestDynamicCode.
#include <cstring>

#include "npu-executor-common/src/operator/calculate/device_command/device_command_arms.h"

namespace npu_executor {

npu_utils::Result<npu_ir_common::Buffer> calculate_test_dynamic_code(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::TestDynamicCode>(option);
  const npu_ir_common::Buffer& input = TRY(tensors.get(op.input))->buffer();
  const std::uint64_t len = input.len();
  // At least one whole value is required, so values[0] below exists.
  if (len < 4 || len % 4 != 0)
    return npu_utils::fail("the input of TestDynamicCode holds {} bytes, not whole 32-bit values",
                           len);
  // The triangular number in 64-bit wrapping arithmetic, then added to the
  // first value modulo 2^32.
  const std::uint64_t d = op.degree;
  // A degree of 4 gives 4 * 3 / 2 = 6, so a first value of 10 becomes 16.
  const std::uint64_t sum = d == 0 ? 0 : d * (d - 1) / 2;
  std::uint32_t first = 0;
  // Copied bytewise because the buffer's bytes need not be aligned for a 32-bit read.
  std::memcpy(&first, input.data(), 4);
  // Twelve input bytes give three values, of which the last two stay zero.
  std::vector<std::uint32_t> values(len / 4, 0);
  values[0] = first + static_cast<std::uint32_t>(sum);
  return npu_ir_common::Buffer::from_vec(std::move(values));
}

}  // namespace npu_executor

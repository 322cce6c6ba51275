// Reads of the process-wide chip configuration for shapes.
#include "npu-ir-common/src/shape/chip_limits.h"

#include "npu-config/src/global_config.h"

namespace npu_ir_common {

std::uint64_t chip_num_slices() {
  return npu_config::global_config().num_slices;
}
std::uint64_t chip_mac_width() {
  return npu_config::global_config().mac_width;
}

}  // namespace npu_ir_common

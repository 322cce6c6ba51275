// The chip parameters the device-layout shapes read from the process-wide
// chip configuration on every query (never cached: tests and tools may
// scope a different configuration).
#pragma once

#include <cstdint>

namespace npu_ir_common {

std::uint64_t chip_num_slices();
std::uint64_t chip_mac_width();

}  // namespace npu_ir_common

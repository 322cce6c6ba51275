// SRAM unit conversions over the process-wide access width.
#include "npu-config/src/sram_units.h"

#include "npu-config/src/global_config.h"

namespace npu_config {

std::uint64_t sram_units_to_bytes(std::uint32_t units) {
  return npu_utils::sram_units_to_bytes(units, global_config().sram_access_width);
}

std::expected<std::uint32_t, npu_utils::ParamError> to_sram_access_units(std::uint64_t bytes) {
  return npu_utils::bytes_to_sram_units(bytes, global_config().sram_access_width);
}

}  // namespace npu_config

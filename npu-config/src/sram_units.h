// Conversions between byte counts and SRAM access units of the process-wide
// configuration's access width.
#pragma once

#include <cstdint>
#include <expected>

#include "npu-utils/src/align.h"

namespace npu_config {

std::uint64_t sram_units_to_bytes(std::uint32_t units);
// AlignmentError when `bytes` is not a multiple of the width, TryFromError
// when the units do not fit 30 bits.
[[nodiscard]] std::expected<std::uint32_t, npu_utils::ParamError> to_sram_access_units(
    std::uint64_t bytes);

}  // namespace npu_config

// The first-generation chip the stage tests run under, with a chosen slice
// count so that layouts stay small, and a byte pattern without zeros.
#pragma once

#include <cstdint>
#include <vector>

#include "npu-config/src/global_config.h"
#include "npu-ir/tests/tu_ops/corvanta_chip.h"

namespace npu_ir::tu_ops::testing {

inline npu_config::Config tamrel_chip(std::uint32_t slices = 2) {
  npu_config::Config c = named_chip("tamrel");
  c.num_slices = slices;
  return c;
}

inline std::vector<std::uint8_t> nonzero_pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(1 + i % 251);
  return v;
}

}  // namespace npu_ir::tu_ops::testing

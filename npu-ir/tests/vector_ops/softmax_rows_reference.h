// The softmax-row program's arithmetic written as a direct loop over the
// unit models: rows of 16 values, the maximum off, exp, four partial sums
// folded by the max-exponent group add, each exp divided by the total.
// The pass evaluator's test checks against it; its benchmark times it.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "npu-alu/src/architecture.h"
#include "npu-alu/src/float_conversion.h"
#include "npu-alu/src/units/divide_sqrt_unit.h"
#include "npu-alu/src/ve_bridge.h"

namespace npu_ir::vector_ops::reference {

inline void softmax_rows_direct(std::span<const float> x, std::span<float> out,
                                npu_alu::ArchitectureKind kind) {
  auto c = [&](float v) { return npu_alu::canonicalize_f32(v, kind); };
  for (std::size_t r = 0; r < x.size() / 16; ++r) {
    const float* row = &x[16 * r];
    float m = std::numeric_limits<float>::lowest();
    for (int i = 0; i < 16; ++i) m = std::max(m, row[i]);
    float e[16];
    for (int i = 0; i < 16; ++i) e[i] = c(npu_alu::hw_exp(c(row[i] - m)));
    std::uint32_t partial[4];
    for (int j = 0; j < 4; ++j) {
      float s = 0.0f;
      for (int k = 0; k < 4; ++k) s = c(s + e[4 * k + j]);
      partial[j] = std::bit_cast<std::uint32_t>(s);
    }
    const auto total =
        static_cast<std::uint32_t>(npu_alu::ve_fp_max_exponent(partial, 4).value()[0]);
    for (int i = 0; i < 16; ++i)
      out[16 * r + i] = c(std::bit_cast<float>(
          npu_alu::fp32_divide_model(std::bit_cast<std::uint32_t>(e[i]), total)));
  }
}

}  // namespace npu_ir::vector_ops::reference

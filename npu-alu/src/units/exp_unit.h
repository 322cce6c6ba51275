// Bit-exact model of the device's binary32 exponential unit: x times log2(e)
// in fixed point, then a power of two from three tables (coarse, middle and
// fine steps of the fraction) multiplied together.
#pragma once

#include <array>
#include <cstdint>

namespace npu_alu {

// e^x of a binary32 pattern. A NaN keeps its sign and payload with the quiet
// bits set; +inf gives +inf, -inf gives +0; zeros and subnormals give exactly
// 1.0. Results below the normal range are +0 (no subnormals), above it +inf.
std::uint32_t fp32_exp_model(std::uint32_t x);

// The unit's power-of-two tables, round(2^(28 + i/512)),
// round((2^(k/2^17) - 1) x 2^28) and round((2^(j/2^26) - 1) x 2^28).
struct ExpTables {
  std::array<std::uint32_t, 512> coarse;
  std::array<std::uint32_t, 256> middle;
  std::array<std::uint32_t, 512> fine;
};
const ExpTables& exp_tables();

}  // namespace npu_alu

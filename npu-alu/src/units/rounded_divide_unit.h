// Bit-exact model of the device's correctly rounded binary32 divider (round
// to nearest, ties to even), which, unlike the seed-and-refine divider, gives
// NaN for invalid operations. Subnormal operands count as zeros and results
// below the normal range flush to zero.
#pragma once

#include <cstdint>

namespace npu_alu {

// a / b of two binary32 patterns: any NaN operand, inf/inf and 0/0 (zeros
// and subnormals in any mix) give 0x7FC00000; x/0 and inf/x give the infinity,
// 0/x and x/inf the zero of the sign xor. Normal operands with a normal
// quotient give the correctly rounded quotient.
std::uint32_t fp32_divide_rne_model(std::uint32_t dividend, std::uint32_t divisor);

}  // namespace npu_alu

// Bit-exact models of the device's binary32 divider and square-root unit.
// The divider is not correctly rounded: it refines a 9-bit seed reciprocal
// once and rounds that approximation, so about one quotient in five is one
// unit in the last place low. The square root is correctly rounded. Both
// treat subnormals as zeros, never produce subnormals and have no NaN output.
#pragma once

#include <cstdint>

namespace npu_alu {

// The divider's quotient of two binary32 patterns. 0/0, inf/inf (NaNs count
// as infinities) give +inf; x/0 and inf/x the infinity, 0/x and x/inf the
// zero of the sign xor.
std::uint32_t fp32_divide_model(std::uint32_t dividend, std::uint32_t divisor);

// The square-root unit's root of a binary32 pattern: correctly rounded for
// positive normals; a zero or subnormal gives the zero of its sign; negative
// values, infinities and NaNs give +inf.
std::uint32_t fp32_sqrt_model(std::uint32_t operand);

}  // namespace npu_alu

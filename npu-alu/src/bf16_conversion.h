// The two bfloat16 conversions of the device paths that differ from the
// standard ones of `bf16` (nearest-even narrowing from f32, upper-word
// narrowing from f64, widening with a quiet NaN): narrowing with one
// canonical NaN and subnormals flushed, and widening to canonical floats.
// Each conversion exists on purpose; none stands in for another.
#pragma once

#include <bit>
#include <cstdint>

namespace npu_alu {

// The bf16 pattern of an f32 as the tensor unit's outputs round it: every NaN
// gives 0x7FC0, a subnormal the zero of its sign, anything else its upper
// half rounded to nearest, ties to even (overflow to infinity).
constexpr std::uint16_t f32_to_bf16_bits(float x) {
  const auto b = std::bit_cast<std::uint32_t>(x);
  const std::uint32_t magnitude = b & 0x7FFFFFFFu;
  if (magnitude > 0x7F800000u) return 0x7FC0;
  if (magnitude != 0 && magnitude < 0x00800000u)
    return static_cast<std::uint16_t>((b >> 16) & 0x8000u);
  std::uint32_t r = b >> 16;
  if ((b & 0x8000u) != 0 && (b & 0x17FFFu) != 0) ++r;
  return static_cast<std::uint16_t>(r);
}

// The f32 of a bf16 pattern, canonical: every NaN gives 0x7FC00000, a zero or
// subnormal the zero of its sign, anything else its exact value.
constexpr float bf16_to_f32_normalized(std::uint16_t bits) {
  if ((bits & 0x7FFFu) > 0x7F80u) return std::bit_cast<float>(0x7FC00000u);
  if ((bits & 0x7F80u) == 0) return std::bit_cast<float>(std::uint32_t{bits & 0x8000u} << 16);
  return std::bit_cast<float>(std::uint32_t{bits} << 16);
}

}  // namespace npu_alu

// The dot products of the proven-safe convolution path, built with full
// vectorisation (AVX2 clone where the host has it). Callers have shown that
// no sum can leave i32, so the order of addition is free.
#include "npu-alu/src/quantization/conv_support.h"

namespace npu_alu::conv_detail {

__attribute__((target_clones("avx2", "default"))) std::int32_t dot_i32(const std::int32_t* a,
                                                                       const std::int32_t* b,
                                                                       std::size_t n) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i)
    sum += static_cast<std::uint32_t>(a[i]) * static_cast<std::uint32_t>(b[i]);
  return static_cast<std::int32_t>(sum);
}

__attribute__((target_clones("avx2", "default"))) std::int32_t dot_i16(const std::int16_t* a,
                                                                       const std::int16_t* b,
                                                                       std::size_t n) {
  std::int32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += std::int32_t{a[i]} * std::int32_t{b[i]};
  return sum;
}

__attribute__((target_clones("avx2", "default"))) void multiply_add_i32(std::int32_t* acc,
                                                                        const std::int32_t* a,
                                                                        const std::int32_t* b,
                                                                        std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    acc[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(acc[i]) +
                                       static_cast<std::uint32_t>(a[i]) *
                                           static_cast<std::uint32_t>(b[i]));
}

// Four dot products of `a` with the rows b, b + n, b + 2n and b + 3n: the
// patch is loaded once for four output channels.
__attribute__((target_clones("avx2", "default"))) void dot4_i16(const std::int16_t* a,
                                                                const std::int16_t* b,
                                                                std::size_t n, std::int32_t* out) {
  const std::int16_t* b1 = b + n;
  const std::int16_t* b2 = b + 2 * n;
  const std::int16_t* b3 = b + 3 * n;
  std::int32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t x = a[i];
    s0 += x * b[i];
    s1 += x * b1[i];
    s2 += x * b2[i];
    s3 += x * b3[i];
  }
  out[0] = s0;
  out[1] = s1;
  out[2] = s2;
  out[3] = s3;
}

}  // namespace npu_alu::conv_detail

// Running a float kernel over a span in blocks of 256 values, the last (a
// part of one) through a zero-padded copy, and computing each value the
// kernel left open through the per-value rule.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace npu_alu {

inline constexpr std::size_t kValueBlock = 256;

// `run_block(at, padded, undecided)` computes `padded` values (a multiple of
// 16) in place and marks in `undecided` those it leaves open, returning
// whether it left any; each of those becomes `rule(x)`.
template <typename RunBlock, typename Rule>
void in_blocks(std::span<float> values, RunBlock run_block, Rule rule) {
  alignas(32) float tail[kValueBlock];
  alignas(32) std::int32_t undecided[kValueBlock];
  for (std::size_t first = 0; first < values.size(); first += kValueBlock) {
    const std::size_t count = std::min(kValueBlock, values.size() - first);
    float* block = values.data() + first;
    const std::size_t padded = (count + 15) / 16 * 16;
    float* at = block;
    if (padded != count) {
      std::copy_n(block, count, tail);
      std::fill(tail + count, tail + padded, 0.0f);
      at = tail;
    }
    const bool open = run_block(at, padded, undecided);
    if (at == tail) std::copy_n(tail, count, block);
    if (!open) continue;
    for (std::size_t i = 0; i < count; ++i)
      if (undecided[i] != 0) block[i] = rule(block[i]);
  }
}

}  // namespace npu_alu

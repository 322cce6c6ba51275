// The multiply-add rows of the proven-safe depthwise path: a filter packed
// once per call into pairs of taps, and a row of output pixels summed from
// 16-bit operands (AVX2 where the host has it, else scalar).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace npu_alu::conv_detail {

// Channels are taken in blocks of kDepthwiseBlock.
inline constexpr std::size_t kDepthwiseBlock = 16;

// Per block of channels and pair of taps, each channel's two weights (the
// second tap of an odd count is 0, as are channels past the last). Channels
// sit in the order the AVX2 row interleaves them: 0-3, 8-11, then 4-7, 12-15.
class PackedDepthwiseFilter {
 public:
  // `weights` is [channels, taps] row-major.
  PackedDepthwiseFilter(std::span<const std::int16_t> weights, std::size_t channels,
                        std::size_t taps);

  std::size_t taps() const { return taps_; }
  std::size_t pairs() const { return (taps_ + 1) / 2; }
  std::size_t blocks() const { return blocks_; }
  // The two weights of channel c (within block b) for pair p.
  const std::int16_t* block(std::size_t b) const {
    return data_.data() + b * pairs() * kDepthwiseBlock * 2;
  }

 private:
  std::size_t taps_ = 0, blocks_ = 0;
  std::vector<std::int16_t> data_;
};

// Position in a packed pair block of channel c (0..15) and tap half h.
constexpr std::size_t depthwise_slot(std::size_t c, std::size_t h) {
  const std::size_t half = (c / 4) % 2;  // 0-3, 8-11 first; 4-7, 12-15 second
  const std::size_t lane = c / 8;
  return half * kDepthwiseBlock + lane * 8 + (c % 4) * 2 + h;
}

// sums[k x sums_stride + c] for k < count and c < 16 x blocks: the sum over
// taps t of tap_rows[t][k x step + c] x weight(c, t). Every row must be
// readable for 16 x blocks channels. Plain i32 additions: callers have shown
// none can leave i32 and that no operand is -32768.
void depthwise_row(std::span<const std::int16_t* const> tap_rows, std::size_t step,
                   std::size_t count, const PackedDepthwiseFilter& filter, std::int32_t* sums,
                   std::size_t sums_stride);

}  // namespace npu_alu::conv_detail
